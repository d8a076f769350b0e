// Disk images for the scan tests: one MBR partition at sector 2048 made by
// the real tools, with the tools' own report of what they made.
#pragma once

#include "core/Public.h"
#include "scan/FastScan.h"
#include "support/Fixture.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace images {

constexpr qint64 kPartStart = 2048;

// The number after a label in a tool's report ("Block count:  65536").
inline qint64 ReportValue(const QByteArray& report, const QString& pattern)
{
    const QRegularExpression re(pattern + QStringLiteral("\\s*(\\d+)"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(report));
    EXPECT_TRUE(m.hasMatch()) << "no " << pattern.toStdString() << " in the report";
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// A small real JPEG of one colour.
inline QByteArray JpegBytes(const QColor& colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A disk image with one empty MBR partition of partSectors sectors at 2048.
inline QString MakeEmptyDisk(const fixture::TempDir& dir, qint64 partSectors, const QString& type)
{
    const QString disk = dir.file(QStringLiteral("disk.img"));
    if (!fixture::MakeSparseImage(disk, (kPartStart + partSectors + 2048) * 512))
        return QString();
    const QByteArray table = QStringLiteral("label: dos\nstart=%1, size=%2, type=%3\n")
                                 .arg(kPartStart).arg(partSectors).arg(type).toLatin1();
    if (!fixture::RunOk(QStringLiteral("sfdisk"), {QStringLiteral("--no-reread"), QStringLiteral("-q"), disk}, {}, table))
        return QString();
    return disk;
}

// A disk image holding part (partSectors sectors) as its only MBR partition at
// sector 2048, with 2048 spare sectors after it.
inline QString MakeDisk(const fixture::TempDir& dir, const QString& part, qint64 partSectors,
                        const QString& type)
{
    const QString disk = MakeEmptyDisk(dir, partSectors, type);
    if (disk.isEmpty())
        return QString();
    if (!fixture::RunOk(QStringLiteral("dd"), {QStringLiteral("if=") + part, QStringLiteral("of=") + disk,
                                               QStringLiteral("bs=1M"), QStringLiteral("seek=1"),
                                               QStringLiteral("conv=notrunc,sparse"), QStringLiteral("status=none")}))
        return QString();
    return disk;
}

// size bytes of a repeatable pattern that differs per seed.
inline QByteArray PatternBytes(qint64 size, int seed)
{
    QByteArray b(int(size), '\0');
    quint32 x = 2463534242u + quint32(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[int(i)] = char(x);
    }
    return b;
}

// Writes files (relative path -> bytes) below root, folders as needed.
inline bool WriteTree(const QString& root, const QMap<QString, QByteArray>& files)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(path).path());
        if (!fixture::WriteWholeFile(path, it.value()))
            return false;
    }
    return true;
}

// A disk whose one partition of partSectors holds the tree at src: "fat32"
// through mkfs.fat and mcopy, "ext3" or "ext4" through mke2fs -d (4 KiB blocks).
// fatOptions go to mkfs.fat as they stand (e.g. "-s", "64" for 32 KiB clusters).
inline QString MakeFilledDisk(const fixture::TempDir& dir, const QString& fs, const QString& src, qint64 partSectors,
                              const QStringList& fatOptions = {})
{
    const QString part = dir.file(QStringLiteral("part.img"));
    if (fs == QLatin1String("fat32")) {
        if (!fixture::RunOk(QStringLiteral("mkfs.fat"),
                            QStringList{"-F", "32"} + fatOptions + QStringList{"-C", part, QString::number(partSectors / 2)}))
            return {};
        const QStringList top = QDir(src).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QStringList args{"-i", part, "-s"};
        for (const QString& t : top)
            args << src + QLatin1Char('/') + t;
        args << "::/";
        if (!fixture::RunOk(QStringLiteral("mcopy"), args))
            return {};
    } else {
        if (!fixture::MakeSparseImage(part, partSectors * 512))
            return {};
        if (!fixture::RunOk(QStringLiteral("mke2fs"), {"-q", "-F", "-t", fs, "-b", "4096", "-d", src, part}))
            return {};
    }
    return MakeDisk(dir, part, partSectors, fs == QLatin1String("fat32") ? "c" : "83");
}

// The first sector of the disk image holding exactly those 512 bytes (a
// file's data lies sector-aligned on every volume); -1 when none does.
inline qint64 SectorHolding(const QString& image, const QByteArray& sector)
{
    QFile disk(image);
    if (sector.size() != 512 || !disk.open(QIODevice::ReadOnly))
        return -1;
    for (qint64 at = 0;; ++at) {
        const QByteArray bytes = disk.read(512);
        if (bytes.size() < 512)
            return -1;
        if (bytes == sector)
            return at;
    }
}

// Makes the image disk 0 and points the scan target at its partition.
class DiskScope {
public:
    DiskScope(const QString& disk, qint64 partSectors)
        : m_table({disk})
    {
        Public::OpenDiskHandle(0);
        Public::scanObject.diskNum = 0;
        Public::scanObject.partitionStartSector = kPartStart;
        Public::scanObject.scanStartSec = kPartStart;
        Public::scanObject.totalSec = partSectors;
        Public::scanObject.scanEndSec = kPartStart + partSectors;
        Public::scanObject.driveLetter = QStringLiteral("(G:)");
    }
    ~DiskScope()
    {
        if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
    }

private:
    fixture::DiskTableScope m_table;
};

// Runs the fast scan of the chosen target to its end, serving the queued
// calls it makes to the window meanwhile.
inline void RunFastScan()
{
    auto* scan = new FastScan;
    scan->start();
    while (!scan->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    scan->wait();
    delete scan;
    QCoreApplication::processEvents();
}

inline void ClearLists()
{
    Public::DbrList_NTFS.clear();
    Public::DbrList_FAT32.clear();
    Public::DbrList_ExFat.clear();
    Public::DbrList_Ext3.clear();
    Public::DbrList_Ext4.clear();
}

// The results and the full scan's finds, which the results reset leaves alone.
inline void ClearScanFinds()
{
    Public::ClearScanResults();
    Public::mftFragmentList.clear();
    Public::tempDbrList.clear();
    Public::foundFat32DirList.clear();
    Public::exFatDirSectorList.clear();
    Public::fileTypeHash.clear();
}

}  // namespace images
