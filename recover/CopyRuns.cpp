#include "recover/CopyRuns.h"

#include "core/DiskDrop.h"

#include <cstring>

namespace {
constexpr qint64 kSector = 512;
// A run of bad luck: the same block re-read after this many disk returns is given up.
constexpr int kMaxRereads = 64;
}  // namespace

QVector<CopyRun> RunsFromFragments(const QList<FileFragment>& fragments)
{
    QVector<CopyRun> runs;
    runs.reserve(fragments.size());
    for (const FileFragment& f : fragments) {
        if (f.startSec < 0 || f.endSec < f.startSec || f.endSec >= INT64_MAX / kSector - 1)
            continue;
        runs.append(CopyRun::Data(f.startSec * kSector, (f.endSec - f.startSec + 1) * kSector));
    }
    return runs;
}

RunWriter::RunWriter(SectorReader& reader, qint64 diskBytes, unsigned char* buffer, int bufferBytes)
    : m_reader(reader)
    , m_diskSectors(diskBytes > 0 ? (diskBytes + kSector - 1) / kSector : -1)
    , m_buffer(buffer)
    , m_bufferBytes(bufferBytes / int(kSector) * int(kSector))
{
}

// Reads bytes at lba into the buffer. A failed read is judged by the caller's
// hook (a dropped disk: read the block again); otherwise the block is read
// sector by sector so that only the sectors that fail become zeros.
bool RunWriter::readBlock(qint64 lba, int bytes, qint64& unreadBytes)
{
    for (int attempt = 0;; ++attempt) {
        const SectorReadResult r = m_reader.read(lba, m_buffer, bytes);
        if (r.ok())
            return true;
        const bool again = onReadError && onReadError(r);
        if (stopRequested && stopRequested())
            return false;
        if (!again || attempt >= kMaxRereads)
            break;
    }
    for (int off = 0; off < bytes; off += int(kSector)) {
        const SectorReadResult r = m_reader.read(lba + off / kSector, m_buffer + off, int(kSector));
        if (r.ok())
            continue;
        // A disk that is gone has no good sectors left in this block.
        if (diskdrop::IsDropCode(r.error)) {
            std::memset(m_buffer + off, 0, size_t(bytes - off));
            unreadBytes += bytes - off;
            return true;
        }
        std::memset(m_buffer + off, 0, kSector);
        unreadBytes += kSector;
        if (onReadError)
            onReadError(r);
    }
    return true;
}

bool RunWriter::put(const unsigned char* data, qint64 bytes, ByteSink& sink, RunWriteResult& result)
{
    quint32 written = 0;
    quint32 error = 0;
    const bool ok = sink.write(data, quint32(bytes), written, error);
    result.written += written;
    if (onWritten && written)
        onWritten(written);
    if (!ok || written != quint32(bytes)) {
        result.writeFailed = true;
        result.writeError = error ? error : 112;  // a short write: the target is full
        return false;
    }
    return true;
}

RunWriteResult RunWriter::write(const QVector<CopyRun>& runs, qint64 fileSize, ByteSink& sink)
{
    RunWriteResult result;
    qint64 remaining = qMax<qint64>(fileSize, 0);
    auto stop = [&] {
        if (stopRequested && stopRequested()) {
            result.stopped = true;
            return true;
        }
        return false;
    };
    auto zeros = [&](qint64 count, qint64* tally) {
        std::memset(m_buffer, 0, size_t(m_bufferBytes));
        while (count > 0) {
            if (stop())
                return false;
            const qint64 n = qMin<qint64>(count, m_bufferBytes);
            if (!put(m_buffer, n, sink, result))
                return false;
            if (tally)
                *tally += n;
            count -= n;
            remaining -= n;
        }
        return true;
    };
    for (const CopyRun& run : runs) {
        if (remaining <= 0)
            break;
        if (run.byteCount <= 0)
            continue;
        const qint64 take = qMin(run.byteCount, remaining);
        if (run.hole || run.byteOffset < 0) {
            if (!zeros(take, run.hole ? nullptr : &result.unreadBytes))
                return result;
            continue;
        }
        qint64 pos = run.byteOffset;
        const qint64 end = run.byteOffset > INT64_MAX - take ? INT64_MAX : run.byteOffset + take;
        while (pos < end) {
            if (stop())
                return result;
            const qint64 lba = pos / kSector;
            const int skip = int(pos % kSector);
            const qint64 want = qMin<qint64>(end - pos, m_bufferBytes - skip);
            // Whole sectors, never past the disk's end.
            qint64 span = (skip + want + kSector - 1) / kSector * kSector;
            if (m_diskSectors >= 0)
                span = qMin(span, qMax<qint64>(m_diskSectors - lba, 0) * kSector);
            if (span < skip + want)
                std::memset(m_buffer + qMax<qint64>(span, 0), 0, size_t(skip + want - qMax<qint64>(span, 0)));
            qint64 unread = qMax<qint64>(skip + want - span, 0);
            if (span > 0 && !readBlock(lba, int(span), unread)) {
                result.stopped = true;
                return result;
            }
            result.unreadBytes += qMin(unread, want);
            if (!put(m_buffer + skip, want, sink, result))
                return result;
            pos += want;
            remaining -= want;
        }
    }
    if (remaining > 0)
        zeros(remaining, &result.missingBytes);
    return result;
}
