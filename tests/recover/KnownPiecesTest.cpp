// What a folder's earlier readings vouch for (fs/FolderAgain.h): a piece of
// it that fails now is known when an entry listed from it came out whole, and
// not when it also holds an entry the listing could not bring whole (a
// folder whose own contents it lacks, an entry of unknown kind). Pure
// functions over a hand-made list; the copies that use them are in
// ExtKnownBlockAgainTest.
#include "fs/FolderAgain.h"

#include <gtest/gtest.h>

namespace {

ExtFileInfo Entry(qint64 at, quint8 type, QList<int> children = {})
{
    ExtFileInfo e;
    e.entryPos = at;
    e.fileType = type;
    e.inode = 20;
    e.childFileIndexList = children;
    return e;
}

// root: f1 (1000) and the folder s (1100, its contents unread) in one block,
// f2 (5000) in the next, a file of unknown kind (9000) in the third; below
// s, g (20000); a deleted folder d (13000) whose contents are unread too.
QVector<ExtFileInfo> List()
{
    QVector<ExtFileInfo> list{Entry(-1, 2, {1, 2, 3, 4, 6}), Entry(1000, 1), Entry(1100, 2, {5}), Entry(5000, 1),
                              Entry(9000, 0), Entry(20000, 1), Entry(13000, 2)};
    list[2].contentsUnread = 1;
    list[4].inodeUnread = 1;
    list[6].deleted = 1;
    list[6].contentsUnread = 1;
    return list;
}

using Pieces = QVector<QPair<qint64, qint64>>;

}  // namespace

TEST(KnownPieces, APieceIsKnownOnlyWhenWhatItHoldsCameOutWhole)
{
    const KnownEntries shown = EntriesKnownBelow(List(), 0, true);
    EXPECT_EQ(shown.known, (QVector<qint64>{1000, 5000, 20000}));
    EXPECT_EQ(shown.doubtful, (QVector<qint64>{1100, 9000, 13000}));
    // Hidden deleted entries are never copied: they leave nothing behind.
    const KnownEntries hidden = EntriesKnownBelow(List(), 0, false);
    EXPECT_EQ(hidden.known, (QVector<qint64>{1000, 5000, 13000, 20000}));
    EXPECT_EQ(hidden.doubtful, (QVector<qint64>{1100, 9000}));

    struct Case {
        const char* name;
        Pieces pieces;
        bool known;
    };
    const QList<Case> cases{
        {"no piece", {}, false},
        {"a block of whole files", {{4096, 4096}}, true},
        {"whole files in two blocks", {{4096, 4096}, {16384, 4096}}, true},
        {"a block also holding a folder whose contents were not read", {{0, 4096}}, false},
        {"a block holding an entry of unknown kind", {{8192, 4096}}, false},
        {"a block nothing was listed from", {{24576, 4096}}, false},
        {"one known block and one not", {{4096, 4096}, {24576, 4096}}, false},
        {"a piece of no length", {{4096, 0}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PiecesKnown(c.pieces, shown), c.known) << c.name;
}

TEST(KnownPieces, ADoneSetKeepsWhatWasKnownBesideItsEntries)
{
    QSet<QString> done{FolderEntryKey(QStringLiteral("a\\"), QStringLiteral("x.txt"), 1000),
                       FolderEntryKey(QStringLiteral("a\\"), QStringLiteral("y.txt")), QStringLiteral("a\\sub\\")};
    const QSet<QString> before = done;
    KeepKnownEntries(done, {{5000, 1000}, {1100}});
    KeepKnownEntries(done, {{20000}, {}});
    const KnownEntries kept = KnownEntriesIn(done);
    EXPECT_EQ(kept.known, (QVector<qint64>{1000, 5000, 20000}));
    EXPECT_EQ(kept.doubtful, QVector<qint64>{1100});
    // The entries and places already there keep their meaning.
    for (const QString& key : before)
        EXPECT_TRUE(done.contains(key));
    CopyItem item;
    item.relFolder = QStringLiteral("a\\");
    item.name = QStringLiteral("z.txt");
    item.entryPos = 5000;
    EXPECT_FALSE(EntryDone(done, item)) << "a known piece's entry is not one written";
    EXPECT_EQ(KnownEntriesIn(before).known, QVector<qint64>());
}
