#include "core/DiskDrop.h"

#include "core/GuiThread.h"
#include "core/Public.h"

#include <QDebug>

namespace diskdrop {

bool IsDropCode(quint32 code)
{
    switch (code) {
    case 2:
    case 3:
    case 6:
    case 21:
    case 55:
    case 483:
    case 1110:
        return true;
    default:
        return false;
    }
}

namespace {
// A job the user has already stopped (a stop button, or closing the
// re-selection window) does not wait for its disk again: it ends with what it has.
bool StopRequested(WorkerKind who)
{
    switch (who) {
    case SectorScan:
        return !Public::scanRunning;
    case TreeBuild:
        return Public::TreeBuildStopRequested();
    case Copy:
        return Public::stopCopy != 0;
    }
    return false;
}
}  // namespace

bool WaitForDiskBack(WaitGate& gate, WorkerKind who, quint32 code, bool holdsGate, bool alwaysWait)
{
    if (!IsDropCode(code))
        return false;
    if (!alwaysWait && Public::ignoreDroppedTips)
        return false;
    if (StopRequested(who))
        return false;
    // The GUI thread cannot wait for the window it would have to show itself.
    if (gui::OnGuiThread())
        return false;
    if (!holdsGate)
        gate.take();
    // Marked before the worker is named, so the window that answers the
    // call below always finds someone waiting at the gate.
    gate.setWaiting(true);
    Public::diskDropped = true;
    Public::waitingWorker = who;
    qDebug() << "弹出扫描磁盘窗口" << int(who) << code;
    gui::CallMainWindow("ShowSelectionDisk");
    // The worker holds the gate: this take returns once the user interface
    // has found the disk again, or the user stopped the job there.
    gate.take();
    gate.setWaiting(false);
    if (!holdsGate)
        gate.give();
    return true;
}

}  // namespace diskdrop
