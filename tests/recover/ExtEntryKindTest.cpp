// An Ext entry whose inode the scan could not read, on a volume whose
// directory entries carry no type byte (ext2 made without the filetype
// feature, as older systems made them): nothing says whether it is a file
// or a folder until its inode reads. The copy must never write a folder's
// blocks as a file, nor an empty file counted as copied: it copies the entry
// as what its inode says once it reads (a folder with its whole subtree, or
// a file), and lists it, with no output made, while it does not. The second
// pass then brings back everything, each file once. Checked against what
// went in: names and SHA-256 of every file.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace copytest;

namespace {

struct FaultCase {
    const char* name;
    // The entry whose inode sector fails, by its path on the volume.
    const char* lost;
    // The fault holds through the first copy too, and clears only before
    // the last second pass.
    bool throughFirstCopy;
    // A directory block of dir1 that does not list the lost entry fails too:
    // dir1 is then read again, and not whole while it fails.
    bool parentBlockToo = false;
};

// dir1 takes several blocks: many files with long names.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{
        {QStringLiteral("dir1/a.txt"), images::PatternBytes(300 * 1024 + 17, 41)},
        {QStringLiteral("dir1/sub/b.txt"), images::PatternBytes(40 * 1024 + 5, 42)},
        {QStringLiteral("dir1/sub/c.txt"), images::PatternBytes(5000, 43)},
        {QStringLiteral("small.txt"), images::PatternBytes(900, 44)},
    };
    for (int i = 0; i < 60; ++i)
        tree.insert(QStringLiteral("dir1/a-file-with-a-rather-long-name-%1.txt").arg(i), images::PatternBytes(100 + i, 50 + i));
    return tree;
}

// Path -> SHA-256, as text a failure shows.
using Files = std::map<std::string, std::string>;

Files Wanted()
{
    Files out;
    const QMap<QString, QByteArray> tree = Tree();
    for (auto it = tree.begin(); it != tree.end(); ++it)
        out[it.key().toStdString()] = fixture::Sha256(it.value()).toStdString();
    return out;
}

constexpr qint64 kBlock = 1024;

// The last directory block of dir1 that does not hold the name "sub"
// (absolute sector); -1 when dir1 has no other block than the one holding it.
qint64 BlockWithoutSub(const QString& part)
{
    const QString blocks = QString::fromUtf8(fixture::Run("debugfs", {"-R", "blocks /dir1", part}).out);
    QFile image(part);
    if (!image.open(QIODevice::ReadOnly))
        return -1;
    qint64 found = -1;
    for (const QString& b : blocks.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        const qint64 block = b.toLongLong();
        if (block <= 0 || !image.seek(block * kBlock))
            return -1;
        if (!image.read(kBlock).contains("sub"))
            found = kPartStart + block * (kBlock / 512);
    }
    return found;
}

// An ext2 volume without the filetype feature holding Tree(), on a disk,
// the sector of the lost entry's inode and, for a case that wants it, a
// block of dir1 (absolute on the disk; -1 when the case wants none).
bool MakeDisk(const fixture::TempDir& dir, const FaultCase& c, QString& disk, qint64& sector, qint64& block)
{
    const QString src = dir.file("src");
    if (!images::WriteTree(src, Tree()))
        return false;
    const QString part = dir.file("part.img");
    // Plain lists of entries rather than a hash tree, in several blocks.
    const QStringList options{"-q", "-F", "-t", "ext2", "-O", "^filetype,^dir_index", "-b", QString::number(kBlock),
                              "-d", src};
    if (!fixture::MakeSparseImage(part, kPartSectors * 512) || !fixture::RunOk("mke2fs", QStringList(options) << part))
        return false;
    // The case relies on entries without a type byte.
    const QString features = QString::fromUtf8(fixture::Run("dumpe2fs", {"-h", part}).out);
    if (!features.contains("Filesystem features:") || features.contains("filetype")) {
        ADD_FAILURE() << "the volume has the filetype feature: " << features.toStdString();
        return false;
    }
    const QString place =
        QString::fromUtf8(fixture::Run("debugfs", {"-R", QStringLiteral("imap /") + c.lost, part}).out);
    const QRegularExpressionMatch m =
        QRegularExpression("located at block (\\d+), offset 0x([0-9a-fA-F]+)").match(place);
    if (!m.hasMatch()) {
        ADD_FAILURE() << "debugfs gives no inode place: " << place.toStdString();
        return false;
    }
    sector = kPartStart + (m.captured(1).toLongLong() * kBlock + m.captured(2).toLongLong(nullptr, 16)) / 512;
    block = -1;
    if (c.parentBlockToo) {
        block = BlockWithoutSub(part);
        if (block < 0) {
            ADD_FAILURE() << "dir1 has no block without the lost entry";
            return false;
        }
    }
    disk = images::MakeDisk(dir, part, kPartSectors, "83");
    return !disk.isEmpty();
}

// Every file written below save, by its path in the partition's folder
// (the one folder the copy makes in save) -> SHA-256.
Files Written(const QString& save)
{
    const QStringList top = QDir(save).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const QString base = top.size() == 1 ? save + "/" + top[0] + "/" : save + "/";
    Files out;
    QDirIterator it(save, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        out[(f.startsWith(base) ? f.mid(base.size()) : f).toStdString()] = fixture::Sha256File(f).toStdString();
    }
    return out;
}

// The record of the lost entry on the list (file or folder); null when it
// is not listed.
const BadFileInfo* Listed(const QString& name)
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.fileName == name)
            return &r;
    return nullptr;
}


}  // namespace

TEST(ExtEntryKind, AnEntryWithoutTypeWhoseInodeFailedIsCopiedAsItsInodeSaysOrListed)
{
    const QList<FaultCase> cases{
        {"folder, scan only", "dir1", false},
        {"folder, through the first copy", "dir1", true},
        {"folder below a folder, scan only", "dir1/sub", false},
        {"folder below a folder, through the first copy", "dir1/sub", true},
        {"file, scan only", "small.txt", false},
        {"file, through the first copy", "small.txt", true},
        {"folder below a folder one of whose blocks fails too, through the first copy", "dir1/sub", true, true},
    };
    const Files want = Wanted();
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QFileInfo(QString::fromLatin1(c.lost)).fileName();
        fixture::TempDir dir;
        QString disk;
        qint64 sector = -1;
        qint64 block = -1;
        ASSERT_TRUE(MakeDisk(dir, c, disk, sector, block));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, kPartSectors, save, ExtVolumes);
        platform::fault::AddUnreadableRange(0, quint64(sector), 1);
        if (block >= 0)
            platform::fault::AddUnreadableRange(0, quint64(block), kBlock / 512);
        ASSERT_TRUE(scene.scan());
        // Listed, by name, with nothing known of it but its inode's number.
        const ExtFileInfo* scanned = ScannedExt(name);
        ASSERT_NE(scanned, nullptr) << "the entry must be listed";
        ASSERT_EQ(scanned->fileType, 0) << "the entry says what it is: the case needs one that does not";
        ASSERT_EQ(scanned->inodeUnread, 1);
        EXPECT_NE(scanned->inode, 0u);
        EXPECT_EQ(scanned->fileSize, 0);

        testmodel::CopyWindow window;
        if (!c.throughFirstCopy) {
            // The inode reads at the copy: the entry is what it says, all of it whole.
            platform::fault::Clear();
            ASSERT_TRUE(RunCopy(window));
            EXPECT_EQ(Written(save), want);
            EXPECT_TRUE(Public::badFileList.isEmpty());
            EXPECT_EQ(window.selections, 0);
            continue;
        }
        ASSERT_TRUE(RunCopy(window));
        // Still failing: listed, not copied, no output of its name made, and
        // whatever was written holds the bytes that went in.
        ASSERT_NE(Listed(name), nullptr) << "an entry whose inode cannot be read must be listed";
        EXPECT_FALSE(Listed(name)->copied);
        EXPECT_TRUE(Listed(name)->writtenName.isEmpty());
        const Files firstCopy = Written(save);
        for (const auto& [path, sha] : firstCopy) {
            const auto wanted = want.find(path);
            EXPECT_TRUE(wanted != want.end() && wanted->second == sha) << "written with other bytes: " << path;
        }
        EXPECT_LT(firstCopy.size(), want.size());
        EXPECT_EQ(firstCopy.count(c.lost), 0u);
        // The folder whose block fails is listed as a folder.
        if (c.parentBlockToo) {
            ASSERT_NE(Listed("dir1"), nullptr);
            EXPECT_TRUE(Listed("dir1")->folder);
        }

        // The second pass while it still fails: listed, nothing more written.
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        ASSERT_NE(Listed(name), nullptr);
        EXPECT_FALSE(Listed(name)->copied);
        EXPECT_EQ(Written(save), firstCopy);

        // Once it reads: all of it whole, each file written once.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        ASSERT_NE(Listed(name), nullptr);
        EXPECT_TRUE(Listed(name)->copied);
        EXPECT_EQ(Written(save), want);
        EXPECT_TRUE(Listed(name)->folder || name == QLatin1String("small.txt"));
        for (const BadFileInfo& r : Public::badFileList)
            EXPECT_TRUE(r.copied) << r.fileName.toStdString();
        EXPECT_EQ(window.selections, 0);
    }
}
