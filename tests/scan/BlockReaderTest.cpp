// The full scan's read-ahead over a real image file: blocks come back in disk
// order with the bytes of the disk, however many readers run; errors, failed
// waits and a fresh start after a drop come back for the block they hit.
#include "platform/DiskTable.h"
#include "scan/BlockReader.h"
#include "scan/ImageFixtures.h"
#include "support/Fixture.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

constexpr int kBlock = 16;         // sectors per block in these tests
constexpr qint64 kSectors = 1000;  // the image

struct Image {
    fixture::TempDir dir;
    QByteArray bytes = images::PatternBytes(kSectors * 512, 3);
    QString path = dir.file(QStringLiteral("disk.img"));
    Image()
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    QByteArray at(qint64 lba, int sectors) const { return bytes.mid(int(lba * 512), sectors * 512); }
};

QByteArray Bytes(const BlockReader::Block& b) { return QByteArray(reinterpret_cast<const char*>(b.data), b.sectors * 512); }

}  // namespace

TEST(BlockReader, BlocksComeInOrderWithTheDisksBytes)
{
    Image image;
    fixture::DiskTableScope table({image.path});
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        int inspected = 0;
        BlockReader reader(0, kBlock, threads, [&](const BlockReader::Block& b, BlockNotes& notes) {
            notes.made = b.error == 0;
            notes.carveSteps.assign(1, qint32(b.lba));  // which block the notes were made on
        });
        // A range that ends inside a block: the last one is cut at its end.
        reader.start(7, 999);
        for (qint64 lba = 7; lba < 999; lba += kBlock) {
            const BlockReader::Block b = reader.next();
            ASSERT_EQ(b.lba, lba);
            ASSERT_EQ(b.sectors, int(qMin<qint64>(kBlock, 999 - lba)));
            EXPECT_EQ(b.result, 1);
            EXPECT_EQ(b.error, 0u);
            EXPECT_EQ(Bytes(b), image.at(lba, b.sectors));
            ASSERT_TRUE(b.notes && b.notes->made);
            EXPECT_EQ(b.notes->carveSteps, std::vector<qint32>{qint32(lba)});
            ++inspected;
        }
        EXPECT_EQ(inspected, 62);
        EXPECT_EQ(reader.next().sectors, 0);  // past the end
    }
}

TEST(BlockReader, FaultsComeBackForTheirBlock)
{
    Image image;
    fixture::DiskTableScope table({image.path});
    platform::fault::AddUnreadableRange(0, 200, 1);  // in the block at 192
    BlockReader reader(0, kBlock, 3);
    reader.start(160, 320);
    for (qint64 lba = 160; lba < 320; lba += kBlock) {
        const BlockReader::Block b = reader.next();
        ASSERT_EQ(b.lba, lba);
        EXPECT_EQ(b.error, lba == 192 ? 23u : 0u);
        if (lba != 192)
            EXPECT_EQ(Bytes(b), image.at(lba, kBlock));
    }
    platform::fault::Clear();
}

// After a drop the scan starts again at the failed block: nothing read
// before, nor in flight, is handed out, and the handles are opened afresh.
TEST(BlockReader, AFreshStartAfterTheDiskCameBack)
{
    Image image;
    fixture::DiskTableScope table({image.path});
    BlockReader reader(0, kBlock, 4);
    reader.start(0, kSectors);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(reader.next().error, 0u);
    platform::fault::SetDiskGone(0, true);
    // The blocks read before the disk went may still come; then it fails.
    BlockReader::Block failed;
    for (int i = 0; i < 20 && failed.error == 0; ++i)
        failed = reader.next();
    EXPECT_EQ(failed.error, 21u);
    platform::fault::SetDiskGone(0, false);
    reader.start(failed.lba, kSectors, true);
    for (qint64 lba = failed.lba; lba < kSectors; lba += kBlock) {
        const BlockReader::Block b = reader.next();
        ASSERT_EQ(b.lba, lba);
        ASSERT_EQ(b.error, 0u);
        EXPECT_EQ(Bytes(b), image.at(lba, b.sectors));
    }
    platform::fault::Clear();
}

TEST(BlockReader, AFailedWaitSkipsOneBlock)
{
    Image image;
    fixture::DiskTableScope table({image.path});
    platform::fault::FailNextWaits(1);
    BlockReader reader(0, kBlock, 1);
    reader.start(0, 64);
    const BlockReader::Block first = reader.next();
    EXPECT_EQ(first.result, 0);  // the reader opened its handle afresh
    for (qint64 lba = kBlock; lba < 64; lba += kBlock) {
        const BlockReader::Block b = reader.next();
        EXPECT_EQ(b.result, 1);
        EXPECT_EQ(Bytes(b), image.at(lba, kBlock));
    }
    platform::fault::Clear();
}
