#include "support/CopyWindow.h"

#include "core/Public.h"

namespace testmodel {

CopyWindow::CopyWindow() : m_previous(Public::mainWindow) { Public::mainWindow = this; }

CopyWindow::~CopyWindow() { Public::mainWindow = m_previous; }

void CopyWindow::SaveFileEnd() { ++ends; }

void CopyWindow::SaveFileUnLock()
{
    ++unlocks;
    if (newSavePath.isEmpty())
        Public::stopCopy = 1;
    else
        Public::fileSavePath = newSavePath;
    Public::copyMutex.give();
}

void CopyWindow::ShowSelectionDisk()
{
    ++selections;
    if (onDiskLost)
        onDiskLost();
    Public::copyMutex.give();
}

}  // namespace testmodel
