#include "ui/JobList.h"

#include "core/Public.h"
#include "ui/Desktop.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace ui {

void JobList::start(QThread* job)
{
    if (!job)
        return;
    if (!m_jobs.contains(job))
        m_jobs.append(job);
    Desktop().startJob(job);
}

bool JobList::anyRunning() const
{
    for (const QPointer<QThread>& job : m_jobs)
        if (job && job->isRunning())
            return true;
    return false;
}

void RequestAllWorkersStop()
{
    // No worker may stop to wait for the disk to come back any more.
    Public::ignoreDroppedTips = true;
    Public::scanRunning = false;
    Public::RequestTreeBuildStop();
    Public::stopCopy = 1;
    Public::scanMutex.give();
    Public::buildTreeMutex.give();
    Public::copyMutex.give();
}

void JobList::stopAndWait()
{
    if (!anyRunning())
        return;
    RequestAllWorkersStop();
    for (const QPointer<QThread>& job : m_jobs) {
        while (job && !job->wait(20)) {
            // A worker that was parked on its gate again meanwhile is let go.
            Public::scanMutex.give();
            Public::buildTreeMutex.give();
            Public::copyMutex.give();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        }
    }
    m_jobs.clear();
}

}  // namespace ui
