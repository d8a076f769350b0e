// A failed block read again in pieces: every readable sector comes back with
// its bytes, only the unreadable ones are lost, and a gone disk ends the pass.
#include "scan/ImageFixtures.h"
#include "scan/PieceReads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using scan::SectorRun;

std::string Runs(const QList<SectorRun>& runs) { return scan::SectorRunsText(runs).toStdString(); }

// A disk that is gone from one sector on: reads that reach it fail with 21.
class GoneFrom : public SectorReader {
public:
    GoneFrom(SectorReader& inner, qint64 sector) : m_inner(inner), m_sector(sector) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        if (lba + bytes / 512 > m_sector) {
            SectorReadResult r;
            r.error = ERROR_NOT_READY;
            std::memset(buffer, 0, size_t(bytes));
            return r;
        }
        return m_inner.read(lba, buffer, bytes);
    }

private:
    SectorReader& m_inner;
    qint64 m_sector;
};

// Counts the reads asked of it.
class Counting : public SectorReader {
public:
    explicit Counting(SectorReader& inner) : m_inner(inner) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        ++reads;
        return m_inner.read(lba, buffer, bytes);
    }
    int reads = 0;

private:
    SectorReader& m_inner;
};

}  // namespace

TEST(PieceReads, OnlyTheUnreadableSectorsAreLost)
{
    constexpr qint64 kBlock = 4096;  // the block read again starts here
    constexpr int kSectors = 2048;
    const QByteArray image = images::PatternBytes((kBlock + kSectors + 64) * 512, 7);
    const struct {
        const char* name;
        QList<SectorRun> bad;  // unreadable, relative to the block
        int pieceSectors;
        const char* readable;
        const char* lost;
    } cases[] = {
        {"all readable (the error went away)", {}, 64, "4096-6143", ""},
        {"one sector", {{100, 1}}, 64, "4096-4195, 4197-6143", "4196"},
        {"a run across two pieces", {{60, 11}}, 64, "4096-4155, 4167-6143", "4156-4166"},
        {"the first and the last sector", {{0, 1}, {2047, 1}}, 64, "4097-6142", "4096, 6143"},
        {"scattered, small pieces", {{5, 2}, {9, 1}, {700, 3}}, 8,
         "4096-4100, 4103-4104, 4106-4795, 4799-6143", "4101-4102, 4105, 4796-4798"},
        {"the whole block", {{0, kSectors}}, 64, "", "4096-6143"},
        {"an unreadable neighbour outside the block", {{-1, 1}, {kSectors, 1}}, 64, "4096-6143", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySectorReader reader(image);
        for (const SectorRun& r : c.bad)
            reader.addUnreadable(kBlock + r.first, r.count);
        std::vector<uchar> out(size_t(kSectors) * 512, 0xCC);
        const scan::PieceReads got = scan::ReadInPieces(reader, kBlock, kSectors, out.data(), c.pieceSectors);
        EXPECT_EQ(Runs(got.readable), c.readable);
        EXPECT_EQ(Runs(got.unreadable), c.lost);
        // Readable sectors hold the disk's bytes, lost ones zeros.
        for (int i = 0; i < kSectors; ++i) {
            const uchar* at = out.data() + size_t(i) * 512;
            bool lost = false;
            for (const SectorRun& r : got.unreadable)
                lost = lost || (kBlock + i >= r.first && kBlock + i < r.first + r.count);
            const QByteArray want = lost ? QByteArray(512, '\0') : image.mid(int((kBlock + i) * 512), 512);
            ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(at), 512), want) << "sector " << kBlock + i;
        }
    }
}

// Once the disk is gone nothing more is asked of it: the rest is lost.
TEST(PieceReads, AGoneDiskEndsThePass)
{
    const QByteArray image = images::PatternBytes(4096 * 512, 8);
    MemorySectorReader memory(image);
    memory.addUnreadable(10, 1);
    GoneFrom reader(memory, 300);
    std::vector<uchar> out(2048 * 512);
    const scan::PieceReads got = scan::ReadInPieces(reader, 0, 2048, out.data(), 64);
    // The piece 256-319 meets the gone disk: it is not asked sector by sector.
    EXPECT_EQ(Runs(got.readable), "0-9, 11-255");
    EXPECT_EQ(Runs(got.unreadable), "10, 256-2047");
    // The caller learns the disk went, so it reads the block again later
    // instead of taking the rest for bad sectors.
    EXPECT_EQ(got.goneCode, DWORD(ERROR_NOT_READY));
    const scan::PieceReads whole = scan::ReadInPieces(memory, 0, 2048, out.data(), 64);
    EXPECT_EQ(whole.goneCode, 0u);
}

// A piece whose read ends with a code the scan takes quietly for a whole
// block (27: sector not found) still failed and left zeros: its sectors are
// read one by one, so only the missing one is lost.
TEST(PieceReads, APieceThatFailedQuietlyIsReadSectorBySector)
{
    class SectorNotFound : public SectorReader {
    public:
        explicit SectorNotFound(SectorReader& inner) : m_inner(inner) {}
        SectorReadResult read(qint64 lba, void* buffer, int bytes) override
        {
            if (lba <= 70 && 70 < lba + bytes / 512) {
                std::memset(buffer, 0, size_t(bytes));
                SectorReadResult r;
                r.error = 27;
                return r;
            }
            return m_inner.read(lba, buffer, bytes);
        }

    private:
        SectorReader& m_inner;
    };
    const QByteArray image = images::PatternBytes(2048 * 512, 10);
    MemorySectorReader memory(image);
    SectorNotFound reader(memory);
    std::vector<uchar> out(2048 * 512);
    const scan::PieceReads got = scan::ReadInPieces(reader, 0, 2048, out.data(), 64);
    EXPECT_EQ(Runs(got.readable), "0-69, 71-2047");
    EXPECT_EQ(Runs(got.unreadable), "70");
    EXPECT_EQ(std::memcmp(out.data() + 71 * 512, image.constData() + 71 * 512, 57 * 512), 0);
}

// A bad stretch: after 256 sectors lost one by one, a failing piece is lost
// whole, so a dying disk is not asked 2,048 times a block.
TEST(PieceReads, ABadStretchIsNotReadSectorBySector)
{
    const QByteArray image = images::PatternBytes(2048 * 512, 9);
    MemorySectorReader memory(image);
    memory.addUnreadable(0, 512);
    memory.addUnreadable(1500, 1);
    Counting reader(memory);
    std::vector<uchar> out(2048 * 512);
    const scan::PieceReads got = scan::ReadInPieces(reader, 0, 2048, out.data(), 64, 256);
    EXPECT_EQ(Runs(got.readable), "512-1471, 1536-2047");
    EXPECT_EQ(Runs(got.unreadable), "0-511, 1472-1535");
    EXPECT_EQ(reader.reads, 32 + 256);
}

TEST(PieceReads, QuietCodes)
{
    for (DWORD code : {0u, 27u, 42u, 131u, 997u})
        EXPECT_TRUE(scan::IsQuietScanCode(code)) << code;
    for (DWORD code : {2u, 21u, 23u, 55u, 1117u})
        EXPECT_FALSE(scan::IsQuietScanCode(code)) << code;
}
