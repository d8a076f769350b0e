// Every copy of an Ext volume's descriptor table rewritten so that groups
// 2k and 2k+1 trade their bitmaps and inode tables, each edited descriptor
// given the checksum of its own group again: copies that pass every check a
// descriptor can be put to and agree with each other on a wrong layout. The
// table's own place is left as it is.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QByteArray>
#include <QString>

namespace extcraft {

// The pairs from group fromGroup (even) on are swapped; those before it keep
// their own descriptors.
QByteArray PairsSwapped(const QByteArray& image, const DbrInfoExt& r, int fromGroup = 0);
// The same on the volume image file at path (only its descriptor blocks are
// read and written).
bool PairsSwappedInFile(const QString& path, const DbrInfoExt& r, int fromGroup = 0);

}  // namespace extcraft
