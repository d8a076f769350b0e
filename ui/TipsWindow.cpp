#include "ui/TipsWindow.h"

#include "ui/WindowPlacement.h"
#include "ui_TipsWindow.h"

#include <QKeyEvent>

TipsWindow::TipsWindow(QWidget* parent) : QWidget(parent), ui(new Ui::TipsWindow)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint
                   | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(ui->pushButton_Close, &QPushButton::clicked, this, &QWidget::close);
}

TipsWindow::~TipsWindow()
{
    delete ui;
}

void TipsWindow::showEvent(QShowEvent* event)
{
    // Bypassing the window manager means nobody places the window: centre it
    // on the main window, where the user is looking.
    ::ui::CentreOnMainWindow(this);
    QWidget::showEvent(event);
}

void TipsWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
