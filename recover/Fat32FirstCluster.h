// The search for a deleted FAT32 file's true first cluster: deleting a file
// may clear the high 16 bits of its first cluster, so the probes keep the
// low 16 bits and try each high half in turn for the header of the file's
// type. Pure: the probe is the caller's.
#pragma once

#include "core/DiskTypes.h"

#include <QList>
#include <QString>

#include <functional>

// The suffix (after the last ".") when the file's type has a header the
// probe knows: jpg, bmp, ico, png, rar, zip, xls, doc, gif, mp4, avi, and
// names that begin with them (JPG, docx, xlsx); empty otherwise.
QString SearchedSuffix(const QString& fileName);

// The first of cluster, cluster + 0x10000, ... below clusterCount for which
// matches(c) is true; 0 when none is, or when stop() says so.
qint32 FindClusterBySignature(qint32 cluster, qint32 clusterCount, const std::function<bool(qint32)>& matches,
                              const std::function<bool()>& stop = {});

// One run from cluster c for a file of fileSize bytes, in the form of the
// tree build's lists (the last sector is the one that holds the last byte).
QList<FileFragment> ContiguousFat32Run(qint64 cluster0Sec, qint32 secPerCluster, qint32 cluster, qint64 fileSize);
