// Two entries of one name in a folder whose directory cannot be read during
// the scan: a deleted old "Quarterly Report 2026.txt" listed before the live
// file of that name (the file deleted and written again), or two live
// entries of one name. Without a fault the copy writes both, the second
// under a name of its own; read again, at the first copy or by the second
// pass, the folder must give the same: both files, neither lost. Through
// the real scan, the first copy and two second passes, against the copy of
// the same disk without a fault and against the bytes that went in.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ExFatWriter.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

namespace {

const QString kName = QStringLiteral("Quarterly Report 2026.txt");
const QString kSecond = QStringLiteral("Quarterly Report 2026(1).txt");

struct Built {
    QString disk;
    qint64 partSectors = 0;
    VolumeCount volumes = nullptr;
    QString folder;              // the folder holding the two entries
    qint64 firstSector = -1;     // its directory, on the disk
    qint64 sectorCount = 0;
    QByteArray first;            // the bytes of the entry listed first
    QByteArray second;
};

// Byte offset of the UTF-16LE text in bytes; -1 when absent or not unique.
qint64 FindUtf16(const QByteArray& bytes, const QString& text)
{
    const QByteArray needle(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const qint64 at = bytes.indexOf(needle);
    return at >= 0 && bytes.indexOf(needle, int(at) + 1) < 0 ? at : -1;
}

// FAT32 of 512-byte clusters: DIR1 (one cluster) holds the old file and
// the new one, the new one first put under another extension whose long
// name is then edited to the same name. deleted: the old one's entries are
// then marked deleted, as a delete leaves them.
bool MakeFat32(const fixture::TempDir& dir, bool deleted, Built& b)
{
    b.first = images::PatternBytes(1900, 41);
    b.second = images::PatternBytes(2400, 42);
    const QString part = dir.file("part.img");
    b.partSectors = kFatSectors;
    const QString src = dir.file("src");
    if (!images::WriteTree(src, {{"top.txt", images::PatternBytes(700, 40)}, {"old", b.first}, {"new", b.second}}))
        return false;
    if (!fixture::RunOk("mkfs.fat", {"-F", "32", "-s", "1", "-C", part, QString::number(b.partSectors / 2)})
        || !fixture::RunOk("mcopy", {"-i", part, src + "/top.txt", "::/top.txt"})
        || !fixture::RunOk("mmd", {"-i", part, "::/DIR1"})
        || !fixture::RunOk("mcopy", {"-i", part, src + "/old", "::/DIR1/" + kName})
        || !fixture::RunOk("mcopy", {"-i", part, src + "/new", "::/DIR1/Quarterly Report 2026.tyt"}))
        return false;
    QByteArray image = fixture::ReadWholeFile(part);
    // The name's second long entry holds "ort 2026.txt": "026.tx" lies in
    // one run of its characters.
    const qint64 old = FindUtf16(image, "026.tx");
    const qint64 fresh = FindUtf16(image, "026.ty");
    if (old < 0 || fresh < 0 || (old - 14) % 32 != 0 || (fresh - 14) % 32 != 0 || fresh < old) {
        ADD_FAILURE() << "the long names are not where the fixture expects them";
        return false;
    }
    image[int(fresh) + 10] = 'x';
    if (deleted) {
        // The old one's two long entries and its short entry.
        const qint64 entry = old - 14;
        if (quint8(image[int(entry)]) != 0x42 || quint8(image[int(entry) + 32]) != 0x01)
            return false;
        for (int k = 0; k < 3; ++k)
            image[int(entry) + 32 * k] = char(0xE5);
    }
    b.firstSector = images::kPartStart + (old - 14) / 512;
    b.sectorCount = 1;
    if (!fixture::WriteWholeFile(part, image))
        return false;
    b.volumes = FatVolumes;
    b.folder = "DIR1";
    b.disk = images::MakeDisk(dir, part, b.partSectors, "c");
    return !b.disk.isEmpty();
}

bool MakeFat32Deleted(const fixture::TempDir& dir, Built& b) { return MakeFat32(dir, true, b); }
bool MakeFat32Live(const fixture::TempDir& dir, Built& b) { return MakeFat32(dir, false, b); }

// exFAT of 4 KiB clusters: DIR1 on one cluster holds two live sets of the name.
bool MakeExFat(const fixture::TempDir& dir, Built& b)
{
    constexpr qint64 kBytes = 32LL * 1024 * 1024;
    constexpr qint64 kDirCluster = 200;
    b.first = images::PatternBytes(1900, 43);
    b.second = images::PatternBytes(2400, 44);
    const QString part = dir.file("part.img");
    exfatfix::Writer w;
    if (!w.format(part, kBytes, "4K") || w.clusterCount() <= kDirCluster)
        return false;
    if (!w.addFile(0, "top.txt", images::PatternBytes(700, 40)))
        return false;
    const int folder = w.addFolder(0, "DIR1", {kDirCluster});
    if (folder < 0 || !w.addFile(folder, kName, b.first) || !w.addFile(folder, kName, b.second) || !w.save())
        return false;
    b.partSectors = kBytes / 512;
    b.firstSector = images::kPartStart + w.clusterSector(kDirCluster);
    b.sectorCount = w.clusterBytes() / 512;
    b.volumes = FatVolumes;
    b.folder = "DIR1";
    b.disk = images::MakeDisk(dir, part, b.partSectors, "7");
    return !b.disk.isEmpty();
}

// ext4 (4 KiB blocks, no checksums): dir1's one block holds two live
// records of one name, the second made from another name by editing it.
bool MakeExt4(const fixture::TempDir& dir, Built& b)
{
    const QByteArray a = images::PatternBytes(1900, 45);
    const QByteArray z = images::PatternBytes(2400, 46);
    const QString src = dir.file("src");
    if (!images::WriteTree(src, {{"top.txt", images::PatternBytes(700, 40)},
                                 {"dir1/" + kName, a},
                                 {"dir1/Quarterly Report 2026.tyt", z}}))
        return false;
    const QString part = dir.file("part.img");
    b.partSectors = kPartSectors;
    if (!fixture::MakeSparseImage(part, b.partSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-b", "4096", "-O", "^metadata_csum,^dir_index",
                                      "-d", src, part}))
        return false;
    const QString blocks = QString::fromUtf8(fixture::Run("debugfs", {"-R", "blocks /dir1", part}).out);
    const QStringList list = blocks.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (list.size() != 1 || list[0].toLongLong() <= 0)
        return false;
    const qint64 blockByte = list[0].toLongLong() * 4096;
    QByteArray image = fixture::ReadWholeFile(part);
    QByteArray block = image.mid(int(blockByte), 4096);
    const int txt = block.indexOf(kName.toUtf8());
    const int tyt = block.indexOf(QByteArray("Quarterly Report 2026.tyt"));
    if (txt < 0 || tyt < 0)
        return false;
    image[int(blockByte) + tyt + kName.size() - 2] = 'x';
    if (!fixture::WriteWholeFile(part, image))
        return false;
    b.first = txt < tyt ? a : z;
    b.second = txt < tyt ? z : a;
    b.firstSector = images::kPartStart + blockByte / 512;
    b.sectorCount = 8;
    b.volumes = ExtVolumes;
    b.folder = "dir1";
    b.disk = images::MakeDisk(dir, part, b.partSectors, "83");
    return !b.disk.isEmpty();
}

QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("top.txt")); }

std::string Show(const QMap<QString, QString>& m)
{
    QStringList out;
    for (auto it = m.constBegin(); it != m.constEnd(); ++it)
        out << it.key() + "=" + it.value().left(8);
    return out.join(", ").toStdString();
}

const BadFileInfo* ListedFolder(const QString& name)
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder && r.fileName == name)
            return &r;
    return nullptr;
}

}  // namespace

TEST(SameNameFolderAgain, BothEntriesOfOneNameComeOutAsWithoutTheFault)
{
    struct Fs {
        const char* name;
        std::function<bool(const fixture::TempDir&, Built&)> make;
    };
    const QList<Fs> systems{{"FAT32, a deleted entry before the live one", MakeFat32Deleted},
                            {"FAT32, two live entries", MakeFat32Live},
                            {"exFAT, two live entries", MakeExFat},
                            {"ext4, two live entries", MakeExt4}};
    for (const Fs& fs : systems) {
        for (const bool throughFirstCopy : {false, true}) {
            SCOPED_TRACE(std::string(fs.name) + (throughFirstCopy ? ", failing through the first copy" : ", failing at the scan"));
            fixture::TempDir dir;
            Built b;
            ASSERT_TRUE(fs.make(dir, b));
            // The copy without a fault: the oracle.
            const QString clean = dir.file("clean");
            ASSERT_TRUE(QDir().mkpath(clean));
            QMap<QString, QString> want;
            {
                CopyScene healthy(b.disk, b.partSectors, clean, b.volumes);
                ASSERT_TRUE(healthy.scan());
                testmodel::CopyWindow window;
                ASSERT_TRUE(RunCopy(window));
                want = Written(clean);
                EXPECT_TRUE(Public::badFileList.isEmpty());
            }
            const QString at = b.folder + "/";
            ASSERT_EQ(want.value(at + kName), QString::fromLatin1(fixture::Sha256(b.first))) << Show(want);
            ASSERT_EQ(want.value(at + kSecond), QString::fromLatin1(fixture::Sha256(b.second))) << Show(want);

            const QString save = dir.file("save");
            ASSERT_TRUE(QDir().mkpath(save));
            CopyScene scene(b.disk, b.partSectors, save, b.volumes);
            platform::fault::AddUnreadableRange(0, quint64(b.firstSector), quint64(b.sectorCount));
            ASSERT_TRUE(scene.scan());
            testmodel::CopyWindow window;
            if (!throughFirstCopy) {
                platform::fault::Clear();
                ASSERT_TRUE(RunCopy(window));
                EXPECT_EQ(Show(Written(save)), Show(want));
                EXPECT_TRUE(Public::badFileList.isEmpty());
                continue;
            }
            ASSERT_TRUE(RunCopy(window));
            ASSERT_NE(ListedFolder(b.folder), nullptr);
            EXPECT_FALSE(Written(save).contains(at + kName));
            ASSERT_TRUE(testmodel::RunSecondPass(window));
            ASSERT_NE(ListedFolder(b.folder), nullptr);
            EXPECT_FALSE(ListedFolder(b.folder)->copied);
            EXPECT_FALSE(Written(save).contains(at + kName));
            platform::fault::Clear();
            ASSERT_TRUE(testmodel::RunSecondPass(window));
            ASSERT_NE(ListedFolder(b.folder), nullptr);
            EXPECT_TRUE(ListedFolder(b.folder)->copied);
            EXPECT_EQ(Show(Written(save)), Show(want));
        }
    }
}
