#include "platform/TimeZone.h"
#include "ui/MainWindow.h"
#include "ui/QtChinese.h"
#include "ui/Resources.h"

#include <QApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <QTranslator>

int main(int argc, char* argv[])
{
    platform::PinLocalTimeZone();
    // The arguments go to Qt only; the program itself takes no options.
    QApplication app(argc, argv);
    ui::InitResources();
    // Before any window: the dialogs Qt makes take their texts from it.
    const std::unique_ptr<QTranslator> qtChinese = ui::LoadQtChinese();
    if (qtChinese)
        app.installTranslator(qtChinese.get());
    // The window's construction reads the disks; the splash covers that wait.
    QPixmap picture(QStringLiteral(":/images/SplashScreen.png"));
    QSplashScreen splash(picture);
    splash.show();
    app.processEvents();
    MainWindow window;
    window.show();
    splash.finish(&window);
    return app.exec();
}
