// Headless measuring tool, run offscreen.
//   recovery_bench read IMAGE
//     reads the whole image as disk 0 through the program's own sector-read
//     path in 1 MiB reads and prints the rate, the ceiling every scan is
//     compared with.
//   recovery_bench tree IMAGE [--list] [--times] [--via-record] [--edit-record CMD] [--timeout S] [--run-timeout S]
//     enumerates the image as disk 0, runs the real fast scan on each
//     partition found, waits for the end of each job and prints per partition
//     and file system: start sector, entries, milliseconds, entries per
//     second. --list then prints every entry of the records, sorted.
//     --timeout bounds each partition's job, --run-timeout the whole run.
//     --times lists too and appends to each line the time texts of the
//     columns the item tree shows (2, 10, 11; Ext fills only 2).
//     --via-record saves each scan as a full record in a temporary folder,
//     clears the results, opens the record with the record worker and lists
//     what it rebuilt: the listing must equal the direct one.
//     --edit-record CMD does the same and runs CMD (split at blanks) with the
//     record's path appended on the saved record before it is opened, as a
//     hand edits a record (bench/hostile-disks.sh repeats its lines).
//   recovery_bench copy IMAGE OUTDIR [--partition N] [--carve] [--timeout S]
//     the fast scan of every partition as `tree` runs it (only partition N
//     with --partition), every row ticked, deleted and hidden ones too, then
//     the real copy worker into OUTDIR (OUTDIR/partition_N for each of several
//     partitions). --carve then carves the whole image as `carve` does and
//     copies every file found by type. Prints the files and bytes copied, the
//     rate of the copies, and one "bad" line per file not copied whole.
//     --via-record saves each partition's scan as a full record (a simple
//     one with --simple-record), opens it again as tree --via-record does and
//     copies from what it rebuilt; --before-copy CMD (split at blanks) runs
//     then, before the copy (a test changes the failing sectors there).
//   recovery_bench copy IMAGE OUTDIR --full | --search [--timeout S]
//     instead of the fast scans: the full sector scan of the whole image as
//     `scan` runs it (its files found by type in the window's own branch), or the
//     lost-partition search as `search` runs it; then every row ticked and
//     one run of the copy worker into OUTDIR, one folder per partition row
//     as the window's copy makes them. Prints as above.
//   recovery_bench carve IMAGE
//     reads the whole image as disk 0 through the same reads as `read`,
//     hands every block to the file-type detector and prints one line per
//     carved file, "carved<TAB>type<TAB>start byte<TAB>size", ordered by start
//     byte; the rate goes to stderr.
//   recovery_bench search IMAGE [--list] [--timeout S]
//     runs the real lost-partition search over the image as disk 0 (the
//     whole disk, as a double-click on its row does) and prints the probes
//     per second, the whole search's time and each partition found with its
//     start, size and entries; --list as for tree, one index per partition.
//   recovery_bench scan IMAGE [--list] [--via-record] [--timeout S] [--readers N]
//     runs the real full sector scan over the whole image as disk 0 and
//     prints its rate and one "found" line per partition (file system, start,
//     sectors); --list as for tree, partition k being the k-th found line,
//     then one "carved" line per file found by type (type, start byte, size);
//     --readers N reads ahead with N reader threads instead of the default.
//     --via-record saves the scan as a full record, opens it again as tree
//     --via-record does and prints the partitions and entries it rebuilt
//     (the carved lines stay the scan's: a record keeps no carved files).
// Exit status: 0 every job ended; 1 the image cannot be opened, is no file
// or block device or holds no whole sector; 2 usage; 3 no partition found; 4
// a job or the run outlasted its bound. "error: ..." lines go to stderr.
#include "core/Public.h"
#include "core/RefreshDisk.h"
#include "platform/DiskTable.h"
#include "platform/Memory.h"
#include "platform/TimeZone.h"

#include "fs/ntfs/NtfsRecordNames.h"
#include "platform/SaveTarget.h"
#include "record/SaveOrOpenRecord.h"
#include "recover/FileTypeTree.h"
#include "recover/FolderPlaces.h"
#include "recover/ResultListing.h"
#include "recover/SaveFile.h"
#include "scan/FastScan.h"
#include "scan/FastScanDisk.h"
#include "scan/ScanDiskThread.h"
#include "scan/FileTypeDetector.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: recovery_bench read IMAGE\n"
                 "       recovery_bench tree IMAGE [--list] [--times] [--via-record] [--edit-record CMD] [--timeout SECONDS] [--run-timeout SECONDS]\n"
                 "       recovery_bench copy IMAGE OUTDIR [--partition N] [--carve] [--via-record | --simple-record [--before-copy CMD]] [--timeout SECONDS]\n"
                 "       recovery_bench copy IMAGE OUTDIR --full | --search [--timeout SECONDS]\n"
                 "       recovery_bench carve IMAGE\n"
                 "       recovery_bench scan IMAGE [--list] [--via-record] [--timeout SECONDS] [--readers N]\n"
                 "       recovery_bench search IMAGE [--list] [--timeout SECONDS]\n");
    return 2;
}

// An "error: ..." line goes to standard error, so that a run whose output is
// kept in a file still shows why it failed. What went to standard output
// before it is flushed first: on one terminal the lines keep their order.
[[gnu::format(printf, 1, 2)]] void PrintError(const char* format, ...)
{
    std::fflush(stdout);
    std::fputs("error: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// The builders write a debug line for many steps; a terminal full of them
// would measure the terminal. Warnings still reach stderr.
void QuietDebug(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

// The image's size in bytes, or -1 when it cannot be disk 0: it does not
// open, or it is a directory or holds no whole sector (which the disk list
// leaves out too; note then says which, to follow "cannot open IMAGE").
qint64 ImageBytes(const std::string& image, std::string* note = nullptr)
{
    if (const char* why = platform::NotADisk(image)) {
        if (note)
            *note = std::string(" (") + why + ")";
        return -1;
    }
    const qint64 bytes = platform::DeviceSizeBytes(image);
    return bytes > 0 ? bytes : -1;
}

// Reads the whole image as disk 0, 1 MiB at a time into the full scan's own
// buffer, and hands each block (cut at the image's end) to onBlock. Returns
// the image size, or -1 when it cannot be opened.
qint64 ReadBlocks(const std::string& image, qint64* failed,
                  const std::function<void(const unsigned char*, qint64, qint64)>& onBlock)
{
    platform::SetDiskTable({image});
    std::string note;
    const qint64 bytes = ImageBytes(image, &note);
    if (bytes < 0) {
        std::fprintf(stderr, "cannot open %s%s\n", image.c_str(), note.c_str());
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

using listing::Entry;
using listing::EntrySink;

// --times: the listings make the time texts as the tree builders do.
bool g_times = false;
// The command --edit-record runs on each saved record; empty: none.
QString g_recordEdit;
// The kind of record --via-record saves and opens: 1 full, 0 simple.
int g_recordKind = 1;
// The command `copy --via-record --before-copy` runs before the copy.
QString g_beforeCopy;

// A listing asks the NTFS builder to keep what it parses of each record, so
// the names are not read from the MFT a second time.
void KeepNtfsNamesFor(bool list)
{
    using ntfs::KeptNames;
    ntfs::SetKeptRecordNames(!list ? KeptNames::None : g_times ? KeptNames::NamesAndTimes : KeptNames::Names);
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
    // The copy worker's end, and its full-target question: no other path here.
    void SaveFileEnd()
    {
        ++ends;
        if (loop)
            loop->quit();
    }
    void SaveFileUnLock()
    {
        PrintError("the save folder is full");
        Public::stopCopy = 1;
        Public::copyMutex.give();
    }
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
bool RoundTripThroughRecord(const QByteArray& what, EndReceiver& receiver, double timeoutSeconds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.Scan"));
    const ScanObject target = Public::scanObject;
    QList<DiskInfo> disks = Public::diskInfoList;
    QList<PartitionInfo> partitions = Public::partitionInfoList;
    SaveOrOpenRecord(path, QStringLiteral("save"), g_recordKind).run();
    if (!QFileInfo::exists(path)) {
        PrintError("the record of %s was not written", what.constData());
        return false;
    }
    if (!g_recordEdit.isEmpty()) {
        QStringList edit = QProcess::splitCommand(g_recordEdit);
        const QString program = edit.takeFirst();
        if (QProcess::execute(program, edit << path) != 0) {
            PrintError("the edit of the record of %s failed", what.constData());
            return false;
        }
    }
    Public::ClearScanResults();
    Public::scanObject = target;
    Public::diskInfoList = disks;
    Public::partitionInfoList = partitions;
    SaveOrOpenRecord open(path, QStringLiteral("open"), g_recordKind);
    QElapsedTimer opening;
    opening.start();
    const bool ended = RunJob(open, receiver, timeoutSeconds);
    // On stderr: the listing on stdout stays the direct one's.
    std::fprintf(stderr, "record of %s opened in %lld ms\n", what.constData(),
                 static_cast<long long>(opening.elapsed()));
    if (!ended) {
        PrintError("opening the record of %s did not end within %g s", what.constData(), timeoutSeconds);
        std::fflush(stdout);
        Public::RequestTreeBuildStop();
        std::_Exit(4);
    }
    open.wait();
    if (!open.lastContent().ok()) {
        PrintError("the record of %s did not read back: %s", what.constData(),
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

// Where one line of a listing lies in the listing's buffer.
struct ListingLine {
    int index = 0;
    int at = 0;         // first byte in the buffer
    int key = 0;        // bytes from at to the path
    int keyLength = 0;  // bytes of the path before its first tab
    int length = 0;     // bytes of the line, without its newline
};

// The lines, grown by realloc: a large block is moved by the kernel rather
// than copied into fresh pages, which cost as much as the lines themselves.
class LineArray {
public:
    LineArray() = default;
    LineArray(const LineArray&) = delete;
    LineArray& operator=(const LineArray&) = delete;
    ~LineArray() { std::free(m_data); }
    void push_back(const ListingLine& line)
    {
        if (m_size == m_capacity) {
            // The first block is large enough to be mapped on its own, so
            // that later growth moves it rather than copying it.
            const std::size_t capacity = m_capacity ? m_capacity * 2 : std::size_t(1) << 20;
            void* grown = std::realloc(m_data, capacity * sizeof(ListingLine));
            if (!grown)
                throw std::bad_alloc();
            m_data = static_cast<ListingLine*>(grown);
            m_capacity = capacity;
            // The new half is not touched yet.
            platform::AdviseHugePages(m_data + m_size, (m_capacity - m_size) * sizeof(ListingLine));
        }
        m_data[m_size++] = line;
    }
    ListingLine* begin() { return m_data; }
    ListingLine* end() { return m_data + m_size; }

private:
    ListingLine* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
static_assert(std::is_trivially_copyable<ListingLine>::value, "lines are moved by realloc");

// The lines of a listing, kept as UTF-8 in one buffer: a line is
// "index<TAB>fs<TAB>path<TAB>size<TAB>deleted<TAB>hidden[<TAB>times]".
class Listing {
public:
    Listing()
    {
        // Reserved, not touched: a block this large is mapped on its own, and
        // growing it past this moves it instead of copying it into new pages.
        m_bytes.reserve(64 << 20);
        adviseBytes();
    }

    void add(int index, const QByteArray& fs, const Entry& e)
    {
        Line line;
        line.index = index;
        line.at = m_bytes.size();
        appendNumber(index);
        m_bytes += '\t';
        m_bytes += fs;
        m_bytes += '\t';
        line.key = m_bytes.size() - line.at;
        e.appendPath(m_bytes);
        // The sort key is the path up to its first tab, found once here
        // rather than in every comparison.
        const char* path = m_bytes.constData() + line.at + line.key;
        const int pathBytes = m_bytes.size() - line.at - line.key;
        const void* tab = std::memchr(path, '\t', std::size_t(pathBytes));
        line.keyLength = tab ? int(static_cast<const char*>(tab) - path) : pathBytes;
        m_bytes += '\t';
        appendNumber(e.size);
        m_bytes += e.deleted ? "\t1" : "\t0";
        m_bytes += e.hidden ? "\t1" : "\t0";
        if (g_times) {
            m_bytes += '\t';
            listing::AppendUtf8(m_bytes, e.times);
        }
        line.length = m_bytes.size() - line.at;
        m_lines.push_back(line);
        if (m_bytes.capacity() != m_bytesCapacity)
            adviseBytes();
    }

    // Sorted by partition index, then path (byte order of the UTF-8 text;
    // the path is cut at its first tab, and a line at its first NUL).
    void printSorted()
    {
        const char* base = m_bytes.constData();
        auto key = [base](const Line& l) { return std::string_view(base + l.at + l.key, std::size_t(l.keyLength)); };
        // Equal keys keep the order they were added in (at grows with it):
        // the stable order, sorted in place without a second array.
        std::sort(m_lines.begin(), m_lines.end(), [&](const Line& a, const Line& b) {
            if (a.index != b.index)
                return a.index < b.index;
            const int c = key(a).compare(key(b));
            return c != 0 ? c < 0 : a.at < b.at;
        });
        // One write per 256 KiB rather than one a line.
        constexpr std::size_t kChunk = 1 << 18;
        std::string out;
        out.reserve(kChunk + 4096);
        for (const Line& l : m_lines) {
            const char* text = base + l.at;
            const void* nul = std::memchr(text, '\0', std::size_t(l.length));
            out.append(text, nul ? std::size_t(static_cast<const char*>(nul) - text) : std::size_t(l.length));
            out += '\n';
            if (out.size() >= kChunk) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
    }

private:
    // The part of the buffer past the text is not touched yet.
    void adviseBytes()
    {
        m_bytesCapacity = m_bytes.capacity();
        platform::AdviseHugePages(m_bytes.data() + m_bytes.size(), std::size_t(m_bytesCapacity - m_bytes.size()));
    }

    void appendNumber(qint64 n)
    {
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, n).ptr;
        m_bytes.append(text, int(end - text));
    }

    using Line = ListingLine;
    QByteArray m_bytes;
    int m_bytesCapacity = 0;
    LineArray m_lines;
};

struct FoundFs {
    QString fs;
    qint64 start = 0;
    qint64 size = 0;
    qint64 entries = 0;
};

// The file systems the job registered, with their entries. The listed
// entries carry `partition` as their index, or, with numberEach, partition
// plus the record's place in this order. Without a listing the entries are
// only counted.
QList<FoundFs> CollectEntries(int partition, Listing* lines, bool numberEach = false)
{
    QList<FoundFs> found;
    int index = partition;
    const bool list = lines != nullptr;
    auto run = [&](const QString& fs, qint64 start, qint64 size, const std::function<void(const EntrySink&)>& walk) {
        FoundFs f;
        f.fs = fs;
        f.start = start;
        f.size = size;
        const QByteArray fsUtf8 = fs.toUtf8();
        walk([&](const Entry& e) {
            ++f.entries;
            if (list)
                lines->add(index, fsUtf8, e);
        });
        found.append(f);
        if (numberEach)
            ++index;
    };
    for (const DbrInfoFat32& p : Public::DbrList_FAT32)
        run(QStringLiteral("FAT32"), p.partitionStartSector, p.totalSec,
            [&](const EntrySink& s) { listing::ListFat32(p, s, g_times, list); });
    for (int i = 0; i < Public::DbrList_NTFS.size(); ++i) {
        const NtfsPartitionInfo& p = Public::DbrList_NTFS[i];
        run(QStringLiteral("NTFS"), p.partitionStartSector, p.partitionSizeSec,
            [&](const EntrySink& s) { listing::ListNtfs(i, list, s, g_times); });
    }
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        run(QStringLiteral("ExFat"), p.partitionStartSector, p.volumeLength,
            [&](const EntrySink& s) { listing::ListExFat(p, s, g_times, list); });
    for (const DbrInfoExt& p : Public::DbrList_Ext3)
        run(QStringLiteral("Ext3"), p.partitionStartSector, 0,
            [&](const EntrySink& s) { listing::ListExt(p, s, g_times, list); });
    for (const DbrInfoExt& p : Public::DbrList_Ext4)
        run(QStringLiteral("Ext4"), p.partitionStartSector, 0,
            [&](const EntrySink& s) { listing::ListExt(p, s, g_times, list); });
    return found;
}

// What the main window publishes for a scan and a copy, for the life of one command.
struct BenchWindow {
    QStandardItemModel model{0, 12};
    QTreeView view;
    EndReceiver receiver;
    BenchWindow()
    {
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
        Public::mainWindow = &receiver;
    }
    ~BenchWindow()
    {
        Public::resultModel = nullptr;
        Public::treeView_DirFile = nullptr;
        Public::mainWindow = nullptr;
    }
};

// The bound of one job: its own timeout and what is left of the run's
// (milliseconds, -1 without one), whichever is shorter; 0 for none.
double JobBound(double timeoutSeconds, qint64 runLeftMs)
{
    if (runLeftMs < 0)
        return timeoutSeconds;
    const double left = qMax(0.001, runLeftMs / 1000.0);
    return timeoutSeconds > 0 ? std::min(timeoutSeconds, left) : left;
}

// Exit status of a job or a run that outlasted its bound.
constexpr int kTimedOut = 4;

[[noreturn]] void LeaveTimedOut(const char* what)
{
    PrintError("%s", what);
    std::fflush(stdout);
    // The worker may be stuck on the disk: leave without waiting for it.
    Public::RequestTreeBuildStop();
    std::_Exit(kTimedOut);
}

// The partitions of the image as disk 0; empty (with the reason printed) when none.
QList<PartitionInfo> ImagePartitions(const std::string& image, qint64* diskSectors)
{
    QList<PartitionInfo> partitions;
    std::string note;
    if (ImageBytes(image, &note) < 0) {
        PrintError("cannot open %s%s", image.c_str(), note.c_str());
        return partitions;
    }
    platform::SetDiskTable({image});
    {
        RefreshDisk refresh;
        refresh.GetDiskPartitionInfo();
    }
    for (const PartitionInfo& p : Public::partitionInfoList) {
        if (p.diskNum == 0)
            partitions.append(p);
    }
    if (partitions.isEmpty())
        PrintError("no partition found on %s", image.c_str());
    *diskSectors = Public::diskInfoList.isEmpty() ? 0 : Public::diskInfoList.first().totalSec;
    return partitions;
}

// The fast scan of one partition, as a click on its row starts it; returns
// its nanoseconds, -1 when the disk cannot be opened. A scan that does not
// end in time ends the tool (status 4).
qint64 ScanPartition(int i, const PartitionInfo& part, qint64 diskSectors, EndReceiver& receiver,
                     double timeoutSeconds, const std::function<qint64()>& runLeftMs = [] { return qint64(-1); },
                     const char* runBound = nullptr)
{
    ClearRecords();
    Public::scanObject.diskNum = 0;
    Public::scanObject.driveLetter = part.driveLetter;
    Public::scanObject.partitionStartSector = part.partitionStartSector;
    Public::scanObject.scanStartSec = part.partitionStartSector;
    Public::scanObject.totalSec = part.partitionSizeSec;
    Public::scanObject.scanEndSec = part.partitionStartSector + part.partitionSizeSec;
    Public::scanObject.diskTotalSec = diskSectors;
    if (!Public::OpenDiskHandle(0)) {
        PrintError("cannot open disk 0 (error %u)", GetLastError());
        return -1;
    }
    Public::ResetTreeBuildStop();
    auto scan = std::make_unique<FastScan>();
    QElapsedTimer timer;
    timer.start();
    const bool ended = RunJob(*scan, receiver, JobBound(timeoutSeconds, runLeftMs()));
    const qint64 ns = timer.nsecsElapsed();
    if (!ended && runBound && runLeftMs() == 0)
        LeaveTimedOut(runBound);
    if (!ended) {
        const QByteArray what = QStringLiteral("the fast scan of partition %1 (start %2) did not end within %3 s")
                                    .arg(i)
                                    .arg(part.partitionStartSector)
                                    .arg(timeoutSeconds)
                                    .toLocal8Bit();
        LeaveTimedOut(what.constData());
    }
    scan->wait();
    return ns;
}

int Tree(const std::string& image, bool list, bool viaRecord, double timeoutSeconds, double runTimeoutSeconds)
{
    KeepNtfsNamesFor(list);
    QElapsedTimer runTimer;
    runTimer.start();
    // Milliseconds left of the whole run's bound; -1 without one.
    auto runLeftMs = [&]() -> qint64 {
        if (runTimeoutSeconds <= 0)
            return -1;
        return qMax<qint64>(0, qint64(std::min(runTimeoutSeconds * 1000.0, 9e15)) - runTimer.elapsed());
    };
    const QByteArray runBound = QStringLiteral("the run on %1 did not end within %2 s")
                                    .arg(QString::fromStdString(image))
                                    .arg(runTimeoutSeconds)
                                    .toLocal8Bit();
    qint64 diskSectors = 0;
    const QList<PartitionInfo> partitions = ImagePartitions(image, &diskSectors);
    if (partitions.isEmpty())
        return ImageBytes(image) < 0 ? 1 : 3;
    BenchWindow scene;
    EndReceiver& receiver = scene.receiver;

    Listing lines;
    for (int i = 0; i < partitions.size(); ++i) {
        const PartitionInfo& part = partitions[i];
        if (runLeftMs() == 0)
            LeaveTimedOut(runBound.constData());
        const qint64 ns = ScanPartition(i, part, diskSectors, receiver, timeoutSeconds, runLeftMs, runBound.constData());
        if (ns < 0)
            return 1;
        if (viaRecord && !RoundTripThroughRecord("partition " + QByteArray::number(i), receiver,
                                                  JobBound(timeoutSeconds, runLeftMs())))
            return 5;

        const QList<FoundFs> found = CollectEntries(i, list ? &lines : nullptr);
        if (runLeftMs() == 0)
            LeaveTimedOut(runBound.constData());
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
    if (list)
        lines.printSorted();
    return 0;
}

// The whole image as disk 0 as the scan target, as the scan-range window over
// the whole disk (full scan) or a double-click on the disk row (search) fills
// it, and the disk opened; false with the reason printed when it cannot be.
bool TargetWholeImage(qint64 sectors)
{
    ScanObject& so = Public::scanObject;
    so.diskNum = 0;
    so.partitionStartSector = -1;
    so.scanStartSec = 0;
    so.totalSec = sectors;
    so.diskTotalSec = sectors;
    so.scanEndSec = sectors;
    so.scanState = 1;
    Public::scanRunning = true;
    Public::saveScanRecord = false;
    Public::ResetTreeBuildStop();
    if (!Public::OpenDiskHandle(0)) {
        PrintError("cannot open disk 0 (error %u)", GetLastError());
        return false;
    }
    return true;
}

// The full sector scan of the whole image as disk 0: the rate, each partition
// found, and with list every entry (as tree --list, partition 0) and every carved file.
int ScanWhole(const std::string& image, bool list, bool viaRecord, double timeoutSeconds, int readers)
{
    KeepNtfsNamesFor(list);
    std::string note;
    const qint64 bytes = ImageBytes(image, &note);
    if (bytes < 0) {
        PrintError("cannot open %s%s", image.c_str(), note.c_str());
        return 1;
    }
    platform::SetDiskTable({image});
    BenchWindow window;
    ClearRecords();
    Public::mftFragmentList.clear();
    Public::fileTypeHash.clear();
    if (!TargetWholeImage(bytes / 512))
        return 1;
    ScanDiskThread scan;
    if (readers > 0)
        scan.setReaderThreads(readers);
    QElapsedTimer timer;
    timer.start();
    if (!RunJob(scan, window.receiver, timeoutSeconds)) {
        PrintError("the full scan did not end within %g s", timeoutSeconds);
        std::fflush(stdout);
        Public::scanRunning = false;
        Public::RequestTreeBuildStop();
        std::_Exit(4);
    }
    scan.wait();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("scan\t%.1f MB/s\t%.2f s\t%lld bytes\n", seconds > 0 ? bytes / 1e6 / seconds : 0.0, seconds,
                static_cast<long long>(bytes));
    // The block loop alone: the reads with the finds and the carving, before the trees.
    const double loop = scan.sectorLoopNanoseconds() / 1e9;
    std::printf("sector loop\t%.1f MB/s\t%.2f s\n", loop > 0 ? bytes / 1e6 / loop : 0.0, loop);
    if (viaRecord && !RoundTripThroughRecord("the full scan", window.receiver, timeoutSeconds))
        return 5;
    auto print = [](const char* fs, qint64 start, qint64 sectors) {
        std::printf("found\t%s\tstart %lld\tsectors %lld\n", fs, static_cast<long long>(start),
                    static_cast<long long>(sectors));
    };
    // In the order of the listing: the k-th line is partition k of --list.
    for (const DbrInfoFat32& p : Public::DbrList_FAT32)
        print("FAT32", p.partitionStartSector, p.totalSec);
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS)
        print("NTFS", p.partitionStartSector, p.partitionSizeSec);
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        print("ExFat", p.partitionStartSector, p.volumeLength);
    for (const DbrInfoExt& p : Public::DbrList_Ext3)
        print("Ext3", p.partitionStartSector, p.totalSec);
    for (const DbrInfoExt& p : Public::DbrList_Ext4)
        print("Ext4", p.partitionStartSector, p.totalSec);
    if (list) {
        Listing lines;
        CollectEntries(0, &lines, true);
        lines.printSorted();
        QStringList carved;
        for (auto it = Public::fileTypeHash.constBegin(); it != Public::fileTypeHash.constEnd(); ++it) {
            for (const CarvedFileInfo& f : it.value())
                carved.append(QStringLiteral("carved\t%1\t%2\t%3").arg(it.key()).arg(f.startByte).arg(f.byteSize));
        }
        carved.sort();
        for (const QString& line : carved)
            std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}

// ---- The copy command -------------------------------------------------------

// Ticks every row below the top level, hidden and deleted rows too.
void TickEverything(QStandardItemModel& model)
{
    Public::treeUpdateEnabled = false;
    QList<QStandardItem*> stack;
    for (int r = 0; r < model.rowCount(); ++r)
        if (QStandardItem* item = model.item(r, 0))
            stack.append(item);
    while (!stack.isEmpty()) {
        QStandardItem* item = stack.takeLast();
        if (item->isCheckable())
            item->setCheckState(Qt::Checked);
        for (int r = 0; r < item->rowCount(); ++r)
            if (QStandardItem* child = item->child(r, 0))
                stack.append(child);
    }
    Public::treeUpdateEnabled = true;
}

struct CopyTally {
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 ns = 0;
    QStringList bad;
};

// One run of the copy worker over the ticked rows into saveDir.
bool CopyRows(const QString& saveDir, EndReceiver& receiver, double timeoutSeconds, CopyTally& tally)
{
    QDir().mkpath(saveDir);
    Public::fileSavePath = saveDir + QLatin1Char('/');
    Public::stopCopy = 0;
    Public::badFileList.clear();
    auto worker = std::make_unique<SaveFile>();
    QElapsedTimer timer;
    timer.start();
    if (!RunJob(*worker, receiver, timeoutSeconds)) {
        PrintError("the copy into %s did not end within %g s", saveDir.toUtf8().constData(),
                    timeoutSeconds);
        std::fflush(stdout);
        Public::stopCopy = 1;
        std::_Exit(4);
    }
    worker->wait();
    tally.ns += timer.nsecsElapsed();
    tally.files += Public::checkListFileInfo.copiedFileNum.load();
    tally.bytes += Public::checkListFileInfo.copiedByte.load();
    FolderPlaces places;
    for (const BadFileInfo& b : Public::badFileList)
        tally.bad << QStringLiteral("bad\t%1%2\t%3")
                         .arg(QString(b.savePath + places.placeOf(b.savePath, b.dirPath))
                                  .replace(QLatin1Char('\\'), QLatin1Char('/')),
                              b.folder ? b.fileName + QLatin1Char('/') : b.fileName)
                         .arg(b.fileSize);
    return true;
}

void PrintCopyTally(const CopyTally& tally)
{
    const double seconds = tally.ns / 1e9;
    std::printf("copied files %lld\tbytes %lld\t%.1f ms\t%.1f MB/s\n", static_cast<long long>(tally.files),
                static_cast<long long>(tally.bytes), seconds * 1000.0, seconds > 0 ? tally.bytes / 1e6 / seconds : 0.0);
    for (const QString& line : tally.bad)
        std::printf("%s\n", line.toUtf8().constData());
}

int Copy(const std::string& image, const QString& outDir, int onlyPartition, bool carve, bool viaRecord,
         double timeoutSeconds)
{
    qint64 diskSectors = 0;
    const QList<PartitionInfo> partitions = ImagePartitions(image, &diskSectors);
    if (ImageBytes(image) < 0)
        return 1;
    if (onlyPartition >= partitions.size()) {
        PrintError("no partition %d on %s", onlyPartition, image.c_str());
        return 3;
    }
    if (!QDir().mkpath(outDir)) {
        PrintError("cannot make %s", outDir.toUtf8().constData());
        return 1;
    }
    if (platform::PathLiesOnDisk(outDir.toStdString(), 0)) {
        PrintError("%s lies on the image being recovered", outDir.toUtf8().constData());
        return 6;
    }
    BenchWindow scene;
    CopyTally tally;
    const bool several = onlyPartition < 0 && partitions.size() > 1;
    for (int i = 0; i < partitions.size(); ++i) {
        if (onlyPartition >= 0 && i != onlyPartition)
            continue;
        if (ScanPartition(i, partitions[i], diskSectors, scene.receiver, timeoutSeconds) < 0)
            return 1;
        if (viaRecord && !RoundTripThroughRecord("partition " + QByteArray::number(i), scene.receiver, timeoutSeconds))
            return 1;
        if (viaRecord && !g_beforeCopy.isEmpty()) {
            QStringList command = QProcess::splitCommand(g_beforeCopy);
            const QString program = command.takeFirst();
            if (QProcess::execute(program, command) != 0) {
                PrintError("the command before the copy failed");
                return 1;
            }
        }
        TickEverything(scene.model);
        CopyRows(several ? outDir + QStringLiteral("/partition_%1").arg(i) : outDir, scene.receiver, timeoutSeconds,
                 tally);
    }
    if (carve) {
        ClearRecords();
        FileTypeDetector detector;
        CarvedFiles found;
        qint64 failed = 0;
        const qint64 bytes = ReadBlocks(image, &failed, [&](const unsigned char* block, qint64 at, qint64 n) {
            detector.ScanBuffer(bytes::ByteView::Of(block, n), at, found);
        });
        if (bytes < 0)
            return 1;
        detector.Finish(bytes, found);
        Public::fileTypeHash = found;
        // The branch the window shows, every row of it ticked.
        typetree::AppendBranch(scene.model, Public::fileTypeHash);
        TickEverything(scene.model);
        CopyRows(outDir, scene.receiver, timeoutSeconds, tally);
        Public::fileTypeHash.clear();
    }
    PrintCopyTally(tally);
    return 0;
}

// Where the rows of `copy` come from.
enum class CopyFrom { FastScans, FullScan, Search };

// `copy --full` and `copy --search`: one whole-disk job as the window starts
// it, every row it published ticked, one run of the copy worker.
int CopyWholeDisk(const std::string& image, const QString& outDir, CopyFrom from, double timeoutSeconds)
{
    std::string note;
    const qint64 bytes = ImageBytes(image, &note);
    if (bytes < 0) {
        PrintError("cannot open %s%s", image.c_str(), note.c_str());
        return 1;
    }
    if (!QDir().mkpath(outDir)) {
        PrintError("cannot make %s", outDir.toUtf8().constData());
        return 1;
    }
    platform::SetDiskTable({image});
    if (platform::PathLiesOnDisk(outDir.toStdString(), 0)) {
        PrintError("%s lies on the image being recovered", outDir.toUtf8().constData());
        return 6;
    }
    BenchWindow scene;
    ClearRecords();
    Public::mftFragmentList.clear();
    Public::fileTypeHash.clear();
    if (from == CopyFrom::Search)
        Public::partitionInfoList.clear();
    if (!TargetWholeImage(bytes / 512))
        return 1;
    std::unique_ptr<QThread> job;
    if (from == CopyFrom::FullScan)
        job = std::make_unique<ScanDiskThread>();
    else
        job = std::make_unique<FastScanDisk>();
    if (!RunJob(*job, scene.receiver, timeoutSeconds)) {
        Public::scanRunning = false;
        LeaveTimedOut(from == CopyFrom::FullScan ? "the full scan did not end within its bound"
                                                 : "the partition search did not end within its bound");
    }
    job->wait();
    job.reset();
    Public::scanRunning = false;
    // The files found by type, under their own branch as the window shows them.
    if (!Public::fileTypeHash.isEmpty())
        typetree::AppendBranch(scene.model, Public::fileTypeHash);
    TickEverything(scene.model);
    CopyTally tally;
    CopyRows(outDir, scene.receiver, timeoutSeconds, tally);
    PrintCopyTally(tally);
    return 0;
}

int Search(const std::string& image, bool list, double timeoutSeconds)
{
    KeepNtfsNamesFor(list);
    std::string note;
    const qint64 bytes = ImageBytes(image, &note);
    if (bytes < 0) {
        PrintError("cannot open %s%s", image.c_str(), note.c_str());
        return 1;
    }
    platform::SetDiskTable({image});
    const qint64 sectors = bytes / 512;
    ClearRecords();
    Public::partitionInfoList.clear();
    if (!TargetWholeImage(sectors))
        return 1;
    BenchWindow window;
    auto search = std::make_unique<FastScanDisk>();
    QElapsedTimer timer;
    timer.start();
    const bool ended = RunJob(*search, window.receiver, timeoutSeconds);
    const qint64 ns = timer.nsecsElapsed();
    if (!ended) {
        Public::scanRunning = false;
        const QByteArray what = QStringLiteral("the partition search did not end within %1 s").arg(timeoutSeconds).toLocal8Bit();
        LeaveTimedOut(what.constData());
    }
    search->wait();
    const double probeSeconds = search->probeNanoseconds() / 1e9;
    std::printf("search\tprobes %lld\t%.1f ms\t%.0f probes/s\twhole search %.1f ms\tneighbour blocks %lld\t%.1f ms\n",
                static_cast<long long>(search->probeCount()), probeSeconds * 1000.0,
                probeSeconds > 0 ? search->probeCount() / probeSeconds : 0.0, ns / 1e6,
                static_cast<long long>(search->neighbourBlockReads()), search->neighbourNanoseconds() / 1e6);
    search.reset();
    Listing lines;
    const QList<FoundFs> found = CollectEntries(0, list ? &lines : nullptr, true);
    for (int i = 0; i < found.size(); ++i) {
        const FoundFs& f = found[i];
        std::printf("partition %d\t%s\tstart %lld\tsize %lld\tentries %lld\n", i, f.fs.toUtf8().constData(),
                    static_cast<long long>(f.start), static_cast<long long>(f.size),
                    static_cast<long long>(f.entries));
    }
    if (found.isEmpty())
        std::printf("no partition found\n");
    if (list)
        lines.printSorted();
    return 0;
}

// The command named by the arguments; its exit status.
int Run(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    if (std::strcmp(argv[1], "read") == 0)
        return ReadWhole(argv[2]);
    if (std::strcmp(argv[1], "copy") == 0) {
        if (argc < 4)
            return Usage();
        int partition = -1;
        bool carve = false;
        bool viaRecord = false;
        CopyFrom from = CopyFrom::FastScans;
        double timeout = 0;
        for (int i = 4; i < argc; ++i) {
            char* end = nullptr;
            const bool full = std::strcmp(argv[i], "--full") == 0;
            if ((full || std::strcmp(argv[i], "--search") == 0) && from == CopyFrom::FastScans) {
                from = full ? CopyFrom::FullScan : CopyFrom::Search;
            } else if (std::strcmp(argv[i], "--partition") == 0 && i + 1 < argc) {
                partition = int(std::strtol(argv[++i], &end, 10));
                if (!end || *end || partition < 0)
                    return Usage();
            } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
                timeout = std::strtod(argv[++i], &end);
                if (!end || *end || timeout <= 0)
                    return Usage();
            } else if (std::strcmp(argv[i], "--carve") == 0) {
                carve = true;
            } else if (std::strcmp(argv[i], "--via-record") == 0) {
                viaRecord = true;
            } else if (std::strcmp(argv[i], "--simple-record") == 0) {
                viaRecord = true;
                g_recordKind = 0;
            } else if (std::strcmp(argv[i], "--before-copy") == 0 && i + 1 < argc) {
                g_beforeCopy = QString::fromLocal8Bit(argv[++i]);
            } else {
                return Usage();
            }
        }
        if (from != CopyFrom::FastScans) {
            // The whole-disk jobs find their own partitions and carve as they go.
            if (partition >= 0 || carve || viaRecord)
                return Usage();
            return CopyWholeDisk(argv[2], QString::fromLocal8Bit(argv[3]), from, timeout);
        }
        return Copy(argv[2], QString::fromLocal8Bit(argv[3]), partition, carve, viaRecord, timeout);
    }
    if (std::strcmp(argv[1], "carve") == 0)
        return argc == 3 ? CarveWhole(argv[2]) : Usage();
    if (std::strcmp(argv[1], "tree") == 0) {
        bool list = false;
        bool viaRecord = false;
        double timeout = 0;
        double runTimeout = 0;
        for (int i = 3; i < argc; ++i) {
            const bool partBound = std::strcmp(argv[i], "--timeout") == 0;
            const bool runBound = std::strcmp(argv[i], "--run-timeout") == 0;
            if (std::strcmp(argv[i], "--list") == 0) {
                list = true;
            } else if (std::strcmp(argv[i], "--times") == 0) {
                list = true;
                g_times = true;
            } else if (std::strcmp(argv[i], "--via-record") == 0) {
                viaRecord = true;
            } else if (std::strcmp(argv[i], "--edit-record") == 0 && i + 1 < argc) {
                viaRecord = true;
                g_recordEdit = QString::fromLocal8Bit(argv[++i]);
            } else if ((partBound || runBound) && i + 1 < argc) {
                char* end = nullptr;
                const double seconds = std::strtod(argv[++i], &end);
                if (!end || *end || !(seconds > 0))
                    return Usage();
                (partBound ? timeout : runTimeout) = seconds;
            } else {
                return Usage();
            }
        }
        return Tree(argv[2], list, viaRecord, timeout, runTimeout);
    }
    const bool search = std::strcmp(argv[1], "search") == 0;
    if (search || std::strcmp(argv[1], "scan") == 0) {
        bool list = false;
        bool viaRecord = false;
        double timeout = 0;
        int readers = 0;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--list") == 0) {
                list = true;
            } else if (!search && std::strcmp(argv[i], "--via-record") == 0) {
                viaRecord = true;
            } else if (!search && std::strcmp(argv[i], "--readers") == 0 && i + 1 < argc) {
                char* end = nullptr;
                readers = int(std::strtol(argv[++i], &end, 10));
                if (!end || *end || readers < 1 || readers > 64)
                    return Usage();
            } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
                char* end = nullptr;
                timeout = std::strtod(argv[++i], &end);
                if (!end || *end)
                    return Usage();
            } else {
                return Usage();
            }
        }
        return search ? Search(argv[2], list, timeout) : ScanWhole(argv[2], list, viaRecord, timeout, readers);
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing is drawn: the minimal platform has no font database, so no
    // fontconfig set-up and no font files are read for the widgets the jobs
    // publish (the result view, the enumeration's window object).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "minimal");
    qInstallMessageHandler(QuietDebug);
    platform::PinLocalTimeZone();
    QApplication app(argc, argv);
    const int status = Run(argc, argv);
    // Leave once the output is out: the records, Qt's state and the
    // libraries' own clean-up are the system's to free, at once, where
    // tearing them down one by one is milliseconds a run.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

#include "recovery_bench.moc"
