// The real main window for a copy test that drives it as the user does:
// the published targets, a scripted desktop whose jobs really start, a
// working folder of its own, deleted entries hidden; the disk it copies
// from (set by the test); everything set back after, held reads let go
// first so that no worker waits for ever at the window's close.
#pragma once

#include "core/Public.h"
#include "platform/DiskTable.h"
#include "recover/CopyFixture.h"
#include "scan/ImageFixtures.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <functional>
#include <memory>

struct WindowScope {
    testmodel::PublishedTargets published;
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    std::unique_ptr<images::DiskScope> disk;
    std::unique_ptr<MainWindow> window{new MainWindow};
    MainWindow& w = *window;
    qint32 deletedBefore = Public::showDelFile;
    WindowScope()
    {
        desk.startJobsForReal = true;
        Public::showDelFile = 0;
    }
    ~WindowScope()
    {
        platform::fault::ReleaseHeldReads();
        window.reset();
        Public::showDelFile = deletedBefore;
        Public::ResetTreeBuildStop();
        Public::fileTypeHash.clear();
        copytest::ResetCopyState(QString());
        platform::fault::Clear();
        images::ClearLists();
        Public::scanObject = ScanObject();
        Public::scanObject.diskNum = -1;
    }
    WindowScope(const WindowScope&) = delete;
    WindowScope& operator=(const WindowScope&) = delete;

    QLabel* label(const char* name) { return window->findChild<QLabel*>(name); }
    QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }

    // Serves the window until done() holds (at most two minutes), calling
    // each() between rounds; false when it never did.
    bool serveUntil(const std::function<bool()>& done, const std::function<void()>& each = {})
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (each)
                each();
            QThread::msleep(1);
        }
        QCoreApplication::processEvents();
        return done();
    }
};
