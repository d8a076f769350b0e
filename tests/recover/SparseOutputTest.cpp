// The zeros of a file (its holes, and the part past its last run) become
// holes of the output where its file system keeps them, and are written as
// zeros where it does not: the same bytes either way. Runs past the disk's
// end are never read nor written: the output grows over them.
#include "platform/DiskTable.h"
#include "platform/SparseFiles.h"
#include "platform/Volumes.h"
#include "platform/WinApi.h"
#include "recover/CopyEngine.h"
#include "support/Fixture.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

qint64 AllocatedBytes(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

struct FaultScope {
    ~FaultScope()
    {
        platform::fault::FailDeviceIoControl(FSCTL_SET_SPARSE, false);
        platform::fault::Clear();
    }
};

// Writes runs of a disk of diskBytes read through reader into a new file at
// path, through the plain engine, as the copy does, on a file system that
// keeps holes or on one that does not.
bool WriteRuns(const QString& path, bool keepsHoles, SectorReader& reader, qint64 diskBytes,
               const QVector<CopyRun>& runs, qint64 size, RunWriteResult& result)
{
    FaultScope faults;
    if (!keepsHoles)
        platform::fault::FailDeviceIoControl(FSCTL_SET_SPARSE, true);
    HANDLE out = CreateFileW(path.toStdWString().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD counter = 0;
    PlainCopyEngine engine(reader, counter);
    engine.begin(out);
    std::vector<unsigned char> buffer(1 << 20);
    RunWriter writer(engine.reader(), diskBytes, buffer.data(), int(buffer.size()));
    result = writer.write(runs, size, engine.sink());
    CloseHandle(out);
    return true;
}

}  // namespace

TEST(SparseOutput, HolesAndTheTailAreHolesOfTheOutputOrZeros)
{
    constexpr qint64 kMiB = 1 << 20;
    QByteArray image(8 * 512, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char('a' + i % 26);
    MemorySectorReader reader(image);
    // 1000 bytes, a 32 MiB hole, 512 bytes, then 32 MiB past the last run.
    const QVector<CopyRun> runs{CopyRun::Data(0, 1000), CopyRun::Hole(32 * kMiB), CopyRun::Data(1024, 512)};
    const qint64 size = 1000 + 32 * kMiB + 512 + 32 * kMiB;
    QByteArray expected = image.left(1000) + QByteArray(int(32 * kMiB), '\0') + image.mid(1024, 512);
    expected += QByteArray(int(size - expected.size()), '\0');

    for (const bool keepsHoles : {true, false}) {
        SCOPED_TRACE(keepsHoles ? "a file system with holes" : "a file system without holes");
        fixture::TempDir dir;
        const QString path = dir.file(QStringLiteral("out.bin"));
        RunWriteResult r;
        ASSERT_TRUE(WriteRuns(path, keepsHoles, reader, image.size(), runs, size, r));
        EXPECT_FALSE(r.writeFailed);
        EXPECT_EQ(r.written, size);
        EXPECT_EQ(r.missingBytes, 32 * kMiB);
        EXPECT_EQ(QFileInfo(path).size(), size);
        EXPECT_TRUE(fixture::ReadWholeFile(path) == expected);
        if (keepsHoles)
            EXPECT_LT(AllocatedBytes(path), kMiB);
        else
            EXPECT_GE(AllocatedBytes(path), 64 * kMiB);
    }
}

// Runs that reach past the disk's end (one across it, one wholly behind it,
// a cluster no disk can hold, a compressed unit whose piece lies behind it):
// the bytes on the disk are copied, the rest is zeros the output only grew
// over, on a file system with holes or without, and all of it counts as
// unread, so the file is listed as not copied whole.
TEST(SparseOutput, RunsPastTheDiskEndAreGrownOverNotWritten)
{
    constexpr qint64 kMiB = 1 << 20;
    constexpr qint64 kDisk = 64 * 512;
    QByteArray image(int(kDisk), '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char('a' + i % 26);
    MemorySectorReader reader(image);
    const QVector<CopyRun> runs{CopyRun::Data(0, 1000),
                                CopyRun::Data(kDisk - 1536, 1536 + 48 * kMiB),
                                CopyRun::Data(kDisk + kMiB, 64 * kMiB),
                                CopyRun::Data(-1, 16 * kMiB),
                                CopyRun::PackedPiece(kDisk + 4096, 4096),
                                CopyRun::PackedUnit(65536),
                                CopyRun::Data(512, 700)};
    const qint64 past = 48 * kMiB + 64 * kMiB + 16 * kMiB + 65536;
    const qint64 size = 1000 + 1536 + past + 700;
    for (const bool keepsHoles : {true, false}) {
        SCOPED_TRACE(keepsHoles ? "a file system with holes" : "a file system without holes");
        fixture::TempDir dir;
        const QString path = dir.file(QStringLiteral("out.bin"));
        RunWriteResult r;
        ASSERT_TRUE(WriteRuns(path, keepsHoles, reader, kDisk, runs, size, r));
        EXPECT_FALSE(r.writeFailed);
        EXPECT_FALSE(r.whole());
        EXPECT_EQ(r.written, size);
        EXPECT_EQ(r.unreadBytes, past);
        EXPECT_EQ(r.pastDiskBytes, past);
        EXPECT_EQ(QFileInfo(path).size(), size);
        EXPECT_EQ(fixture::ReadFileRange(path, 0, 1000), image.left(1000));
        EXPECT_EQ(fixture::ReadFileRange(path, 1000, 1536), image.right(1536));
        EXPECT_EQ(fixture::ReadFileRange(path, 2536, 4 * kMiB), QByteArray(int(4 * kMiB), '\0'));
        EXPECT_EQ(fixture::ReadFileRange(path, size - 700, 700), image.mid(512, 700));
        // Never more real bytes than the disk holds.
        EXPECT_LE(AllocatedBytes(path), kDisk + 64 * 1024);
    }
}
