// A volume rebuilt from the folders a full scan found has no FAT: what is
// chained through it is known only as far as its first cluster. On a volume
// made by mkfs.exfat and filled by the writer (top/ fills its clusters, so
// the scan finds its sub-folders only through it, as a driver lays them out
// next to it): a file chained through the FAT over clusters with other
// files between them, chained/ a folder whose directory goes on through the
// FAT past its first cluster, onerun/ one whose directory is one run
// (NoFatChain). With both boot regions zeroed, the file is written as far
// as its first cluster and listed (by the whole copy, by top/'s row copied
// alone and after a second pass), never counted copied; chained/ is listed,
// and every file of it written is whole; onerun/ comes back whole; the copy's
// reading again agrees with the scan. With the boot regions in place every
// file comes back whole from the volume itself. Judged by SHA-256 of what
// went in.
#include "CopyFixture.h"

#include "core/SectorReader.h"
#include "fs/FatChainAgain.h"
#include "fs/exfat/ExFatFolderRead.h"
#include "fs/exfat/ExFatTypes.h"
#include "support/CopyScene.h"
#include "support/WrittenBytes.h"
#include "support/ExFatDisks.h"
#include "support/ExFatWriter.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

struct Disk {
    QString path;
    qint64 partSectors = 0;
    qint64 clusterBytes = 0;
    QMap<QString, QByteArray> files;  // by unique name
    QStringList chainedFiles;         // the names in chained/
    QStringList oneRunFiles;          // the names in onerun/
};

constexpr char kFrag[] = "fragmented_f.bin";  // 16 characters: a set of four entries

bool Make(const fixture::TempDir& dir, const char* cluster, bool wiped, Disk& d)
{
    const QString part = dir.file(QStringLiteral("part.img"));
    d.partSectors = 32 * 1024 * 1024 / 512;
    exfatfix::Writer w;
    if (!w.format(part, d.partSectors * 512, QString::fromLatin1(cluster)))
        return false;
    const qint64 cb = w.clusterBytes();
    d.clusterBytes = cb;
    const qint64 t = w.folderClusters(0).last() + 1;
    // top/ on as many adjacent clusters as its eight sets need.
    const qint64 m = (8 * 4 * 32 + cb - 1) / cb;
    QList<qint64> topClusters;
    for (qint64 k = 0; k < m; ++k)
        topClusters << t + k;
    const int top = w.addFolder(0, QStringLiteral("top"), topClusters);
    // chained/ begins right after top/, then goes on far away, not adjacent.
    const int chained = w.addFolder(top, QStringLiteral("chained_folder_x"), {t + m, t + 20, t + 40});
    const int oneRun = w.addFolder(top, QStringLiteral("one_run_folder_x"), {t + m + 1, t + m + 2, t + m + 3}, true);
    if (top < 0 || chained < 0 || oneRun < 0)
        return false;
    // Three folders apart, each found by the scan and named in top/: what
    // bears the volume's layout out.
    for (int k = 0; k < 3; ++k) {
        const int side = w.addFolder(top, QStringLiteral("side_folder_%1___").arg(k), {t + 60 + 20 * k});
        const QString name = QStringLiteral("side_%1.txt").arg(k);
        const QByteArray b = images::PatternBytes(300 + k, 50 + k);
        if (side < 0 || !w.addFile(side, name, b))
            return false;
        d.files.insert(name, b);
    }
    // frag.bin on F, F+2, F+4; between them two files of onerun/.
    const qint64 f = t + 200;
    const QByteArray frag = images::PatternBytes(3 * cb - 100, 1);
    d.files.insert(QString::fromLatin1(kFrag), frag);
    if (!w.addChainedFile(top, QString::fromLatin1(kFrag), frag, {f, f + 2, f + 4}))
        return false;
    // top/ filled to its last entry with sets of four, so that each of its
    // sectors begins with a set and chained/, next to it, is found only
    // through it.
    for (int k = 0; w.lastSetEntry() + w.lastSetEntries() < m * cb / 32; ++k) {
        const QString name = QStringLiteral("filler_file_%1.txt").arg(k, 3, 10, QLatin1Char('0'));
        const QByteArray b = images::PatternBytes(200 + k, 100 + k);
        if (!w.addFile(top, name, b))
            return false;
        d.files.insert(name, b);
    }
    if (w.lastSetEntry() + w.lastSetEntries() != m * cb / 32)
        return false;
    for (int k = 0; k < 2; ++k) {
        const QString name = QStringLiteral("gap_%1.bin").arg(k);
        const QByteArray b = images::PatternBytes(cb, 10 + k);
        if (!w.addFile(oneRun, name, b, f + 1 + 2 * k))
            return false;
        d.files.insert(name, b);
        d.oneRunFiles << name;
    }
    // About two and a half clusters of sets in each folder: in chained/ sets
    // of four, so that each sector of its first cluster begins with one and
    // onerun/, next to it, is found only through top/ too; in onerun/ sets
    // of three.
    for (int k = 0; k < int(cb / 32 * 5 / 2 / 4); ++k) {
        const QString c = QStringLiteral("chained_file_%1.txt").arg(k, 3, 10, QLatin1Char('0'));
        const QByteArray b = images::PatternBytes(100 + k, 1000 + k);
        if (!w.addFile(chained, c, b))
            return false;
        d.files.insert(c, b);
        d.chainedFiles << c;
    }
    for (int k = 0; k < int(cb / 32 * 5 / 2 / 3) - 2; ++k) {
        const QString o = QStringLiteral("o_%1.txt").arg(k, 3, 10, QLatin1Char('0'));
        const QByteArray b = images::PatternBytes(150 + k, 2000 + k);
        if (!w.addFile(oneRun, o, b))
            return false;
        d.files.insert(o, b);
        d.oneRunFiles << o;
    }
    if (!w.save() || !w.fsckClean())
        return false;
    if (wiped) {
        QFile p(part);
        if (!p.open(QIODevice::ReadWrite) || p.write(QByteArray(24 * 512, '\0')) != 24 * 512)
            return false;
    }
    d.path = images::MakeDisk(dir, part, d.partSectors, QStringLiteral("7"));
    return !d.path.isEmpty();
}

const BadFileInfo* Record(const QString& name, bool folder)
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder == folder && r.fileName == name)
            return &r;
    return nullptr;
}

const DbrInfoExFat* RebuiltPartition()
{
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        if (p.rootCluster == -1)
            return &p;
    return nullptr;
}

// The rebuilt partition's record of name, or null.
const ExFatFileInfo* RebuiltEntry(const QString& name)
{
    for (const DbrInfoExFat& p : Public::DbrList_ExFat) {
        if (p.rootCluster != -1)
            continue;
        for (const ExFatFileInfo& e : p.fileInfoList)
            if (e.fileName == name && !e.deleted)
                return &e;
    }
    return nullptr;
}

}  // namespace

TEST(ExFatRebuiltChains, WhatFollowsAnUnknownFatIsWrittenAsFarAsKnownAndListed)
{
    if (!fixture::HaveTool("mkfs.exfat") || !fixture::HaveTool("fsck.exfat") || !fixture::HaveTool("sfdisk"))
        GTEST_SKIP() << "mkfs.exfat, fsck.exfat and sfdisk are needed";
    struct Case {
        const char* name;
        const char* cluster;
        bool wiped;
    };
    const Case cases[] = {
        {"512-byte clusters, both boot regions zeroed", "512", true},
        {"4 KiB clusters, both boot regions zeroed", "4K", true},
        {"512-byte clusters, boot regions in place", "512", false},
        {"4 KiB clusters, boot regions in place", "4K", false},
    };
    const QString frag = QString::fromLatin1(kFrag);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Disk d;
        ASSERT_TRUE(Make(dir, c.cluster, c.wiped, d));
        const QByteArray fragBytes = d.files.value(frag);
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        CopyScene scene(d.path, d.partSectors, save, FatVolumes);
        ASSERT_TRUE(scene.fullScan(QFileInfo(d.path).size() / 512));
        const ExFatFileInfo* fragEntry = RebuiltEntry(frag);
        const ExFatFileInfo* chainedEntry = RebuiltEntry("chained_folder_x");
        const ExFatFileInfo* oneRunEntry = RebuiltEntry("one_run_folder_x");
        if (c.wiped) {
            // The scan's tree: frag.bin known as far as its first cluster,
            // chained/ marked, onerun/ read whole.
            ASSERT_NE(fragEntry, nullptr);
            EXPECT_TRUE(fragEntry->chainUnread);
            ASSERT_EQ(fragEntry->fragmentList.size(), 1);
            EXPECT_EQ((fragEntry->fragmentList[0].endSec - fragEntry->fragmentList[0].startSec + 1) * 512,
                      d.clusterBytes);
            ASSERT_NE(chainedEntry, nullptr);
            EXPECT_TRUE(chainedEntry->contentsUnread);
            ASSERT_NE(oneRunEntry, nullptr);
            EXPECT_FALSE(oneRunEntry->contentsUnread);
            EXPECT_EQ(oneRunEntry->childFileIndexList.size(), d.oneRunFiles.size());

            // Read again as the copy reads them: the same marks, the same entries.
            const DbrInfoExFat& p = *RebuiltPartition();
            MemorySectorReader reader(fixture::ReadWholeFile(d.path));
            for (const ExFatFileInfo* folder : {chainedEntry, oneRunEntry}) {
                const exfat::FolderRead again = exfat::ReadFolderAgain(reader, p, *folder);
                ASSERT_FALSE(again.entries.isEmpty());
                EXPECT_EQ(again.entries[0].contentsUnread, folder->contentsUnread) << folder->fileName.toStdString();
                QStringList scanned, reread;
                for (int k : folder->childFileIndexList)
                    scanned << p.fileInfoList[k].fileName;
                for (int k : again.entries[0].childFileIndexList)
                    reread << again.entries[k].fileName;
                EXPECT_EQ(reread.join(" ").toStdString(), scanned.join(" ").toStdString()) << folder->fileName.toStdString();
            }
            const FatChainRead chain = ReadFatChainAgain(reader, ExFatChainAgain(p, *fragEntry));
            EXPECT_FALSE(chain.whole);
            EXPECT_EQ(chain.fragments.size(), 1);
            EXPECT_EQ(chain.fragments.value(0).startSec, fragEntry->fragmentList[0].startSec);
            EXPECT_EQ(chain.fragments.value(0).endSec, fragEntry->fragmentList[0].endSec);
        }

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));

        // Every file written holds its own bytes, frag.bin aside; counted
        // copied: exactly those.
        const QMap<QString, QString> written = exfatdisk::WrittenFiles(save);
        QSet<QString> whole;
        int fragWritten = 0;
        for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
            const QString name = QFileInfo(it.key()).fileName();
            ASSERT_TRUE(d.files.contains(name)) << "not wanted " << it.key().toStdString();
            if (it.value() == QString::fromLatin1(fixture::Sha256(d.files.value(name)))) {
                whole.insert(name);
                continue;
            }
            EXPECT_EQ(name, frag) << "other bytes: " << it.key().toStdString();
            ++fragWritten;
            const QByteArray out = fixture::ReadWholeFile(save + "/" + it.key());
            EXPECT_TRUE(OwnBytesOrZeros(out, fragBytes));
            // Its first cluster, the part known, is there.
            EXPECT_EQ(out.left(int(d.clusterBytes)), fragBytes.left(int(d.clusterBytes)));
        }
        int wholeWritten = 0;
        for (auto it = written.constBegin(); it != written.constEnd(); ++it)
            wholeWritten += it.value() == QString::fromLatin1(fixture::Sha256(d.files.value(QFileInfo(it.key()).fileName())));
        EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), wholeWritten);

        for (const QString& name : d.oneRunFiles)
            EXPECT_TRUE(whole.contains(name)) << "missing " << name.toStdString();
        if (!c.wiped) {
            // The volume itself gives every file whole; a rebuilt copy of its
            // folders may list frag.bin beside it, never count it.
            for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it)
                EXPECT_TRUE(whole.contains(it.key())) << "missing " << it.key().toStdString();
            if (const BadFileInfo* r = Record(frag, false))
                EXPECT_FALSE(r->copied);
            continue;
        }
        // The volume found again from its root reads its FAT: frag.bin may
        // come back whole through it. The rebuilt folders' copy stays partial.
        bool foundFromRoot = false;
        for (const DbrInfoExFat& p : Public::DbrList_ExFat)
            foundFromRoot = foundFromRoot || (p.rootCluster != -1 && p.fatStartSec >= 0);
        if (!foundFromRoot)
            EXPECT_FALSE(whole.contains(frag));
        EXPECT_EQ(fragWritten, 1);
        const BadFileInfo* fragRecord = Record(frag, false);
        ASSERT_NE(fragRecord, nullptr);
        EXPECT_FALSE(fragRecord->copied);
        const BadFileInfo* chainedRecord = Record("chained_folder_x", true);
        ASSERT_NE(chainedRecord, nullptr);
        EXPECT_FALSE(chainedRecord->copied);
        EXPECT_EQ(Record("one_run_folder_x", true), nullptr);
        // chained/'s first cluster gave its first sets: those files are whole.
        for (int k = 0; k < int(d.clusterBytes / 32 / 4); ++k)
            EXPECT_TRUE(whole.contains(d.chainedFiles[k])) << "missing " << d.chainedFiles[k].toStdString();

        // The found folder holding them (top/) copied alone: frag.bin and
        // chained/ listed as the whole copy lists them, frag.bin with its own
        // bytes only, every other file written whole.
        {
            const DbrInfoExFat& p = *RebuiltPartition();
            QString topName;
            for (const ExFatFileInfo& e : p.fileInfoList)
                for (int k : e.childFileIndexList)
                    if (p.fileInfoList.value(k).fileName == frag && e.fileName.startsWith(QStringLiteral("目录_")))
                        topName = e.fileName;
            ASSERT_FALSE(topName.isEmpty());
            const QString alone = dir.file("alone");
            ASSERT_TRUE(QDir().mkpath(alone));
            const QList<BadFileInfo> firstList = Public::badFileList;
            Public::badFileList.clear();
            Public::fileSavePath = alone + "/";
            QStandardItem* row = nullptr;
            for (int r = 0; r < scene.model.model->rowCount() && !row; ++r)
                row = FindRow(scene.model.model->item(r, 0), topName);
            ASSERT_NE(row, nullptr);
            ASSERT_TRUE(RunOneItemCopy(window, row));
            const BadFileInfo* single = Record(frag, false);
            ASSERT_NE(single, nullptr);
            EXPECT_FALSE(single->copied);
            EXPECT_TRUE(
                OwnBytesOrZeros(fixture::ReadWholeFile(single->savePath + single->dirPath + single->writtenName), fragBytes));
            ASSERT_NE(Record("chained_folder_x", true), nullptr);
            EXPECT_FALSE(Record("chained_folder_x", true)->copied);
            const QMap<QString, QString> aloneWritten = exfatdisk::WrittenFiles(alone);
            QSet<QString> aloneWhole;
            for (auto it = aloneWritten.constBegin(); it != aloneWritten.constEnd(); ++it) {
                const QString name = QFileInfo(it.key()).fileName();
                if (name == frag)
                    continue;
                EXPECT_EQ(it.value(), QString::fromLatin1(fixture::Sha256(d.files.value(name))))
                    << "other bytes: " << it.key().toStdString();
                aloneWhole.insert(name);
            }
            for (const QString& name : d.oneRunFiles)
                EXPECT_TRUE(aloneWhole.contains(name)) << "missing " << name.toStdString();
            Public::badFileList = firstList;
            Public::fileSavePath = save + "/";
        }

        // A second pass: frag.bin still listed, still its own bytes only, never
        // made whole by a guess; chained/ still listed; nothing written with
        // other bytes.
        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        fragRecord = Record(frag, false);
        ASSERT_NE(fragRecord, nullptr);
        EXPECT_FALSE(fragRecord->copied);
        const QByteArray again = fixture::ReadWholeFile(fragRecord->savePath + fragRecord->dirPath + fragRecord->writtenName);
        EXPECT_TRUE(OwnBytesOrZeros(again, fragBytes));
        EXPECT_NE(again, fragBytes);
        chainedRecord = Record("chained_folder_x", true);
        ASSERT_NE(chainedRecord, nullptr);
        EXPECT_FALSE(chainedRecord->copied);
        const QMap<QString, QString> after = exfatdisk::WrittenFiles(save);
        for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
            const QString name = QFileInfo(it.key()).fileName();
            if (name != frag)
                EXPECT_EQ(it.value(), QString::fromLatin1(fixture::Sha256(d.files.value(name))))
                    << "other bytes: " << it.key().toStdString();
        }
    }
}
