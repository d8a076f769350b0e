// What an Ext file's runs are mapped from again when its map could not be
// read whole at its copy (the inode, an indirect block or an extent-tree
// block lay on an unreadable sector): the volume's geometry and the inode.
#pragma once

#include <QtGlobal>

#include <memory>

struct DbrInfoExt;

struct ExtMapAgain {
    // The volume without its entry list, shared by every file of one copy.
    std::shared_ptr<const DbrInfoExt> volume;
    quint32 inode = 0;
    // The scan could not read the inode either: the file's size is not known
    // until the inode reads, and is taken from it then.
    bool sizeUnknown = false;
    // Set only for a file whose runs hold part of it (or none).
    bool needed() const { return volume && inode != 0; }
};
