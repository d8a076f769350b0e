// Damaged and unusual volumes, made by patching the 4 KiB fixture image:
// loops, links back to an ancestor, foreign entry types, unreadable
// sectors, a dropped disk, stop requests and out-of-range fields.
#include "ExFatTestSupport.h"

#include "core/SectorReader.h"
#include "recover/CopyRuns.h"
#include "fs/FragmentPlan.h"
#include "platform/DiskTable.h"
#include "support/Fixture.h"

#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

using namespace exfattest;

namespace {

struct Result {
    DbrInfoExFat p;
    QMultiHash<QString, int> paths;
};

Result Build(SectorReader& reader, const QByteArray& image)
{
    ResetState();
    Public::DbrList_ExFat.append(RecordFromImage(image));
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    builder.BuildExFatTree();
    Result r;
    r.p = Public::DbrList_ExFat.value(0);
    r.paths = PathIndex(r.p);
    return r;
}

Result Build(const QByteArray& image)
{
    MemorySectorReader reader(image);
    return Build(reader, image);
}

const ExFatFileInfo& At(const Result& r, const QString& path)
{
    static ExFatFileInfo none;
    const QList<int> hits = r.paths.values(path);
    EXPECT_EQ(hits.size(), 1) << path.toStdString();
    return hits.isEmpty() ? none : r.p.fileInfoList[hits[0]];
}

// Byte offset of the live File entry of the set with this name.
int FindSet(const QByteArray& image, const QString& name)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(image.constData());
    for (int off = 0; off + 96 <= image.size(); off += 32) {
        if (b[off] != 0x85 || b[off + 32] != 0xC0)
            continue;
        const auto s = exfat::ParseEntrySet(b + off, 32 * 20);
        if (s.status == exfat::ParseStatus::Ok && s.set.name == name)
            return off;
    }
    ADD_FAILURE() << "no set " << name.toStdString();
    return 0;
}

void Put32(QByteArray& b, qint64 off, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[int(off + i)] = char((v >> (8 * i)) & 0xFF);
}

quint32 Get32(const QByteArray& b, qint64 off)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b[int(off + i)]);
    return v;
}

const QString k4 = QStringLiteral("exfat4k");

}  // namespace

// A folder's chain that loops back ends that folder; the rest of the build goes on.
TEST(ExFatMend, ChainLoopsEndTheFolderNotTheBuild)
{
    const Result healthy = Build(Image(k4));
    QByteArray img = Image(k4);
    const qint64 fat = healthy.p.fatStartSec * 512;
    // big500: its last cluster leads back to its first.
    qint64 c = At(healthy, QStringLiteral("big500")).firstCluster;
    const qint64 first = c;
    while (Get32(img, fat + 4 * c) != 0xFFFFFFFFu)
        c = Get32(img, fat + 4 * c);
    Put32(img, fat + 4 * c, quint32(first));
    // fragdir: its second cluster points to itself.
    const qint64 second = Get32(img, fat + 4 * At(healthy, QStringLiteral("fragdir")).firstCluster);
    Put32(img, fat + 4 * second, quint32(second));

    const Result r = Build(img);
    EXPECT_EQ(At(r, QStringLiteral("big500")).childFileIndexList.size(), 500);
    EXPECT_EQ(At(r, QStringLiteral("fragdir")).childFileIndexList.size(), 50);
    EXPECT_EQ(r.paths.size(), healthy.paths.size());
    EXPECT_FALSE(Public::TreeBuildStopRequested());
    EXPECT_EQ(Public::buildProgress.load(), 0);
}

// A subfolder whose entry points back to an ancestor is listed, not read again.
TEST(ExFatMend, LinkBackToAnAncestorIsReadOnce)
{
    const Result healthy = Build(Image(k4));
    QByteArray img = Image(k4);
    const qint32 n1 = At(healthy, QStringLiteral("n1")).firstCluster;
    Put32(img, FindSet(img, QStringLiteral("n3")) + 32 + 20, quint32(n1));
    const Result r = Build(img);
    const ExFatFileInfo& n3 = At(r, QStringLiteral("n1/n2/n3"));
    EXPECT_EQ(n3.firstCluster, n1);
    EXPECT_TRUE(n3.childFileIndexList.isEmpty());
    EXPECT_EQ(At(r, QStringLiteral("n1")).childFileIndexList.size(), 2);
    EXPECT_EQ(r.paths.size(), healthy.paths.size() - 5);  // in_n3, n4, in_n4, n5, in_n5
}

// Volume GUID and TexFAT entries do not end the folder.
TEST(ExFatMend, ForeignEntriesAreSkipped)
{
    const Result healthy = Build(Image(k4));
    QByteArray img = Image(k4);
    const qint64 root = (healthy.p.cluster0Sec + qint64(healthy.p.rootCluster) * healthy.p.secPerCluster) * 512;
    int end = 0;
    while (img.at(int(root + end * 32)) != char(0))
        ++end;
    const int a = FindSet(img, QStringLiteral("a"));
    QByteArray patch;
    for (quint8 t : {0xA0, 0xA1, 0x21, 0xA2})
        patch += QByteArray(1, char(t)) + QByteArray(31, '\0');
    patch += img.mid(a, 96);
    img.replace(int(root + end * 32), patch.size(), patch);
    const Result r = Build(img);
    const QList<int>& children = r.p.fileInfoList[0].childFileIndexList;
    EXPECT_EQ(children.size(), healthy.p.fileInfoList[0].childFileIndexList.size() + 1);
    EXPECT_EQ(r.p.fileInfoList[children.last()].fileName, QStringLiteral("a"));
}

// A folder whose data cannot be read stays unread; nothing else is lost and
// no stale window is parsed.
TEST(ExFatMend, UnreadableFolderStaysUnread)
{
    const QByteArray& img = Image(k4);
    const Result healthy = Build(img);
    const DbrInfoExFat& p = healthy.p;
    const ExFatFileInfo& big = At(healthy, QStringLiteral("big500"));
    {
        MemorySectorReader reader(img);
        reader.addUnreadable(p.cluster0Sec + qint64(big.firstCluster) * p.secPerCluster, 1);
        const Result r = Build(reader, img);
        EXPECT_TRUE(At(r, QStringLiteral("big500")).childFileIndexList.isEmpty());
        EXPECT_EQ(At(r, QStringLiteral("fragdir")).childFileIndexList.size(), 50);
        EXPECT_EQ(r.paths.size(), healthy.paths.size() - 500);
    }
    {
        // A later cluster: the folder keeps what its first cluster holds.
        const qint64 second = Get32(img, p.fatStartSec * 512 + 4 * big.firstCluster);
        MemorySectorReader reader(img);
        reader.addUnreadable(p.cluster0Sec + second * p.secPerCluster, 1);
        const Result r = Build(reader, img);
        const int n = At(r, QStringLiteral("big500")).childFileIndexList.size();
        EXPECT_GT(n, 10);
        EXPECT_LT(n, 500);
        for (auto it = r.paths.constBegin(); it != r.paths.constEnd(); ++it)
            EXPECT_TRUE(healthy.paths.contains(it.key())) << it.key().toStdString();
    }
}

// The disk drops while the root is read: the builder waits on its gate, then
// reads the root again once the disk is back.
TEST(ExFatMend, DroppedDiskWaitsAndReadsAgain)
{
    fixture::TempDir dir;
    const QString path = dir.file(QStringLiteral("disk.img"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Image(k4));
    }
    fixture::DiskTableScope scope({path});
    Public::scanObject.diskNum = 0;
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    ResetState();
    Public::DbrList_ExFat.append(RecordFromImage(Image(k4)));
    platform::fault::SetDiskGone(0, true);
    Public::waitingWorker = 0;
    Public::diskDropped = false;

    BuildTree_ExFat builder;
    builder.setSettleDelay(0);
    QThread* worker = QThread::create([&] { builder.BuildExFatTree(); });
    worker->start();
    // The builder blocks on its gate; the disk comes back and the gate opens.
    while (Public::waitingWorker.load() != 2 && !worker->isFinished())
        QThread::msleep(2);
    ASSERT_FALSE(worker->isFinished());
    EXPECT_TRUE(Public::diskDropped.load());
    platform::fault::SetDiskGone(0, false);
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    Public::buildTreeMutex.give();
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    if (!worker->isFinished())
        loop.exec();
    worker->wait();
    delete worker;
    EXPECT_TRUE(Public::buildTreeMutex.isOpen());
    const Result r{Public::DbrList_ExFat[0], PathIndex(Public::DbrList_ExFat[0])};
    EXPECT_EQ(At(r, QStringLiteral("big500")).childFileIndexList.size(), 500);
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
}

namespace {
// Requests a stop after a number of reads.
class StoppingReader : public MemorySectorReader {
public:
    StoppingReader(QByteArray image, int reads) : MemorySectorReader(std::move(image)), m_left(reads) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        if (--m_left == 0)
            Public::RequestTreeBuildStop();
        return MemorySectorReader::read(lba, buffer, bytes);
    }

private:
    int m_left;
};
}  // namespace

// A stop ends the walk early; the next build, with the stop flag cleared,
// is complete even though the progress value still reads 99999.
TEST(ExFatMend, StopEndsTheBuildAndDoesNotEmptyTheNext)
{
    const QByteArray& img = Image(k4);
    const Result healthy = Build(img);
    StoppingReader stopping(img, 20);
    ResetState();
    Public::DbrList_ExFat.append(RecordFromImage(img));
    BuildTree_ExFat builder(&stopping);
    builder.setSettleDelay(0);
    builder.BuildExFatTree();
    const int partial = PathIndex(Public::DbrList_ExFat[0]).size();
    EXPECT_LT(partial, healthy.paths.size());
    EXPECT_EQ(Public::buildProgress.load(), 99999);

    Public::stopBuildTree = false;  // what a new double-click does
    MemorySectorReader reader(img);
    Public::DbrList_ExFat[0].fileInfoList.clear();
    BuildTree_ExFat next(&reader);
    next.setSettleDelay(0);
    next.BuildExFatTree();
    EXPECT_EQ(PathIndex(Public::DbrList_ExFat[0]).size(), healthy.paths.size());
}

// Building twice over the same list lists every entry once.
TEST(ExFatMend, SecondBuildDoesNotDuplicate)
{
    const QByteArray& img = Image(k4);
    MemorySectorReader reader(img);
    const Result first = Build(reader, img);
    BuildTree_ExFat again(&reader);
    again.setSettleDelay(0);
    again.BuildExFatTree();
    EXPECT_EQ(Public::DbrList_ExFat[0].fileInfoList.size(), first.p.fileInfoList.size());
}

// Sizes and clusters beyond the volume are cut to it; nothing negative.
TEST(ExFatMend, OutOfRangeFieldsStayInsideTheVolume)
{
    QByteArray img = Image(k4);
    const int a = FindSet(img, QStringLiteral("a"));
    Put32(img, a + 32 + 20, 0xFFFFFFF0u);                        // first cluster
    img.replace(a + 32 + 8, 8, QByteArray(8, char(0xFF)));       // ValidDataLength
    const int frag = FindSet(img, QStringLiteral("frag.bin"));
    img.replace(frag + 32 + 8, 8, QByteArray("\x00\x00\x00\x00\x00\x01\x00\x00", 8));  // 2^40 bytes
    const int attrib = FindSet(img, QStringLiteral("中文文件名.txt"));
    img[attrib + 4] = 0x01;  // read-only only: still a file with its own times
    const Result r = Build(img);
    const DbrInfoExFat& p = r.p;
    const qint64 heapEnd = p.cluster0Sec + qint64(p.clusterCount + 2) * p.secPerCluster;
    const qint64 heapBytes = qint64(p.clusterCount) * p.secPerCluster * 512;
    for (const ExFatFileInfo& e : p.fileInfoList) {
        EXPECT_GE(e.fileSize, 0);
        EXPECT_LE(e.fileSize, heapBytes);
        for (const FileFragment& f : e.fragmentList) {
            EXPECT_GE(f.startSec, p.cluster0Sec + 2 * p.secPerCluster) << e.fileName.toStdString();
            EXPECT_LE(f.endSec, heapEnd);
            EXPECT_LE(f.startSec, f.endSec);
        }
    }
    EXPECT_TRUE(At(r, QStringLiteral("a")).fragmentList.isEmpty());
    EXPECT_EQ(At(r, QStringLiteral("frag.bin")).fileSize, heapBytes);
    const Oracle o = LoadOracle(k4);
    for (const OracleEntry& e : o.entries) {
        if (e.path == QStringLiteral("中文文件名.txt")) {
            EXPECT_EQ(At(r, e.path).modifyDate, DosDate(e.mtime));
            EXPECT_EQ(At(r, e.path).modifyTime, DosTime(e.mtime));
            EXPECT_EQ(At(r, e.path).isDir, 0);
        }
    }
}

// A folder on a FAT chain whose last cluster is exactly full ends at the
// chain's end mark, never running into the sibling folder next to it.
TEST(ExFatMend, ExactlyFullFolderEndsAtItsChainEnd)
{
    const Result healthy = Build(Image(k4));
    const qint32 full = At(healthy, QStringLiteral("full")).firstCluster;
    for (quint32 mark : {0xFFFFFFFFu, 0u}) {
        QByteArray img = Image(k4);
        const int set = FindSet(img, QStringLiteral("full"));
        img[set + 32 + 1] = 1;                                     // on the FAT chain
        img.replace(set + 32 + 24, 8, QByteArray(8, '\0'));        // no data length to go by
        Put32(img, healthy.p.fatStartSec * 512 + 4 * full, mark);  // end mark, or a free entry
        const Result r = Build(img);
        EXPECT_EQ(At(r, QStringLiteral("full")).childFileIndexList.size(), 32) << mark;
        EXPECT_EQ(r.paths.size(), healthy.paths.size()) << mark;
    }
}

// An unreadable found sector loses only itself in the layout search.
TEST(ExFatMend, UnreadableFoundSectorIsSkipped)
{
    QByteArray img = Image(QStringLiteral("exfat32k"));
    const DbrInfoExFat real = RecordFromImage(img);
    const Result healthy = Build(img);
    const qint64 lost = real.cluster0Sec + qint64(At(healthy, QStringLiteral("four_hundred")).firstCluster) * real.secPerCluster;
    img.replace(0, 24 * 512, QByteArray(24 * 512, '\0'));
    ResetState();
    Public::exFatDirSectorList = FoundDirSectors(img);
    Public::scanObject.scanEndSec = img.size() / 512;
    MemorySectorReader reader(img);
    ASSERT_TRUE(Public::exFatDirSectorList.contains(lost));
    reader.addUnreadable(lost, 1);
    BuildTree_ExFat builder(&reader);
    builder.OrganizeDir();
    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    EXPECT_EQ(Public::DbrList_ExFat[0].cluster0Sec, real.cluster0Sec);
}

// The "file to folder" road: a new builder reads one folder on the GUI
// thread, appends its entries as children and only queues its subfolders.
TEST(ExFatMend, ReadDirAloneAppendsOneFolder)
{
    const QByteArray& img = Image(k4);
    const Result healthy = Build(img);
    const int n1 = healthy.paths.value(QStringLiteral("n1"));
    DbrInfoExFat& p = Public::DbrList_ExFat[0];
    p.fileInfoList[n1].childFileIndexList.clear();
    const int before = p.fileInfoList.size();
    MemorySectorReader reader(img);
    BuildTree_ExFat builder(&reader);
    builder.ReadDir(0, n1, p.fileInfoList[n1].firstCluster, QStringLiteral("n1"));
    ASSERT_EQ(p.fileInfoList.size(), before + 2);
    QStringList names;
    for (int c : p.fileInfoList[n1].childFileIndexList)
        names.append(p.fileInfoList[c].fileName);
    EXPECT_EQ(names, QStringList({QStringLiteral("in_n1.txt"), QStringLiteral("n2")}));  // on-disk order
    ASSERT_EQ(builder.dirQueue().size(), 1);
    EXPECT_EQ(builder.dirQueue()[0].name, QStringLiteral("n2"));
}

// A file whose FAT chain leads back into itself, with a size longer than the
// chain: every cluster is listed once and the runs stop at the loop, instead
// of the same sectors coming round again and again (and a run per lap).
TEST(ExFatMend, FileChainLoopListsEachClusterOnce)
{
    const Result healthy = Build(Image(k4));
    const ExFatFileInfo& frag = At(healthy, QStringLiteral("frag.bin"));
    ASSERT_EQ(frag.fatChain, 1);
    ASSERT_GT(frag.fragmentList.size(), 1);  // the fixture's file really is fragmented
    const qint64 fat = healthy.p.fatStartSec * 512;
    const qint64 spc = healthy.p.secPerCluster;
    const qint64 clusterBytes = spc * 512;
    const qint64 first = frag.firstCluster;
    QList<qint64> chain{first};
    {
        QByteArray img = Image(k4);
        while (Get32(img, fat + 4 * chain.last()) != 0xFFFFFFFFu)
            chain.append(Get32(img, fat + 4 * chain.last()));
    }
    ASSERT_EQ(chain.size(), exfat::ClustersFor(frag.fileSize, clusterBytes));

    struct Case {
        const char* what;
        qint64 from;  // the cluster whose FAT entry is bent
        qint64 to;
        int distinct; // clusters of the chain before the loop closes
    };
    const QList<Case> cases = {
        {"last leads to first", chain.last(), first, int(chain.size())},
        {"second leads to itself", chain[1], chain[1], 2},
        {"third leads to the second", chain[2], chain[1], 3},
    };
    for (const Case& c : cases) {
        QByteArray img = Image(k4);
        Put32(img, fat + 4 * c.from, quint32(c.to));
        const int set = FindSet(img, QStringLiteral("frag.bin"));
        const qint64 size = 200 * clusterBytes;  // far longer than the chain
        for (int i = 0; i < 8; ++i)
            img[set + 32 + 8 + i] = char((size >> (8 * i)) & 0xFF);
        const Result r = Build(img);
        const ExFatFileInfo& f = At(r, QStringLiteral("frag.bin"));
        ASSERT_EQ(f.fileSize, size) << c.what;
        QSet<qint64> sectors;
        qint64 total = 0, twice = 0;
        for (const FileFragment& run : f.fragmentList) {
            for (qint64 s = run.startSec; s <= run.endSec; ++s) {
                twice += sectors.contains(s) ? 1 : 0;
                sectors.insert(s);
            }
            total += run.endSec - run.startSec + 1;
        }
        EXPECT_EQ(twice, 0) << c.what << ": sectors listed more than once";
        EXPECT_EQ(total, c.distinct * spc) << c.what;
        for (int k = 0; k < c.distinct; ++k)
            EXPECT_TRUE(sectors.contains(r.p.cluster0Sec + chain[k] * spc)) << c.what << ": cluster " << k;

        // The copy writes the file at its size: the clusters before the loop,
        // then zeros, and says it was not copied whole.
        struct Sink : ByteSink {
            QByteArray bytes;
            bool write(const void* data, quint32 n, quint32& written, quint32&) override
            {
                bytes.append(static_cast<const char*>(data), int(n));
                written = n;
                return true;
            }
        } sink;
        MemorySectorReader reader(img);
        std::vector<unsigned char> buffer(1 << 20);
        RunWriter writer(reader, img.size(), buffer.data(), int(buffer.size()));
        const RunWriteResult w = writer.write(PlanFragmentCopy(f.fragmentList).runs, f.fileSize, sink);
        EXPECT_FALSE(w.whole()) << c.what;
        EXPECT_EQ(w.missingBytes, size - total * 512) << c.what;
        ASSERT_EQ(sink.bytes.size(), size) << c.what;
        EXPECT_EQ(sink.bytes.left(int(clusterBytes)), img.mid(int((r.p.cluster0Sec + first * spc) * 512), int(clusterBytes)))
            << c.what;
    }
}

namespace {
// One live entry set of a folder whose data is one contiguous run.
QByteArray FolderSet(const QString& name, quint32 firstCluster, quint64 dataLength)
{
    QByteArray s(96, '\0');
    s[0] = char(0x85);
    s[1] = 2;
    s[4] = 0x10;
    s[32] = char(0xC0);
    s[33] = 3;  // no FAT chain: the length says where the folder ends
    s[35] = char(name.size());
    Put32(s, 32 + 20, firstCluster);
    for (int i = 0; i < 8; ++i) {
        s[32 + 8 + i] = char((dataLength >> (8 * i)) & 0xFF);
        s[32 + 24 + i] = char((dataLength >> (8 * i)) & 0xFF);
    }
    s[64] = char(0xC1);
    for (int c = 0; c < name.size(); ++c) {
        s[66 + 2 * c] = char(name.at(c).unicode() & 0xFF);
        s[67 + 2 * c] = char(name.at(c).unicode() >> 8);
    }
    return s;
}
}  // namespace

// Folders whose data runs overlap (each one's run covers every folder after
// it) are each read once, yet together they would list the same sets again
// and again, quadratically many: the records of a partition stay within what
// its cluster heap can hold.
TEST(ExFatMend, OverlappingFoldersStayWithinTheHeap)
{
    constexpr int kClusters = 400;
    constexpr qint64 kHeap = 16;
    QByteArray img((kHeap + kClusters) * 512, '\0');
    const qint64 heapBytes = qint64(kClusters) * 512;
    for (int c = 2; c < kClusters + 2; ++c) {
        QByteArray cluster;
        for (int k = 0; k < 5; ++k)
            cluster += FolderSet(QStringLiteral("d%1_%2").arg(c).arg(k), quint32(c + 1), quint64(heapBytes));
        cluster += QByteArray(1, char(0xA1)) + QByteArray(31, '\0');  // TexFAT padding fills the cluster
        img.replace(int((kHeap + c - 2) * 512), cluster.size(), cluster);
    }
    ResetState();
    DbrInfoExFat p;
    p.secPerCluster = 1;
    p.fatStartSec = 8;
    p.fatLength = 8;
    p.heapStartSec = kHeap;
    p.cluster0Sec = kHeap - 2;
    p.clusterCount = kClusters;
    p.rootCluster = 2;
    p.volumeLength = img.size() / 512;
    Public::DbrList_ExFat.append(p);
    MemorySectorReader reader(img);
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    builder.BuildExFatTree();
    const DbrInfoExFat& r = Public::DbrList_ExFat[0];
    EXPECT_LE(r.fileInfoList.size(), heapBytes / 64 + 1);
    ASSERT_EQ(r.fileInfoList[0].childFileIndexList.size(), 5);  // the root: its one cluster
    // The first folder read still lists every set from its cluster to the heap end.
    const int first = r.fileInfoList[0].childFileIndexList[0];
    EXPECT_EQ(r.fileInfoList[first].childFileIndexList.size(), 5 * (kClusters - 1));
}

// The size-table image holds what its copy test relies on: files written at
// once lie in one run without a FAT chain, files written in pieces follow
// chains of several runs, and the deleted files are still listed.
TEST(ExFatMend, SizeTableImageHoldsRunsChainsAndDeletedFiles)
{
    const Result r = Build(Image(QStringLiteral("exfatsizes")));
    for (const char* n : {"1048576", "1048577", "3145738"}) {
        SCOPED_TRACE(n);
        const ExFatFileInfo& c = At(r, QStringLiteral("contiguous/c%1.bin").arg(n));
        EXPECT_EQ(c.fatChain, 0);
        EXPECT_EQ(c.fragmentList.size(), 1);
        const ExFatFileInfo& f = At(r, QStringLiteral("chained/f%1.bin").arg(n));
        EXPECT_EQ(f.fatChain, 1);
        EXPECT_GE(f.fragmentList.size(), 3);
    }
    for (const char* n : {"1000", "4096", "1048577", "3145738"}) {
        const ExFatFileInfo& d = At(r, QStringLiteral("deleted/gone%1.bin").arg(n));
        EXPECT_EQ(d.deleted, 1) << n;
        EXPECT_EQ(d.fragmentList.size(), 1) << n;
    }
}
