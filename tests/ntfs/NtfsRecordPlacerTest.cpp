// Where a copy puts a file whose MFT record the scan could not read, once
// the record reads: over a small MFT built in memory, through the same
// reading again the first copy and the second pass use. Each file goes where
// the copy would have put it had the scan read it (below a folder taken
// whole or partly, or into the lost-path folder of a parent that is no
// folder), what the user unticked stays out, and no chain from the disk,
// however deep or looped, drops a file or runs without end.
#include "RecordBuilder.h"

#include "recover/NtfsRecordsAgain.h"

#include <QMap>
#include <gtest/gtest.h>

namespace {

constexpr qint64 kMftSector = 16;
constexpr quint8 kFile = 1;
constexpr quint8 kDeletedFile = 0;
constexpr quint8 kFolder = 3;
constexpr quint8 kDeletedFolder = 2;

struct Rec {
    qint32 number;
    quint8 flags;
    qint32 parent;
    QString name;
};

// An MFT of `records` records at kMftSector holding recs; the others zero (free).
struct Mft {
    NtfsPartitionInfo volume;
    QByteArray image;

    explicit Mft(qint32 records)
    {
        volume.partitionStartSector = 0;
        volume.secPerCluster = 8;
        volume.partitionSizeSec = kMftSector + 2LL * records + 64;
        MftFragment f;
        f.firstMftIndex = 0;
        f.firstSec = kMftSector;
        f.lastMftIndex = records - 1;
        f.lastSec = kMftSector + 2LL * records - 1;
        volume.mftFragmentList.append(f);
        image = QByteArray(int(volume.partitionSizeSec * 512), '\0');
        put({ntfs::kRootRecord, kFolder, ntfs::kRootRecord, QStringLiteral(".")});
    }
    void put(const Rec& r)
    {
        RecordBuilder b(quint32(r.number), r.flags);
        b.fileName(quint32(r.parent), r.name);
        if (r.flags == kFile || r.flags == kDeletedFile)
            b.residentData(QByteArray("x"));
        image.replace(int((kMftSector + 2LL * r.number) * 512), 1024, b.bytes());
    }
    // A chain of `depth` folders below parent, numbered from first; the last one's number.
    qint32 chain(qint32 first, int depth, qint32 parent)
    {
        for (int i = 0; i < depth; ++i)
            put({first + i, kFolder, i == 0 ? parent : first + i - 1, QStringLiteral("d%1").arg(i)});
        return first + depth - 1;
    }
};

QString ChainPlace(const QString& base, int depth)
{
    QString out = base;
    for (int i = 0; i < depth; ++i)
        out += QStringLiteral("d%1\\").arg(i);
    return out;
}

struct Outcome {
    QMap<qint32, QString> placed;  // record -> place
    QVector<ntfs::RecordRun> stillUnread;
};

Outcome ReadAgain(const Mft& mft, const QVector<qint32>& records, const NtfsCopyPlaces& places,
                  const QList<qint64>& unreadable = {}, bool showDeleted = true)
{
    MemorySectorReader reader(mft.image);
    for (qint64 s : unreadable)
        reader.addUnreadable(s, 2);
    QVector<ntfs::RecordRun> runs;
    for (qint32 r : records)
        ntfs::AddRecordRun(runs, r, 1);
    const qint32 last = mft.volume.mftFragmentList.last().lastMftIndex;
    Outcome out;
    const NtfsRecordsAgainResult result = ReadRecordsAgain(
        reader, mft.volume, runs, places, ntfs::MetaNodeIndex(last), showDeleted, 0, nullptr, nullptr,
        [&](qint32 r, NtfsFileRead&, const QString& place) { out.placed.insert(r, place); });
    out.stillUnread = result.stillUnread;
    return out;
}

// The whole volume taken into base, with the lost-path folder and its groups.
NtfsCopyPlaces WholeVolume(const QString& base, const QList<NtfsLostDir>& groups = {})
{
    NtfsCopyPlaces places;
    places.takeFolder(ntfs::kRootRecord, base);
    places.takeLost(base + ntfs::LostNodeName() + QLatin1Char('\\'));
    places.groupNumbers = std::make_shared<NtfsLostGroupNumbers>(groups);
    return places;
}

NtfsLostDir Group(qint32 parent)
{
    NtfsLostDir d;
    d.mftIndex = parent;
    return d;
}

const QString kLost = QStringLiteral("P\\找不到路径的文件\\");

}  // namespace

TEST(NtfsRecordPlacer, EachFileGoesWhereTheCopyPutsItsFolder)
{
    struct Case {
        const char* name;
        QList<Rec> records;  // besides the root
        QList<NtfsLostDir> groups;
        qint32 file;
        QString want;  // empty: left out
    };
    const QList<Case> cases{
        {"below the root", {{70, kFile, 5, "f.txt"}}, {}, 70, "P\\"},
        {"in a folder in use", {{64, kFolder, 5, "a"}, {70, kFile, 64, "f.txt"}}, {}, 70, "P\\a\\"},
        {"parent record free: the lost group of its number",
         {{70, kFile, 27, "f.txt"}}, {}, 70, kLost + "目录_1\\"},
        {"parent past the MFT", {{70, kFile, 90000, "f.txt"}}, {}, 70, kLost + "目录_1\\"},
        {"parent a file", {{64, kFile, 5, "g.txt"}, {70, kFile, 64, "f.txt"}}, {}, 70, kLost + "目录_1\\"},
        {"the scan's groups keep their numbers", {{70, kFile, 27, "f.txt"}}, {Group(30), Group(27)}, 70,
         kLost + "目录_2\\"},
        {"a group the scan never met comes after its groups", {{70, kFile, 28, "f.txt"}},
         {Group(30), Group(27)}, 70, kLost + "目录_3\\"},
        {"a folder whose parent is free: below it in that group",
         {{64, kFolder, 27, "a"}, {70, kFile, 64, "f.txt"}}, {}, 70, kLost + "目录_1\\a\\"},
        {"in use below a deleted folder: lost",
         {{64, kDeletedFolder, 5, "a"}, {70, kFile, 64, "f.txt"}}, {}, 70, kLost + "目录_1\\"},
        {"deleted below a deleted folder: in it",
         {{64, kDeletedFolder, 5, "a"}, {70, kDeletedFile, 64, "f.txt"}}, {}, 70, "P\\a\\"},
        {"two folders naming each other: hung where the loop closes",
         {{64, kFolder, 65, "a"}, {65, kFolder, 64, "b"}, {70, kFile, 64, "f.txt"}}, {}, 70,
         kLost + "目录_1\\b\\a\\"},
        {"a record naming itself is linked nowhere", {{70, kFile, 70, "f.txt"}}, {}, 70, ""},
        {"below a metadata file is linked nowhere", {{70, kFile, 3, "f.txt"}}, {}, 70, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mft mft(200);
        for (const Rec& r : c.records)
            mft.put(r);
        const Outcome out = ReadAgain(mft, {c.file}, WholeVolume("P\\", c.groups));
        EXPECT_TRUE(out.stillUnread.isEmpty());
        if (c.want.isEmpty())
            EXPECT_FALSE(out.placed.contains(c.file));
        else
            EXPECT_EQ(out.placed.value(c.file, "<none>").toStdString(), c.want.toStdString());
    }
}

TEST(NtfsRecordPlacer, WhatTheTicksLeaveOutStaysOutAndFoldersTakenPartlyTakeTheirUnseenFiles)
{
    Mft mft(200);
    mft.put({64, kFolder, 5, "dir1"});
    mft.put({65, kFolder, 64, "sub"});
    mft.put({66, kFolder, 65, "deep"});
    mft.put({70, kFile, 64, "a.txt"});
    mft.put({71, kFile, 66, "c.txt"});
    mft.put({72, kFile, 27, "lost.txt"});
    mft.put({73, kFile, 5, "top.txt"});

    // dir1 taken partly (a row below it unticked), sub taken partly with deep unticked.
    NtfsCopyPlaces partly;
    partly.takeFolder(ntfs::kRootRecord, "");
    partly.takeFolder(64, "dir1\\");
    partly.takeFolder(65, "dir1\\sub\\");
    partly.leftOut.insert(66);
    Outcome out = ReadAgain(mft, {70, 71, 72, 73}, partly);
    EXPECT_EQ(out.placed.value(70).toStdString(), "dir1\\");
    EXPECT_EQ(out.placed.value(73).toStdString(), "");
    EXPECT_FALSE(out.placed.contains(71)) << "deep was unticked";
    EXPECT_FALSE(out.placed.contains(72)) << "the copy takes no lost-path folder";
    EXPECT_TRUE(out.stillUnread.isEmpty());

    // sub unticked: nothing below it, however deep.
    NtfsCopyPlaces subOut;
    subOut.takeFolder(64, "dir1\\");
    subOut.leftOut.insert(65);
    out = ReadAgain(mft, {70, 71}, subOut);
    EXPECT_EQ(out.placed.keys(), QList<qint32>{70});

    // The lost-path folder taken, its group of record 27 unticked.
    NtfsCopyPlaces lostOut = WholeVolume("", {Group(27)});
    lostOut.groupsLeftOut.insert(27);
    out = ReadAgain(mft, {72, 73}, lostOut);
    EXPECT_EQ(out.placed.keys(), QList<qint32>{73});
}

TEST(NtfsRecordPlacer, ANewGroupKeepsItsNumberInEveryLaterPass)
{
    Mft mft(200);
    mft.put({70, kFile, 27, "a.txt"});
    mft.put({71, kFile, 28, "b.txt"});
    const NtfsCopyPlaces places = WholeVolume("", {Group(30)});
    const qint64 sector71 = kMftSector + 2 * 71;
    // The first pass reads a.txt only; b.txt's record fails.
    Outcome first = ReadAgain(mft, {70, 71}, places, {sector71});
    EXPECT_EQ(first.placed.value(70).toStdString(), "找不到路径的文件\\目录_2\\");
    ASSERT_EQ(first.stillUnread.size(), 1);
    EXPECT_EQ(first.stillUnread[0].first, 71);
    // A later pass reads b.txt: its group gets a number of its own, and a.txt's keeps its.
    Outcome later = ReadAgain(mft, {70, 71}, places);
    EXPECT_EQ(later.placed.value(71).toStdString(), "找不到路径的文件\\目录_3\\");
    EXPECT_EQ(later.placed.value(70).toStdString(), "找不到路径的文件\\目录_2\\");
}

TEST(NtfsRecordPlacer, DeepChainsPlaceAndNoneRunsWithoutEnd)
{
    // 1,100 folders down: placed below all of them.
    {
        Mft mft(1300);
        const qint32 last = mft.chain(100, 1100, ntfs::kRootRecord);
        mft.put({1250, kFile, last, "f.txt"});
        mft.put({1251, kFile, last, "g.txt"});
        const Outcome out = ReadAgain(mft, {1250, 1251}, WholeVolume(""));
        EXPECT_EQ(out.placed.value(1250), ChainPlace("", 1100));
        EXPECT_EQ(out.placed.value(1251), ChainPlace("", 1100));
    }
    // Deeper than any path that can be written: kept, as a file whose folder is lost.
    {
        Mft mft(17000);
        const qint32 last = mft.chain(100, 16600, ntfs::kRootRecord);
        mft.put({16800, kFile, last, "f.txt"});
        const Outcome out = ReadAgain(mft, {16800}, WholeVolume(""));
        EXPECT_EQ(out.placed.value(16800, "<none>").toStdString(), "找不到路径的文件\\目录_1\\");
    }
    // A folder on the way that does not read: the file waits for a later pass.
    {
        Mft mft(300);
        const qint32 last = mft.chain(100, 50, ntfs::kRootRecord);
        mft.put({250, kFile, last, "f.txt"});
        const Outcome out = ReadAgain(mft, {250}, WholeVolume(""), {kMftSector + 2 * 120});
        EXPECT_TRUE(out.placed.isEmpty());
        ASSERT_EQ(out.stillUnread.size(), 1);
        EXPECT_EQ(out.stillUnread[0].first, 250);
    }
}
