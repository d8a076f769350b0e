/*
 * Checks how a worker reacts when its disk drops away. IsDropCode sorts error codes.
 * WaitForDiskBack parks a worker at a WaitGate until the re-selection window, reached through
 * Public::mainWindow, gives the gate back. Reselection plays that window and records each call,
 * and DropState puts the shared Public flags into a running-job state for the length of a test.
 * OnWorker runs the waiting side on its own thread while the test thread keeps its event loop
 * turning, so the window's slot runs there during the wait.
 */
#include "core/DiskDrop.h"
#include "core/Public.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// Stands in for the main window: the re-selection window opens the gate of
// the named worker, and only when a worker is waiting at it.
class Reselection : public QObject {
    Q_OBJECT
public:
    // Registering here is what lets WaitForDiskBack reach this object; the destructor clears the
    // pointer so no later test calls a destroyed window.
    explicit Reselection(WaitGate& gate) : m_gate(gate) { Public::mainWindow = this; }
    ~Reselection() override { Public::mainWindow = nullptr; }
    int calls = 0;
    bool sawWaiter = false;
    quint8 worker = 0;
public slots:
    void ShowSelectionDisk()
    {
        ++calls;
        // hasWaiter is read before giving, so tests can tell the worker was already parked when
        // the window was asked; with no waiter the gate is left as it was.
        sawWaiter = m_gate.hasWaiter();
        worker = Public::waitingWorker.load();
        if (sawWaiter)
            m_gate.give();
    }

private:
    WaitGate& m_gate;
};

// The state of a running job: a scan that runs, no stop requested.
struct DropState {
    // Stop flags cleared and scanRunning set, so no kind of job counts as stopped and a wait is
    // not cut short.
    DropState()
    {
        Public::diskDropped = false;
        Public::waitingWorker = 0;
        Public::ignoreDroppedTips = false;
        Public::scanRunning = true;
        Public::ResetTreeBuildStop();
        Public::stopCopy = 0;
    }
    // Back to idle even when an expectation fails, so diskDropped or a stop request cannot leak
    // into the next test.
    ~DropState()
    {
        Public::diskDropped = false;
        Public::waitingWorker = 0;
        Public::ignoreDroppedTips = false;
        Public::scanRunning = false;
        Public::ResetTreeBuildStop();
        Public::stopCopy = 0;
    }
};

// Runs fn on a worker thread while the GUI thread serves queued calls.
void OnWorker(const std::function<void()>& fn)
{
    std::unique_ptr<QThread> t(QThread::create(fn));
    t->start();
    // wait(2) polls every 2 ms; between polls processEvents lets the window's slot run on this
    // thread, without which a worker blocked at the gate would never be released. The last call
    // delivers anything posted just before the thread ended.
    while (!t->wait(2))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

}  // namespace

TEST(DiskDrop, DropCodes)
{
    const struct {
        quint32 code;
        bool drop;
    } cases[] = {{0, false},  {2, true},    {3, true},     {5, false},  {6, true},   {21, true},
                 {23, false}, {27, false},  {55, true},    {87, false}, {483, true}, {997, false},
                 {1110, true}, {1117, false}, {0xFFFFFFFFu, false}};
    for (const auto& c : cases)
        EXPECT_EQ(diskdrop::IsDropCode(c.code), c.drop) << c.code;
}

TEST(DiskDrop, OtherCodesAndTheGuiThreadNeverWait)
{
    DropState state;
    WaitGate gate;
    // The test thread holds the gate and both calls must return without blocking, so it is handed
    // back by hand; neither may mark a drop or name a waiting worker.
    gate.take();
    EXPECT_FALSE(diskdrop::WaitForDiskBack(gate, diskdrop::SectorScan, 23, true));
    // The GUI thread cannot wait for its own window.
    EXPECT_FALSE(diskdrop::WaitForDiskBack(gate, diskdrop::SectorScan, 21, true));
    EXPECT_FALSE(Public::diskDropped.load());
    EXPECT_EQ(Public::waitingWorker.load(), 0);
    gate.give();
}

TEST(DiskDrop, WorkerHoldingTheGateWaitsUntilTheWindowOpensIt)
{
    DropState state;
    WaitGate gate;
    Reselection window(gate);
    bool waited = false;
    bool heldAfter = false;
    OnWorker([&] {
        gate.take();
        waited = diskdrop::WaitForDiskBack(gate, diskdrop::SectorScan, 21, true);
        heldAfter = !gate.isOpen() && !gate.hasWaiter();
        gate.give();
    });
    EXPECT_TRUE(waited);
    EXPECT_TRUE(heldAfter) << "the caller holds the gate again after the wait";
    EXPECT_EQ(window.calls, 1);
    EXPECT_TRUE(window.sawWaiter);
    EXPECT_EQ(window.worker, diskdrop::SectorScan);
    EXPECT_TRUE(Public::diskDropped.load());
    EXPECT_TRUE(gate.isOpen());
}

TEST(DiskDrop, WorkerNotHoldingTheGateFindsItOpenAfterTheWait)
{
    DropState state;
    WaitGate gate;
    Reselection window(gate);
    bool waited = false;
    // With the holding flag false the worker never takes the gate, yet the wait still ends through
    // the window and leaves the gate open with nobody waiting.
    OnWorker([&] { waited = diskdrop::WaitForDiskBack(gate, diskdrop::Copy, 6, false); });
    EXPECT_TRUE(waited);
    EXPECT_EQ(window.worker, diskdrop::Copy);
    EXPECT_TRUE(gate.isOpen());
    EXPECT_FALSE(gate.hasWaiter());
}

TEST(DiskDrop, IgnoredTipsSkipTheWaitUnlessTheCallerAlwaysWaits)
{
    DropState state;
    Public::ignoreDroppedTips = true;
    WaitGate gate;
    Reselection window(gate);
    bool ignored = true;
    bool forced = false;
    OnWorker([&] {
        // With the tips ignored the first call returns false without reaching the window; the
        // extra true argument makes the second one wait anyway, so the window is called once.
        ignored = diskdrop::WaitForDiskBack(gate, diskdrop::TreeBuild, 55, false);
        forced = diskdrop::WaitForDiskBack(gate, diskdrop::TreeBuild, 55, false, true);
    });
    EXPECT_FALSE(ignored);
    EXPECT_TRUE(forced);
    EXPECT_EQ(window.calls, 1);
    EXPECT_EQ(window.worker, diskdrop::TreeBuild);
}

// A job the user has stopped does not wait for its disk again: each kind
// looks at its own stop request, and only at its own.
TEST(DiskDrop, StoppedJobsDoNotWait)
{
    const struct {
        const char* name;
        diskdrop::WorkerKind who;
        std::function<void()> stop;
    } cases[] = {
        {"scan stopped", diskdrop::SectorScan, [] { Public::scanRunning = false; }},
        {"build stopped", diskdrop::TreeBuild, [] { Public::RequestTreeBuildStop(); }},
        {"copy stopped", diskdrop::Copy, [] { Public::stopCopy = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DropState state;
        WaitGate gate;
        Reselection window(gate);
        // The stop is set after this case's own DropState has cleared every flag, so only this
        // kind's request is raised; the two other kinds then wait once each.
        c.stop();
        bool waited = true;
        OnWorker([&] { waited = diskdrop::WaitForDiskBack(gate, c.who, 21, false); });
        EXPECT_FALSE(waited);
        EXPECT_EQ(window.calls, 0);
        EXPECT_FALSE(Public::diskDropped.load());
        // Another kind's stop request leaves this one waiting as before.
        for (const auto& other : cases) {
            if (other.who == c.who)
                continue;
            OnWorker([&] { waited = diskdrop::WaitForDiskBack(gate, other.who, 21, false); });
            EXPECT_TRUE(waited) << int(other.who);
        }
        EXPECT_EQ(window.calls, 2);
    }
}

#include "DiskDropTest.moc"
