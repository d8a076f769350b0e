// A block whose read failed, read again in pieces: so that one unreadable
// sector costs only itself, not the whole block around it.
#pragma once

#include "core/SectorReader.h"

#include <QList>
#include <QString>
#include <QtGlobal>

namespace scan {

struct SectorRun {
    qint64 first = 0;
    int count = 0;
};

struct PieceReads {
    QList<SectorRun> readable;    // in disk order; their bytes are in the buffer
    QList<SectorRun> unreadable;  // in disk order; zero-filled in the buffer
    DWORD goneCode = 0;           // set when the disk went while the pieces were read
};

// Codes after a read of the full scan that count as no error.
bool IsQuietScanCode(DWORD code);

// Reads the `sectors` sectors at lba into out in pieces of pieceSectors, and
// each piece that fails sector by sector. A code that says the disk is gone
// ends the pass (goneCode holds it): the caller reads the block again once
// the disk is back, so nothing of it counts as lost. Once
// singleFailures sectors have failed one by one, a piece that fails is lost
// whole: on a dying disk each failed read may take seconds, and a block that
// bad is a bad stretch, not a few bad sectors.
PieceReads ReadInPieces(SectorReader& reader, qint64 lba, int sectors, uchar* out, int pieceSectors = 64,
                        int singleFailures = 256);

// "100" for one sector, "100-163, 200" for several runs.
QString SectorRunsText(const QList<SectorRun>& runs);

}  // namespace scan
