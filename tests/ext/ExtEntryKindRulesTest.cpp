// The rules behind an Ext entry whose kind is not known until its inode
// reads: what its inode makes of it, and which of a folder's entries read
// again are left to an entry listed on its own.
#include "fs/ext/ExtFileMap.h"
#include "fs/FolderAgain.h"

#include <gtest/gtest.h>

TEST(ExtEntryKindRules, TheInodeSaysWhatTheEntryIs)
{
    struct Case {
        const char* name;
        quint16 mode;
        quint32 dtime;
        quint16 links;
        bool deletedEntry;
        ExtEntryKind want;
    };
    const Case cases[] = {
        {"a live file", 0x81A4, 0, 1, false, ExtEntryKind::File},
        {"a symbolic link", 0xA1FF, 0, 1, false, ExtEntryKind::File},
        {"a live folder", 0x41ED, 0, 2, false, ExtEntryKind::Folder},
        {"a deleted entry's folder, freed", 0x41ED, 1700000000, 0, true, ExtEntryKind::Folder},
        {"a deleted entry whose inode is a live folder again", 0x41ED, 0, 2, true, ExtEntryKind::OthersFolder},
        {"a deleted entry's file", 0x81A4, 1700000000, 0, true, ExtEntryKind::File},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtInode inode;
        inode.mode = c.mode;
        inode.dtime = c.dtime;
        inode.linksCount = c.links;
        EXPECT_EQ(ExtKindOfInode(inode, c.deletedEntry), c.want);
    }
}

TEST(ExtEntryKindRules, WhatLiesBelowAnEntryListedOnItsOwnIsLeftToIt)
{
    const QSet<QString> done{QStringLiteral("p\\d\\x"), QStringLiteral("p\\d\\x\\"), QStringLiteral("p\\d\\f.txt")};
    struct Case {
        const char* relFolder;
        bool want;
    };
    const Case cases[] = {
        {"p\\d\\", false},          // the folder itself
        {"p\\d\\x\\", true},        // the entry's own place
        {"p\\d\\x\\y\\", true},     // deeper below it
        {"p\\d\\xy\\", false},      // a sibling whose name starts alike
        {"p\\d\\f.txt\\", false},   // a file's key marks nothing below it
        {"q\\d\\x\\", false},       // outside the folder read again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relFolder);
        EXPECT_EQ(BelowEntryDone(done, QStringLiteral("p\\d\\"), QString::fromLatin1(c.relFolder)), c.want);
    }
    // Above the folder's own place nothing counts, whatever done holds.
    EXPECT_FALSE(BelowEntryDone({QStringLiteral("p\\")}, QStringLiteral("p\\d\\"), QStringLiteral("p\\d\\e\\")));
}
