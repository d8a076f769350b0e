// The disks of the full-scan tests, made by
// tests/fixtures/full-scan/make-disk.sh from images made by the real tools:
// one GPT disk with NTFS, FAT32, exFAT, Ext4 and Ext3 whose table is wiped,
// in three states of damage, with where each partition went and what went in.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

namespace fullscan {

struct Placed {
    QString fs;  // NTFS, FAT32, ExFat, Ext4, Ext3
    qint64 start = 0;
    qint64 sectors = 0;  // as its boot sector or superblock gives it
};

struct File {
    qint64 size = 0;  // 0 for folders
    bool deleted = false;
    bool operator==(const File& o) const { return size == o.size && deleted == o.deleted; }
};

struct Disk {
    bool ok = false;
    QString error;
    QString wiped;    // the table wiped
    QString backups;  // also every main boot sector and primary superblock
    QString bare;     // also both NTFS boot sectors and the FAT32 and exFAT boot regions
    qint64 sectors = 0;
    QList<Placed> layout;
    QMap<QString, QMap<QString, File>> files;  // by file system: path -> what went in

    Placed placed(const QString& fs) const;
};

// Made once: the test processes share it, kept in the temporary folder under
// the script's hash and made under a lock by the first that needs it.
const Disk& TheDisk();

}  // namespace fullscan
