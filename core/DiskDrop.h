// The dropped-disk protocol shared by every worker that reads the disk: which
// codes mean the device is gone, and the wait at the worker's gate until the
// user interface has found the disk again.
#pragma once

#include "core/WaitGate.h"

#include <QtGlobal>

namespace diskdrop {

// Kinds written into Public::waitingWorker: which gate the re-selection window opens.
enum WorkerKind : quint8 { SectorScan = 1, TreeBuild = 2, Copy = 3 };

// Codes that mean the device is gone: 2, 3, 6 (invalid handle after failed
// re-opens), 21, 55, 483, 1110.
bool IsDropCode(quint32 code);

// For a worker whose read failed with `code` (the caller has already added its
// error row). When `code` is a drop code and (alwaysWait || !Public::ignoreDroppedTips)
// and we are not on the GUI thread and the worker's own stop request (the scan's
// running flag, the tree-build stop, the copy stop) is not raised: marks the disk dropped, names `who` as the
// waiting worker, asks the main window for the re-selection window, and waits
// at `gate` until it is opened. `holdsGate` says whether the caller already
// holds the gate; when it does not, the helper takes it first and gives it back
// after the wait, so the gate is left as the caller had it. Returns true when
// the wait happened: the disk is back (or a stop was requested) and the caller
// reads the same block again after checking its stop flag. Otherwise returns
// false at once.
bool WaitForDiskBack(WaitGate& gate, WorkerKind who, quint32 code, bool holdsGate, bool alwaysWait = false);

}  // namespace diskdrop
