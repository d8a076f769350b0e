// Headless measuring tool. `recovery_bench read IMAGE` reads the whole image
// as disk 0 through the program's own sector-read path in 1 MiB reads and
// prints the rate, the ceiling every scan is compared with.
#include "core/Public.h"
#include "platform/DiskTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: recovery_bench read IMAGE\n");
    return 2;
}

int ReadWhole(const std::string& image)
{
    platform::SetDiskTable({image});
    const qint64 bytes = platform::DeviceSizeBytes(image);
    if (bytes <= 0) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    Public::scanObject.diskNum = 0;
    if (!Public::OpenDiskHandle(0)) {
        std::fprintf(stderr, "cannot open disk 0 (error %u)\n", GetLastError());
        return 1;
    }
    std::vector<unsigned char> buffer(1048576);
    Public pub;
    const qint64 sectors = (bytes + 511) / 512;
    QElapsedTimer timer;
    timer.start();
    qint64 failed = 0;
    for (qint64 lba = 0; lba < sectors; lba += 2048) {
        pub.ReadDisk1MB(lba, buffer.data());
        if (GetLastError() != 0)
            ++failed;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("read %lld bytes in %.3f s: %.1f MB/s (%lld failed reads)\n",
                static_cast<long long>(bytes), seconds, bytes / 1048576.0 / seconds,
                static_cast<long long>(failed));
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return Usage();
    if (std::strcmp(argv[1], "read") == 0)
        return ReadWhole(argv[2]);
    return Usage();
}
