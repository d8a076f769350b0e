// "config.ini": defaults written only when the file is missing, the yes/no
// rules, and numbers kept in 8 bits.
#include "core/Public.h"
#include "tests/ui/UiTestSupport.h"
#include "support/ScriptedDesktop.h"
#include "ui/ConfigFile.h"
#include "ui/MainWindow.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The whole file, or empty bytes if it cannot be opened, so a missing file compares as empty.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes raw text with QFile instead of QSettings, so the test controls exactly what is on disk. A
// failed ASSERT inside a void helper returns only from the helper.
void WriteIni(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(ConfigFile, FirstStartWritesTheTwelveDefaultsAndTheSecondLeavesThemAlone)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    { MainWindow w; }
    const QString ini = cwd.file(QStringLiteral("config.ini"));
    ASSERT_TRUE(QFile::exists(ini));
    QSettings s(ini, QSettings::IniFormat);
    const QStringList keys = s.allKeys();
    // Exactly twelve keys, each of which is checked below.
    EXPECT_EQ(keys.size(), 12);
    struct Expect {
        const char* key;
        QVariant value;
    };
    const Expect expected[] = {
        {"config/showDelFile", QStringLiteral("真")},   {"config/showHideFile", QStringLiteral("真")},
        {"config/filterPartition", 1},                   {"config/OpenUrl", QStringLiteral("真")},
        {"config/scanEndVoice_value", 50},               {"config/copyEndVoice_value", 0},
        {"config/saveScanRecord", QStringLiteral("真")}, {"config/MaxPath256", QStringLiteral("真")},
        {"config/scanEndVoice", QStringLiteral("真")},   {"config/copyEndVoice", QStringLiteral("假")},
        {"config/closeComputer", QStringLiteral("假")},  {"config/softName", QStringLiteral("Quorvin科技")},
    };
    for (const Expect& e : expected)
        EXPECT_EQ(s.value(QLatin1String(e.key)).toString(), e.value.toString()) << e.key;

    // The shared values follow the defaults just written.
    EXPECT_EQ(Public::showDelFile.load(), 1);
    EXPECT_EQ(Public::showHideFile.load(), 1);
    EXPECT_EQ(Public::filterPartition.load(), 1);
    EXPECT_TRUE(Public::OpenUrl.load());
    EXPECT_EQ(Public::scanEndVoice_value.load(), 50);
    EXPECT_EQ(Public::copyEndVoice_value.load(), 0);
    EXPECT_TRUE(Public::saveScanRecord.load());
    EXPECT_TRUE(Public::MaxPath256.load());
    EXPECT_FALSE(Public::closeComputer.load());

    // Byte-for-byte copy of the first file; a second start must not rewrite anything.
    const QByteArray first = ReadAll(ini);
    { MainWindow w; }
    EXPECT_EQ(ReadAll(ini), first) << "an existing file is left as it is";
}

// stored is the raw text of a key; the two flags are what each reading rule makes of it.
struct YesNoCase {
    const char* stored;  // nullptr: key missing
    bool yesUnlessNo;
    bool yesOnlyIfYes;
};

TEST(ConfigFile, YesNoRules)
{
    // YesUnlessNo is false only for exactly 假, and YesOnlyIfYes is true only for exactly 真. A
    // trailing space, other words or a missing key count as neither.
    const YesNoCase cases[] = {
        {"真", true, true}, {"假", false, false}, {"no", true, false},  {"0", true, false},
        {"", true, false},  {"假 ", true, false}, {nullptr, true, false},
    };
    for (const YesNoCase& c : cases) {
        const QString text = c.stored ? QString::fromUtf8(c.stored) : QString();
        EXPECT_EQ(config::YesUnlessNo(text), c.yesUnlessNo) << (c.stored ? c.stored : "(missing)");
        EXPECT_EQ(config::YesOnlyIfYes(text), c.yesOnlyIfYes) << (c.stored ? c.stored : "(missing)");
    }
}

TEST(ConfigFile, PartialFileIsReadByTheRulesAndNotCompleted)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    const QString ini = cwd.file(QStringLiteral("config.ini"));
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("config/showDelFile"), QStringLiteral("no"));
        s.setValue(QStringLiteral("config/showHideFile"), QStringLiteral("假"));
        // 300 and 257 do not fit in 8 bits: 300 - 256 = 44 and 257 - 256 = 1.
        s.setValue(QStringLiteral("config/filterPartition"), 300);
        s.setValue(QStringLiteral("config/scanEndVoice_value"), QStringLiteral("loud"));
        s.setValue(QStringLiteral("config/copyEndVoice_value"), 257);
        s.setValue(QStringLiteral("config/OpenUrl"), QStringLiteral("假"));
        s.setValue(QStringLiteral("config/softName"), QStringLiteral("Other"));
        // A key outside the twelve defaults, read back through the main window.
        s.setValue(QStringLiteral("config/VirtualDiskName"), QStringLiteral("虚拟盘"));
    }
    const QByteArray before = ReadAll(ini);
    std::unique_ptr<MainWindow> w(new MainWindow);
    EXPECT_EQ(Public::showDelFile.load(), 1) << "only 假 turns it off";
    EXPECT_EQ(Public::showHideFile.load(), 0);
    // 300 reads back as 44, the value the test reached above.
    EXPECT_EQ(Public::filterPartition.load(), 44) << "300 kept in 8 bits";
    EXPECT_EQ(Public::scanEndVoice_value.load(), 0) << "non-numeric reads as 0";
    EXPECT_EQ(Public::copyEndVoice_value.load(), 1) << "257 kept in 8 bits";
    EXPECT_FALSE(Public::OpenUrl.load());
    EXPECT_TRUE(Public::saveScanRecord.load()) << "missing yes/no key reads as yes";
    EXPECT_TRUE(Public::MaxPath256.load());
    EXPECT_FALSE(Public::closeComputer.load()) << "missing shutdown key reads as no";
    EXPECT_EQ(w->virtualDiskName(), QStringLiteral("虚拟盘"));
    // Neither the shared name nor the title takes the stored softName, Other.
    EXPECT_EQ(Public::softName, QStringLiteral("Quorvin  v5.5.16")) << "the title bar's text wins";
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Quorvin  v5.5.16 - Quorvin科技"));
    w.reset();
    // Loading a partial file writes nothing back, unlike a first start without a file.
    EXPECT_EQ(ReadAll(ini), before) << "missing keys are not written back";
}

TEST(ConfigFile, ShutdownOnlyWithYes)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    // The yes word is written escaped, the way QSettings stores non-ASCII text, so it must read
    // back as yes.
    WriteIni(cwd.file(QStringLiteral("config.ini")),
             QByteArray("[config]\ncloseComputer=\\x771f\n"));  // "真", escaped as the settings class writes it
    {
        MainWindow w;
        EXPECT_TRUE(Public::closeComputer.load());
    }
    // Plain yes is not the yes word, so shutdown stays off.
    WriteIni(cwd.file(QStringLiteral("config.ini")), QByteArray("[config]\ncloseComputer=yes\n"));
    MainWindow w;
    EXPECT_FALSE(Public::closeComputer.load());
}

}  // namespace
