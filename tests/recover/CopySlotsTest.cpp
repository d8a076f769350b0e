// The copy slots of the placeholder main window: the full-target question
// gives the waiting worker its gate back, with a new path or with a stop.
#include "core/Public.h"
#include "support/Fixture.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

TEST(CopySlots, TheFullTargetQuestionAlwaysLetsTheWorkerGo)
{
    testmodel::PublishedTargets published;
    MainWindow window;
    struct Row {
        QString answer;
        QString savePath;
        int stop;
    };
    for (const Row& r : {Row{"/mnt/other", "/mnt/other\\", 0}, Row{"/mnt/b/", "/mnt/b/", 0}, Row{"", "/old\\", 1}}) {
        Public::fileSavePath = "/old\\";
        Public::stopCopy = 0;
        MainWindow::askNewSavePath = [&] { return r.answer; };
        ASSERT_TRUE(Public::copyMutex.tryTake());  // as the worker holds it while it waits
        window.SaveFileUnLock();
        EXPECT_TRUE(Public::copyMutex.isOpen()) << r.answer.toStdString();
        EXPECT_EQ(Public::fileSavePath, r.savePath);
        EXPECT_EQ(Public::stopCopy.load(), r.stop);
    }
    MainWindow::askNewSavePath = nullptr;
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
    fixture::DiskTableScope table({image});
    testdesk::ScriptedDesktop desk;
    desk.choices.enqueue(0);
    MainWindow window;
    Public::scanObject.diskNum = 0;
    Public::fileSavePath = "/old\\";
    Public::stopCopy = 0;
    QStringList answers{image, dir.file(QStringLiteral("out"))};
    MainWindow::askNewSavePath = [&] { return answers.takeFirst(); };
    ASSERT_TRUE(Public::copyMutex.tryTake());
    window.SaveFileUnLock();
    EXPECT_TRUE(Public::copyMutex.isOpen());
    EXPECT_TRUE(answers.isEmpty());
    ASSERT_EQ(desk.messages.size(), 1);
    EXPECT_TRUE(desk.messages[0].text.contains(QStringLiteral("正在恢复的盘")));
    EXPECT_EQ(Public::fileSavePath, dir.file(QStringLiteral("out")) + QLatin1Char('\\'));
    EXPECT_EQ(Public::stopCopy.load(), 0);
    MainWindow::askNewSavePath = nullptr;
    Public::scanObject.diskNum = -1;
    Public::fileSavePath.clear();
}
