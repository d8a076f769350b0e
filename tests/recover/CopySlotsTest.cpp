// The copy slots of the placeholder main window: the full-target question
// gives the waiting worker its gate back, with a new path or with a stop.
#include "core/Public.h"
#include "support/PublishedTargets.h"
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
