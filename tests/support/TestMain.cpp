// One offscreen QApplication per test binary, and a Qt message handler that
// fails the running test on the warnings that otherwise fail silently.
#include <QApplication>
#include <QByteArray>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QtMessageHandler g_previousHandler = nullptr;

bool IsFatalWarning(const QString& msg)
{
    return msg.contains(QLatin1String("No such method")) || msg.contains(QLatin1String("QObject::connect"))
        || msg.contains(QLatin1String("Cannot send events to objects owned by a different thread"))
        || msg.contains(QLatin1String("Cannot create children for a parent that is in a different thread"))
        || msg.contains(QLatin1String("QObject::setParent: Cannot set parent"))
        || msg.contains(QLatin1String("Timers cannot be started from another thread"))
        || msg.contains(QLatin1String("QObject::killTimer"))
        || msg.contains(QLatin1String("QObject::startTimer"));
}

void GuardHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg && IsFatalWarning(msg))
        ADD_FAILURE() << "Qt warning: " << msg.toStdString();
    if (g_previousHandler && type != QtDebugMsg)
        g_previousHandler(type, context, msg);
}

}  // namespace

int main(int argc, char** argv)
{
    // Offscreen unless a test run asks for a real display (the screenshot under Xvfb).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    g_previousHandler = qInstallMessageHandler(GuardHandler);
    return RUN_ALL_TESTS();
}
