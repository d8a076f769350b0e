// What an Ext file's runs are mapped from again when its map could not be
// read whole at its copy (the inode, an indirect block or an extent-tree
// block lay on an unreadable sector): the volume's geometry and the inode.
#pragma once

#include <QtGlobal>

#include <memory>

struct DbrInfoExt;

// What an entry is by its inode, for an entry whose directory record does not
// say (a volume without the filetype feature) and whose inode the scan could
// not read: a folder is never copied as a file of its blocks.
enum class ExtEntryKind : quint8 {
    NotRead,       // the inode still cannot be read: not known yet
    File,          // anything but a folder: copied from its map
    Folder,        // read again as a folder, with everything below it
    OthersFolder,  // a deleted entry whose inode is a live folder again:
                   // someone else's entries, so an empty folder
};

struct ExtMapAgain {
    // The volume without its entry list, shared by every file of one copy.
    std::shared_ptr<const DbrInfoExt> volume;
    quint32 inode = 0;
    // The scan could not read the inode either: the file's size is not known
    // until the inode reads, and is taken from it then.
    bool sizeUnknown = false;
    // Nor does its entry say what it is (see ExtEntryKind): no output is
    // made under its name until the inode tells whether it is a folder.
    bool kindUnknown = false;
    // The entry was found deleted (its inode may serve someone else now).
    bool deletedEntry = false;
    // The entry's type byte: what an inode read through a copied
    // descriptor must be (ExtCopiedInodeHolds).
    quint8 entryType = 0;
    // Set only for a file whose runs hold part of it (or none).
    bool needed() const { return volume && inode != 0; }
};
