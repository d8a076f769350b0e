// The order a second pass moves stand-ins and renames files in, where what
// an earlier move carried along is found, and a stand-in moved into a folder
// that is there already: the same result whatever order the moves came in,
// nothing replaced, nothing left behind.
#include "recover/FolderMoves.h"

#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Paths use backslashes, and a folder ends with one; that trailing separator is what keeps 目录_10
// apart from 目录_1 below.
const QString kLost = QStringLiteral("vol\\找不到路径的文件\\");

FolderMove Move(const QString& from, const QString& to) { return {from, to}; }

}  // namespace

TEST(FolderMoves, FoldersMoveBeforeWhatMovesIntoThemWhateverTheOrderGiven)
{
    const FolderMove parent = Move(kLost + "目录_1\\", "vol\\资料\\");
    const FolderMove child = Move(kLost + "目录_2\\", "vol\\资料\\子目录\\");
    const FolderMove deeper = Move(kLost + "目录_3\\", "vol\\资料\\子目录\\更深\\");
    const FolderMove other = Move(kLost + "目录_4\\", "vol\\别处\\");
    const FolderMove rename = Move(kLost + "目录_1\\旧名.txt", kLost + "目录_1\\新名.txt");
    struct Case {
        const char* name;
        QList<FolderMove> given;
        QList<FolderMove> want;
    };
    // A move comes before any move whose target lies below its target. Unrelated moves go in
    // target order (别处 sorts before 资料). The rename follows the move of the folder holding it, and
    // duplicates appear once.
    const QList<Case> cases{
        {"nothing", {}, {}},
        {"a parent and its child, child first", {child, parent}, {parent, child}},
        {"a parent and its child, parent first", {parent, child}, {parent, child}},
        {"three levels in any order", {deeper, parent, child}, {parent, child, deeper}},
        {"three levels, the other way", {child, deeper, parent}, {parent, child, deeper}},
        {"one level, by target", {other, parent}, {other, parent}},
        {"a file's rename after the folders above its target", {rename, parent}, {parent, rename}},
        {"a move given twice is made once", {child, parent, child}, {parent, child}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderMovesInOrder(c.given), c.want);
        // Every order of the same moves gives the same order.
        QList<FolderMove> given = c.given;
        // std::next_permutation visits every ordering only when it starts from sorted order, so
        // this needs an operator< on FolderMove. Three distinct moves give six orders.
        std::sort(given.begin(), given.end());
        do {
            EXPECT_EQ(FolderMovesInOrder(given), c.want);
        } while (std::next_permutation(given.begin(), given.end()));
    }
}

TEST(FolderMoves, APlaceBelowAFolderThatMovedIsBelowItsNewPlace)
{
    // Each case asks where a path ends up once 目录_1 has moved into vol\资料.
    const FolderMove done = Move(kLost + "目录_1\\", "vol\\资料\\");
    struct Case {
        const char* name;
        QString place;
        FolderMove move;
        QString want;
    };
    // The neighbour 目录_10 shares a prefix but not the separator, so it stays put. A rename whose
    // source has no trailing separator, and a move with an empty source, leave the place as given.
    const QList<Case> cases{
        {"a folder below it", kLost + "目录_1\\B\\", done, "vol\\资料\\B\\"},
        {"a file below it", kLost + "目录_1\\旧名.txt", done, "vol\\资料\\旧名.txt"},
        {"the folder itself", kLost + "目录_1\\", done, "vol\\资料\\"},
        {"a neighbour whose name begins the same", kLost + "目录_10\\", done, kLost + "目录_10\\"},
        {"elsewhere", "vol\\别处\\", done, "vol\\别处\\"},
        {"a file's rename carries nothing", kLost + "a.txt\\b", Move(kLost + "a.txt", kLost + "b.txt"),
         kLost + "a.txt\\b"},
        {"an empty move carries nothing", "vol\\x\\", Move(QString(), "vol\\y\\"), "vol\\x\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlaceAfterMove(c.place, c.move), c.want);
    }
}

namespace {

// Creates the parent folders, then writes the bytes. It returns false on any failure, so the
// caller's ASSERT ends the case.
bool Put(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every file below root: relative path -> its bytes; folders end with "/" and hold "".
QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> out;
    // Hidden entries are listed too, so a leftover dot-file cannot escape the comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QString rel = QDir(root).relativeFilePath(f);
        if (QFileInfo(f).isDir()) {
            out.insert(rel + "/", QByteArray());
        } else {
            QFile file(f);
            // An unreadable file is recorded as "?", so it can never match an expected entry.
            out.insert(rel, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
        }
    }
    return out;
}

}  // namespace

TEST(FolderMoves, AStandInMovedIntoAFolderThereAlreadyJoinsItAndNothingIsReplaced)
{
    struct Case {
        const char* name;
        QMap<QString, QByteArray> standIn;  // below the stand-in
        QMap<QString, QByteArray> there;    // below the folder there already
        QMap<QString, QByteArray> want;     // below the folder after
    };
    // On a clash, a file with an extension gets (1) before the extension and a file without one
    // gets _1. A folder that meets a file of its name goes in as c_1, and folders of one name are
    // merged.
    const QList<Case> cases{
        {"the folder holds only the folder moved into it before",
         {{"a.txt", "A"}, {"b.bin", "B"}},
         {{"子目录/deep.txt", "D"}},
         {{"a.txt", "A"}, {"b.bin", "B"}, {"子目录/", ""}, {"子目录/deep.txt", "D"}}},
        {"folders of one name are joined",
         {{"子目录/x.txt", "X"}},
         {{"子目录/deep.txt", "D"}},
         {{"子目录/", ""}, {"子目录/deep.txt", "D"}, {"子目录/x.txt", "X"}}},
        {"a file of a name there goes in with the copies' counter",
         {{"a.txt", "new"}, {"noext", "N2"}},
         {{"a.txt", "old"}, {"noext", "N1"}},
         {{"a.txt", "old"}, {"a(1).txt", "new"}, {"noext", "N1"}, {"noext_1", "N2"}}},
        {"a folder where a file of its name is",
         {{"c/x.txt", "X"}},
         {{"c", "C"}},
         {{"c", "C"}, {"c_1/", ""}, {"c_1/x.txt", "X"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString source = dir.file("lost/目录_1");
        const QString target = dir.file("vol/资料");
        ASSERT_TRUE(QDir().mkpath(source) && QDir().mkpath(target));
        for (auto it = c.standIn.begin(); it != c.standIn.end(); ++it)
            ASSERT_TRUE(Put(source + "/" + it.key(), it.value()));
        for (auto it = c.there.begin(); it != c.there.end(); ++it)
            ASSERT_TRUE(Put(target + "/" + it.key(), it.value()));
        EXPECT_TRUE(MergeFolderInto(source, target));
        EXPECT_FALSE(QFileInfo::exists(source)) << "the stand-in goes once empty";
        EXPECT_EQ(Tree(target), c.want);
    }
}

TEST(FolderMoves, AMergeStopsAtItsBound)
{
    fixture::TempDir dir;
    const QString source = dir.file("lost/目录_1");
    const QString target = dir.file("vol/资料");
    ASSERT_TRUE(QDir().mkpath(target));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Put(source + QStringLiteral("/f%1.txt").arg(i), "x"));
    // A bound of 3 with five files stops the merge early, so it returns false. The test does not
    // fix how many files moved.
    EXPECT_FALSE(MergeFolderInto(source, target, 3));
    // What it did move is whole in its place; the rest waits in the stand-in.
    const QMap<QString, QByteArray> moved = Tree(target);
    const QMap<QString, QByteArray> left = Tree(source);
    // Five files in all means nothing was lost or doubled; there are no subfolders, so both trees
    // list only files.
    EXPECT_EQ(moved.size() + left.size(), 5);
    EXPECT_FALSE(left.isEmpty());
}
