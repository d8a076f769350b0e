// Headless measuring tool. `totals_bench [ENTRIES]` makes a FAT32 record list
// of ENTRIES entries (default 2,000,000: 1,000 folders of files under the
// root) and times the totals walk below a ticked root folder, printing
// entries counted per second.
#include "core/Public.h"
#include "recover/CalculFileSize.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

// Builds the whole list before the timer starts, so only the walk itself is measured.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number reads as 0 and ends in the usage message.
    const int entries = argc > 1 ? std::atoi(argv[1]) : 2000000;
    // Index 0 is the root and indices 1 to 1000 are the folders, so files start at 1001. 1002
    // entries is the least that gives one file.
    if (entries < 1002) {
        std::fprintf(stderr, "usage: totals_bench [ENTRIES >= 1002]\n");
        return 2;
    }
    DbrInfoFat32 p;
    // Reserving up front keeps the appends from reallocating while the list grows.
    p.fileInfoList.reserve(entries);
    Fat32FileInfo root;
    root.isDir = 1;
    p.fileInfoList.append(root);
    const int folders = 1000;
    for (int f = 0; f < folders; ++f) {
        Fat32FileInfo dir;
        dir.isDir = 1;
        dir.fileName = QStringLiteral("folder%1").arg(f);
        p.fileInfoList.append(dir);
        p.fileInfoList[0].childFileIndexList.append(f + 1);
    }
    for (int i = folders + 1; i < entries; ++i) {
        Fat32FileInfo file;
        file.fileName = QStringLiteral("f%1.bin").arg(i);
        file.fileSize = quint32(i % 100000);
        p.fileInfoList.append(file);
        // File i goes under folder 1 + i % 1000, which spreads the files evenly: entry 1001 lands
        // in folder1 and entry 2000 in folder0.
        p.fileInfoList[1 + (i % folders)].childFileIndexList.append(i);
    }
    Public::DbrList_FAT32 = {p};
    Public::MaxPath256 = true;
    Public::showDelFile = 1;
    CalculFileSize calc;
    calc.partitionIndex = 0;
    Public::ResetCopyTotals();
    QElapsedTimer timer;
    timer.start();
    calc.sumFat32Subtree(0, 3);
    // Held at 1 ms or more, so the rate below never divides by zero.
    const qint64 ms = qMax<qint64>(timer.elapsed(), 1);
    std::printf("entries %d files %d folders %d bytes %lld in %lld ms: %.0f entries/s\n", entries,
                Public::checkListFileInfo.copyFileNum.load(), Public::checkListFileInfo.dirNum.load(),
                static_cast<long long>(Public::checkListFileInfo.fileTotalByte.load()),
                static_cast<long long>(ms), entries * 1000.0 / ms);
    return 0;
}
