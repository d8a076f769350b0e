// What a folder read again by a second pass adds to the totals the moment it
// is read (recover/CopyTotals.h, ForFilesAhead): every file the pass will
// write there, so the bar's range holds them all before the first is
// written; what an earlier copy wrote or listed stays out.
#include "recover/CopyTotals.h"

#include <gtest/gtest.h>

namespace {

CopyItem File(const QString& relFolder, const QString& name, qint64 size, qint64 entryPos = -1)
{
    CopyItem item;
    item.relFolder = relFolder;
    item.name = name;
    item.size = size;
    item.entryPos = entryPos;
    return item;
}

TEST(CopyTotals, TheFilesAFolderReadAgainHoldsForThePassAreCountedAhead)
{
    const QString place = QStringLiteral("dir1\\");
    const QVector<CopyItem> files{
        File(place, "a.txt", 100, 4096),
        File(place, "b.txt", 2000, 4160),
        File(place + "inner\\", "deep.bin", 20000, 8192),
        File(place + "maybe\\", "below.bin", 300, 9000),
        File(place, "unknown-size.bin", -1, 4200),
    };
    struct Case {
        const char* what;
        QSet<QString> done;
        copytotals::Change want;
    };
    const Case cases[] = {
        {"nothing written yet: every file", {}, {5, 22400}},
        {"one written by the first copy, by its entry", {FolderEntryKey(place, "a.txt", 4096)}, {4, 22300}},
        {"one known only by its place", {FolderEntryKey(place, "b.txt")}, {4, 20400}},
        {"below an entry listed on its own that may be a folder", {place + "maybe\\"}, {4, 22100}},
        {"all of them", {FolderEntryKey(place, "a.txt", 4096), FolderEntryKey(place, "b.txt", 4160),
                          FolderEntryKey(place + "inner\\", "deep.bin", 8192), place + "maybe\\",
                          FolderEntryKey(place, "unknown-size.bin", 4200)}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(copytotals::ForFilesAhead(files, c.done, place), c.want) << c.what;
    EXPECT_EQ(copytotals::ForFilesAhead({}, {}, place), copytotals::Change());
    // Taken back as a file counted ahead and then not written.
    EXPECT_EQ(-copytotals::ForFile(false, 0, 300), (copytotals::Change{-1, -300}));
}

}  // namespace
