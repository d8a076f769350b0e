#include "platform/TimeZone.h"
#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    platform::PinLocalTimeZone();
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
