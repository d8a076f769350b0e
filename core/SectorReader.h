// The reader that walkers over chains and trees take instead of an OS handle,
// so the same walk runs over the disk being recovered or over bytes in memory.
#pragma once

#include "platform/WinApi.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtGlobal>

struct SectorReadResult {
    int result = 1;        // as the ReadDisk* family: 0 after a failed wait (handle re-opened)
    DWORD error = 0;       // the Windows error code after the read, 0 on success
    bool ok() const { return result == 1 && (error == 0 || error == ERROR_IO_PENDING); }
};

class SectorReader {
public:
    virtual ~SectorReader() = default;
    // Reads bytes (a multiple of 512) at an LBA. A failed read leaves the
    // buffer zero-filled, never holding an earlier block.
    virtual SectorReadResult read(qint64 lba, void* buffer, int bytes) = 0;
    // Sectors the source really holds; 0 when it cannot tell. Sizes read
    // from the disk are checked against it before anything is allocated.
    virtual qint64 sectorCount() { return 0; }
};

// Reads Public::diskHandle through the ReadDisk* family.
class DiskSectorReader : public SectorReader {
public:
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override;
    qint64 sectorCount() override;
};

// Reads an image held in memory; LBA 0 is the first byte of the array.
// Bytes past the end read as zeros; sectors in the unreadable set fail with 23.
class MemorySectorReader : public SectorReader {
public:
    explicit MemorySectorReader(QByteArray image) : m_image(std::move(image)) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override;
    qint64 sectorCount() override { return m_image.size() / 512; }
    void addUnreadable(qint64 firstSector, qint64 count);
    const QByteArray& image() const { return m_image; }

private:
    QByteArray m_image;
    QList<QPair<qint64, qint64>> m_unreadable;
};
