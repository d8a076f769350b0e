// An icon whose pixmaps are made when it is first drawn or measured. The
// result rows get their icons as they are built, but reading the style's
// PNGs, the icon theme and the MIME database waits until a view first paints
// a row, so a run that never shows the rows (the headless bench) never pays
// for them, and the window pays once, at its first paint, as before.
#pragma once

#include <QIcon>

#include <functional>

namespace rows {

// The icon `make` returns, made on first use (GUI thread only, as every
// QIcon with pixmaps). Copies share the one made icon.
QIcon DeferredIcon(std::function<QIcon()> make);

}  // namespace rows
