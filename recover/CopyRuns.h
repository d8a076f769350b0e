// The one writer of recovered files: every file system's copy describes a
// file as byte runs on the disk (or holes that read as zeros) and a size;
// this turns them into exactly that many bytes of output.
#pragma once

#include "core/DiskTypes.h"
#include "core/SectorReader.h"
#include "platform/SparseFiles.h"
#include "fs/CopyItem.h"

#include <QByteArray>
#include <QList>
#include <QVector>
#include <QtGlobal>

#include <functional>

// Inclusive sector runs (and holes) as byte runs, in order, up to the first
// that cannot be followed (see PlanFragmentCopy).
QVector<CopyRun> RunsFromFragments(const QList<FileFragment>& fragments);
// The sectors the runs read, for the list of files not copied whole.
QList<FileFragment> SectorsOf(const QVector<CopyRun>& runs);

// Where the bytes go.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all bytes or fails with a Windows error code; written says how
    // many reached the output.
    virtual bool write(const void* data, quint32 bytes, quint32& written, quint32& error) = 0;
    // Leaves bytes zeros as a hole of the output (a seek past them and a new
    // size), where the output keeps holes. False with error 0 when it does
    // not (the zeros are then written), or with the Windows error code.
    virtual bool skip(quint64 bytes, quint32& error)
    {
        Q_UNUSED(bytes);
        error = 0;
        return false;
    }
    // Moves the output's end bytes on without writing them, whether or not
    // it keeps holes: for bytes that lie on no sector of the disk. False with
    // error 0 when the output cannot (the zeros are then written), or with
    // the Windows error code.
    virtual bool grow(quint64 bytes, quint32& error) { return skip(bytes, error); }
};

// The output's file system keeps holes: a file made sparse (FSCTL_SET_SPARSE).
bool MarkOutputSparse(HANDLE output);
// The output file ends at size, which lies at or past its end: what lies
// between reads as zeros and takes no room.
bool ExtendOutputTo(HANDLE output, quint64 size, quint32& error);

struct RunWriteResult {
    qint64 written = 0;       // bytes that reached the output
    qint64 unreadBytes = 0;   // written as zeros: their sectors could not be read, or lie past the disk end
    qint64 pastDiskBytes = 0; // of those, the bytes on no sector of the disk, which the output grows over
    qint64 missingBytes = 0;  // written as zeros: the runs end before the size
    bool writeFailed = false;
    quint32 writeError = 0;
    bool stopped = false;     // a stop between blocks left the file short
    bool whole() const { return !writeFailed && !stopped && unreadBytes == 0 && missingBytes == 0; }
    // Bytes of a file of fileSize that this output does not hold from the
    // disk: the zeros written for want of a read, or all of them when the
    // output was stopped short or its writing failed.
    qint64 notReadOf(qint64 fileSize) const
    {
        if (stopped || writeFailed)
            return qMax<qint64>(fileSize, 0);
        return unreadBytes + missingBytes;
    }
};

class RunWriter {
public:
    // buffer: bufferBytes (a multiple of 512, at least 4096) that the writer
    // reads into; diskBytes: the size of the disk (reads stop there); 0 or
    // less when unknown.
    RunWriter(SectorReader& reader, qint64 diskBytes, unsigned char* buffer, int bufferBytes);

    // Called for a read that failed; true: read the same block again (the
    // disk is back). Otherwise the block is read again sector by sector and
    // what cannot be read is written as zeros.
    std::function<bool(const SectorReadResult&)> onReadError;
    // Tested between blocks when set: true ends the file where it is.
    std::function<bool()> stopRequested;
    // Bytes that just reached the output.
    std::function<void(qint64)> onWritten;
    // Asked after a read failed and was not to be repeated: true when the
    // source has given up (a read that never answered), so the rest of the
    // file is written as zeros without reading it sector by sector.
    std::function<bool()> sourceGaveUp;

    // The most bytes one compressed unit may stand for.
    static constexpr int kMaxUnitBytes = 1 << 20;

    // Writes exactly max(fileSize, 0) bytes: the runs in order, cut at the
    // size, then zeros if the runs end first. Zeros (holes, and the part past
    // the last run) go to the sink as holes where it keeps them.
    RunWriteResult write(const QVector<CopyRun>& runs, qint64 fileSize, ByteSink& sink);

private:
    bool readBlock(qint64 lba, int bytes, qint64& unreadBytes);
    // How much of [pos, end) one read of the buffer takes.
    qint64 spanAt(qint64 pos, qint64 end) const;
    // Reads [pos, pos + want) into the buffer; where they start in it, null after a stop.
    const unsigned char* readSpan(qint64 pos, qint64 want, qint64& unreadBytes);
    // Reads [offset, offset + count) into dest through the buffer.
    bool readBytes(qint64 offset, qint64 count, unsigned char* dest, qint64& unreadBytes);
    bool put(const unsigned char* data, qint64 bytes, ByteSink& sink, RunWriteResult& result);

    SectorReader& m_reader;
    qint64 m_diskSectors;
    unsigned char* m_buffer;
    int m_bufferBytes;
    QByteArray m_packed;    // the pieces of the compressed unit being gathered
    QByteArray m_unpacked;  // its decoded bytes
    bool m_packedShort = false;  // a piece of it could not be read
    bool m_packedOnDisk = false; // a piece of it lies on the disk
};
