// The 40 GiB disk of the lost-partition search, made by
// tests/fixtures/partition-search/make-disk.sh from images made by the real
// tools, with the script's layout (where each partition went, the start and
// size the search must report) and its list of the files that went in.
#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

namespace searchdisk {

struct Placed {
    QString fs;
    qint64 start = 0;
    qint64 size = 0;
};

struct Disk {
    bool ok = false;
    QString error;
    QString image;
    qint64 sectors = 0;
    QMap<QString, Placed> layout;                 // by name: A, B, C, D, V1, V2, W, X, X4, Y, listed
    QMap<QString, QMap<QString, qint64>> files;   // by image kind: name -> size (exFAT: root files)
};

// Made once: the test processes share it, kept in the temporary folder under
// the script's hash and made under a lock by the first that needs it.
const Disk& TheDisk();

}  // namespace searchdisk
