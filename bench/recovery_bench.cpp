// Headless measuring tool, run offscreen.
//   recovery_bench read IMAGE
//     reads the whole image as disk 0 through the program's own sector-read
//     path in 1 MiB reads and prints the rate, the ceiling every scan is
//     compared with.
//   recovery_bench tree IMAGE [--list] [--times] [--via-record] [--timeout S]
//     enumerates the image as disk 0, runs the real fast scan on each
//     partition found, waits for the end of each job and prints per partition
//     and file system: start sector, entries, milliseconds, entries per
//     second. --list then prints every entry of the records, sorted.
//     --via-record saves each scan as a full record in a temporary folder,
//     clears the results, opens the record with the record worker and lists
//     what it rebuilt: the listing must equal the direct one. --times lists
//     too and appends to each line the time texts of the columns the item
//     tree shows (2, 10, 11; Ext fills only 2).
//   recovery_bench carve IMAGE
//     reads the whole image as disk 0 through the same reads as `read`,
//     hands every block to the file-type detector and prints one line per
//     carved file, "carved<TAB>type<TAB>start byte<TAB>size", ordered by start
//     byte; the rate goes to stderr.
#include "core/Public.h"
#include "core/RefreshDisk.h"
#include "platform/DiskTable.h"
#include "platform/TimeZone.h"

#include "record/SaveOrOpenRecord.h"
#include "scan/FastScan.h"
#include "scan/FileTypeDetector.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: recovery_bench read IMAGE\n"
                 "       recovery_bench tree IMAGE [--list] [--times] [--via-record] [--timeout SECONDS]\n"
                 "       recovery_bench carve IMAGE\n");
    return 2;
}

// The builders write a debug line for many steps; a terminal full of them
// would measure the terminal. Warnings still reach stderr.
void QuietDebug(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

// Reads the whole image as disk 0, 1 MiB at a time into the full scan's own
// buffer, and hands each block (cut at the image's end) to onBlock. Returns
// the image size, or -1 when it cannot be opened.
qint64 ReadBlocks(const std::string& image, qint64* failed,
                  const std::function<void(const unsigned char*, qint64, qint64)>& onBlock)
{
    platform::SetDiskTable({image});
    const qint64 bytes = platform::DeviceSizeBytes(image);
    if (bytes <= 0) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return -1;
    }
    Public::scanObject.diskNum = 0;
    if (!Public::OpenDiskHandle(0)) {
        std::fprintf(stderr, "cannot open disk 0 (error %u)\n", GetLastError());
        return -1;
    }
    unsigned char* buffer = Public::scanBuffer;
    Public pub;
    const qint64 sectors = (bytes + 511) / 512;
    *failed = 0;
    for (qint64 lba = 0; lba < sectors; lba += 2048) {
        pub.ReadDisk1MB(lba, buffer);
        if (GetLastError() != 0)
            ++*failed;
        if (onBlock)
            onBlock(buffer, lba * 512, std::min<qint64>(Public::kScanBufferSize, bytes - lba * 512));
    }
    return bytes;
}

int CarveWhole(const std::string& image)
{
    FileTypeDetector detector;
    CarvedFiles found;
    qint64 failed = 0;
    QElapsedTimer timer;
    timer.start();
    const qint64 bytes = ReadBlocks(image, &failed, [&](const unsigned char* block, qint64 at, qint64 n) {
        detector.ScanBuffer(bytes::ByteView::Of(block, n), at, found);
    });
    if (bytes < 0)
        return 1;
    detector.Finish(bytes, found);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::vector<CarvedFileInfo> all;
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        all.insert(all.end(), it.value().cbegin(), it.value().cend());
    std::sort(all.begin(), all.end(), [](const CarvedFileInfo& a, const CarvedFileInfo& b) {
        return a.startByte != b.startByte ? a.startByte < b.startByte : a.type < b.type;
    });
    for (const CarvedFileInfo& f : all)
        std::printf("carved\t%s\t%lld\t%lld\n", f.type.toUtf8().constData(), static_cast<long long>(f.startByte),
                    static_cast<long long>(f.byteSize));
    std::fprintf(stderr, "carve %lld bytes in %.3f s: %.1f MB/s, %zu files (%lld failed reads)\n",
                 static_cast<long long>(bytes), seconds, bytes / 1e6 / seconds, all.size(),
                 static_cast<long long>(failed));
    return failed ? 1 : 0;
}

int ReadWhole(const std::string& image)
{
    QElapsedTimer timer;
    timer.start();
    qint64 failed = 0;
    const qint64 bytes = ReadBlocks(image, &failed, nullptr);
    if (bytes < 0)
        return 1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    // MB = 10^6 bytes, the unit dd prints.
    std::printf("read %lld bytes in %.3f s: %.1f MB/s (%lld failed reads)\n",
                static_cast<long long>(bytes), seconds, bytes / 1e6 / seconds,
                static_cast<long long>(failed));
    return failed ? 1 : 0;
}

// ---- Entries of the records -------------------------------------------------

struct Entry {
    QString path;
    qint64 size = 0;
    bool deleted = false;
    bool hidden = false;
    QString times;  // with --times: the time columns of the item tree, tab-separated
};

// --times: the fills below make the time texts as the tree builders do.
bool g_times = false;

QString FatStamp(quint16 date, quint16 time)
{
    return Public::FatDateText(date) + QLatin1Char(' ') + Public::FatTimeText(time);
}

// Every walk below is iterative and visits each folder once: the links come
// from the disk and may loop.
using EntrySink = std::function<void(const Entry&)>;

template <typename Info, typename IsDir, typename Fill>
void WalkIndexTree(const QList<Info>& list, IsDir isDir, Fill fill, const EntrySink& sink)
{
    if (list.isEmpty())
        return;
    struct Item { int index; QString prefix; };
    std::vector<Item> stack{{0, QString()}};
    QSet<int> opened{0};
    while (!stack.empty()) {
        const Item top = stack.back();
        stack.pop_back();
        for (const auto child : list[top.index].childFileIndexList) {
            const int c = int(child);
            if (c <= 0 || c >= list.size())
                continue;
            const Info& info = list[c];
            Entry e;
            fill(info, e);
            e.path = top.prefix + info.fileName;
            sink(e);
            if (isDir(info) && !opened.contains(c)) {
                opened.insert(c);
                stack.push_back({c, e.path + QLatin1Char('/')});
            }
        }
    }
}

void ListFat32(const DbrInfoFat32& p, const EntrySink& sink)
{
    WalkIndexTree(p.fileInfoList, [](const Fat32FileInfo& f) { return f.isDir != 0; },
                  [](const Fat32FileInfo& f, Entry& e) {
                      e.size = f.isDir ? 0 : f.fileSize;
                      e.deleted = f.deleted != 0;
                      e.hidden = f.hidden != 0;
                      if (g_times)
                          e.times = FatStamp(f.writeDate, f.writeTime) + QLatin1Char('\t')
                                    + FatStamp(f.createDate, f.createTime) + QLatin1Char('\t')
                                    + Public::FatDateText(f.accessDate);
                  }, sink);
}

void ListExFat(const DbrInfoExFat& p, const EntrySink& sink)
{
    WalkIndexTree(p.fileInfoList, [](const ExFatFileInfo& f) { return f.isDir != 0; },
                  [](const ExFatFileInfo& f, Entry& e) {
                      e.size = f.isDir ? 0 : f.fileSize;
                      e.deleted = f.deleted != 0;
                      e.hidden = f.hidden != 0;
                      if (g_times)
                          e.times = FatStamp(f.modifyDate, f.modifyTime) + QLatin1Char('\t')
                                    + FatStamp(f.createDate, f.createTime) + QLatin1Char('\t')
                                    + Public::FatDateText(f.accessDate);
                  }, sink);
}

void ListExt(const DbrInfoExt& p, const EntrySink& sink)
{
    constexpr quint8 kDirType = 2;
    WalkIndexTree(p.fileInfoList, [](const ExtFileInfo& f) { return f.fileType == kDirType; },
                  [](const ExtFileInfo& f, Entry& e) {
                      e.size = f.fileType == kDirType ? 0 : f.fileSize;
                      e.deleted = f.deleted != 0;
                      if (g_times)
                          e.times = Public::UnixTimeText(f.accessTime);
                  }, sink);
}

// The nodes keep only links and flags: names come from reading each record
// again, as the folder expansion does. Without names only the count is made.
void ListNtfs(int partitionIndex, bool withNames, const EntrySink& sink)
{
    const NtfsPartitionInfo& p = Public::DbrList_NTFS[partitionIndex];
    const int n = p.fileNodeList.size();
    if (p.fsType != QLatin1String("NTFS") || p.mftFragmentList.isEmpty() || n <= 17)
        return;
    const int metaNode = n - 2;
    const int lostNode = n - 1;
    auto isFolder = [](quint8 flags) { return flags == 2 || flags == 3 || flags == 7; };
    struct Item { int node; QString prefix; };
    std::vector<Item> stack;
    QSet<int> opened{5, metaNode, lostNode};
    stack.push_back({5, QString()});
    stack.push_back({metaNode, QStringLiteral("元文件/")});
    // The tree shows the lost folder only when there are lost groups.
    if (!p.lostDirList.isEmpty())
        stack.push_back({lostNode, QStringLiteral("找不到路径的文件/")});
    for (int g = 0; g < p.lostDirList.size(); ++g) {
        const QString folder = QStringLiteral("找不到路径的文件/目录_%1").arg(g + 1);
        Entry e;
        e.path = folder;
        e.deleted = true;
        sink(e);
        for (const qint32 r : p.lostDirList[g].childIndexList) {
            if (r < 0 || r >= metaNode)
                continue;
            // A lost group is a folder of its own: its records sit under it.
            stack.push_back({-1 - int(r), folder + QLatin1Char('/')});
        }
    }
    auto visit = [&](int r, const QString& prefix) {
        const NtfsFileNode& node = p.fileNodeList[r];
        Entry e;
        quint8 flags = node.flags;
        if (withNames) {
            Public::ReadMftRecord(Public::MftIndexToSector(partitionIndex, r), false);
            const MftRecordInfo& rec = Public::mftRecord;
            flags = rec.recordFlags;
            e.path = prefix + rec.fileName;
            e.hidden = rec.hidden != 0;
            e.size = isFolder(flags) ? 0 : rec.fileSize;
            if (g_times)
                e.times = Public::FileTimeText(static_cast<quint64>(rec.accessTime)) + QLatin1Char('\t')
                          + Public::FileTimeText(static_cast<quint64>(rec.createTime)) + QLatin1Char('\t')
                          + Public::FileTimeText(static_cast<quint64>(rec.modifyTime));
        } else {
            e.path = prefix;
        }
        e.deleted = flags == 0 || flags == 2;
        sink(e);
        if (isFolder(node.flags) && !node.childIndexList.isEmpty() && !opened.contains(r)) {
            opened.insert(r);
            stack.push_back({r, e.path + QLatin1Char('/')});
        }
    };
    while (!stack.empty()) {
        const Item top = stack.back();
        stack.pop_back();
        if (top.node < 0) {
            visit(-1 - top.node, top.prefix);
            continue;
        }
        for (const qint32 r : p.fileNodeList[top.node].childIndexList) {
            if (r >= 0 && r < metaNode)
                visit(r, top.prefix);
        }
    }
}

// ---- The tree command -------------------------------------------------------

// Stands in for the main window: the fast scan ends by queueing ScanThreadEnd
// on it, the record worker by queueing SaveRecordEnd.
class EndReceiver : public QObject {
    Q_OBJECT
public:
    int ends = 0;
    int recordEnds = 0;
    QEventLoop* loop = nullptr;
public slots:
    void ScanThreadEnd()
    {
        ++ends;
        if (loop)
            loop->quit();
    }
    void ShowSelectionDisk() {}
    void SaveRecordEnd() { ++recordEnds; }
};

// Starts a job and waits for its ScanThreadEnd; false when it did not come
// within the time limit (0: none).
bool RunJob(QThread& job, EndReceiver& receiver, double timeoutSeconds)
{
    QEventLoop loop;
    receiver.loop = &loop;
    const int endsBefore = receiver.ends;
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    job.start();
    if (timeoutSeconds > 0)
        limit.start(int(std::min(timeoutSeconds * 1000.0, 2e9)));
    if (receiver.ends == endsBefore)
        loop.exec();
    receiver.loop = nullptr;
    return !timedOut;
}

// Saves the result as a full record, clears every result as between two
// jobs, and opens the record again on the same scan target. False with the
// reason printed when the record could not be written or read.
bool RoundTripThroughRecord(int partition, EndReceiver& receiver, double timeoutSeconds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.Scan"));
    const ScanObject target = Public::scanObject;
    QList<DiskInfo> disks = Public::diskInfoList;
    QList<PartitionInfo> partitions = Public::partitionInfoList;
    SaveOrOpenRecord(path, QStringLiteral("save"), 1).run();
    if (!QFileInfo::exists(path)) {
        std::printf("error: the record of partition %d was not written\n", partition);
        return false;
    }
    Public::ClearScanResults();
    Public::scanObject = target;
    Public::diskInfoList = disks;
    Public::partitionInfoList = partitions;
    SaveOrOpenRecord open(path, QStringLiteral("open"), 1);
    if (!RunJob(open, receiver, timeoutSeconds)) {
        std::printf("error: opening the record of partition %d did not end within %g s\n", partition, timeoutSeconds);
        std::fflush(stdout);
        Public::RequestTreeBuildStop();
        std::_Exit(4);
    }
    open.wait();
    if (!open.lastContent().ok()) {
        std::printf("error: the record of partition %d did not read back: %s\n", partition,
                    open.lastContent().fatal.toUtf8().constData());
        return false;
    }
    return true;
}


void ClearRecords()
{
    Public::DbrList_NTFS.clear();
    Public::tempDbrList.clear();
    Public::DbrList_FAT32.clear();
    Public::foundFat32DirList.clear();
    Public::DbrList_ExFat.clear();
    Public::exFatDirSectorList.clear();
    Public::DbrList_Ext3.clear();
    Public::DbrList_Ext4.clear();
    Public::hiddenRowList.clear();
    Public::deletedRowList.clear();
    Public::filteredPartitionRows.clear();
    Public::delPartitionRows.clear();
    if (Public::resultModel)
        Public::resultModel->removeRows(0, Public::resultModel->rowCount());
}

struct FoundFs {
    QString fs;
    qint64 entries = 0;
};

// One --list line, with the key it is sorted by: the partition, then the path
// up to its first tab (the third column), in UTF-8 byte order.
struct ListLine {
    int partition = 0;
    QByteArray key;
    QByteArray text;
};

// The file systems the job registered for this partition, with their entries.
QList<FoundFs> CollectEntries(int partition, bool list, std::vector<ListLine>* lines)
{
    QList<FoundFs> found;
    auto run = [&](const QString& fs, const std::function<void(const EntrySink&)>& walk) {
        FoundFs f;
        f.fs = fs;
        const QByteArray fsUtf8 = fs.toUtf8();
        walk([&](const Entry& e) {
            ++f.entries;
            if (list) {
                ListLine line;
                line.partition = partition;
                const QByteArray path = e.path.toUtf8();
                const int tab = path.indexOf('\t');
                line.key = tab < 0 ? path : path.left(tab);
                QByteArray& t = line.text;
                t.reserve(path.size() + 48);
                t += QByteArray::number(partition);
                t += '\t';
                t += fsUtf8;
                t += '\t';
                t += path;
                t += '\t';
                t += QByteArray::number(e.size);
                t += e.deleted ? "\t1" : "\t0";
                t += e.hidden ? "\t1" : "\t0";
                if (g_times) {
                    t += '\t';
                    t += e.times.toUtf8();
                }
                lines->push_back(std::move(line));
            }
        });
        found.append(f);
    };
    for (const DbrInfoFat32& p : Public::DbrList_FAT32)
        run(QStringLiteral("FAT32"), [&](const EntrySink& s) { ListFat32(p, s); });
    for (int i = 0; i < Public::DbrList_NTFS.size(); ++i)
        run(QStringLiteral("NTFS"), [&](const EntrySink& s) { ListNtfs(i, list, s); });
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        run(QStringLiteral("ExFat"), [&](const EntrySink& s) { ListExFat(p, s); });
    for (const DbrInfoExt& p : Public::DbrList_Ext3)
        run(QStringLiteral("Ext3"), [&](const EntrySink& s) { ListExt(p, s); });
    for (const DbrInfoExt& p : Public::DbrList_Ext4)
        run(QStringLiteral("Ext4"), [&](const EntrySink& s) { ListExt(p, s); });
    return found;
}

int Tree(const std::string& image, bool list, bool viaRecord, double timeoutSeconds)
{
    if (platform::DeviceSizeBytes(image) <= 0) {
        std::printf("error: cannot open %s\n", image.c_str());
        return 1;
    }
    platform::SetDiskTable({image});
    {
        RefreshDisk refresh;
        refresh.GetDiskPartitionInfo();
    }
    QList<PartitionInfo> partitions;
    for (const PartitionInfo& p : Public::partitionInfoList) {
        if (p.diskNum == 0)
            partitions.append(p);
    }
    if (partitions.isEmpty()) {
        std::printf("error: no partition found on %s\n", image.c_str());
        return 3;
    }
    const qint64 diskSectors = Public::diskInfoList.isEmpty() ? 0 : Public::diskInfoList.first().totalSec;

    // What the main window publishes for a scan.
    QStandardItemModel model(0, 12);
    QTreeView view;
    view.setModel(&model);
    Public::resultModel = &model;
    Public::treeView_DirFile = &view;
    Public::deletedColor = QColor(255, 70, 0);
    Public::hiddenColor = QColor(0, 0, 255);
    Public::partitionOkColor = QColor(3, 178, 32);
    Public::partitionUncheckedColor = QColor(255, 0, 255);
    Public::partitionBadColor = QColor(255, 0, 0);
    Public::showDelFile = 1;
    Public::showHideFile = 1;
    Public::filterPartition = 0;
    Public::MaxPath256 = true;
    Public::ignoreDroppedTips = true;
    EndReceiver receiver;
    Public::mainWindow = &receiver;

    std::vector<ListLine> lines;
    for (int i = 0; i < partitions.size(); ++i) {
        const PartitionInfo& part = partitions[i];
        ClearRecords();
        // As a click on the partition row fills the scan target.
        Public::scanObject.diskNum = 0;
        Public::scanObject.driveLetter = part.driveLetter;
        Public::scanObject.partitionStartSector = part.partitionStartSector;
        Public::scanObject.scanStartSec = part.partitionStartSector;
        Public::scanObject.totalSec = part.partitionSizeSec;
        Public::scanObject.scanEndSec = part.partitionStartSector + part.partitionSizeSec;
        Public::scanObject.diskTotalSec = diskSectors;
        if (!Public::OpenDiskHandle(0)) {
            std::printf("error: cannot open disk 0 (error %u)\n", GetLastError());
            return 1;
        }
        Public::stopBuildTree = false;
        Public::buildProgress = 0;

        auto scan = std::make_unique<FastScan>();
        QElapsedTimer timer;
        timer.start();
        const bool ended = RunJob(*scan, receiver, timeoutSeconds);
        const qint64 ns = timer.nsecsElapsed();
        if (!ended) {
            std::printf("error: the fast scan of partition %d (start %lld) did not end within %g s\n", i,
                        static_cast<long long>(part.partitionStartSector), timeoutSeconds);
            std::fflush(stdout);
            // The worker may be stuck on the disk: leave without waiting for it.
            Public::RequestTreeBuildStop();
            std::_Exit(4);
        }
        scan->wait();
        scan.reset();
        if (viaRecord && !RoundTripThroughRecord(i, receiver, timeoutSeconds))
            return 5;

        const QList<FoundFs> found = CollectEntries(i, list, &lines);
        const double ms = ns / 1e6;
        if (found.isEmpty()) {
            std::printf("partition %d\tnone\tstart %lld\tentries 0\t%.1f ms\n", i,
                        static_cast<long long>(part.partitionStartSector), ms);
        }
        for (const FoundFs& f : found) {
            std::printf("partition %d\t%s\tstart %lld\tentries %lld\t%.1f ms\t%.0f entries/s\n", i,
                        f.fs.toUtf8().constData(), static_cast<long long>(part.partitionStartSector),
                        static_cast<long long>(f.entries), ms, ms > 0 ? f.entries / (ms / 1000.0) : 0.0);
        }
        std::fflush(stdout);
    }
    if (list) {
        // Sorted by partition index, then path (byte order of the UTF-8 text).
        std::stable_sort(lines.begin(), lines.end(), [](const ListLine& a, const ListLine& b) {
            return a.partition != b.partition ? a.partition < b.partition : a.key < b.key;
        });
        QByteArray out;
        for (const ListLine& l : lines) {
            out += l.text;
            out += '\n';
            if (out.size() >= (1 << 20)) {
                std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
                out.clear();
            }
        }
        std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
    }
    Public::resultModel = nullptr;
    Public::treeView_DirFile = nullptr;
    Public::mainWindow = nullptr;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietDebug);
    platform::PinLocalTimeZone();
    QApplication app(argc, argv);
    if (argc < 3)
        return Usage();
    if (std::strcmp(argv[1], "read") == 0)
        return ReadWhole(argv[2]);
    if (std::strcmp(argv[1], "carve") == 0)
        return argc == 3 ? CarveWhole(argv[2]) : Usage();
    if (std::strcmp(argv[1], "tree") == 0) {
        bool list = false;
        bool viaRecord = false;
        double timeout = 0;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--list") == 0) {
                list = true;
            } else if (std::strcmp(argv[i], "--times") == 0) {
                list = true;
                g_times = true;
            } else if (std::strcmp(argv[i], "--via-record") == 0) {
                viaRecord = true;
            } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
                char* end = nullptr;
                timeout = std::strtod(argv[++i], &end);
                if (!end || *end || timeout <= 0)
                    return Usage();
            } else {
                return Usage();
            }
        }
        return Tree(argv[2], list, viaRecord, timeout);
    }
    return Usage();
}

#include "recovery_bench.moc"
