// Reading one FAT entry through the copies of the FAT, over a few hand-made
// sectors whose copies differ on purpose, so each answer shows which copy it
// came from: the second copy is read first, the first copy stands in when the
// second's sector fails, the entry is unread only when every copy fails, and
// the kept sector never gives an answer for another sector.
#include "core/SectorReader.h"
#include "fs/fat32/Fat32FatRead.h"

#include <QByteArray>
#include <QSet>

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Sectors 1-2 hold the first FAT, 3-4 the second; 256 clusters.
DbrInfoFat32 TwoFats()
{
    DbrInfoFat32 p;
    p.fatMark = 1;
    p.fatStartSec = 1;
    p.fatSize = 2;
    p.fatCount = 2;
    p.clusterCount = 256;
    return p;
}

// Entry i of the copy (0 or 1): its own value, (copy + 1) << 16 | i.
QByteArray FatImage()
{
    QByteArray image(5 * 512, '\0');
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < 256; ++i) {
            const quint32 v = (quint32(copy + 1) << 16) | quint32(i);
            const int at = (1 + copy * 2) * 512 + i * 4;
            for (int b = 0; b < 4; ++b)
                image[at + b] = char((v >> (8 * b)) & 0xFF);
        }
    return image;
}

quint32 FromCopy(int copy, int cluster) { return (quint32(copy + 1) << 16) | quint32(cluster); }

// Counts the reads and fails the sectors in its set, which a test may change.
class CountingReader : public SectorReader {
public:
    explicit CountingReader(QByteArray image) : m_inner(std::move(image)) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        ++reads;
        if (failing.contains(lba)) {
            memset(buffer, 0, size_t(bytes));
            return SectorReadResult{1, 23};
        }
        return m_inner.read(lba, buffer, bytes);
    }
    QSet<qint64> failing;
    int reads = 0;

private:
    MemorySectorReader m_inner;
};

}  // namespace

TEST(Fat32FatRead, TheSecondCopyIsReadFirstAndTheFirstStandsInWhenItFails)
{
    using S = Fat32FatReader::Status;
    struct Case {
        const char* name;
        int fats;
        QSet<qint64> failing;
        qint64 cluster;
        S status;
        quint32 value;
        QList<qint64> failed;  // the sectors reported failing, in order
    };
    const QList<Case> cases{
        {"both copies read: the second", 2, {}, 5, S::Ok, FromCopy(1, 5), {}},
        {"the second copy fails: the first", 2, {3}, 5, S::Ok, FromCopy(0, 5), {3}},
        {"the first copy fails: the second as always", 2, {1}, 5, S::Ok, FromCopy(1, 5), {}},
        {"both fail", 2, {1, 3}, 5, S::Unread, 0, {3, 1}},
        {"another sector of the FAT fails", 2, {2, 4}, 5, S::Ok, FromCopy(1, 5), {}},
        {"a cluster in the FAT's second sector", 2, {4}, 130, S::Ok, FromCopy(0, 130), {4}},
        {"one FAT: its sector", 1, {3}, 5, S::Ok, FromCopy(0, 5), {}},
        {"one FAT and it fails", 1, {1}, 5, S::Unread, 0, {1}},
        {"past the last cluster", 2, {}, 256, S::NoFat, 0, {}},
        {"three FATs are not read", 3, {}, 5, S::NoFat, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DbrInfoFat32 p = TwoFats();
        p.fatCount = c.fats;
        CountingReader reader(FatImage());
        reader.failing = c.failing;
        Fat32FatReader fat;
        const Fat32FatReader::Entry e = fat.entry(reader, p, c.cluster);
        EXPECT_EQ(int(e.status), int(c.status));
        EXPECT_EQ(e.value, c.value);
        QList<qint64> failed;
        for (int i = 0; i < e.failedCount; ++i) {
            failed << e.failed[i].sector;
            EXPECT_EQ(e.failed[i].error, DWORD(23));
        }
        EXPECT_EQ(failed, c.failed);
    }
}

TEST(Fat32FatRead, TheKeptSectorAnswersOnlyForItself)
{
    const DbrInfoFat32 p = TwoFats();
    CountingReader reader(FatImage());
    Fat32FatReader fat;
    // The second copy fails: the first copy's sector is kept, and the next
    // entry in it costs only the try of the second copy.
    reader.failing = {3};
    EXPECT_EQ(fat.entry(reader, p, 5).value, FromCopy(0, 5));
    EXPECT_EQ(reader.reads, 2);
    EXPECT_EQ(fat.entry(reader, p, 6).value, FromCopy(0, 6));
    EXPECT_EQ(reader.reads, 3);
    // Readable again: the second copy is preferred once more.
    reader.failing.clear();
    EXPECT_EQ(fat.entry(reader, p, 7).value, FromCopy(1, 7));
    EXPECT_EQ(fat.entry(reader, p, 8).value, FromCopy(1, 8));
    EXPECT_EQ(reader.reads, 4);
    // Another sector that fails in both copies is unread, never answered
    // from the sector kept; the kept one still answers for itself.
    reader.failing = {2, 4};
    EXPECT_EQ(int(fat.entry(reader, p, 130).status), int(Fat32FatReader::Status::Unread));
    EXPECT_EQ(fat.entry(reader, p, 9).value, FromCopy(1, 9));
    // And once that sector reads, its own entry comes back.
    reader.failing.clear();
    EXPECT_EQ(fat.entry(reader, p, 130).value, FromCopy(1, 130));
}
