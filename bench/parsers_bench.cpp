// Micro-benchmarks of the pure on-disk parsers: a FAT32 directory cluster, an
// exFAT directory window, an Ext directory block and extent header, and an
// MFT record. The inputs are cut at start from images the real tools make
// (mkfs.fat + mcopy, mke2fs -d + debugfs) or that they made once (the exFAT
// fixture image, the MFT record seeds of the fuzz corpus); a tool that is
// missing skips its benchmark with a message.
#include "fs/exfat/ExFatParse.h"
#include "fs/ext/ExtParse.h"
#include "fs/fat32/Fat32Parse.h"
#include "fs/ntfs/MftParser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

#ifdef RECOVER_HAVE_BENCHMARK
#include <benchmark/benchmark.h>

namespace {

// ---- Inputs -----------------------------------------------------------------

QByteArray Run(const QString& program, const QStringList& args, bool* ok)
{
    // Runs a tool for at most 120 s; ok only when it ended normally with status 0, but its
    // standard output is returned either way.
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(120000);
    *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}

QByteArray ReadRange(const QString& path, qint64 offset, qint64 length)
{
    // Empty when the file does not open or the seek fails; a range past the end comes back short.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    return f.read(length);
}

quint32 Le(const QByteArray& b, int off, int len)
{
    // Reads len bytes at off as little-endian, from the highest byte down: the bytes 34 12 give
    // 0x1234.
    quint32 v = 0;
    for (int i = len - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(off + i));
    return v;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Each input stays empty when its tool or file is missing; its benchmark then skips, and notes
// says why.
struct Inputs {
    QByteArray fat32Cluster;   // the first root cluster: long and short entries
    QByteArray exfatWindow;    // the first root cluster of the exFAT fixture
    QByteArray extDirBlock;    // the first block of a folder of 150 files
    QByteArray extExtentRoot;  // i_block of that folder: an extent header and its entry
    QList<QByteArray> mftRecords;
    QStringList notes;
};

Inputs& TheInputs()
{
    // One instance for the run: the Make functions fill it before the benchmarks start, and the
    // benchmarks only read it.
    static Inputs in;
    return in;
}

void MakeFat32Input(const QTemporaryDir& tmp)
{
    Inputs& in = TheInputs();
    const QString img = tmp.filePath(QStringLiteral("fat32.img"));
    QFile f(img);
    // The image file is sized first, and mkfs.fat then formats it in place.
    if (!f.open(QIODevice::WriteOnly) || !f.resize(300 * 1048576)) {
        in.notes << QStringLiteral("FAT32: cannot make the image");
        return;
    }
    f.close();
    bool ok = false;
    // -F 32 forces FAT32 and -s 8 gives eight sectors a cluster, so with 512-byte sectors the
    // cluster read below is 4 KiB.
    Run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"), QStringLiteral("8"), img}, &ok);
    if (!ok) {
        in.notes << QStringLiteral("FAT32: mkfs.fat failed or is missing");
        return;
    }
    // Names that need long-name entries: three entries a file.
    QStringList args{QStringLiteral("-i"), img};
    QDir().mkpath(tmp.filePath(QStringLiteral("fat32src")));
    for (int i = 0; i < 60; ++i) {
        const QString name = tmp.filePath(QStringLiteral("fat32src/Quarterly report %1.txt").arg(i));
        WriteFile(name, QByteArray(100 + i, 'x'));
        args << name;
    }
    args << QStringLiteral("::/");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Skips mtools' sanity checks of the image.
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("mcopy"), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        in.notes << QStringLiteral("FAT32: mcopy failed or is missing");
        return;
    }
    // The root cluster's place comes from the FAT32 boot sector: sectors a cluster at 0x0D,
    // reserved sectors at 0x0E, FAT count at 0x10, FAT size at 0x24 and root cluster at 0x2C.
    const QByteArray boot = ReadRange(img, 0, 512);
    const quint32 spc = quint8(boot.at(0x0D));
    const quint32 reserved = Le(boot, 0x0E, 2);
    const quint32 fats = quint8(boot.at(0x10));
    const quint32 fatSize = Le(boot, 0x24, 4);
    const quint32 root = Le(boot, 0x2C, 4);
    // Data starts after the reserved sectors and the FATs, and clusters count from 2: with 32
    // reserved, 2 FATs of 1000 sectors, root 2 and 8 sectors a cluster, the root starts at sector
    // 2032.
    const qint64 sector = qint64(reserved) + qint64(fats) * fatSize + qint64(root - 2) * spc;
    in.fat32Cluster = ReadRange(img, sector * 512, qint64(spc) * 512);
}

void MakeExFatInput()
{
    Inputs& in = TheInputs();
    bool ok = false;
    // xz -dc writes the unpacked image to standard output, so the whole fixture is held in memory.
    const QByteArray img = Run(QStringLiteral("xz"), {QStringLiteral("-dc"),
        QStringLiteral(RECOVER_SOURCE_DIR "/tests/fixtures/exfat/exfat4k.img.xz")}, &ok);
    if (!ok || img.size() < 4096) {
        in.notes << QStringLiteral("exFAT: cannot unpack the fixture image");
        return;
    }
    // From the exFAT boot sector: cluster heap offset in sectors at 0x58, root cluster at 0x60,
    // and the log2 of sectors per cluster at 0x6D.
    const quint32 heap = Le(img, 0x58, 4);
    const quint32 root = Le(img, 0x60, 4);
    const int shift = quint8(img.at(0x6D));
    const qint64 clusterBytes = qint64(512) << shift;
    // With heap 2048, root 4 and shift 3: a cluster is 4096 bytes and the root starts at (2048 + 2
    // * 8) * 512 = 1056768.
    const qint64 off = (qint64(heap) + qint64(root - 2) * (qint64(1) << shift)) * 512;
    // mid takes int offsets; the check keeps the whole window inside the image first.
    if (off + clusterBytes > img.size()) {
        in.notes << QStringLiteral("exFAT: root cluster outside the fixture image");
        return;
    }
    in.exfatWindow = img.mid(int(off), int(clusterBytes));
}

void MakeExtInputs(const QTemporaryDir& tmp)
{
    Inputs& in = TheInputs();
    const QString src = tmp.filePath(QStringLiteral("extsrc"));
    QDir().mkpath(src + QStringLiteral("/folder"));
    for (int i = 0; i < 150; ++i)
        WriteFile(src + QStringLiteral("/folder/entry_%1.dat").arg(i, 4, 10, QLatin1Char('0')), QByteArray(10, 'e'));
    const QString img = tmp.filePath(QStringLiteral("ext4.img"));
    QFile f(img);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(32 * 1048576))
        return;
    f.close();
    bool ok = false;
    // -d fills the new ext4 file system from src as it is made, so no mount is needed; -b 4096
    // sets the block size the reads below assume.
    Run(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext4"),
                                   QStringLiteral("-b"), QStringLiteral("4096"), QStringLiteral("-d"), src, img}, &ok);
    if (!ok) {
        in.notes << QStringLiteral("Ext: mke2fs failed or is missing");
        return;
    }
    const QByteArray blocks = Run(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("blocks /folder"), img}, &ok);
    // debugfs prints the folder's block numbers separated by white space; the first one is read as
    // its directory block.
    const QStringList list = QString::fromLatin1(blocks).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (!ok || list.isEmpty()) {
        in.notes << QStringLiteral("Ext: debugfs did not list the folder's blocks");
        return;
    }
    in.extDirBlock = ReadRange(img, list.first().toLongLong() * 4096, 4096);
    // The inode of the folder: its i_block holds the extent header.
    const QByteArray imap = Run(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("imap /folder"), img}, &ok);
    // The pattern takes the inode table block and the hexadecimal byte offset from debugfs'
    // answer; the inode lies at block * 4096 + offset.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("located at block (\\d+), offset 0x([0-9a-fA-F]+)"))
                                          .match(QString::fromLatin1(imap));
    if (!m.hasMatch()) {
        in.notes << QStringLiteral("Ext: debugfs imap gave no place");
        return;
    }
    // 256 bytes are read at that place and parsed; only the inode's i_block is kept.
    const QByteArray inode = ReadRange(img, m.captured(1).toLongLong() * 4096 + m.captured(2).toLongLong(nullptr, 16), 256);
    ExtInode parsed;
    if (!ParseExtInode(reinterpret_cast<const std::uint8_t*>(inode.constData()), std::size_t(inode.size()), &parsed).ok()) {
        in.notes << QStringLiteral("Ext: the folder's inode did not parse");
        return;
    }
    in.extExtentRoot = QByteArray(reinterpret_cast<const char*>(parsed.iBlock.data()), int(parsed.iBlock.size()));
}

void MakeMftInputs()
{
    Inputs& in = TheInputs();
    const QDir seeds(QStringLiteral(RECOVER_SOURCE_DIR "/fuzz/corpus/mft_record"));
    // Five named seeds; any that is missing or shorter than 1024 bytes is left out without a note,
    // and a note comes only when none is found.
    for (const QString& name : {QStringLiteral("root"), QStringLiteral("fragmented"), QStringLiteral("mft"),
                                QStringLiteral("deleted"), QStringLiteral("volume")}) {
        QFile f(seeds.filePath(name));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray b = f.read(1024);
            if (b.size() == 1024)
                in.mftRecords << b;
        }
    }
    if (in.mftRecords.isEmpty())
        in.notes << QStringLiteral("MFT: no record seeds found");
}

// ---- Benchmarks -------------------------------------------------------------

void BM_Fat32DirCluster(benchmark::State& state)
{
    const QByteArray& c = TheInputs().fat32Cluster;
    if (c.isEmpty()) {
        state.SkipWithError("no FAT32 cluster");
        return;
    }
    qint64 items = 0;
    for (auto _ : state) {
        // Each round starts from a fresh Fat32Carry, so no state passes from one parse to the
        // next.
        const Fat32DirClusterParse p = ParseFat32DirCluster(reinterpret_cast<const uchar*>(c.constData()), c.size(), Fat32Carry());
        items += p.items.size();
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(state.iterations() * c.size());
    // Entries counted over all rounds, reported as a rate per second.
    state.counters["entries"] = benchmark::Counter(double(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fat32DirCluster);

void BM_ExFatDirWindow(benchmark::State& state)
{
    const QByteArray& w = TheInputs().exfatWindow;
    if (w.isEmpty()) {
        state.SkipWithError("no exFAT window");
        return;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(w.constData());
    qint64 items = 0;
    for (auto _ : state) {
        const exfat::DirWindowParse p = exfat::ParseDirWindow(data, std::size_t(w.size()), 0, false);
        // The sets the window names are parsed as the walk does.
        for (const exfat::DirItem& item : p.items) {
            if (item.kind == exfat::DirItemKind::EntrySet) {
                // The set's bytes start at its entry index times kEntryBytes and run to the
                // window's end.
                const std::size_t off = std::size_t(item.index) * exfat::kEntryBytes;
                benchmark::DoNotOptimize(exfat::ParseEntrySet(data + off, std::size_t(w.size()) - off));
                ++items;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * w.size());
    state.counters["entries"] = benchmark::Counter(double(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExFatDirWindow);

void BM_ExtDirBlock(benchmark::State& state)
{
    const QByteArray& b = TheInputs().extDirBlock;
    if (b.isEmpty()) {
        state.SkipWithError("no Ext directory block");
        return;
    }
    qint64 items = 0;
    for (auto _ : state) {
        ExtDirBlock block;
        // A fresh ExtDirBlock each round; the size of live counts the entries found.
        ParseExtDirBlock(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size()), 1u << 20, &block);
        items += qint64(block.live.size());
        benchmark::DoNotOptimize(block.live.data());
    }
    state.SetBytesProcessed(state.iterations() * b.size());
    state.counters["entries"] = benchmark::Counter(double(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtDirBlock);

void BM_ExtExtentHeader(benchmark::State& state)
{
    const QByteArray& b = TheInputs().extExtentRoot;
    if (b.isEmpty()) {
        state.SkipWithError("no extent header");
        return;
    }
    for (auto _ : state) {
        ExtExtentNode node;
        // Only the parse is timed; the node is made anew each round.
        ParseExtExtentNode(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size()), &node);
        benchmark::DoNotOptimize(node.entries.data());
    }
}
BENCHMARK(BM_ExtExtentHeader);

void BM_MftRecord(benchmark::State& state)
{
    const QList<QByteArray>& records = TheInputs().mftRecords;
    if (records.isEmpty()) {
        state.SkipWithError("no MFT records");
        return;
    }
    // The parser applies the fix-ups in place: each round parses a fresh copy,
    // as the builder does with each record of its batch buffer.
    quint8 record[ntfs::kRecordSize];
    MftRecordInfo info;
    int i = 0;
    for (auto _ : state) {
        // The copy lies inside the timed loop, so each round's time includes it.
        std::memcpy(record, records[i].constData(), sizeof record);
        benchmark::DoNotOptimize(ntfs::ParseRecord(record, int(sizeof record), info));
        // Rounds cycle through the seeds in order.
        i = (i + 1) % records.size();
    }
    // Items are records parsed, one a round.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MftRecord);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The temporary folder holds the FAT32 and ext4 images and their source files until main
    // returns, when it is removed with them.
    QTemporaryDir tmp;
    MakeFat32Input(tmp);
    MakeExFatInput();
    MakeExtInputs(tmp);
    MakeMftInputs();
    // Each input that could not be made says why on stderr before any result.
    for (const QString& note : TheInputs().notes)
        std::fprintf(stderr, "input: %s\n", note.toLocal8Bit().constData());
    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the run with status 1 once they are reported.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#else

int main()
{
    // Without Google Benchmark the tool only says so and exits 0.
    std::fprintf(stderr, "parsers_bench: built without Google Benchmark (libbenchmark-dev)\n");
    return 0;
}

#endif
