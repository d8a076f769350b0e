// The NTFS copy in the worker: the pure pieces (LZNT1 decoding, the runs of a
// record, the "$I" recycle-bin companions) over tables of cases, and the
// whole copy of the committed ntfs4k fixture found by a real fast scan, with
// unreadable sectors, a dropped disk and a read that never answers.
#include "CopyFixture.h"

#include "fs/ntfs/Lznt1.h"
#include "fs/ntfs/MftParser.h"
#include "platform/DiskTable.h"
#include "platform/FileFaults.h"
#include "recover/NtfsRuns.h"
#include "recover/RecycleInfo.h"
#include "recover/SaveFile.h"
#include "scan/ImageFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cstring>

using namespace copytest;

namespace {

QByteArray Lznt1Chunk(const QByteArray& data, bool compressed)
{
    const quint16 header = quint16((compressed ? 0xB000 : 0x3000) | (data.size() - 1));
    QByteArray out;
    out.append(char(header & 0xFF)).append(char(header >> 8)).append(data);
    return out;
}

QByteArray Decode(const QByteArray& in, int outBytes, ntfs::Lznt1Result* result = nullptr)
{
    QByteArray out(outBytes, '\x5A');
    const ntfs::Lznt1Result r = ntfs::Lznt1Decompress(reinterpret_cast<const quint8*>(in.constData()), in.size(),
                                                      reinterpret_cast<quint8*>(out.data()), outBytes);
    if (result)
        *result = r;
    return out;
}

}  // namespace

TEST(Lznt1, ChunksDecodeAsNtfsReadsThem)
{
    // "abc" then a reference 3 back of length 6 (overlapping), then literal "Z".
    const quint16 token = quint16(((3 - 1) << 12) | (6 - 3));
    QByteArray packed;
    packed.append(char(0x08)).append("abc").append(char(token & 0xFF)).append(char(token >> 8)).append('Z');
    ntfs::Lznt1Result r;
    QByteArray out = Decode(Lznt1Chunk(packed, true), 4096, &r);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(out.left(10), QByteArray("abcabcabcZ"));
    EXPECT_EQ(out.mid(10), QByteArray(4096 - 10, '\0'));  // a short chunk ends in zeros

    // A stored chunk, then a compressed one: each stands for 4 KiB.
    const QByteArray stored(4096, 'S');
    out = Decode(Lznt1Chunk(stored, false) + Lznt1Chunk(packed, true), 8192, &r);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(out.left(4096), stored);
    EXPECT_EQ(out.mid(4096, 10), QByteArray("abcabcabcZ"));

    // The end mark: the rest of the unit is zeros.
    out = Decode(Lznt1Chunk(packed, true) + QByteArray(2, '\0') + Lznt1Chunk(stored, false), 8192, &r);
    EXPECT_EQ(out.mid(4096), QByteArray(4096, '\0'));

    // A reference before its chunk's start, and a chunk past the input: corrupt, zeros after.
    QByteArray bad;
    bad.append(char(0x01)).append(char(0x05)).append(char(0x00));
    out = Decode(Lznt1Chunk(bad, true), 4096, &r);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(out, QByteArray(4096, '\0'));
    out = Decode(Lznt1Chunk(stored, false).left(100), 4096, &r);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(out, QByteArray(4096, '\0'));
}

TEST(NtfsRuns, HolesCompressedUnitsAndTheInitializedSize)
{
    MftRecordInfo rec;
    rec.nonResident = 1;
    // 8 sectors a cluster: data at cluster 10 (2), a hole (3), data at cluster 4 (1).
    rec.dataRunList = {{10, 2, false}, {0, 3, true}, {-6, 1, false}};
    rec.dataRealSize = 6 * 4096;
    rec.dataInitSize = rec.dataRealSize;
    NtfsDataPlan plan = PlanNtfsData(rec, 100, 8, -1);
    ASSERT_EQ(plan.runs.size(), 3);
    EXPECT_EQ(plan.runs[0].byteOffset, 100 * 512 + 10 * 4096);
    EXPECT_TRUE(plan.runs[1].hole);
    EXPECT_EQ(plan.runs[1].byteCount, 3 * 4096);
    EXPECT_EQ(plan.runs[2].byteOffset, 100 * 512 + 4 * 4096);

    // Written only up to 5,000 bytes: the rest reads as zeros.
    rec.dataInitSize = 5000;
    plan = PlanNtfsData(rec, 100, 8, -1);
    ASSERT_EQ(plan.runs.size(), 2);
    EXPECT_EQ(plan.runs[0].byteCount, 5000);
    EXPECT_TRUE(plan.runs[1].hole);
    EXPECT_EQ(plan.runs[1].byteCount, 6 * 4096 - 5000);

    // A damaged record claims 1 TiB over 6 clusters of runs: the copy ends
    // with the runs and says it is short, never a terabyte of zeros.
    rec.dataRealSize = 1LL << 40;
    rec.dataInitSize = rec.dataRealSize;
    plan = PlanNtfsData(rec, 100, 8, -1);
    EXPECT_EQ(plan.size, 6 * 4096);
    EXPECT_TRUE(plan.cutShort);
    ASSERT_EQ(plan.runs.size(), 3);
    rec.dataRealSize = 6 * 4096;
    rec.dataInitSize = rec.dataRealSize;
    EXPECT_FALSE(PlanNtfsData(rec, 100, 8, -1).cutShort);

    // Compressed, units of 16 clusters of 512 bytes: a packed unit (5 clusters
    // then 11 of hole), a stored unit, and a unit that is all hole.
    MftRecordInfo c;
    c.nonResident = 1;
    c.compressionUnit = 4;
    c.dataRunList = {{50, 5, false}, {0, 11, true}, {100, 16, false}, {0, 16, true}};
    c.dataRealSize = 48 * 512 - 7;
    c.dataInitSize = c.dataRealSize;
    plan = PlanNtfsData(c, 0, 1, -1);
    ASSERT_EQ(plan.runs.size(), 4);
    EXPECT_EQ(plan.runs[0].packing, CopyRun::Packing::Piece);
    EXPECT_EQ(plan.runs[0].byteOffset, 50 * 512);
    EXPECT_EQ(plan.runs[1].packing, CopyRun::Packing::Unit);
    EXPECT_EQ(plan.runs[1].byteCount, 16 * 512);
    EXPECT_EQ(plan.runs[2].packing, CopyRun::Packing::None);
    EXPECT_EQ(plan.runs[2].byteOffset, 150 * 512);
    EXPECT_TRUE(plan.runs[3].hole);

    // No cluster size: no runs, so the writer reports the file missing; a claim past the cap is cut.
    EXPECT_TRUE(PlanNtfsData(rec, 100, 0, -1).runs.isEmpty());
    plan = PlanNtfsData(rec, 100, 8, 4096);
    EXPECT_EQ(plan.size, 4096);
    EXPECT_TRUE(plan.cutShort);
}

TEST(RecycleInfo, FormerNamesFromBothLayouts)
{
    auto v1 = [](const QString& path) {
        QByteArray b(24, '\0');
        b[0] = 1;
        QByteArray p(reinterpret_cast<const char*>(path.utf16()), path.size() * 2);
        return b + p.leftJustified(520, '\0');
    };
    auto v2 = [](const QString& path, quint32 units, bool nul) {
        QByteArray b(28, '\0');
        b[0] = 2;
        std::memcpy(b.data() + 24, &units, 4);
        b += QByteArray(reinterpret_cast<const char*>(path.utf16()), path.size() * 2);
        if (nul)
            b += QByteArray(2, '\0');
        return b;
    };
    struct Case {
        QByteArray bytes;
        QString want;
    };
    const QString longPath = QStringLiteral("C:\\") + QString(480, QLatin1Char('a')) + QStringLiteral("\\n.txt");
    const Case cases[] = {
        {v1(QStringLiteral("C:\\Users\\甲\\report.docx")), QStringLiteral("report.docx")},
        {v2(QStringLiteral("D:\\x\\新建文件夹"), 11, true), QStringLiteral("新建文件夹")},
        // A length past the bytes stops at their end; one shorter than the path cuts it.
        {v2(QStringLiteral("C:\\a\\b.bin"), 400, false), QStringLiteral("b.bin")},
        {v2(QStringLiteral("C:\\a\\b.bin"), 6, false), QStringLiteral("b")},
        {v2(QStringLiteral("x"), 2, true), QString()},  // no "\": no name
        {QByteArray(30, '\0'), QString()},
        {QByteArray(), QString()},
        // Unknown layout: read from byte 28.
        {QByteArray(28, '\0') + QByteArray(reinterpret_cast<const char*>(u"C:\\q\\r.txt"), 20), QStringLiteral("r.txt")},
        // 1,024 bytes are read, 1,025 are not.
        {v2(longPath, 0xFFFF, false).leftJustified(1024, '\0'), QStringLiteral("n.txt")},
        {v2(longPath, 0xFFFF, false).leftJustified(1025, '\0'), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.toStdString());
        EXPECT_EQ(RecycleInfoName(c.bytes), c.want);
    }
}

namespace {

// The ntfs4k fixture as the only partition of disk 0, scanned by the real
// fast scan, every row ticked.
class NtfsCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fixture::ToolResult xz = fixture::Run(
            QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
        ASSERT_EQ(xz.exitCode, 0);
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::WriteWholeFile(part, xz.out));
        sectors = xz.out.size() / 512;
        disk = images::MakeDisk(dir, part, sectors, QStringLiteral("7"));
        ASSERT_FALSE(disk.isEmpty());
        QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
        ASSERT_TRUE(json.open(QIODevice::ReadOnly));
        oracle = QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray();
        save = dir.file(QStringLiteral("save"));
        ASSERT_TRUE(QDir().mkpath(save));
        ResetCopyState(save + QStringLiteral("/"));
        images::ClearLists();
    }
    void TearDown() override
    {
        ResetCopyState(QString());
        images::ClearLists();
        platform::fault::Clear();
    }

    // Scans and ticks everything; the scan's disk scope stays for the copy.
    void Scan()
    {
        scope = std::make_unique<images::DiskScope>(disk, sectors);
        Public::scanObject.diskTotalSec = sectors + 2 * images::kPartStart;
        ASSERT_TRUE(ScanAndTickAll(model.model.get()));
        ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
    }

    // The oracle's file at path.
    QJsonObject Entry(const QString& path) const
    {
        for (const QJsonValue& v : oracle)
            for (const QJsonValue& l : v.toObject().value("links").toArray())
                if (l.toObject().value("path").toString() == path)
                    return v.toObject();
        return {};
    }
    QByteArray Sha(const QString& rel) const { return fixture::Sha256File(save + QLatin1Char('/') + rel); }
    QByteArray Want(const QString& rel) const { return Entry(rel).value("sha256").toString().toLatin1(); }
    qint64 SectorOf(const QString& rel) const;

    fixture::TempDir dir;
    QString disk;
    qint64 sectors = 0;
    QString save;
    QJsonArray oracle;
    testmodel::ResultModelScope model;
    std::unique_ptr<images::DiskScope> scope;
};

// The first sector on the disk of a non-resident file, through its record.
qint64 NtfsCopyTest::SectorOf(const QString& rel) const
{
    const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
    const qint32 record = Entry(rel).value("record").toInt();
    QByteArray bytes = fixture::ReadFileRange(disk, ntfs::RecordSectorFromFragments(p.mftFragmentList, record) * 512, 1024);
    MftRecordInfo info;
    ntfs::ParseRecord(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info);
    if (info.dataRunList.isEmpty())
        return -1;
    return p.partitionStartSector + info.dataRunList.first().lcn * p.secPerCluster;
}

}  // namespace

TEST_F(NtfsCopyTest, TheWholePartitionComesOutWithItsTimes)
{
    Scan();
    testmodel::CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    for (const char* rel : {"资料/小文件.txt", "资料/报告.bin", "资料/子目录/深层文件.txt", "碎片/碎片文件.bin", "稀疏文件.bin",
                            "压缩/文本.txt", "隐藏文件.txt", "已删除.bin", "删除目录/删除文件.bin", "删除目录/内层目录/内层删除.txt"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(Sha(QString::fromUtf8(rel)), Want(QString::fromUtf8(rel)));
    }
    EXPECT_TRUE(Public::badFileList.isEmpty());
    const QJsonObject report = Entry(QStringLiteral("资料/报告.bin"));
    const qint64 ms = (report.value("times").toArray().at(1).toString().toLongLong() - 116444736000000000LL) / 10000;
    EXPECT_EQ(QFileInfo(save + QStringLiteral("/资料/报告.bin")).lastModified().toMSecsSinceEpoch(), ms);
}

TEST_F(NtfsCopyTest, UnreadableSectorsListTheFileAndTheRestIsCopied)
{
    Scan();
    const qint64 sector = SectorOf(QStringLiteral("资料/报告.bin"));
    ASSERT_GT(sector, 0);
    platform::fault::AddUnreadableRange(0, quint64(sector) + 8, 8);
    testmodel::CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    ASSERT_EQ(Public::badFileList.size(), 1);
    EXPECT_EQ(Public::badFileList[0].fileName, QStringLiteral("报告.bin"));
    EXPECT_EQ(Public::badFileList[0].writtenName, QStringLiteral("报告.bin"));
    EXPECT_EQ(Public::badFileList[0].dirPath, QStringLiteral("资料\\"));
    EXPECT_EQ(Public::badFileList[0].unreadBytes, 8 * 512) << "a later copy is weighed against this count";
    EXPECT_NE(Sha(QStringLiteral("资料/报告.bin")), Want(QStringLiteral("资料/报告.bin")));
    EXPECT_EQ(Sha(QStringLiteral("压缩/文本.txt")), Want(QStringLiteral("压缩/文本.txt")));
    EXPECT_EQ(Sha(QStringLiteral("碎片/碎片文件.bin")), Want(QStringLiteral("碎片/碎片文件.bin")));
    EXPECT_EQ(window.selections, 0);

    // Copied again into the same folder: the file goes under a new name, and
    // the list says which, so a second pass replaces that file and no other.
    Public::badFileList.clear();
    ASSERT_TRUE(RunCopy(window));
    ASSERT_EQ(Public::badFileList.size(), 1);
    EXPECT_EQ(Public::badFileList[0].fileName, QStringLiteral("报告.bin"));
    EXPECT_EQ(Public::badFileList[0].writtenName, QStringLiteral("报告(1).bin"));
    const BadFileInfo& bad = Public::badFileList[0];
    EXPECT_TRUE(QFileInfo::exists(QString(bad.savePath + bad.dirPath + bad.writtenName).replace('\\', '/')));
}

TEST_F(NtfsCopyTest, ADroppedDiskIsWaitedForAndTheFileStaysWhole)
{
    Scan();
    testmodel::CopyWindow window;
    // The disk goes before the copy opens its own handle on it: the open
    // fails, which counts as a lost disk, and the copy goes on once it is back.
    platform::fault::SetDiskGone(0, true);
    window.onDiskLost = [] { platform::fault::SetDiskGone(0, false); };
    ASSERT_TRUE(RunCopy(window));
    EXPECT_GE(window.selections, 1);
    EXPECT_TRUE(Public::diskDropped);
    EXPECT_EQ(Sha(QStringLiteral("资料/报告.bin")), Want(QStringLiteral("资料/报告.bin")));
    EXPECT_EQ(Sha(QStringLiteral("碎片/碎片文件.bin")), Want(QStringLiteral("碎片/碎片文件.bin")));
    EXPECT_TRUE(Public::badFileList.isEmpty());
}

TEST_F(NtfsCopyTest, AReadThatNeverAnswersGivesTheFileUpAfterASecond)
{
    Scan();
    platform::fault::HangNextReads(1);
    testmodel::CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    ASSERT_EQ(Public::badFileList.size(), 1);
    EXPECT_EQ(window.selections, 0);
    // That file is listed, every other file is whole.
    const QString bad = Public::badFileList[0].fileName;
    int files = 0;
    for (const QJsonValue& v : oracle) {
        const QJsonArray links = v.toObject().value("links").toArray();
        if (v.toObject().value("dir").toBool() || links.size() != 1)
            continue;
        const QString rel = links[0].toObject().value("path").toString();
        SCOPED_TRACE(rel.toStdString());
        ++files;
        if (links[0].toObject().value("name").toString() == bad && v.toObject().value("size").toInt() > 0)
            EXPECT_NE(Sha(rel), Want(rel));
        else
            EXPECT_EQ(Sha(rel), Want(rel));
    }
    EXPECT_GT(files, 8);
}
