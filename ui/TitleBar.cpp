// The frameless window's own title bar: logo, product text, the three window
// buttons, and dragging the window by any free spot of its surface.
#include "core/Public.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace {
// White background shared by the logo, the spacer and the buttons, so they stand out from the
// bar's tinted background.
const char kWhite[] = "background-color:rgb(255,255,255);";
}

void MainWindow::SetupTitleBar()
{
    // Without the frame there is no system title bar; this toolbar and the mouse handlers below
    // take over its buttons and its dragging.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    auto* bar = new QToolBar;
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setMovable(false);
    bar->setStyleSheet(QStringLiteral("background-color:rgb(230,255,255);"));

    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("titleLogo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/images/logo32.png")));
    logo->setScaledContents(true);
    logo->setStyleSheet(QLatin1String(kWhite));
    bar->addWidget(logo);

    // SelectionDisk uses this text as its window title, so it must be set before that window is
    // made.
    Public::softName = QStringLiteral("Quorvin  v5.5.16");
    auto* title = new QLabel(Public::softName);
    title->setObjectName(QStringLiteral("titleText"));
    title->setStyleSheet(QStringLiteral(
        "QLabel{background-color:rgb(255,255,255);color: rgb(20, 0, 0);color: rgb(20, 0, 0);font: 28px ;}"));
    bar->addWidget(title);

    auto* spacer = new QWidget;
    spacer->setStyleSheet(QLatin1String(kWhite));
    // Taking up all free width, the spacer pushes the three buttons to the right end of the bar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);

    struct TitleButton {
        const char* name;
        QString tip;
        QStyle::StandardPixmap pixmap;
        void (MainWindow::*slot)();
    };
    const TitleButton buttons[] = {
        {"titleMinimise", tr("最小化"), QStyle::SP_TitleBarMinButton, &MainWindow::miniApp},
        {"titleMaximise", tr("最大化"), QStyle::SP_TitleBarMaxButton, &MainWindow::maxApp},
        {"titleClose", tr("关闭"), QStyle::SP_TitleBarCloseButton, &MainWindow::closeApp},
    };
    for (const TitleButton& b : buttons) {
        auto* button = new QToolButton;
        button->setObjectName(QLatin1String(b.name));
        // Parented to the main window, so the action lives as long as the window; setDefaultAction
        // makes a click on the button trigger it, and that calls the slot.
        auto* action = new QAction(this);
        connect(action, &QAction::triggered, this, b.slot);
        button->setDefaultAction(action);
        button->setToolTip(b.tip);
        // Only an icon shows: a screen reader says this name.
        button->setAccessibleName(b.tip);
        button->setIcon(style()->standardPixmap(b.pixmap));
        button->setStyleSheet(QLatin1String(kWhite));
        bar->addWidget(button);
    }
    bar->setMinimumHeight(36);
    addToolBar(Qt::TopToolBarArea, bar);
}

void MainWindow::miniApp()
{
    showMinimized();
}

void MainWindow::maxApp()
{
    // The window's own state decides, so a window maximised or restored by
    // other means (the window manager, a double-click) toggles right.
    if (!isMaximized()) {
        showMaximized();
        // changeEvent also updates this flag, so it stays right when the state changes by other
        // means.
        m_maximised = 1;
        qDebug() << "最大化";
    } else {
        showNormal();
        m_maximised = 0;
        qDebug() << "还原窗口";
    }
}

void MainWindow::closeApp()
{
    qDebug() << "关闭软件";
    close();
}

// Only presses that no child widget takes reach here, so any free spot of the window starts a
// drag.
void MainWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // A press at local (100,20) followed by the pointer at global (600,320) moves the window's
        // top-left to (500,300), keeping the pressed spot under the pointer.
        m_pressPos = event->localPos().toPoint();
    }
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        move(event->globalPos() - m_pressPos);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // A release of any button ends the drag.
    m_dragging = false;
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        m_maximised = isMaximized() ? 1 : 0;
    QMainWindow::changeEvent(event);
}
