// The full-target question of the main window: whatever the answer, the
// waiting worker gets its gate back, with a new path or with a stop.
#include "core/Public.h"
#include "support/Fixture.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(CopySlots, TheFullTargetQuestionAlwaysLetsTheWorkerGo)
{
    testmodel::PublishedTargets published;
    fixture::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("other")));
    testdesk::ScriptedDesktop desk;
    MainWindow window;
    const QString other = dir.file("other");
    struct Row {
        const char* what;
        QList<int> choices;  // the question, then the notice before each folder dialog
        QStringList folders;
        QString savePath;
        int stop;
    };
    const Row rows[] = {
        {"更改路径", {0, 0}, {other}, QString(other).replace('/', '\\') + "\\", 0},
        {"更改路径 with a trailing slash", {0, 0}, {other + "/"}, QString(other).replace('/', '\\') + "\\", 0},
        {"更改路径, dialog cancelled", {0, 0}, {QString()}, "/old\\", 1},
        {"取消", {1}, {}, "/old\\", 1},
    };
    for (const Row& r : rows) {
        Public::fileSavePath = "/old\\";
        Public::stopCopy = 0;
        desk.choices = QQueue<int>();
        for (int c : r.choices)
            desk.choices.enqueue(c);
        desk.paths = QQueue<QString>();
        for (const QString& f : r.folders)
            desk.paths.enqueue(f);
        ASSERT_TRUE(Public::copyMutex.tryTake());  // as the worker holds it while it waits
        window.SaveFileUnLock();
        EXPECT_TRUE(Public::copyMutex.isOpen()) << r.what;
        EXPECT_EQ(Public::fileSavePath, r.savePath) << r.what;
        EXPECT_EQ(Public::stopCopy.load(), r.stop) << r.what;
        EXPECT_TRUE(desk.choices.isEmpty() && desk.paths.isEmpty()) << r.what;
    }
    EXPECT_EQ(desk.messages.first().text, QStringLiteral("这个分区已满，请换个位置保存文件"));
    EXPECT_EQ(desk.messages.first().buttons, (QStringList{"更改路径", "取消"}));
    // Enter does not send the user off to another folder.
    EXPECT_EQ(desk.messages.first().buttons.value(desk.messages.first().defaultIndex), QStringLiteral("取消"));
    EXPECT_EQ(desk.messages.first().buttons.value(desk.messages.first().escapeIndex), QStringLiteral("取消"));
    Public::stopCopy = 0;
    Public::fileSavePath.clear();
}

// A new save folder on the disk being recovered is refused and asked again;
// the copy goes on only with a folder elsewhere.
TEST(CopySlots, TheNewSaveFolderIsNeverOnTheRecoveredDisk)
{
    testmodel::PublishedTargets published;
    fixture::TempDir dir;
    const QString image = dir.file(QStringLiteral("disk.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(image, 1 << 20));
    ASSERT_TRUE(QDir().mkpath(dir.file("out")));
    fixture::DiskTableScope table({image});
    testdesk::ScriptedDesktop desk;
    MainWindow window;
    Public::scanObject.diskNum = 0;
    Public::fileSavePath = "/old\\";
    Public::stopCopy = 0;
    for (int c : {0, 0, 0})
        desk.choices.enqueue(c);
    desk.paths.enqueue(image);
    desk.paths.enqueue(dir.file(QStringLiteral("out")));
    ASSERT_TRUE(Public::copyMutex.tryTake());
    window.SaveFileUnLock();
    EXPECT_TRUE(Public::copyMutex.isOpen());
    EXPECT_TRUE(desk.paths.isEmpty()) << "the image was refused and the folder asked again";
    ASSERT_EQ(desk.messages.size(), 3);
    EXPECT_TRUE(desk.messages[1].text.contains(QStringLiteral("不能直接保存到原盘")));
    EXPECT_EQ(Public::fileSavePath, QString(dir.file(QStringLiteral("out"))).replace('/', '\\') + QLatin1Char('\\'));
    EXPECT_EQ(Public::stopCopy.load(), 0);
    Public::scanObject.diskNum = -1;
    Public::fileSavePath.clear();
}
