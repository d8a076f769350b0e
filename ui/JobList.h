// The worker threads the main window has started. Closing the window stops
// every one of them (its stop flag, its gate) and waits for it to end before
// anything it might touch is destroyed.
#pragma once

#include <QList>
#include <QPointer>
#include <QThread>

namespace ui {

class JobList {
public:
    // Records the job and starts it through the desktop's job launcher.
    void start(QThread* job);
    // Records a job its caller has started itself, so closing waits for it too.
    void track(QThread* job);
    bool anyRunning() const;
    // Raises every stop request, opens the wait gates so a waiting worker can
    // see them, and waits until every job has ended. The GUI thread keeps
    // serving the workers' queued calls meanwhile, so a worker blocked on one
    // of them still gets to its end.
    void stopAndWait();

private:
    QList<QPointer<QThread>> m_jobs;
};

// The stop requests of every kind of worker, and the gates opened.
void RequestAllWorkersStop();

}  // namespace ui
