// The main window for a copy test, with the desktop it asks and the
// published targets; the copy state, the scan's lists and the faults set
// back when the scope ends, so the next test starts clean.
#pragma once

#include "core/Public.h"
#include "platform/DiskTable.h"
#include "recover/CopyFixture.h"
#include "scan/ImageFixtures.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"

#include <memory>

namespace copytest {

struct WindowScope {
    testmodel::PublishedTargets published;
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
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
        window.reset();
        Public::showDelFile = deletedBefore;
        Public::ResetTreeBuildStop();
        Public::fileTypeHash.clear();
        ResetCopyState(QString());
        platform::fault::Clear();
        images::ClearLists();
        Public::scanObject = ScanObject();
        Public::scanObject.diskNum = -1;
    }
    WindowScope(const WindowScope&) = delete;
    WindowScope& operator=(const WindowScope&) = delete;
};

}  // namespace copytest
