// Headless measuring tool. `ntfs_link_bench [RECORDS]` lays out RECORDS MFT
// records (default 120000: folders under the root, files under the folders)
// in memory and times the NTFS builder reading and linking them in 2 MiB
// batches, printing records linked per second.
#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/ntfs/BuildBirTree.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes the low len bytes of v at off, least significant first, as the little-endian fields of an
// MFT record.
void Put(QByteArray& b, int off, quint64 v, int len)
{
    for (int i = 0; i < len; ++i)
        b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One in-use record: $STANDARD_INFORMATION, $FILE_NAME, resident $DATA.
void WriteRecord(char* out, quint32 number, bool folder, quint32 parent, const QString& name)
{
    QByteArray r(1024, '\0');
    r.replace(0, 4, "FILE");
    Put(r, 0x04, 0x30, 2);
    Put(r, 0x06, 3, 2);
    Put(r, 0x14, 0x38, 2);
    // Flags: in use, plus directory for folders.
    Put(r, 0x16, folder ? 3 : 1, 2);
    Put(r, 0x2C, number, 4);
    int at = 0x38;
    // $STANDARD_INFORMATION
    Put(r, at, 0x10, 4);
    Put(r, at + 4, 0x60, 4);
    Put(r, at + 0x10, 0x48, 4);
    Put(r, at + 0x14, 0x18, 2);
    Put(r, at + 0x18, 132000000000000000ULL, 8);
    at += 0x60;
    // $FILE_NAME
    const int fnLen = (0x18 + 0x42 + 2 * name.size() + 7) & ~7;
    Put(r, at, 0x30, 4);
    Put(r, at + 4, fnLen, 4);
    Put(r, at + 0x10, 0x42 + 2 * name.size(), 4);
    Put(r, at + 0x14, 0x18, 2);
    // The parent reference takes 6 bytes, the record number alone; its sequence bytes stay zero.
    Put(r, at + 0x18, parent, 6);
    r[at + 0x18 + 0x40] = static_cast<char>(name.size());
    r[at + 0x18 + 0x41] = 1;
    for (int i = 0; i < name.size(); ++i)
        Put(r, at + 0x18 + 0x42 + 2 * i, name.at(i).unicode(), 2);
    at += fnLen;
    if (!folder) {
        Put(r, at, 0x80, 4);
        Put(r, at + 4, 0x20, 4);
        Put(r, at + 0x10, 5, 4);
        Put(r, at + 0x14, 0x18, 2);
        at += 0x20;
    }
    Put(r, at, 0xFFFFFFFFu, 4);
    Put(r, 0x30, 1, 2);
    // Fix-up: the last two bytes of each 512-byte sector are saved in the array after sequence
    // number 1, then replaced by that number; the saves must come before 0x1FE and 0x3FE are
    // overwritten.
    r[0x32] = r[0x1FE];
    r[0x33] = r[0x1FF];
    r[0x34] = r[0x3FE];
    r[0x35] = r[0x3FF];
    Put(r, 0x1FE, 1, 2);
    Put(r, 0x3FE, 1, 2);
    std::memcpy(out, r.constData(), 1024);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 120000;
    if (records < 100) {
        std::fprintf(stderr, "usage: ntfs_link_bench [RECORDS >= 100]\n");
        return 2;
    }
    // One folder per 120 records: the default 120000 gives 1000 folders, records 16 to 1015 under
    // root record 5, and each later record r is a file in folder 16 + r % 1000; records 0 to 15
    // stay zero.
    const int folders = records / 120;
    QByteArray image(records * 1024, '\0');
    for (int r = 16; r < records; ++r) {
        const bool folder = r < 16 + folders;
        const quint32 parent = folder ? 5 : static_cast<quint32>(16 + (r % folders));
        WriteRecord(image.data() + 1024LL * r, static_cast<quint32>(r), folder, parent,
                    QStringLiteral("%1_%2.dat").arg(folder ? "dir" : "file").arg(r));
    }
    MemorySectorReader reader(image);

    NtfsPartitionInfo p;
    p.partitionStartSector = 0;
    p.secPerCluster = 8;
    MftFragment f;
    f.firstMftIndex = 0;
    f.lastMftIndex = records - 1;
    f.firstSec = 0;
    // Two 512-byte sectors per 1 KiB record.
    f.lastSec = 2LL * (records - 1);
    p.mftFragmentList = {f};
    Public::DbrList_NTFS = {p};

    BuildBirTree builder;
    builder.setReader(&reader);
    QElapsedTimer timer;
    timer.start();
    builder.buildDirTree();
    const double seconds = timer.nsecsElapsed() / 1e9;
    qint64 linked = 0;
    for (const NtfsFileNode& n : Public::DbrList_NTFS[0].fileNodeList)
        linked += n.childIndexList.size();
    std::printf("linked %lld of %d records in %.3f s: %.0f records/s\n", static_cast<long long>(linked), records,
                seconds, records / seconds);
    // Status 0 needs at least records - 17 links: 119983 for the default.
    return linked >= records - 16 - 1 ? 0 : 1;
}
