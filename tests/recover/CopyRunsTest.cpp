// The one writer: runs and a size in, exactly those bytes out, over an
// image held in memory.
#include "recover/CopyRuns.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// Keeps every byte it accepts and counts the calls. With failAfter set, it takes only what is left
// of that total and then reports a short write with error 112. For example, with failAfter 5000
// and 4096-byte writes, the first write is taken whole and the second takes 904 and fails.
class ArraySink : public ByteSink {
public:
    qint64 failAfter = -1;  // bytes accepted before the sink reports a full target
    QByteArray bytes;
    int writes = 0;
    bool write(const void* data, quint32 n, quint32& written, quint32& error) override
    {
        ++writes;
        quint32 take = n;
        if (failAfter >= 0)
            take = quint32(qMin<qint64>(n, qMax<qint64>(failAfter - bytes.size(), 0)));
        bytes.append(static_cast<const char*>(data), int(take));
        written = take;
        error = take == n ? 0 : 112;
        return take == n;
    }
};

// Each byte depends on its offset and on its sector (i / 512), so a read from the wrong offset or
// the wrong sector shows up as a mismatch.
QByteArray Pattern(int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        out[i] = char((i * 7 + i / 512) & 0xFF);
    return out;
}

// A writer over an image in memory with a buffer of its own.
struct Bench {
    // Members are built in the order they are declared, so reader and buffer already exist when
    // writer is given them.
    explicit Bench(const QByteArray& image, int bufferBytes = 4096)
        : reader(image), buffer(std::size_t(bufferBytes)), writer(reader, image.size(), buffer.data(), bufferBytes)
    {
    }
    MemorySectorReader reader;
    std::vector<unsigned char> buffer;
    RunWriter writer;
    ArraySink sink;
};

// unread counts the bytes zero-filled because a run lies past the image end; missing counts the
// zeros written because the runs end before size.
struct Case {
    const char* what;
    QVector<CopyRun> runs;
    qint64 size;
    QByteArray expected;  // built from the image below
    qint64 unread;
    qint64 missing;
};

}  // namespace

TEST(CopyRuns, TurnsRunsIntoExactlyTheSizeInBytes)
{
    const QByteArray image = Pattern(64 * 512);
    auto at = [&](qint64 off, qint64 n) { return image.mid(int(off), int(n)); };
    const QByteArray z = QByteArray(3000, '\0');
    const qint64 end = image.size();
    // Worked cases: in "the size cuts the last run", 1024 bytes come from the first run, then 1500
    // - 1024 = 476 from the second. In "a run over the disk end", 50 real bytes are followed by
    // 150 zeros, which count as unread.
    const Case cases[] = {
        {"one aligned run", {CopyRun::Data(1024, 4096)}, 4096, at(1024, 4096), 0, 0},
        {"a start inside a sector", {CopyRun::Data(1100, 777)}, 777, at(1100, 777), 0, 0},
        {"the size cuts the last run", {CopyRun::Data(512, 1024), CopyRun::Data(8192, 1024)}, 1500,
         at(512, 1024) + at(8192, 476), 0, 0},
        {"a hole reads as zeros", {CopyRun::Data(0, 600), CopyRun::Hole(1000), CopyRun::Data(2048, 10)}, 1610,
         at(0, 600) + z.left(1000) + at(2048, 10), 0, 0},
        {"runs that end early leave zeros", {CopyRun::Data(4096, 100)}, 250, at(4096, 100) + z.left(150), 0, 150},
        {"size 0 writes nothing", {CopyRun::Data(0, 512)}, 0, QByteArray(), 0, 0},
        {"a run over the disk end", {CopyRun::Data(end - 50, 200)}, 200, at(end - 50, 50) + z.left(150), 150, 0},
        {"a run wholly past the end", {CopyRun::Data(end + 4096, 300)}, 300, z.left(300), 300, 0},
        {"empty and negative runs are skipped", {CopyRun::Data(0, 0), CopyRun::Data(0, -5), CopyRun::Data(7, 3)}, 3,
         at(7, 3), 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh bench for each case, so the sink starts empty.
        Bench b(image);
        const RunWriteResult r = b.writer.write(c.runs, c.size, b.sink);
        const ArraySink& sink = b.sink;
        EXPECT_EQ(sink.bytes, c.expected) << c.what;
        EXPECT_EQ(r.written, c.expected.size()) << c.what;
        EXPECT_EQ(r.unreadBytes, c.unread) << c.what;
        EXPECT_EQ(r.missingBytes, c.missing) << c.what;
        EXPECT_FALSE(r.writeFailed) << c.what;
    }
}

TEST(CopyRuns, AnUnreadableSectorCostsOnlyItsOwnBytes)
{
    const QByteArray image = Pattern(40 * 512);
    // With an 8192-byte buffer, the first block covers sectors 0 to 15, which include the bad
    // sector 10.
    Bench b(image, 8192);
    b.reader.addUnreadable(10, 1);
    int errors = 0;
    // Returning false makes the writer fall back to reading the failed block sector by sector.
    // Only sector 10 fails again, and only its 512 bytes become zeros.
    b.writer.onReadError = [&](const SectorReadResult& r) {
        EXPECT_EQ(r.error, 23u);
        ++errors;
        return false;
    };
    const RunWriteResult r = b.writer.write({CopyRun::Data(0, 20 * 512)}, 20 * 512, b.sink);
    const ArraySink& sink = b.sink;
    QByteArray expected = image.left(20 * 512);
    expected.replace(10 * 512, 512, QByteArray(512, '\0'));
    EXPECT_EQ(sink.bytes, expected);
    EXPECT_EQ(r.unreadBytes, 512);
    EXPECT_FALSE(r.whole());
    EXPECT_EQ(errors, 2);  // the block, then the one sector
}

TEST(CopyRuns, ABlockIsReadAgainWhenTheHookSaysTheDiskIsBack)
{
    const QByteArray image = Pattern(16 * 512);
    Bench b(image);
    b.reader.addUnreadable(2, 1);
    int calls = 0;
    // Returning true makes the writer read the same block again. calls staying at 1 shows that the
    // retry succeeded without a sector-by-sector pass.
    b.writer.onReadError = [&](const SectorReadResult&) {
        ++calls;
        b.reader = MemorySectorReader(image);  // the disk is back, whole
        return true;
    };
    const RunWriteResult r = b.writer.write({CopyRun::Data(0, 4096)}, 4096, b.sink);
    const ArraySink& sink = b.sink;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.bytes, image.left(4096));
    EXPECT_TRUE(r.whole());
}

TEST(CopyRuns, AShortWriteStopsTheFileAndSaysSo)
{
    const QByteArray image = Pattern(32 * 512);
    Bench b(image);
    // The first 4096-byte block is accepted whole; the second accepts 904 and fails. The total of
    // 5000 shows that onWritten counts the bytes of the short write too.
    b.sink.failAfter = 5000;
    qint64 counted = 0;
    b.writer.onWritten = [&](qint64 n) { counted += n; };
    const RunWriteResult r = b.writer.write({CopyRun::Data(0, 16384)}, 16384, b.sink);
    const ArraySink& sink = b.sink;
    EXPECT_TRUE(r.writeFailed);
    EXPECT_EQ(r.writeError, 112u);
    EXPECT_EQ(r.written, 5000);
    EXPECT_EQ(counted, 5000);
    EXPECT_EQ(sink.writes, 2);  // nothing is written after the failure
}

TEST(CopyRuns, AStopBetweenBlocksLeavesTheFileShort)
{
    const QByteArray image = Pattern(32 * 512);
    Bench b(image);
    // Checked between blocks: after the first 4096-byte block the sink holds 4096 bytes, so the
    // copy stops there.
    b.writer.stopRequested = [&] { return b.sink.bytes.size() >= 4096; };
    const RunWriteResult r = b.writer.write({CopyRun::Data(0, 16384)}, 16384, b.sink);
    const ArraySink& sink = b.sink;
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(sink.bytes, image.left(4096));
}

TEST(CopyRuns, FragmentsBecomeByteRuns)
{
    // Each pair is a first and last sector, both included: {10,12} gives 3 sectors from byte 5120
    // (1536 bytes), and {100,100} gives one sector. {5,4} ends before it starts and {-1,3} has a
    // negative start, so both are dropped.
    const QVector<CopyRun> runs = RunsFromFragments({{10, 12}, {100, 100}, {5, 4}, {-1, 3}});
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].byteOffset, 5120);
    EXPECT_EQ(runs[0].byteCount, 1536);
    EXPECT_EQ(runs[1].byteOffset, 51200);
    EXPECT_EQ(runs[1].byteCount, 512);
}
