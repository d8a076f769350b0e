// An Ext partition image whose one file lies in one-block gaps: mke2fs -d
// writes fillers of one block each, debugfs removes every other one and
// writes the file into the gaps. On ext4 its extents then need a tree below
// the inode; on ext3 it runs past the twelve direct blocks. debugfs tells
// where its map lies, so a test can make that place unreadable.
#pragma once

#include "support/Fixture.h"

#include <QByteArray>
#include <QString>

namespace fixture {

struct GappedExt {
    static constexpr int kBlockBytes = 4096;
    QString image;             // the partition alone
    qint64 indirectBlock = -1; // ext3: the block of the file's single indirect block
    qint64 extentLeaf = -1;    // ext4: the block of the first leaf of its extent tree
    qint64 inodeByte = -1;     // the byte of its inode in the image
};

// fs "ext3" or "ext4"; the image has sectors 512-byte sectors and the file
// name (at the root) holds data. Fails the test and returns false when
// the tools did not make what the caller relies on: an indirect block for
// ext3, an extent leaf for ext4.
bool MakeGappedExt(const TempDir& dir, const QString& fs, qint64 sectors, const QString& name, const QByteArray& data,
                   GappedExt& out);

}  // namespace fixture
