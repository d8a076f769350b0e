// The disks of the end-to-end copy tests: one volume of each file system made
// by tests/fixtures/end-to-end/make-disks.sh, the same five in an MBR disk,
// a GPT disk and a dynamic (LDM) disk, with what went into each volume and
// what The Sleuth Kit recovers of it.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

namespace e2e {

// Relative path -> SHA-256 (hex) of a file.
using Files = QMap<QString, QByteArray>;

struct Volume {
    QString fs;  // NTFS, FAT32, ExFat, Ext4, Ext3
    qint64 start = 0;
    qint64 sectors = 0;
    Files wanted;  // the live files that went in
    Files tsk;     // what `tsk_recover -e` wrote of the volume, its own files ($...) left out
};

struct Disks {
    bool ok = false;
    QString error;
    QString mbr;
    QString gpt;
    QString ldm;
    QList<Volume> volumes;  // in the order they lie on the disks
};

// Made once: the test processes share them, kept in the temporary folder
// under the script's hash and made under a lock by the first that needs them.
const Disks& TheDisks();

// Every file below root, by its path relative to root.
Files FilesBelow(const QString& root);

// The folders right below root, each with the files below it.
QMap<QString, Files> FoldersBelow(const QString& root);

// `tsk_recover -e` of the volume at start (sectors) of image into a temporary
// folder: what it wrote, its own files ($...) left out. Empty when it fails.
Files TskRecover(const QString& image, qint64 start);

// The SHA-256 of what an image holds: its size, then each range of data with
// its place (holes read as zeros, so a hole is skipped rather than hashed:
// the 40 GiB sparse disks hash in a moment). Any write into the image changes it.
QByteArray ImageDigest(const QString& path);

}  // namespace e2e
