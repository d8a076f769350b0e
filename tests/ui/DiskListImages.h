// A disk of three partitions for the disk-list tests, made by the real
// tools: a FAT32 volume "DATA" holding two files and a folder with one
// (mkfs.fat + mmd + mcopy), an NTFS volume "Work" (mkntfs) after a gap of
// more than 1 GiB, and an unformatted partition after a gap of exactly
// 1 GiB, then more than 1 GiB of free space at the end.
#pragma once

#include "support/Fixture.h"

#include <QFile>
#include <QMap>
#include <QString>
#include <gtest/gtest.h>

namespace disklist {

constexpr qint64 kDiskSectors = 7000000;
constexpr qint64 kFatStart = 2048;
constexpr qint64 kFatSectors = 131072;
constexpr qint64 kNtfsStart = 2400000;
constexpr qint64 kNtfsSectors = 81920;
constexpr qint64 kRawStart = kNtfsStart + kNtfsSectors + 2097152;
constexpr qint64 kRawSectors = 40960;

struct Disk {
    QString image;
    QMap<QString, QByteArray> fatFiles;  // path -> bytes put into the FAT32 volume
};

inline bool PlaceVolume(const QString& disk, const QString& volume, qint64 startSector)
{
    return fixture::RunOk(QStringLiteral("dd"),
                          {QStringLiteral("if=") + volume, QStringLiteral("of=") + disk, QStringLiteral("bs=512"),
                           QStringLiteral("seek=%1").arg(startSector), QStringLiteral("conv=notrunc,sparse"),
                           QStringLiteral("status=none")});
}

// Fails the calling test (and returns an empty image) when a tool fails.
inline Disk MakeDisk(const fixture::TempDir& dir)
{
    Disk d;
    const QString disk = dir.file(QStringLiteral("three.img"));
    if (!fixture::MakeSparseImage(disk, kDiskSectors * 512))
        return d;
    const QByteArray table = QStringLiteral("label: dos\nlabel-id: 0x1a2b3c4d\n"
                                            "start=%1, size=%2, type=c\nstart=%3, size=%4, type=7\n"
                                            "start=%5, size=%6, type=83\n")
                                 .arg(kFatStart).arg(kFatSectors).arg(kNtfsStart).arg(kNtfsSectors)
                                 .arg(kRawStart).arg(kRawSectors).toLatin1();
    if (!fixture::RunOk(QStringLiteral("sfdisk"), {QStringLiteral("-q"), disk}, {}, table))
        return d;

    const QString fat = dir.file(QStringLiteral("fat.img"));
    if (!fixture::MakeSparseImage(fat, kFatSectors * 512)
        || !fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-n"),
                                                        QStringLiteral("DATA"), QStringLiteral("-h"),
                                                        QString::number(kFatStart), fat}))
        return d;
    d.fatFiles.insert(QStringLiteral("NOTES.TXT"), QByteArray("disk list test notes\n").repeated(40));
    d.fatFiles.insert(QStringLiteral("PHOTO.BIN"), QByteArray(70000, '\x5a'));
    d.fatFiles.insert(QStringLiteral("DOCS/REPORT.TXT"), QByteArray("quarterly report\n").repeated(300));
    if (!fixture::RunOk(QStringLiteral("mmd"), {QStringLiteral("-i"), fat, QStringLiteral("::/DOCS")}))
        return d;
    for (auto it = d.fatFiles.cbegin(); it != d.fatFiles.cend(); ++it) {
        const QString local = dir.file(QString(it.key()).replace(QLatin1Char('/'), QLatin1Char('_')));
        if (!fixture::WriteWholeFile(local, it.value())
            || !fixture::RunOk(QStringLiteral("mcopy"), {QStringLiteral("-i"), fat, local, QStringLiteral("::/") + it.key()}))
            return d;
    }
    const QString ntfs = dir.file(QStringLiteral("ntfs.img"));
    if (!fixture::MakeSparseImage(ntfs, kNtfsSectors * 512)
        || !fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-L"),
                                                      QStringLiteral("Work"), QStringLiteral("-p"),
                                                      QString::number(kNtfsStart), ntfs}))
        return d;
    if (!PlaceVolume(disk, fat, kFatStart) || !PlaceVolume(disk, ntfs, kNtfsStart))
        return d;
    d.image = disk;
    return d;
}

}  // namespace disklist
