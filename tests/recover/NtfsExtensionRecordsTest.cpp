// NTFS files whose record is whole only with its attribute list and the
// extension records the list names: a list or an extension record that does
// not read during the scan, the first copy, or through every pass. Through
// the real fast scan and tree build of the committed ntfs-attrlist volume
// (a file of hundreds of runs whose list is non-resident and whose name and
// later extents lie in extension records; a file with long-named hard links
// in two folders), the first copy and two second passes: while a part
// fails, the file is listed, nothing of it is written and it is never counted
// copied; once it reads, everything comes out as a copy of the healthy disk
// gives it, every name in its own folder. (A record holding only names of
// a file whose data and another name read: NtfsNameRecordsTest.)
#include "AttrListVolume.h"
#include "CopyFixture.h"

#include "core/SectorReader.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"
#include "recover/NtfsRecordsAgain.h"
#include "support/CopyScene.h"
#include "support/NtfsRecordSector.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

using namespace attrlist;

enum class Part { List, NameRecord, DataRecord, LinkedBase };
enum class When { Copy, Scan, ScanAndCopy, Never };

// The sectors of that part, absolute on the disk.
QPair<qint64, qint64> SectorsOf(const Volume& v, Part part)
{
    const Layout& l = v.layout;
    qint32 record = -1;
    switch (part) {
    case Part::List: return {images::kPartStart + l.listFirst, l.listSectors};
    case Part::NameRecord: record = l.fragName; break;
    case Part::DataRecord: record = l.fragData; break;
    case Part::LinkedBase: record = l.linksBase; break;
    }
    return {images::kPartStart + fixture::NtfsRecordSector(v.part, record), 2};
}


// The bytes make.sh wrote: numbered lines of the tag, cut to size.
QByteArray Lines(const char* tag, qint64 size)
{
    QByteArray out;
    for (int line = 0; out.size() < size; ++line)
        out += QStringLiteral("%1:%2\n").arg(QLatin1String(tag)).arg(line, 6, 10, QLatin1Char('0')).toLatin1();
    return out.left(int(size));
}

// The geometry of the partition image, as a copy of it maps its records.
ntfs::MftGeometry GeometryOf(const QString& part)
{
    ntfs::MftGeometry geometry;
    geometry.secPerCluster = quint8(fixture::ReadFileRange(part, 0, 512).at(0x0D));
    const qint64 start = fixture::NtfsRecordSector(part, 0);
    QByteArray zero = fixture::ReadFileRange(part, start * 512, ntfs::kRecordSize);
    MftRecordInfo mft;
    ntfs::ParseRecord(reinterpret_cast<quint8*>(zero.data()), zero.size(), mft);
    geometry.fragments = ntfs::FragmentsFromMftRuns(mft.dataRunList, start, geometry.secPerCluster);
    return geometry;
}

}  // namespace

// The state the cases rely on: fraglist.bin in hundreds of runs, its name and
// data in extension records of their own; a copy of the healthy disk (the
// oracle of the cases) writes it as it went in, and the linked file in both
// of its folders.
TEST(NtfsExtensionRecords, TheFixtureHoldsWhatTheCasesNeed)
{
    fixture::TempDir dir;
    Volume v;
    ASSERT_TRUE(MakeVolume(dir, v)) << "the attribute list, its extension records or the hard links are missing";
    EXPECT_NE(v.layout.fragName, v.layout.fragData);
    MemorySectorReader reader(fixture::ReadFileRange(v.part, 0, v.sectors * 512));
    QByteArray bytes =
        fixture::ReadFileRange(v.part, fixture::NtfsRecordSector(v.part, v.layout.fragBase) * 512, ntfs::kRecordSize);
    MftRecordInfo info;
    ASSERT_TRUE(ntfs::ParseRecordWithExtensions(reader, GeometryOf(v.part), reinterpret_cast<quint8*>(bytes.data()),
                                                bytes.size(), info, nullptr, v.layout.fragBase)
                    .ok());
    EXPECT_EQ(info.fileName, QStringLiteral("fraglist.bin"));
    EXPECT_GE(info.dataRunList.size(), 300);
    const QMap<QString, QByteArray> healthy = HealthyCopy();
    const auto frag = std::find_if(healthy.keyBegin(), healthy.keyEnd(),
                                   [](const QString& p) { return p.endsWith(QLatin1String("alist/fraglist.bin")); });
    ASSERT_NE(frag, healthy.keyEnd());
    EXPECT_EQ(healthy.value(*frag), fixture::Sha256(Lines("fraglist", info.fileSize)));
    QStringList linkFolders;
    for (const QString& p : healthy.keys())
        if (p.contains(QLatin1String("links/")))
            linkFolders << QFileInfo(p).path().section(QLatin1Char('/'), -1);
    linkFolders.removeDuplicates();
    linkFolders.sort();
    EXPECT_EQ(linkFolders, (QStringList{QStringLiteral("links"), QStringLiteral("other")}));
}

// The parser says when a record is known only in part, and the tree build
// counts such a file (or a folder without its name) as unread.
TEST(NtfsExtensionRecords, ARecordWithoutItsListOrAnExtensionIsKnownOnlyInPart)
{
    fixture::TempDir dir;
    Volume v;
    ASSERT_TRUE(MakeVolume(dir, v));
    const QByteArray image = fixture::ReadFileRange(v.part, 0, v.sectors * 512);
    const ntfs::MftGeometry geometry = GeometryOf(v.part);
    struct Case {
        const char* name;
        qint32 record;
        qint64 failFirst;  // partition-relative; -1: nothing fails
        qint64 failCount;
        bool partsUnread;
        QList<qint64> unreadNameRecords;
        bool unreadBeyondNames;
        bool knownOnlyInPart;
    };
    const Layout& l = v.layout;
    const QList<Case> cases{
        {"whole", l.fragBase, -1, 0, false, {}, false, false},
        {"the list fails", l.fragBase, l.listFirst, l.listSectors, true, {}, true, true},
        // Its one name lay there: nothing names the file.
        {"the record holding the name fails", l.fragBase, fixture::NtfsRecordSector(v.part, l.fragName), 2, true,
         {l.fragName}, false, true},
        {"a record holding data fails", l.fragBase, fixture::NtfsRecordSector(v.part, l.fragData), 2, true, {}, true,
         true},
        // Its data and other names read: the file is whole under those.
        {"the linked file's name record fails", l.linksBase, fixture::NtfsRecordSector(v.part, l.linksName), 2, true,
         {l.linksName}, false, false},
        {"another file's record fails", l.linksBase, fixture::NtfsRecordSector(v.part, l.fragName), 2, false, {},
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySectorReader reader(image);
        if (c.failFirst >= 0)
            reader.addUnreadable(c.failFirst, c.failCount);
        QByteArray bytes = image.mid(int(fixture::NtfsRecordSector(v.part, c.record) * 512), ntfs::kRecordSize);
        MftRecordInfo info;
        const ntfs::ParseResult parsed = ntfs::ParseRecordWithExtensions(
            reader, geometry, reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info, nullptr, c.record);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed.partsUnread, c.partsUnread);
        EXPECT_EQ(parsed.unreadNameRecords, c.unreadNameRecords);
        EXPECT_EQ(parsed.unreadBeyondNames, c.unreadBeyondNames);
        EXPECT_EQ(ntfs::KnownOnlyInPart(parsed, info), c.knownOnlyInPart);
        if (!c.partsUnread) {
            EXPECT_FALSE(info.fileName.isEmpty());
        }
    }
    // A folder whose name was read stays in the tree; without it, it is unread.
    ntfs::ParseResult parsed;
    parsed.partsUnread = true;
    MftRecordInfo folder;
    folder.mftIndex = 64;
    folder.recordFlags = 3;
    EXPECT_TRUE(ntfs::KnownOnlyInPart(parsed, folder));
    folder.fileName = QStringLiteral("alist");
    folder.parentIndexList = {ntfs::kRootRecord};
    EXPECT_FALSE(ntfs::KnownOnlyInPart(parsed, folder));
    folder.mftIndex = 0;  // the volume's own files keep what was read
    folder.fileName.clear();
    EXPECT_FALSE(ntfs::KnownOnlyInPart(parsed, folder));
}

TEST(NtfsExtensionRecords, AFileWhoseListOrExtensionFailsIsListedAndComesBackWhole)
{
    const QString unreadGroup = UnreadNtfsRecordsName(1);
    const QString twoUnread = UnreadNtfsRecordsName(2);
    struct Case {
        const char* name;
        Part part;
        When when;
        QStringList listed;  // while it fails
    };
    const QList<Case> cases{
        {"the list fails at the scan", Part::List, When::Scan, {}},
        {"the list fails at the copy", Part::List, When::Copy, {QStringLiteral("fraglist.bin")}},
        {"the list fails at the scan and the copy", Part::List, When::ScanAndCopy, {unreadGroup}},
        {"the list never reads", Part::List, When::Never, {unreadGroup}},
        {"a data extension fails at the copy", Part::DataRecord, When::Copy, {QStringLiteral("fraglist.bin")}},
        // The extension record that fails is one more record the scan could not read.
        {"a data extension fails at the scan and the copy", Part::DataRecord, When::ScanAndCopy, {twoUnread}},
        {"the name's extension fails at the scan", Part::NameRecord, When::Scan, {}},
        {"the name's extension fails at the scan and the copy", Part::NameRecord, When::ScanAndCopy, {twoUnread}},
        {"a linked file's record fails at the scan", Part::LinkedBase, When::Scan, {}},
        {"a linked file's record fails at the scan and the copy", Part::LinkedBase, When::ScanAndCopy, {unreadGroup}},
    };
    qint64 healthyCopied = 0;
    const QMap<QString, QByteArray> healthy = HealthyCopy(&healthyCopied);
    ASSERT_FALSE(healthy.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(MakeVolume(dir, v));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(v.disk, v.sectors, save, NtfsVolumes);
        const QPair<qint64, qint64> failing = SectorsOf(v, c.part);
        const bool linked = c.part == Part::LinkedBase;
        const qint32 base = linked ? v.layout.linksBase : v.layout.fragBase;
        // The healthy copy less the files of the record that fails.
        QMap<QString, QByteArray> without = healthy;
        for (const QString& p : healthy.keys())
            if (linked ? p.contains(QLatin1String("links/")) : p.endsWith(QLatin1String("/fraglist.bin")))
                without.remove(p);
        ASSERT_LT(without.size(), healthy.size());

        if (c.when != When::Copy)
            platform::fault::AddUnreadableRange(0, quint64(failing.first), quint64(failing.second));
        ASSERT_TRUE(scene.scan());
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
        ASSERT_GT(p.fileNodeList.size(), base);
        if (c.when == When::Copy) {
            EXPECT_TRUE(p.unreadRecords.isEmpty());
            platform::fault::AddUnreadableRange(0, quint64(failing.first), quint64(failing.second));
        } else {
            EXPECT_EQ(p.fileNodeList.at(base).flags, 255) << "the scan must not take the record known in part";
            EXPECT_TRUE(ntfs::RecordRunsContain(p.unreadRecords, base));
            const bool extension = c.part == Part::NameRecord || c.part == Part::DataRecord;
            EXPECT_EQ(ntfs::RecordRunsCount(p.unreadRecords), extension ? 2 : 1);
        }
        if (c.when == When::Scan)
            platform::fault::Clear();

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        if (c.when == When::Scan) {
            // Read whole by the copy: everything as from the healthy disk, nothing listed.
            EXPECT_EQ(ListedNotCopied(), QStringList());
            EXPECT_EQ(Differ(Written(save), healthy), QStringList());
            continue;
        }
        // Listed, nothing of it written, never counted copied.
        EXPECT_EQ(ListedNotCopied(), c.listed);
        EXPECT_EQ(Differ(Written(save), without), QStringList());
        EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(),
                  healthyCopied - (healthy.size() - without.size()) - FillersListed())
            << "what failed is not counted copied";

        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        EXPECT_EQ(ListedNotCopied(), c.listed) << "a second pass while it fails";
        EXPECT_EQ(Differ(Written(save), without), QStringList());
        if (c.when == When::Never)
            continue;

        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        EXPECT_EQ(ListedNotCopied(), QStringList()) << "the second pass once it reads";
        EXPECT_EQ(Differ(Written(save), healthy), QStringList());
        EXPECT_EQ(window.selections, 0);
    }
}
