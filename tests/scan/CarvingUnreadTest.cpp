// Carving across sectors that failed to read, one table over the formats and
// the places of the lost sectors: real files (cjpeg, ps2pdf, tar + xz, zip)
// laid in noise, scanned in blocks as the full scan does, the block holding
// the lost sectors handed over zero-filled with them named. A file whose
// start and end read is found whole, its lost sectors marked; a file whose
// start or end marker is lost is not found at some guessed size.
#include "scan/CarveFixtures.h"

#include <utility>
#include <vector>

namespace {

constexpr qint64 kBlock = 65536;
constexpr qint64 kFileAt = 3 * kBlock - 7 * 512;  // the files start just before a block boundary

struct Sample {
    QString type;
    QByteArray bytes;
    bool sizeInHeader = false;  // its size is read from its first bytes, not from its end
};

QList<Sample> Samples(const fixture::TempDir& dir)
{
    return {
        {QStringLiteral("jpg"), carvefx::Jpeg(dir, QStringLiteral("base"), 640, 480, 11)},
        {QStringLiteral("jpg"), carvefx::Jpeg(dir, QStringLiteral("prog"), 640, 480, 12, {QStringLiteral("-progressive")})},
        {QStringLiteral("pdf"), carvefx::Pdf(dir, QStringLiteral("plain"), 80, false)},
        {QStringLiteral("pdf"), carvefx::Pdf(dir, QStringLiteral("linear"), 80, true), true},
        {QStringLiteral("tar.xz"), carvefx::PackedBig(dir, true)},
        {QStringLiteral("zip"), carvefx::PackedBig(dir, false)},
    };
}

// Where the lost sectors lie in the file.
enum class Place { SecondSector, Middle, AcrossBlocks, BeforeLast, LastSector, FirstSector };

// The lost byte range [first, end) on the disk for a file of size bytes at kFileAt.
std::pair<qint64, qint64> Lost(Place place, qint64 size)
{
    const qint64 lastSector = kFileAt + (size - 1) / 512 * 512;
    switch (place) {
    case Place::FirstSector:
        return {kFileAt, kFileAt + 512};
    case Place::SecondSector:
        return {kFileAt + 512, kFileAt + 1024};
    case Place::Middle: {
        const qint64 at = kFileAt + size / 2 / 512 * 512;
        return {at, at + 8 * 512};
    }
    case Place::AcrossBlocks: {
        // Eight sectors over the first block boundary inside the file past its second block.
        const qint64 boundary = (kFileAt / kBlock + 2) * kBlock;
        return {boundary - 4 * 512, boundary + 4 * 512};
    }
    case Place::BeforeLast:
        return {lastSector - 512, lastSector};
    case Place::LastSector:
        return {lastSector, lastSector + 512};
    }
    return {0, 0};
}

// Scans disk in blocks; the bytes of lost come zero-filled and named.
CarvedFiles Scan(QByteArray disk, const std::pair<qint64, qint64>& lost)
{
    if (lost.second > lost.first)
        disk.replace(int(lost.first), int(lost.second - lost.first), QByteArray(int(lost.second - lost.first), '\0'));
    FileTypeDetector detector;
    CarvedFiles out;
    for (qint64 at = 0; at < disk.size(); at += kBlock) {
        const qint64 n = std::min<qint64>(kBlock, disk.size() - at);
        const bytes::ByteView block(reinterpret_cast<const std::uint8_t*>(disk.constData()) + at, std::size_t(n));
        const qint64 first = std::max(lost.first, at);
        const qint64 end = std::min(lost.second, at + n);
        if (first < end)
            detector.ScanPartlyRead(block, at, out, {{first, end}});
        else
            detector.ScanBuffer(block, at, out);
    }
    detector.Finish(disk.size(), out);
    return out;
}

}  // namespace

TEST(CarvingUnread, FilesAroundLostSectorsAreFoundWholeWithThemMarked)
{
    if (!carvefx::MissingPackTool().isEmpty())
        GTEST_SKIP() << carvefx::MissingPackTool().toStdString() << " is needed";
    fixture::TempDir dir;
    const QList<Sample> samples = Samples(dir);
    struct Case {
        const char* name;
        Place place;
    };
    const QList<Case> cases{
        {"the second sector", Place::SecondSector},
        {"eight sectors in the middle", Place::Middle},
        {"eight sectors across two blocks", Place::AcrossBlocks},
        {"the sector before the last", Place::BeforeLast},
        {"the last sector, with the end marker", Place::LastSector},
        {"the first sector, with the start", Place::FirstSector},
    };
    for (const Sample& s : samples) {
        ASSERT_FALSE(s.bytes.isEmpty());
        ASSERT_GT(s.bytes.size(), 2 * kBlock) << "the files span blocks";
        QByteArray disk = carvefx::Noise(kFileAt + s.bytes.size() + 2 * kBlock, 77);
        disk.replace(int(kFileAt), s.bytes.size(), s.bytes);
        {
            // The file as a healthy disk gives it.
            const QList<CarvedFileInfo> found = Scan(disk, {0, 0}).value(s.type);
            ASSERT_EQ(found.size(), 1) << s.type.toStdString();
            ASSERT_EQ(found[0].startByte, kFileAt);
            ASSERT_EQ(found[0].byteSize, s.bytes.size());
            ASSERT_TRUE(found[0].unreadRanges.isEmpty());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(s.type.toStdString() + ", " + std::to_string(s.bytes.size()) + " bytes, lost: " + c.name);
            const std::pair<qint64, qint64> lost = Lost(c.place, s.bytes.size());
            const QList<CarvedFileInfo> found = Scan(disk, lost).value(s.type);
            const bool endLost = c.place == Place::LastSector && !s.sizeInHeader;
            if (c.place == Place::FirstSector || endLost) {
                // Nothing tells where the file starts or ends: no size is guessed.
                for (const CarvedFileInfo& f : found)
                    EXPECT_NE(f.startByte, kFileAt) << "found at a size of " << f.byteSize;
                continue;
            }
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found[0].startByte, kFileAt);
            EXPECT_EQ(found[0].byteSize, s.bytes.size());
            const QList<QPair<qint64, qint64>> marked{{lost.first, std::min(lost.second, kFileAt + s.bytes.size())}};
            EXPECT_EQ(found[0].unreadRanges, marked);
        }
    }
}
