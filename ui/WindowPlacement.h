// Where the small windows appear: over the middle of the main window.
#pragma once

class QWidget;

namespace ui {

// Puts the window's centre on the main window's centre (nothing without one).
void CentreOnMainWindow(QWidget* window);

}  // namespace ui
