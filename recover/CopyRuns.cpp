#include "recover/CopyRuns.h"

#include "core/DiskDrop.h"
#include "fs/ntfs/Lznt1.h"
#include "fs/FragmentPlan.h"

#include <cstring>

namespace {
constexpr qint64 kSector = 512;
// A run of bad luck: the same block re-read after this many disk returns is given up.
constexpr int kMaxRereads = 64;
}  // namespace

bool MarkOutputSparse(HANDLE output)
{
    DWORD returned = 0;
    return output != INVALID_HANDLE_VALUE
        && DeviceIoControl(output, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
}

bool ExtendOutputTo(HANDLE output, quint64 size, quint32& error)
{
    error = 0;
    LONG high = LONG(size >> 32);
    if (SetFilePointer(output, LONG(size & 0xFFFFFFFFu), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER
        && GetLastError() != ERROR_SUCCESS) {
        error = GetLastError();
        return false;
    }
    if (!SetEndOfFile(output)) {
        error = GetLastError();
        return false;
    }
    return true;
}

QVector<CopyRun> RunsFromFragments(const QList<FileFragment>& fragments)
{
    return PlanFragmentCopy(fragments).runs;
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
    if (sourceGaveUp && sourceGaveUp()) {
        std::memset(m_buffer, 0, size_t(bytes));
        unreadBytes += bytes;
        return true;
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

qint64 RunWriter::spanAt(qint64 pos, qint64 end) const
{
    return qMin<qint64>(end - pos, m_bufferBytes - pos % kSector);
}

const unsigned char* RunWriter::readSpan(qint64 pos, qint64 want, qint64& unreadBytes)
{
    const qint64 lba = pos / kSector;
    const int skip = int(pos % kSector);
    // Whole sectors, never past the disk's end.
    qint64 span = (skip + want + kSector - 1) / kSector * kSector;
    if (m_diskSectors >= 0)
        span = qMin(span, qMax<qint64>(m_diskSectors - lba, 0) * kSector);
    if (span < skip + want)
        std::memset(m_buffer + qMax<qint64>(span, 0), 0, size_t(skip + want - qMax<qint64>(span, 0)));
    qint64 unread = qMax<qint64>(skip + want - span, 0);
    if (span > 0 && !readBlock(lba, int(span), unread))
        return nullptr;
    unreadBytes += qMin(unread, want);
    return m_buffer + skip;
}

bool RunWriter::readBytes(qint64 offset, qint64 count, unsigned char* dest, qint64& unreadBytes)
{
    for (qint64 pos = offset, end = offset + count; pos < end;) {
        const qint64 want = spanAt(pos, end);
        const unsigned char* bytes = readSpan(pos, want, unreadBytes);
        if (!bytes)
            return false;
        std::memcpy(dest, bytes, size_t(want));
        dest += want;
        pos += want;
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
    // offDisk: the bytes lie on no sector of the disk (past its end), so the
    // output only grows over them, a hole or not, and they count as unread.
    auto zeros = [&](qint64 count, qint64* tally, bool offDisk = false) {
        if (count <= 0)
            return true;
        if (stop())
            return false;
        if (offDisk) {
            result.pastDiskBytes += count;
            tally = &result.unreadBytes;
        }
        // A hole of the output costs neither time nor room.
        quint32 error = 0;
        if (offDisk ? sink.grow(quint64(count), error) : sink.skip(quint64(count), error)) {
            result.written += count;
            if (onWritten)
                onWritten(count);
            if (tally)
                *tally += count;
            remaining -= count;
            return true;
        }
        if (error != 0) {
            result.writeFailed = true;
            result.writeError = error;
            return false;
        }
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
    m_packed.clear();
    m_packedShort = false;
    m_packedOnDisk = false;
    const qint64 diskEnd = m_diskSectors >= 0 ? m_diskSectors * kSector : -1;
    for (const CopyRun& run : runs) {
        if (remaining <= 0)
            break;
        if (run.byteCount <= 0)
            continue;
        if (run.packing == CopyRun::Packing::Piece) {
            // Gathered until its unit comes; a unit never holds more than it stands for.
            const qint64 room = kMaxUnitBytes - m_packed.size();
            const qint64 n = qMin(run.byteCount, room);
            if (n <= 0 || run.byteOffset < 0 || (diskEnd >= 0 && run.byteOffset >= diskEnd)) {
                m_packedShort = true;
                continue;
            }
            m_packedOnDisk = true;
            const int at = m_packed.size();
            m_packed.resize(at + int(n));
            qint64 unread = 0;
            if (stop() || !readBytes(run.byteOffset, n, reinterpret_cast<unsigned char*>(m_packed.data()) + at, unread)) {
                result.stopped = true;
                return result;
            }
            m_packedShort = m_packedShort || unread > 0 || n < run.byteCount;
            continue;
        }
        const qint64 take = qMin(run.byteCount, remaining);
        if (run.packing == CopyRun::Packing::Unit) {
            const int unitBytes = int(qMin<qint64>(run.byteCount, kMaxUnitBytes));
            m_unpacked.resize(unitBytes);
            const ntfs::Lznt1Result decoded =
                ntfs::Lznt1Decompress(reinterpret_cast<const quint8*>(m_packed.constData()), m_packed.size(),
                                      reinterpret_cast<quint8*>(m_unpacked.data()), unitBytes);
            // A unit that did not decode, or whose pieces were not all read, is not the file's bytes.
            const bool bad = !decoded.ok() || m_packedShort;
            const bool offDisk = !m_packedOnDisk;
            m_packed.clear();
            m_packedShort = false;
            m_packedOnDisk = false;
            if (offDisk) {
                // Not one piece lies on the disk: nothing to decode.
                if (!zeros(take, nullptr, true))
                    return result;
                continue;
            }
            const qint64 fromUnit = qMin<qint64>(take, unitBytes);
            if (stop())
                return result;
            if (!put(reinterpret_cast<const unsigned char*>(m_unpacked.constData()), fromUnit, sink, result))
                return result;
            if (bad)
                result.unreadBytes += fromUnit;
            remaining -= fromUnit;
            if (take > fromUnit && !zeros(take - fromUnit, &result.unreadBytes))
                return result;
            continue;
        }
        if (run.hole || run.byteOffset < 0) {
            // A negative offset is a cluster no disk can hold.
            if (!zeros(take, nullptr, !run.hole))
                return result;
            continue;
        }
        // Only what lies on the disk is read; the output grows over the rest.
        const qint64 onDisk = diskEnd >= 0 ? qBound<qint64>(0, diskEnd - run.byteOffset, take) : take;
        qint64 pos = run.byteOffset;
        const qint64 end = run.byteOffset > INT64_MAX - onDisk ? INT64_MAX : run.byteOffset + onDisk;
        while (pos < end) {
            if (stop())
                return result;
            const qint64 want = spanAt(pos, end);
            qint64 unread = 0;
            const unsigned char* bytes = readSpan(pos, want, unread);
            if (!bytes) {
                result.stopped = true;
                return result;
            }
            result.unreadBytes += unread;
            if (!put(bytes, want, sink, result))
                return result;
            pos += want;
            remaining -= want;
        }
        if (!zeros(take - onDisk, nullptr, true))
            return result;
    }
    if (remaining > 0)
        zeros(remaining, &result.missingBytes);
    return result;
}

QList<FileFragment> SectorsOf(const QVector<CopyRun>& runs)
{
    QList<FileFragment> out;
    for (const CopyRun& r : runs) {
        // A compressed unit stands for bytes of its pieces, which are listed themselves.
        if (r.hole || r.packing == CopyRun::Packing::Unit || r.byteCount <= 0 || r.byteOffset < 0)
            continue;
        out.append({r.byteOffset / 512, (r.byteOffset + r.byteCount - 1) / 512});
    }
    return out;
}
