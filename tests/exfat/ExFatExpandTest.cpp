// exFAT folders opened in the real window, over the committed exfat-fuse
// fixtures: every folder expanded gives what went in, and the status label
// names the records of the folder opened last.
#include "ExFatTestSupport.h"

#include "core/Public.h"
#include "support/ExpandedTree.h"
#include "support/Fixture.h"
#include "support/ResultWindow.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace exfattest;

TEST(ExFatExpand, EveryFolderListsWhatWentIn)
{
    for (const char* name : {"exfat4k", "exfat32k"}) {
        SCOPED_TRACE(name);
        fixture::TempDir dir;
        const QByteArray& bytes = Image(name);
        const QString image = dir.file("exfat.img");
        ASSERT_TRUE(fixture::WriteWholeFile(image, bytes));
        const Oracle oracle = LoadOracle(name);
        QStringList want;
        for (const OracleEntry& e : oracle.entries) {
            testtree::Entry t;
            t.folder = e.isDir;
            t.deleted = e.deleted;
            t.size = e.size;
            // Each oracle entry is turned into the same description text that the tree rows get,
            // so the two lists can be compared as strings.
            want << testtree::Describe(e.path, t);
        }
        want.sort();

        testwin::ResultWindow win({image});
        const qint64 sectors = bytes.size() / 512;
        // The whole image is scanned as one volume starting at sector 0.
        ASSERT_TRUE(win.ScanVolume(0, sectors, sectors));
        QStandardItem* top = win.partition("ExFat");
        ASSERT_TRUE(top);
        const auto got = testtree::ExpandAll(win.view, top);
        QStringList g;
        for (auto it = got.begin(); it != got.end(); ++it)
            g << testtree::Describe(it.key(), it.value());
        g.sort();
        // Missing entries are expected but not shown; extra entries are shown but not expected;
        // each message prints at most 20 of them.
        QStringList missing, extra;
        for (const QString& s : want)
            if (!g.contains(s))
                missing << s;
        for (const QString& s : g)
            if (!want.contains(s))
                extra << s;
        EXPECT_TRUE(missing.isEmpty()) << missing.mid(0, 20).join('\n').toStdString();
        EXPECT_TRUE(extra.isEmpty()) << extra.mid(0, 20).join('\n').toStdString();

        // The folder opened last: its record numbers on the status label, and
        // each row's first sector from its first cluster.
        QStandardItem* folder = nullptr;
        // The first folder row under the partition that already has children, that is, one already
        // loaded.
        for (int r = 0; r < top->rowCount() && !folder; ++r)
            if (rows::IsFolderRow(top->child(r, 0)) && top->child(r, 0)->rowCount() > 0)
                folder = top->child(r, 0);
        ASSERT_TRUE(folder);
        win.view->collapse(folder->index());
        QStandardItem* fresh = folder;
        // A loaded row is not read again; a row made anew is.
        const DbrInfoExFat& p = Public::DbrList_ExFat[0];
        // Column 4 holds the folder's index into fileInfoList.
        const int f = win.cell(fresh, 4).toInt();
        QString numbers;
        for (int c : p.fileInfoList[f].childFileIndexList)
            numbers += QStringLiteral(" %1").arg(c);
        QList<QStandardItem*> copy;
        for (int c = 0; c < 12; ++c)
            copy.append(new QStandardItem(c == 0 ? QStringLiteral("copy") : c == 4 ? QString::number(f) : QString()));
        rows::MakeCheckable(copy[0], rows::RowKind::Folder);
        // The empty child makes the new row expandable and not yet loaded, so expanding it reads
        // the folder from the records again.
        copy[0]->appendRow(new QStandardItem);
        top->appendRow(copy);
        win.view->expand(copy[0]->index());
        EXPECT_EQ(Public::statusLabel->text(), numbers);
        ASSERT_EQ(copy[0]->rowCount(), p.fileInfoList[f].childFileIndexList.size());
        for (int r = 0; r < copy[0]->rowCount(); ++r) {
            const ExFatFileInfo& e = p.fileInfoList[p.fileInfoList[f].childFileIndexList[r]];
            // Column 3 should be the heap start plus sectors per cluster times the first cluster;
            // for example, a heap at 2048 with 8 sectors per cluster and cluster 5 gives 2088.
            EXPECT_EQ(win.cell(copy[0]->child(r, 0), 3).toLongLong(), p.cluster0Sec + qint64(p.secPerCluster) * e.firstCluster);
        }
    }
}

namespace {

// The image offset of the File entry whose name is `name`; -1 when none.
qint64 FindFileEntry(const QByteArray& image, const QString& name)
{
    // Each 32-byte slot is tried as a set start; it must be a File entry (0x85) followed by Stream
    // Extension (0xC0) and File Name (0xC1) entries.
    for (qint64 at = 0; at + 96 <= image.size(); at += 32) {
        if (quint8(image[int(at)]) != 0x85 || quint8(image[int(at + 32)]) != 0xC0 || quint8(image[int(at + 64)]) != 0xC1)
            continue;
        const int length = quint8(image[int(at + 32 + 3)]);
        // The name length is at byte 3 of the stream entry; only names of up to 15 characters,
        // which fit in the first name entry, are matched.
        if (length != name.size() || length > 15)
            continue;
        QString got;
        for (int i = 0; i < length; ++i)
            got += QChar(quint16(quint8(image[int(at + 64 + 2 + 2 * i)]) | (quint8(image[int(at + 64 + 3 + 2 * i)]) << 8)));
        if (got == name)
            return at;
    }
    return -1;
}

// Clears the folder attribute of the set at `at` and writes its checksum again.
void DropFolderBit(QByteArray& image, qint64 at)
{
    // Byte 4 holds the file attributes; 0x10 is the directory bit.
    image[int(at + 4)] = char(image[int(at + 4)] & ~0x10);
    // Byte 1 counts the secondary entries, so the set spans that count plus one entries of 32
    // bytes each; a count of 2 gives 96 bytes.
    const int bytes = (quint8(image[int(at + 1)]) + 1) * 32;
    quint16 sum = 0;
    for (int i = 0; i < bytes; ++i) {
        // The checksum's own two bytes are left out of the sum.
        if (i == 2 || i == 3)
            continue;
        // The sum is rotated right by one bit before each byte is added, all in 16 bits.
        sum = quint16(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + quint8(image[int(at + i)]));
    }
    // The checksum is stored little-endian.
    image[int(at + 2)] = char(sum & 0xFF);
    image[int(at + 3)] = char(sum >> 8);
}

}  // namespace

TEST(ExFatFileToDir, AFolderThatLostItsMarkShowsWhatWentIn)
{
    const char* name = "exfat4k";
    const Oracle oracle = LoadOracle(name);
    QByteArray bytes = Image(name);
    const qint64 at = FindFileEntry(bytes, QStringLiteral("fragdir"));
    ASSERT_GE(at, 0);
    DropFolderBit(bytes, at);
    fixture::TempDir dir;
    const QString image = dir.file("exfat.img");
    ASSERT_TRUE(fixture::WriteWholeFile(image, bytes));

    testwin::ResultWindow win({image});
    const qint64 sectors = bytes.size() / 512;
    ASSERT_TRUE(win.ScanVolume(0, sectors, sectors));
    QStandardItem* top = win.partition("ExFat");
    ASSERT_TRUE(top);
    QStandardItem* folder = win.child(top, "fragdir");
    ASSERT_TRUE(folder);
    ASSERT_FALSE(rows::IsFolderRow(folder)) << "the edited entry must read as a file";
    win.desk.choices.enqueue(0);
    // FileToDir acts on the current row, so the edited entry is selected first.
    win.view->setCurrentIndex(folder->index());
    win.w.FileToDir();
    EXPECT_TRUE(rows::IsFolderRow(folder));
    const auto got = testtree::ExpandAll(win.view, folder);
    QStringList g, want;
    for (auto it = got.begin(); it != got.end(); ++it)
        g << testtree::Describe("fragdir/" + it.key(), it.value());
    for (const OracleEntry& e : oracle.entries) {
        if (!e.path.startsWith(QLatin1String("fragdir/")))
            continue;
        testtree::Entry t;
        t.folder = e.isDir;
        t.deleted = e.deleted;
        t.size = e.size;
        want << testtree::Describe(e.path, t);
    }
    g.sort();
    want.sort();
    // An empty expectation would let an empty tree pass the comparison below.
    ASSERT_FALSE(want.isEmpty());
    EXPECT_EQ(g, want);
}
