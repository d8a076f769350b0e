/*
 * Rereads a block whose whole read failed, piece by piece and then sector by sector, and keeps
 * what came back and what was lost as runs of sectors. It can also write those runs as text. Every
 * failed read leaves zeros in the buffer. Once a read reports a dropped disk, nothing more is read
 * and every remaining sector is zero-filled and listed as unreadable.
 */
#include "scan/PieceReads.h"

#include "core/DiskDrop.h"

#include <QStringList>

#include <cstring>

namespace scan {

namespace {

// Appends a run, joining it to the last one when they touch.
void AddRun(QList<SectorRun>& runs, qint64 first, int count)
{
    // A run merges only with the last run, so runs must be added in rising sector order. Example:
    // the runs {100,64} plus first 164, count 1, become {100,65}.
    if (!runs.isEmpty() && runs.last().first + runs.last().count == first)
        runs.last().count += count;
    else
        runs.append({first, count});
}

}  // namespace

bool IsQuietScanCode(DWORD code) { return code == 0 || code == 27 || code == 42 || code == 131 || code == 997; }

PieceReads ReadInPieces(SectorReader& reader, qint64 lba, int sectors, uchar* out, int pieceSectors,
                        int singleFailures)
{
    PieceReads r;
    // A pieceSectors of zero or less would make the loop step zero and never end.
    pieceSectors = qMax(1, pieceSectors);
    bool gone = false;
    int failures = 0;
    auto readOk = [&](qint64 at, int count, uchar* into) {
        const SectorReadResult read = reader.read(at, into, count * 512);
        // Only a real success: a failed read leaves the buffer zero-filled.
        if (read.ok())
            return true;
        // Only the first drop code is kept; once gone is set, no further reads are made.
        if (!gone && diskdrop::IsDropCode(read.error)) {
            gone = true;
            r.goneCode = read.error;
        }
        std::memset(into, 0, std::size_t(count) * 512);
        return false;
    };
    for (int piece = 0; piece < sectors; piece += pieceSectors) {
        // The last piece may be short: 150 sectors in pieces of 64 gives pieces of 64, 64 and 22.
        const int count = qMin(pieceSectors, sectors - piece);
        uchar* at = out + std::size_t(piece) * 512;
        if (gone) {
            std::memset(at, 0, std::size_t(count) * 512);
            AddRun(r.unreadable, lba + piece, count);
            continue;
        }
        if (readOk(lba + piece, count, at)) {
            AddRun(r.readable, lba + piece, count);
            continue;
        }
        // Failures are counted only in the per-sector retry below, so the last piece retried can
        // take the count past singleFailures by up to its own length.
        if (failures >= singleFailures) {
            AddRun(r.unreadable, lba + piece, count);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            const qint64 sector = lba + piece + i;
            // A drop seen partway through a piece makes the remaining sectors of that piece
            // unreadable without reading them.
            if (!gone && readOk(sector, 1, at + std::size_t(i) * 512)) {
                AddRun(r.readable, sector, 1);
            } else {
                std::memset(at + std::size_t(i) * 512, 0, 512);
                AddRun(r.unreadable, sector, 1);
                ++failures;
            }
        }
    }
    return r;
}

QString SectorRunsText(const QList<SectorRun>& runs)
{
    QStringList parts;
    for (const SectorRun& run : runs) {
        if (run.count == 1)
            parts.append(QString::number(run.first));
        else
            parts.append(QStringLiteral("%1-%2").arg(run.first).arg(run.first + run.count - 1));
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace scan
