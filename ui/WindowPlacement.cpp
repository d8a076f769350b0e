#include "ui/WindowPlacement.h"

#include "core/Public.h"

#include <QRect>
#include <QWidget>

namespace ui {

void CentreOnMainWindow(QWidget* window)
{
    const QPoint centre = Public::MainWindowCenter();
    if (centre.isNull())
        return;
    // move() places the frame, so the frame is what gets centred.
    const QRect frame = window->frameGeometry();
    window->move(centre - (frame.center() - frame.topLeft()));
}

}  // namespace ui
