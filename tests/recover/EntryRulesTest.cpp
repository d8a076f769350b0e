// The rules the totals and the copy share: folders, sizes, deleted entries
// and the NTFS record kinds by header flags.
#include "fs/EntryRules.h"

#include <gtest/gtest.h>

using namespace entryrules;

TEST(EntryRules, NtfsKindsByHeaderFlags)
{
    struct Case {
        quint8 flags;
        NtfsKind shown;   // deleted entries shown
        NtfsKind hidden;  // deleted entries hidden
    };
    const Case cases[] = {
        {0, NtfsKind::File, NtfsKind::None},     {1, NtfsKind::File, NtfsKind::File},
        {2, NtfsKind::Folder, NtfsKind::None},   {3, NtfsKind::Folder, NtfsKind::Folder},
        {4, NtfsKind::None, NtfsKind::None},     {5, NtfsKind::File, NtfsKind::File},
        {6, NtfsKind::None, NtfsKind::None},     {7, NtfsKind::Folder, NtfsKind::Folder},
        {8, NtfsKind::None, NtfsKind::None},     {9, NtfsKind::File, NtfsKind::File},
        {11, NtfsKind::None, NtfsKind::None},    {13, NtfsKind::File, NtfsKind::File},
        {15, NtfsKind::None, NtfsKind::None},    {255, NtfsKind::None, NtfsKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NtfsKindOf(c.flags, true), c.shown) << int(c.flags);
        EXPECT_EQ(NtfsKindOf(c.flags, false), c.hidden) << int(c.flags);
    }
}

TEST(EntryRules, FoldersSizesAndDeletedEntries)
{
    Fat32FileInfo fat;
    fat.fileSize = 0xFFFFFFFFu;  // the largest FAT32 file counts in full
    fat.deleted = 1;
    EXPECT_EQ(SizeOf(fat), 0xFFFFFFFFLL);
    EXPECT_FALSE(IsFolder(fat));
    fat.isDir = 1;
    EXPECT_TRUE(IsFolder(fat));
    EXPECT_TRUE(LeftOut(fat, false));
    EXPECT_FALSE(LeftOut(fat, true));

    ExFatFileInfo ex;
    ex.fileSize = -1;  // never read
    EXPECT_EQ(SizeOf(ex), 0);
    ex.fileSize = 5LL << 32;
    EXPECT_EQ(SizeOf(ex), 5LL << 32);
    EXPECT_FALSE(LeftOut(ex, false));

    ExtFileInfo ext;
    ext.fileType = 1;
    EXPECT_FALSE(IsFolder(ext));
    ext.fileType = 2;
    EXPECT_TRUE(IsFolder(ext));
    ext.fileSize = -7;
    EXPECT_EQ(SizeOf(ext), 0);
}
