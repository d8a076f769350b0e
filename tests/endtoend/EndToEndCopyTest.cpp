// `recovery_bench copy` as a user's copy runs it, over disks made by the real
// tools: the fast scan of each partition, the full sector scan (--full) and
// the lost-partition search (--search), on MBR, GPT and dynamic disks holding
// NTFS, FAT32, exFAT, Ext4 and Ext3, with deleted and fragmented files, a
// wiped partition table, lost boot sectors and lost partitions. What comes
// out (relative paths, SHA-256) is held against what went in and against
// what `tsk_recover -e` recovers of the same volume; the image is the same
// after every job, and the tool holds it open for reading only.
#include "EndToEndDisks.h"
#include "bench/BenchProcess.h"
#include "support/Fixture.h"
#include "support/FullScanDisk.h"
#include "support/SearchDisk.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <fcntl.h>

#include <gtest/gtest.h>

#ifdef RECOVERY_BENCH_EXE

namespace {

using e2e::Files;

const QString kTypeFolder = QStringLiteral("按类型恢复的文件");

// One copy job over image into out; the image must read the same afterwards.
benchproc::Output CopyKeepingImage(const QString& image, const QString& out, const QStringList& extra = {})
{
    const QByteArray before = e2e::ImageDigest(image);
    EXPECT_FALSE(before.isEmpty());
    const benchproc::Output run = benchproc::Run(
        QStringList{QStringLiteral("copy"), image, out} + extra + QStringList{QStringLiteral("--timeout"), QStringLiteral("400")},
        480000);
    EXPECT_TRUE(run.finished) << run.out.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(e2e::ImageDigest(image), before) << "the job changed " << image.toStdString();
    return run;
}

// The lines of files the copy reports it could not copy whole.
QStringList BadLines(const QString& printed)
{
    QStringList bad;
    for (const QString& line : printed.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("bad\t")))
            bad << line;
    return bad;
}

// How many of wanted's files folder holds with the same bytes.
int Matches(const Files& wanted, const Files& folder)
{
    int n = 0;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        n += folder.value(it.key()) == it.value();
    return n;
}

struct Expected {
    QString label;
    Files files;  // every one must come out under one folder of the copy
};

// Gives each expected volume the folder of the copy that holds most of its
// files (each folder once), and reports every file that did not come out
// there, or came out with other bytes.
void ExpectEachVolumeCopied(const QMap<QString, Files>& folders, const QList<Expected>& volumes)
{
    QSet<QString> used;
    for (const Expected& v : volumes) {
        SCOPED_TRACE(v.label.toStdString());
        QString best;
        int bestCount = -1;
        for (auto f = folders.cbegin(); f != folders.cend(); ++f) {
            const int n = used.contains(f.key()) ? -1 : Matches(v.files, f.value());
            if (n > bestCount) {
                best = f.key();
                bestCount = n;
            }
        }
        ASSERT_FALSE(best.isEmpty()) << "no folder left for it";
        used.insert(best);
        QStringList missing;
        for (auto it = v.files.cbegin(); it != v.files.cend(); ++it) {
            const Files& got = folders[best];
            if (!got.contains(it.key()))
                missing << it.key() + QStringLiteral(" (not copied)");
            else if (got.value(it.key()) != it.value())
                missing << it.key() + QStringLiteral(" (other bytes)");
        }
        EXPECT_TRUE(missing.isEmpty()) << "in " << best.toStdString() << ": " << missing.join(", ").toStdString();
    }
}

// The volumes of the shared disks, each twice: what went in and what TSK recovers.
QList<Expected> WhatWentIn(const e2e::Disks& disks)
{
    QList<Expected> all;
    for (const e2e::Volume& v : disks.volumes) {
        all.append({v.fs + QStringLiteral(" (what went in)"), v.wanted});
    }
    return all;
}

// What went in and what TSK recovers, joined per volume; they agree where both hold a file.
QList<Expected> WantedAndTsk(const e2e::Disks& disks)
{
    QList<Expected> all;
    for (const e2e::Volume& v : disks.volumes) {
        Files joined = v.tsk;
        for (auto it = v.wanted.cbegin(); it != v.wanted.cend(); ++it) {
            EXPECT_TRUE(!joined.contains(it.key()) || joined.value(it.key()) == it.value())
                << v.fs.toStdString() << " " << it.key().toStdString() << ": TSK recovers other bytes";
            joined.insert(it.key(), it.value());
        }
        all.append({v.fs, joined});
    }
    return all;
}

TEST(EndToEndCopy, FastScanOfEveryFileSystemOnMbrGptAndDynamicDisks)
{
    const e2e::Disks& disks = e2e::TheDisks();
    ASSERT_TRUE(disks.ok) << disks.error.toStdString();
    for (const QString& image : {disks.mbr, disks.gpt, disks.ldm}) {
        SCOPED_TRACE(QFileInfo(image).fileName().toStdString());
        fixture::TempDir dir;
        const QString out = dir.file(QStringLiteral("out"));
        const benchproc::Output run = CopyKeepingImage(image, out);
        EXPECT_TRUE(BadLines(run.out).isEmpty()) << run.out.toStdString();
        // One folder per partition, in the order of the table.
        const QMap<QString, Files> folders = e2e::FoldersBelow(out);
        EXPECT_EQ(folders.size(), 5) << folders.keys().join(' ').toStdString();
        ExpectEachVolumeCopied(folders, WantedAndTsk(disks));
    }
}

TEST(EndToEndCopy, FullScanOfEveryFileSystemOnMbrGptAndDynamicDisks)
{
    const e2e::Disks& disks = e2e::TheDisks();
    ASSERT_TRUE(disks.ok) << disks.error.toStdString();
    for (const QString& image : {disks.mbr, disks.gpt, disks.ldm}) {
        SCOPED_TRACE(QFileInfo(image).fileName().toStdString());
        fixture::TempDir dir;
        const QString out = dir.file(QStringLiteral("out"));
        const benchproc::Output run = CopyKeepingImage(image, out, {QStringLiteral("--full")});
        EXPECT_TRUE(BadLines(run.out).isEmpty()) << run.out.toStdString();
        QMap<QString, Files> folders = e2e::FoldersBelow(out);
        folders.remove(kTypeFolder);
        ExpectEachVolumeCopied(folders, WantedAndTsk(disks));
    }
}

// The full-scan disk: its table wiped; then its main boot sectors and primary
// superblocks too; then also both NTFS boot sectors and the FAT32 and exFAT
// boot regions, backups included. TSK reads each volume of the wiped-table disk at
// its start; the copy must hold what it recovers, and every live file that
// went in at its size. Files found by type come out under their own folder.
TEST(EndToEndCopy, FullScanOfTheWipedTableAndTheLostBootSectors)
{
    const fullscan::Disk& disk = fullscan::TheDisk();
    ASSERT_TRUE(disk.ok) << disk.error.toStdString();
    QList<Expected> expected;
    QSet<QByteArray> tskZips;
    for (const fullscan::Placed& p : disk.layout) {
        const Files tsk = e2e::TskRecover(disk.wiped, p.start);
        ASSERT_FALSE(tsk.isEmpty()) << p.fs.toStdString();
        expected.append({p.fs, tsk});
        for (auto it = tsk.cbegin(); it != tsk.cend(); ++it)
            if (it.key().endsWith(QLatin1String(".zip")))
                tskZips.insert(it.value());
    }
    EXPECT_EQ(tskZips.size(), 6);
    for (const QString& image : {disk.wiped, disk.backups, disk.bare}) {
        SCOPED_TRACE(QFileInfo(image).fileName().toStdString());
        fixture::TempDir dir;
        const QString out = dir.file(QStringLiteral("out"));
        const benchproc::Output run = CopyKeepingImage(image, out, {QStringLiteral("--full")});
        EXPECT_TRUE(BadLines(run.out).isEmpty()) << run.out.toStdString();
        QMap<QString, Files> folders = e2e::FoldersBelow(out);
        const Files byType = folders.take(kTypeFolder);
        ExpectEachVolumeCopied(folders, expected);
        // Every live file that went in, at its size, in the folder of its volume.
        for (const fullscan::Placed& p : disk.layout) {
            SCOPED_TRACE(p.fs.toStdString());
            QString folder;
            for (const Expected& e : expected)
                if (e.label == p.fs)
                    for (auto f = folders.cbegin(); f != folders.cend(); ++f)
                        if (folder.isEmpty() && Matches(e.files, f.value()) == e.files.size())
                            folder = f.key();
            ASSERT_FALSE(folder.isEmpty());
            const QMap<QString, fullscan::File> went = disk.files.value(p.fs);
            for (auto it = went.cbegin(); it != went.cend(); ++it) {
                if (it.value().deleted || it.value().size == 0)
                    continue;
                const QFileInfo copied(QDir(out).filePath(folder + QLatin1Char('/') + it.key()));
                EXPECT_EQ(copied.size(), it.value().size) << it.key().toStdString();
            }
        }
        // The ZIP files the NTFS volume holds are found by type too, whole.
        QSet<QByteArray> carvedZips;
        for (auto it = byType.cbegin(); it != byType.cend(); ++it)
            if (it.key().endsWith(QLatin1String(".zip")))
                carvedZips.insert(it.value());
        EXPECT_EQ(carvedZips, tskZips);
    }
}

// The 40 GiB disk whose table lost all but one NTFS partition: the search
// finds them, and the copy holds every file that went into each, with its bytes.
TEST(EndToEndCopy, SearchCopiesEveryLostPartition)
{
    const searchdisk::Disk& disk = searchdisk::TheDisk();
    ASSERT_TRUE(disk.ok) << disk.error.toStdString();
    QMap<QString, Files> byKind;  // image kind -> name -> SHA-256, as the script wrote them
    {
        QFile list(QFileInfo(disk.image).dir().filePath(QStringLiteral("files.tsv")));
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        for (const QByteArray& line : list.readAll().split('\n')) {
            const QList<QByteArray> c = line.split('\t');
            if (c.size() == 4)
                byKind[QString::fromUtf8(c[0])].insert(QString::fromUtf8(c[1]), c[3]);
        }
    }
    QList<Expected> expected;
    int tskRead = 0;
    for (auto it = disk.layout.cbegin(); it != disk.layout.cend(); ++it) {
        // The partition the table still lists is no find of the search.
        if (it.key() == QLatin1String("listed"))
            continue;
        const QString kind = it.value().fs == QLatin1String("FAT32") ? QStringLiteral("fat32")
            : it.key() == QLatin1String("B")                          ? QStringLiteral("before")
            : it.key() == QLatin1String("X4")                         ? QStringLiteral("exfat4ksec")
            : it.key() == QLatin1String("X")                          ? QString()
                                                                      : QStringLiteral("ntfs");
        Files files = byKind.value(kind);
        if (it.value().fs == QLatin1String("NTFS")) {
            // TSK reads those whose boot sector is there (not V1 and V2).
            const Files tsk = e2e::TskRecover(disk.image, it.value().start);
            tskRead += !tsk.isEmpty();
            for (auto t = tsk.cbegin(); t != tsk.cend(); ++t) {
                EXPECT_TRUE(!files.contains(t.key()) || files.value(t.key()) == t.value()) << t.key().toStdString();
                files.insert(t.key(), t.value());
            }
        }
        if (!files.isEmpty())
            expected.append({it.key() + QLatin1Char(' ') + it.value().fs, files});
    }
    EXPECT_EQ(tskRead, 5);
    ASSERT_EQ(expected.size(), 9);
    fixture::TempDir dir;
    const QString out = dir.file(QStringLiteral("out"));
    const benchproc::Output run = CopyKeepingImage(disk.image, out, {QStringLiteral("--search")});
    EXPECT_TRUE(BadLines(run.out).isEmpty()) << run.out.toStdString();
    const QMap<QString, Files> folders = e2e::FoldersBelow(out);
    // One folder per partition found.
    EXPECT_EQ(folders.size(), 10) << folders.keys().join(' ').toStdString();
    ExpectEachVolumeCopied(folders, expected);
}

// The open flags of every descriptor pid holds on path, as /proc shows them.
QList<int> OpenFlagsOn(qint64 pid, const QString& path)
{
    QList<int> flags;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QString& fd : QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs)) {
        if (QFileInfo(fdDir + QLatin1Char('/') + fd).symLinkTarget() != target)
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;  // closed meanwhile
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("flags:"))
                flags.append(line.mid(6).trimmed().toInt(nullptr, 8));
    }
    return flags;
}

// While the tool scans and copies, every descriptor it holds on the image
// is open for reading only (beyond the open call's own unit test).
TEST(EndToEndCopy, EveryDescriptorOnTheImageIsReadOnlyWhileTheJobsRun)
{
    const e2e::Disks& disks = e2e::TheDisks();
    ASSERT_TRUE(disks.ok) << disks.error.toStdString();
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("--full")}, QStringList{QStringLiteral("--search")}}) {
        SCOPED_TRACE(extra.join(' ').toStdString());
        int seen = 0;
        QStringList writable;  // their flags, in octal
        // A quick job on a busy machine can end between two looks: run it
        // again until it has been seen holding the image.
        for (int attempt = 0; attempt < 5 && seen == 0; ++attempt) {
            fixture::TempDir dir;
            QProcess tool;
            tool.start(QStringLiteral(RECOVERY_BENCH_EXE),
                       QStringList{QStringLiteral("copy"), disks.gpt, dir.file(QStringLiteral("out"))} + extra);
            ASSERT_TRUE(tool.waitForStarted(10000));
            const qint64 pid = tool.processId();
            while (tool.state() != QProcess::NotRunning) {
                for (int f : OpenFlagsOn(pid, disks.gpt)) {
                    ++seen;
                    if ((f & O_ACCMODE) != O_RDONLY)
                        writable << QString::number(f, 8);
                }
                tool.waitForFinished(2);
            }
            EXPECT_EQ(tool.exitCode(), 0);
        }
        EXPECT_GT(seen, 0) << "never saw the image open";
        EXPECT_TRUE(writable.isEmpty()) << "open for writing, flags " << writable.join(' ').toStdString();
    }
}

}  // namespace

#endif
