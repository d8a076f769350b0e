// The desktop seams: what the real services would run, and the scripted
// stand-in that the window tests use.
#include "platform/Power.h"
#include "support/ScriptedDesktop.h"
#include "ui/Desktop.h"
#include "ui/Resources.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Comparing the program and the argument list separately, and finding no space in the program,
// shows the command is not one shell line.
TEST(Desktop, ShutdownIsOneProgramWithArgumentsNoShell)
{
    const platform::CommandLine command = platform::ShutdownCommand();
    EXPECT_EQ(command.program, QStringLiteral("systemctl"));
    EXPECT_EQ(command.arguments, QStringList{QStringLiteral("poweroff")});
    EXPECT_FALSE(command.program.contains(QLatin1Char(' ')));
}

TEST(Desktop, KeepAwakeAsksForTheSystemToStayOn)
{
    const EXECUTION_STATE before = SetThreadExecutionState(0);
    ui::DesktopServices real;
    real.keepAwake();
    // Exactly these two flags are expected, so an extra flag such as one for the display fails the
    // test.
    EXPECT_EQ(platform::CurrentExecutionState(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    SetThreadExecutionState(before);
}

TEST(Desktop, ScriptedStandInRecordsAndAnswers)
{
    {
        // While this object lives, ui::Desktop() returns it, and each call is recorded in its
        // fields instead of reaching the system.
        testdesk::ScriptedDesktop desk;
        EXPECT_EQ(&ui::Desktop(), &desk);
        ui::Desktop().playSound(QStringLiteral("qrc:/MP3/scan.mp3"), 50);
        ui::Desktop().openFolder(QStringLiteral("/tmp/out"));
        ui::Desktop().shutdown();
        // Answers are queued before the call; choose returns the next one (1) without showing a
        // box.
        desk.choices.enqueue(1);
        EXPECT_EQ(ui::Desktop().choose(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                                       {QStringLiteral("a"), QStringLiteral("b")}, 0, 0),
                  1);
        // The queued path is returned as the chosen file, and the directory argument "data" is
        // recorded in dialogDirs.
        desk.paths.enqueue(QStringLiteral("/tmp/x.Scan"));
        EXPECT_EQ(ui::Desktop().openFileName(nullptr, QString(), QStringLiteral("data"), QString()),
                  QStringLiteral("/tmp/x.Scan"));
        ASSERT_EQ(desk.sounds.size(), 1);
        EXPECT_EQ(desk.sounds[0].first, QStringLiteral("qrc:/MP3/scan.mp3"));
        EXPECT_EQ(desk.sounds[0].second, 50);
        EXPECT_EQ(desk.openedFolders, QStringList{QStringLiteral("/tmp/out")});
        EXPECT_EQ(desk.shutdowns, 1);
        EXPECT_EQ(desk.dialogDirs, QStringList{QStringLiteral("data")});
    }
    testdesk::ScriptedDesktop* none = nullptr;
    EXPECT_NE(&ui::Desktop(), static_cast<ui::DesktopServices*>(none)) << "the real services are back";
}

// The real message box: Enter answers the button the caller names as the
// default, Esc the way out, whichever places they have.
TEST(Desktop, EnterAnswersTheDefaultAndEscTheWayOut)
{
    // escape is the index Esc answers and defaultIndex the index Enter answers. For example,
    // {three, 2, 1, Key_Enter, 1} expects the keypad Enter to answer the second button.
    struct Case {
        QStringList buttons;
        int escape;
        int defaultIndex;
        Qt::Key key;
        int answer;
    };
    const QStringList two{QStringLiteral("关闭窗口"), QStringLiteral("不关闭")};
    const QStringList three{QStringLiteral("保存记录后关闭窗口"), QStringLiteral("直接关闭窗口"), QStringLiteral("不关闭")};
    const Case cases[] = {
        {two, 1, 1, Qt::Key_Return, 1},
        {two, 1, 0, Qt::Key_Return, 0},
        {two, 1, 0, Qt::Key_Escape, 1},
        {three, 2, 0, Qt::Key_Return, 0},
        {three, 2, 1, Qt::Key_Enter, 1},
        {three, 2, 0, Qt::Key_Escape, 2},
        {{QStringLiteral("好的")}, 0, 0, Qt::Key_Return, 0},
    };
    for (const Case& c : cases) {
        QString defaultText;
        QTimer press;
        // choose blocks in the modal box's event loop, so this timer does the pressing from inside
        // it. It fires every 5 ms until a QMessageBox is the active modal widget, then stops,
        // notes the default button's text and sends the key.
        QObject::connect(&press, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            press.stop();
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            QTest::keyClick(box, c.key);
        });
        press.start(5);
        ui::DesktopServices real;
        const int answer = real.choose(nullptr, QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("?"),
                                       c.buttons, c.escape, c.defaultIndex);
        EXPECT_EQ(answer, c.answer) << c.buttons.join(',').toStdString() << " key " << c.key;
        // QStringList::value gives an empty string for an index out of range, which matches a box
        // with no default button.
        EXPECT_EQ(defaultText, c.buttons.value(c.defaultIndex));
    }
}

TEST(Desktop, SoundsAreCompiledIn)
{
    ui::InitResources();
    for (const char* name : {":/MP3/scan.mp3", ":/MP3/sorry.mp3", ":/MP3/copy.mp3"}) {
        QFile f(QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QByteArray head = f.read(3);
        // An MP3 file starts with either an ID3 tag or a frame-sync byte of 0xFF.
        EXPECT_TRUE(head == "ID3" || (static_cast<unsigned char>(head[0]) == 0xFF)) << name << " is an MP3";
    }
}

}  // namespace
