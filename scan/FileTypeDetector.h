// Finds files by their content in the blocks of a full scan: JPEG, PDF, xz,
// 7z, MP4, OLE compound (doc, xls, ppt) and zip (zip, docx, xlsx, pptx).
//
// The scan hands every block it reads to ScanBuffer in disk order, with the
// byte offset of the block's first byte on the disk. Starts are tested at
// every 512-byte boundary of the block; a file whose end lies in a later
// block stays pending in the detector until that block comes, so the
// detector is one object per scan. Each file found is appended to the list
// of its type text ("jpg", "pdf", "tar.xz", "7z", "mp4", "doc", "xls",
// "ppt", "zip", "docx", "xlsx", "pptx") in the hash the caller passes, as a
// byte offset on the disk and a byte length.
//
// The detector only reads the block for the duration of the call (no copy of
// the block; a few KiB of its tail are kept for files that straddle it). A
// block that does not follow the previous one (a block skipped after a read
// error) ends every pending file at the gap, as Finish would; a block read
// in part (ScanPartlyRead) leaves no gap.
#pragma once

#include "core/ByteView.h"
#include "scan/CarvedFileInfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <utility>
#include <vector>

namespace carve {
class Engine;
}

using CarvedFiles = QHash<QString, QList<CarvedFileInfo>>;

class FileTypeDetector {
public:
    FileTypeDetector();
    ~FileTypeDetector();
    FileTypeDetector(const FileTypeDetector&) = delete;
    FileTypeDetector& operator=(const FileTypeDetector&) = delete;

    // Forgets every pending start: a new scan begins.
    void Reset();
    // Examines one block (any size; the full scan passes up to 2 MiB) whose
    // first byte lies at blockStartByte on the disk.
    void ScanBuffer(bytes::ByteView block, qint64 blockStartByte, CarvedFiles& out);
    // The steps of a block (512-byte indexes, ascending) whose start tests may
    // take a file. Reads only the block and the format table, so any thread
    // may call it while the scan goes on, e.g. where the block was read.
    void StartCandidates(bytes::ByteView block, std::vector<qint32>& steps) const;
    // ScanBuffer testing only the steps StartCandidates gave for this block:
    // the same files found, without touching every sector again.
    void ScanBuffer(bytes::ByteView block, qint64 blockStartByte, CarvedFiles& out,
                    const std::vector<qint32>& candidates);
    // ScanBuffer of a block some of whose bytes failed to read: unreadBytes
    // holds their disk byte ranges [first, end), ascending, and the block
    // holds zeros there. The files pending go on across them, no start is
    // taken inside them, and a file found around them is recorded with the
    // ranges it holds (CarvedFileInfo::unreadRanges).
    void ScanPartlyRead(bytes::ByteView block, qint64 blockStartByte, CarvedFiles& out,
                        const std::vector<std::pair<qint64, qint64>>& unreadBytes);
    // The scan ended at scanEndByte (the byte after the last one scanned):
    // records the files that end there and drops the starts still pending.
    void Finish(qint64 scanEndByte, CarvedFiles& out);
    // Starts still waiting for their end (for tests and the benchmark).
    qint64 PendingCount() const;

    // The title of an office document from part of a zip file: the
    // <dc:title> text, else the first .xml/.rels part name without its folder
    // and suffix, else empty. kind "docx"/"xlsx"/"pptx" answers "document",
    // "workbook" or "presentation" as soon as that main part is listed.
    static QString ReadOfficeTitle(bytes::ByteView part, const QString& kind);

private:
    std::unique_ptr<carve::Engine> m_engine;
};

// Position of the first occurrence of pattern in data, -1 when there is none
// (or the pattern is empty or longer than the data).
qint64 FindBytes(const void* data, qint64 length, const void* pattern, qint64 patternLength);
