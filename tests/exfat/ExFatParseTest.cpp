// The exFAT parsers and the run rule, on small hand-made entries.
#include "fs/exfat/ExFatParse.h"

#include <QByteArray>
#include <gtest/gtest.h>

using namespace exfat;

namespace {

QByteArray Entry(quint8 type)
{
    QByteArray e(32, '\0');
    e[0] = char(type);
    return e;
}

void Put16(QByteArray& b, int off, quint16 v)
{
    b[off] = char(v & 0xFF);
    b[off + 1] = char(v >> 8);
}
void Put32(QByteArray& b, int off, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = char((v >> (8 * i)) & 0xFF);
}
void Put64(QByteArray& b, int off, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        b[off + i] = char((v >> (8 * i)) & 0xFF);
}

// A set: File, Stream Extension and as many File Name entries as the name needs.
QByteArray MakeSet(const QString& name, bool live, quint16 attributes, quint64 size, quint32 cluster,
                   quint8 flags = 3, int nameLength = -1)
{
    const int names = qMax(1, (name.size() + 14) / 15);
    QByteArray file = Entry(live ? 0x85 : 0x05);
    file[1] = char(1 + names);
    Put16(file, 4, attributes);
    Put32(file, 8, 0x52A45A21);   // create
    Put32(file, 12, 0x52A55B22);  // modify
    Put32(file, 16, 0x52A65C23);  // access
    QByteArray stream = Entry(live ? 0xC0 : 0x40);
    stream[1] = char(flags);
    stream[3] = char(nameLength < 0 ? name.size() : nameLength);
    Put64(stream, 8, size);
    Put32(stream, 20, cluster);
    Put64(stream, 24, size);
    QByteArray out = file + stream;
    for (int k = 0; k < names; ++k) {
        QByteArray n = Entry(live ? 0xC1 : 0x41);
        for (int c = 0; c < 15 && k * 15 + c < name.size(); ++c)
            Put16(n, 2 + c * 2, name.at(k * 15 + c).unicode());
        out += n;
    }
    return out;
}

EntrySet Parse(const QByteArray& b)
{
    const EntrySetParse r = ParseEntrySet(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size()));
    EXPECT_EQ(r.status, ParseStatus::Ok) << r.reason;
    return r.set;
}

}  // namespace

TEST(ExFatParse, NamesOfManyLengthsAcrossNameEntries)
{
    for (int n : {1, 15, 16, 20, 30, 31, 255}) {
        QString name;
        for (int i = 0; i < n; ++i)
            name.append(QChar('a' + i % 26));
        const EntrySet s = Parse(MakeSet(name, true, 0x20, 10, 5));
        EXPECT_EQ(s.name, name) << n;
        EXPECT_EQ(s.entries, 2 + (n + 14) / 15);
    }
    // A surrogate pair split across the first and second File Name entries.
    const QString split = QString(14, QChar(0x4E2D)) + QString::fromUcs4(U"\U00020000") + QStringLiteral("x");
    EXPECT_EQ(Parse(MakeSet(split, true, 0x20, 1, 5)).name, split);
}

TEST(ExFatParse, FlagsTimesAndDeletedForms)
{
    const EntrySet live = Parse(MakeSet(QStringLiteral("d"), true, 0x12, 0, 9));
    EXPECT_TRUE(live.isDir());
    EXPECT_TRUE(live.hidden());
    EXPECT_FALSE(live.deleted());
    EXPECT_EQ(StampTime(live.modifyStamp), 0x5B22);
    EXPECT_EQ(StampDate(live.modifyStamp), 0x52A5);
    const EntrySet gone = Parse(MakeSet(QStringLiteral("f"), false, 0x20, 77, 9));
    EXPECT_TRUE(gone.deleted());
    EXPECT_EQ(gone.validDataLength, 77u);
    EXPECT_EQ(gone.firstCluster, 9u);
    // Read-only only (attributes 0x01) is still a file with its own times.
    const EntrySet ro = Parse(MakeSet(QStringLiteral("r"), false, 0x01, 5, 9));
    EXPECT_TRUE(ro.deleted());
    EXPECT_EQ(StampDate(ro.createStamp), 0x52A4);
}

TEST(ExFatParse, TruncatedAndDamagedSets)
{
    const QByteArray set = MakeSet(QStringLiteral("abcdefghijklmnopqrst"), true, 0x20, 10, 5);
    // Cut inside the second name entry: the set is truncated, the first 15 characters remain.
    const EntrySet cut = Parse(set.left(32 * 3));
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.name, QStringLiteral("abcdefghijklmno"));
    // Only the File entry: no Stream Extension.
    EXPECT_FALSE(Parse(set.left(32)).haveStream);
    // NameLength 0: the name runs to its first zero character.
    EXPECT_EQ(Parse(MakeSet(QStringLiteral("abc"), true, 0x20, 1, 5, 3, 0)).name, QStringLiteral("abc"));
    // Not a File entry, or too short.
    EXPECT_EQ(ParseEntrySet(reinterpret_cast<const std::uint8_t*>(Entry(0xC0).constData()), 32).status,
              ParseStatus::NotPresent);
    EXPECT_EQ(ParseEntrySet(nullptr, 0).status, ParseStatus::NotPresent);
}

TEST(ExFatParse, DirectoryWindowClassifiesEntries)
{
    struct Case {
        QList<quint8> types;
        bool large;
        QList<DirItemKind> kinds;
        bool ended;
    };
    using K = DirItemKind;
    const QList<Case> cases = {
        {{0x83, 0x81, 0x82, 0x00}, false, {K::VolumeLabel, K::Skipped, K::Skipped, K::End}, true},
        // Volume GUID and TexFAT entries, in use or not, are skipped with any cluster size.
        {{0xA0, 0x20, 0xA1, 0x21, 0xA2, 0x22, 0x00}, false,
         {K::Skipped, K::Skipped, K::Skipped, K::Skipped, K::Skipped, K::Skipped, K::End}, true},
        // Other entries end a folder of small clusters and are skipped in large ones.
        {{0x99, 0x00}, false, {K::End}, true},
        {{0x99, 0x00}, true, {K::Skipped, K::End}, true},
    };
    for (const Case& c : cases) {
        QByteArray w;
        for (quint8 t : c.types)
            w += Entry(t);
        const DirWindowParse r = ParseDirWindow(reinterpret_cast<const std::uint8_t*>(w.constData()), std::size_t(w.size()), 0, c.large);
        QList<K> kinds;
        for (const DirItem& i : r.items)
            kinds.append(i.kind);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(r.ended, c.ended);
    }
}

TEST(ExFatParse, DirectoryWindowSetsEndingAtAndRunningPastTheEnd)
{
    const QByteArray a = MakeSet(QStringLiteral("abc"), true, 0x20, 1, 5);  // 3 entries
    // 3 + 3 entries in a 6-entry window: the second set ends on the last entry.
    QByteArray w = a + a;
    DirWindowParse r = ParseDirWindow(reinterpret_cast<const std::uint8_t*>(w.constData()), std::size_t(w.size()), 0, false);
    EXPECT_TRUE(r.setEndedAtEnd);
    EXPECT_FALSE(r.spans);
    ASSERT_EQ(r.items.size(), 2);
    EXPECT_EQ(r.items[1].index, 3);
    // The second set cut after one entry: it runs past the window.
    w = a + a.left(32);
    r = ParseDirWindow(reinterpret_cast<const std::uint8_t*>(w.constData()), std::size_t(w.size()), 0, false);
    EXPECT_TRUE(r.spans);
    EXPECT_EQ(r.items.last().count, 3);
    // Starting after the first set.
    r = ParseDirWindow(reinterpret_cast<const std::uint8_t*>(w.constData()), std::size_t(w.size()), 3, false);
    ASSERT_EQ(r.items.size(), 1);
    EXPECT_EQ(r.items[0].index, 3);
}

TEST(ExFatParse, VolumeLabelUsesCharacterCount)
{
    QByteArray e = Entry(0x83);
    e[1] = 4;
    const QString text = QStringLiteral("数据恢复XYZ");
    for (int c = 0; c < text.size(); ++c)
        Put16(e, 2 + c * 2, text.at(c).unicode());
    EXPECT_EQ(ParseVolumeLabel(reinterpret_cast<const std::uint8_t*>(e.constData()), 32), QStringLiteral("数据恢复"));
    e[1] = 0;
    EXPECT_EQ(ParseVolumeLabel(reinterpret_cast<const std::uint8_t*>(e.constData()), 32), QString());
    e[1] = char(200);  // capped at 11
    EXPECT_EQ(ParseVolumeLabel(reinterpret_cast<const std::uint8_t*>(e.constData()), 32).size(), 11);
}

TEST(ExFatParse, RunRule)
{
    Geometry g;
    g.cluster0Sec = 1000;
    g.secPerCluster = 8;
    g.clusterCount = 100;
    auto S = [&](qint64 c) { return g.sectorOf(c); };
    struct Case {
        QList<qint64> clusters;
        qint64 size;
        QList<QPair<qint64, qint64>> runs;
    };
    const QList<Case> chained = {
        // 3 clusters: the second not adjacent, the third after the second.
        {{10, 20, 21}, 2 * 4096 + 1000, {{S(10), S(10) + 7}, {S(20), S(21) + 1000 / 512}}},
        // 2 clusters, the second apart: its run ends at S(second) + b/512.
        {{10, 30}, 4096 + 512, {{S(10), S(10) + 7}, {S(30), S(30) + 1}}},
        // All adjacent: one run.
        {{5, 6, 7}, 3 * 4096, {{S(5), S(7) + 8}}},
    };
    for (const Case& c : chained) {
        const QList<FileFragment> r = RunsFromClusters(g, c.clusters, c.size);
        QList<QPair<qint64, qint64>> got;
        for (const FileFragment& f : r)
            got.append({f.startSec, f.endSec});
        EXPECT_EQ(got, c.runs);
    }
    // Contiguous: 4096 bytes give 9 sectors, 4000 give 8, 0 gives one.
    EXPECT_EQ(ContiguousRun(g, 10, 4096).value(0).endSec - S(10) + 1, 9);
    EXPECT_EQ(ContiguousRun(g, 10, 4000).value(0).endSec - S(10) + 1, 8);
    EXPECT_EQ(ContiguousRun(g, 10, 0).value(0).endSec, S(10));
    // Cluster numbers outside 2..clusterCount+1 give no run, and a run stops at the heap end.
    EXPECT_TRUE(ContiguousRun(g, 0, 100).isEmpty());
    EXPECT_TRUE(ContiguousRun(g, 102, 100).isEmpty());
    EXPECT_EQ(ContiguousRun(g, 101, 1 << 20).value(0).endSec, S(102) - 1);
}
