// An NTFS file whose data and some of its names read while extension
// records that hold only further names of it fail: links/original.txt of
// the committed ntfs-attrlist volume, whose base record holds its data and
// two names in links/, and whose other hard-link names (in links/ and
// links/other/) lie one in each extension record. Through the real scan and
// tree build, the first copy and second passes: the file is written under
// the names that read and counted for them; the records that fail are
// listed as records that do not read, and once they read the file comes out
// under their names too, as a copy of the healthy disk gives it.
#include "AttrListVolume.h"

#include "recover/NtfsRecordsAgain.h"
#include "ui/BadTrackList.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using namespace attrlist;

enum class Fails {
    OneRecord,         // one record of names; other records name its folder too
    EveryNameOfAFolder // every record naming links/other/: no name there reads
};
enum class When { Scan, Copy, ScanAndCopy, Never };

QList<qint32> FailingRecords(const Layout& l, Fails fails)
{
    QList<qint32> out;
    for (const Layout::NameRecord& n : l.linkNames)
        if (n.parent != l.linksFolder && (fails == Fails::EveryNameOfAFolder || out.isEmpty()))
            out << n.record;
    return out;
}

void FailRecords(const Volume& v, const QList<qint32>& records)
{
    for (qint32 r : records)
        platform::fault::AddUnreadableRange(0, quint64(images::kPartStart + fixture::NtfsRecordSector(v.part, r)), 2);
}

bool IsLinked(const QString& path)
{
    return path.startsWith(QLatin1String("links/")) || path.contains(QLatin1String("/links/"));
}

bool InOther(const QString& path) { return path.contains(QLatin1String("links/other/")); }

QMap<QString, QByteArray> Only(const QMap<QString, QByteArray>& written, bool linked)
{
    QMap<QString, QByteArray> out;
    for (auto it = written.begin(); it != written.end(); ++it)
        if (IsLinked(it.key()) == linked)
            out.insert(it.key(), it.value());
    return out;
}

}  // namespace

// The fixture holds what the cases need: names of the file in records of
// their own, in both folders, none of them the data's.
TEST(NtfsNameRecords, TheLinkedFileHasRecordsOfNamesAlone)
{
    fixture::TempDir dir;
    Volume v;
    ASSERT_TRUE(MakeVolume(dir, v));
    const Layout& l = v.layout;
    ASSERT_GE(l.linksFolder, 0);
    int inLinks = 0;
    int elsewhere = 0;
    for (const Layout::NameRecord& n : l.linkNames) {
        EXPECT_TRUE(n.name.contains(QLatin1String("longname"))) << n.record;
        (n.parent == l.linksFolder ? inLinks : elsewhere)++;
    }
    EXPECT_GE(inLinks, 1);
    EXPECT_GE(elsewhere, 2) << "one record of links/other/ may fail while another names the folder";
}

TEST(NtfsNameRecords, TheFileComesOutUnderTheNamesThatReadAndTheOthersOnceTheyRead)
{
    qint64 healthyCopied = 0;
    qint64 healthyCounted = 0;
    const QMap<QString, QByteArray> healthy = HealthyCopy(&healthyCopied, &healthyCounted);
    const QMap<QString, QByteArray> healthyLinked = Only(healthy, true);
    ASSERT_EQ(healthyLinked.size(), 2) << "the file in links/ and links/other/";
    const QByteArray linkedHash = healthyLinked.first();
    QString healthyInLinks;  // the file's path in links/
    for (const QString& p : healthyLinked.keys())
        if (!InOther(p))
            healthyInLinks = p;
    const QString linksDir = healthyInLinks.left(healthyInLinks.lastIndexOf(QLatin1Char('/')) + 1);
    ASSERT_FALSE(linksDir.isEmpty());

    struct Case {
        const char* name;
        Fails fails;
        When when;
    };
    const QList<Case> cases{
        {"one record of names fails at the scan", Fails::OneRecord, When::Scan},
        {"one record of names fails at the scan and the copy", Fails::OneRecord, When::ScanAndCopy},
        {"one record of names never reads", Fails::OneRecord, When::Never},
        {"a folder's every name fails at the scan", Fails::EveryNameOfAFolder, When::Scan},
        {"a folder's every name fails at the copy", Fails::EveryNameOfAFolder, When::Copy},
        {"a folder's every name fails at the scan and the copy", Fails::EveryNameOfAFolder, When::ScanAndCopy},
        {"a folder's every name never reads", Fails::EveryNameOfAFolder, When::Never},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(MakeVolume(dir, v));
        const Layout& l = v.layout;
        const QList<qint32> failing = FailingRecords(l, c.fails);
        ASSERT_FALSE(failing.isEmpty());
        // The names of the file in links/ that read while those fail.
        QStringList namesRead{QStringLiteral("original.txt"), l.linksBaseName};
        for (const Layout::NameRecord& n : l.linkNames)
            if (!failing.contains(n.record) && n.parent == l.linksFolder)
                namesRead << n.name;
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(v.disk, v.sectors, save, NtfsVolumes);

        if (c.when != When::Copy)
            FailRecords(v, failing);
        ASSERT_TRUE(scene.scan());
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
        ASSERT_GT(p.fileNodeList.size(), l.linksBase);
        EXPECT_NE(p.fileNodeList.at(l.linksBase).flags, 255) << "the file is in the tree under the names read";
        EXPECT_TRUE(p.fileNodeList.at(l.linksFolder).childIndexList.contains(l.linksBase));
        if (c.when == When::Copy) {
            EXPECT_TRUE(p.unreadRecords.isEmpty());
            FailRecords(v, failing);
        } else {
            // Only the records of names are unread, each kept for the copy.
            EXPECT_FALSE(ntfs::RecordRunsContain(p.unreadRecords, l.linksBase));
            for (qint32 r : failing)
                EXPECT_TRUE(ntfs::RecordRunsContain(p.unreadRecords, r)) << r;
            EXPECT_EQ(ntfs::RecordRunsCount(p.unreadRecords), failing.size());
        }
        if (c.when == When::Scan)
            platform::fault::Clear();

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        const CheckListFileInfo& totals = Public::checkListFileInfo;
        if (c.when == When::Scan || c.when == When::Copy) {
            // Read at the copy, or known from the scan: as from the healthy disk.
            EXPECT_EQ(ListedNotCopied(), QStringList());
            EXPECT_EQ(Differ(Written(save), healthy), QStringList());
            EXPECT_EQ(totals.copiedFileNum.load(), healthyCopied);
            EXPECT_EQ(totals.copyFileNum.load(), healthyCounted);
            continue;
        }
        // Written under the names that read, counted for them alone; the
        // records that fail are listed.
        const QStringList listed{UnreadNtfsRecordsName(failing.size())};
        const bool folderLost = c.fails == Fails::EveryNameOfAFolder;
        const auto expectFirstCopy = [&] {
            EXPECT_EQ(ListedNotCopied(), listed);
            const QMap<QString, QByteArray> written = Written(save);
            EXPECT_EQ(Differ(Only(written, false), Only(healthy, false)), QStringList());
            const QMap<QString, QByteArray> linked = Only(written, true);
            if (!folderLost) {
                EXPECT_EQ(Differ(linked, healthyLinked), QStringList());
                return;
            }
            // links/other/ has no name that reads; links/ one of the names read.
            ASSERT_EQ(linked.size(), 1) << linked.keys().join(QLatin1Char(' ')).toStdString();
            const QString path = linked.firstKey();
            EXPECT_TRUE(path.startsWith(linksDir)) << path.toStdString();
            EXPECT_TRUE(namesRead.contains(QFileInfo(path).fileName())) << path.toStdString();
            EXPECT_EQ(linked.first(), linkedHash);
            // The name a whole record gives it (its last link, made in
            // links/other/) did not read: the second pass renames it.
            EXPECT_NE(path, healthyInLinks);
        };
        expectFirstCopy();
        EXPECT_EQ(FillersListed(), 0);
        // The records that fail are one entry left: the counter stays one short of full.
        EXPECT_EQ(totals.copyFileNum.load(), healthyCounted - (folderLost ? 1 : 0) + 1);
        EXPECT_EQ(totals.copiedFileNum.load(), totals.copyFileNum.load() - 1) << "every name that read is copied";

        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        expectFirstCopy();
        EXPECT_EQ(totals.copiedFileNum.load(), 0) << "a second pass while they fail";
        if (c.when == When::Never)
            continue;

        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        EXPECT_EQ(ListedNotCopied(), QStringList()) << "the second pass once they read";
        EXPECT_EQ(Differ(Written(save), healthy), QStringList());
        // It counts the file it writes in the folder it was not in yet; the
        // listed entry is no file.
        EXPECT_EQ(totals.copiedFileNum.load(), folderLost ? 1 : 0);
        EXPECT_EQ(totals.copyFileNum.load(), totals.copiedFileNum.load());
        EXPECT_EQ(window.selections, 0);
    }
}
