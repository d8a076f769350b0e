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
    track(job);
    Desktop().startJob(job);
}

void JobList::track(QThread* job)
{
    if (!job)
        return;
    // Jobs deleted after their end leave null entries; a tick makes one each.
    m_jobs.removeAll(QPointer<QThread>());
    if (!m_jobs.contains(job))
        m_jobs.append(job);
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
    // A job recorded while queued calls are served (a tick) is waited for too;
    // the list is walked as a copy, so such a record cannot move it.
    while (anyRunning()) {
        const QList<QPointer<QThread>> jobs = m_jobs;
        for (const QPointer<QThread>& job : jobs) {
            while (job && !job->wait(20)) {
                // A worker that was parked on its gate again meanwhile is let go.
                Public::scanMutex.give();
                Public::buildTreeMutex.give();
                Public::copyMutex.give();
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
            }
        }
    }
    m_jobs.clear();
}

}  // namespace ui
