// Files found by their content around a sector that fails: a JPEG, a PDF,
// an xz and a zip laid in a raw disk, one sector inside each made
// unreadable. The real full scan finds each at its size with that sector
// marked; the copy writes it whole once the sector reads, and lists it (not
// copied) while it fails: during the scan only, through the first copy (the
// second pass gets it whole), and never.
#include "CopyFixture.h"

#include "recover/FileTypeTree.h"
#include "scan/CarveFixtures.h"
#include "support/CopyScene.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

// 32 MiB: a read error within the last 30,000 sectors ends the scan as the
// disk's tail; the files lie in the first 8 MiB.
constexpr qint64 kDiskSectors = 65536;

struct Laid {
    QString type;
    QByteArray bytes;
    qint64 start = 0;      // disk byte
    qint64 badSector = 0;  // the sector inside it that fails
};

// The files at odd sector offsets, each with a sector in its middle that fails.
QList<Laid> Lay(const fixture::TempDir& dir)
{
    QList<Laid> laid{
        {QStringLiteral("jpg"), carvefx::Jpeg(dir, QStringLiteral("a"), 640, 480, 3)},
        {QStringLiteral("pdf"), carvefx::Pdf(dir, QStringLiteral("b"), 80, false)},
        {QStringLiteral("tar.xz"), carvefx::PackedBig(dir, true)},
        {QStringLiteral("zip"), carvefx::PackedBig(dir, false)},
    };
    qint64 at = 1048576 + 3 * 512;
    for (Laid& l : laid) {
        l.start = at;
        l.badSector = (at + l.bytes.size() / 2) / 512;
        at += (l.bytes.size() / 1048576 + 1) * 1048576 + 5 * 512;
    }
    return laid;
}

QString WrittenPath(const QString& save, const QString& type)
{
    return QStringLiteral("%1/%2/%3/%4/%5")
        .arg(save, typetree::BranchName(), typetree::CategoryOf(type), type, typetree::FileRowName(type, 1));
}

void Fail(const QList<Laid>& laid)
{
    for (const Laid& l : laid)
        platform::fault::AddUnreadableRange(0, quint64(l.badSector), 1);
}

const BadFileInfo* RecordOf(const QString& type)
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.fileName == typetree::FileRowName(type, 1))
            return &r;
    return nullptr;
}

}  // namespace

TEST(CarvedAcrossBadSector, FoundWithTheSectorMarkedAndCopiedWholeOnceItReads)
{
    if (!carvefx::MissingPackTool().isEmpty())
        GTEST_SKIP() << carvefx::MissingPackTool().toStdString() << " is needed";
    enum class Fails { DuringTheScan, ThroughTheFirstCopy, Always };
    const struct {
        const char* name;
        Fails fails;
    } cases[] = {
        {"the sectors fail during the scan only", Fails::DuringTheScan},
        {"the sectors fail through the first copy", Fails::ThroughTheFirstCopy},
        {"the sectors never read", Fails::Always},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QList<Laid> laid = Lay(dir);
        QByteArray disk(int(kDiskSectors * 512), '\0');
        for (const Laid& l : laid) {
            ASSERT_FALSE(l.bytes.isEmpty()) << l.type.toStdString();
            ASSERT_LT(l.start + l.bytes.size(), disk.size());
            disk.replace(int(l.start), l.bytes.size(), l.bytes);
        }
        const QString path = dir.file("disk.img");
        ASSERT_TRUE(carvefx::WriteAll(path, disk));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        CopyScene scene(path, kDiskSectors - 2 * images::kPartStart, save, FatVolumes);
        QTableWidget scanTable(0, 3);
        Public::tableWidget_scan = &scanTable;
        Public::fileTypeHash.clear();
        Fail(laid);
        ASSERT_TRUE(FullScan(scene.model.model.get(), kDiskSectors));
        Public::tableWidget_scan = nullptr;
        for (const Laid& l : laid) {
            SCOPED_TRACE(l.type.toStdString());
            const QList<CarvedFileInfo> found = Public::fileTypeHash.value(l.type);
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found[0].startByte, l.start);
            EXPECT_EQ(found[0].byteSize, l.bytes.size());
            const QList<QPair<qint64, qint64>> marked{{l.badSector * 512, l.badSector * 512 + 512}};
            EXPECT_EQ(found[0].unreadRanges, marked);
        }

        platform::fault::Clear();
        if (c.fails != Fails::DuringTheScan)
            Fail(laid);
        typetree::AppendBranch(*scene.model.model, Public::fileTypeHash);
        testmodel::TickAllRows(scene.model.model.get());
        Public::tableWidget = &scene.copyTable;
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        if (c.fails == Fails::DuringTheScan) {
            for (const Laid& l : laid)
                EXPECT_EQ(fixture::Sha256File(WrittenPath(save, l.type)), fixture::Sha256(l.bytes))
                    << l.type.toStdString();
            EXPECT_TRUE(Public::badFileList.isEmpty()) << "nothing is lost, so nothing is listed";
            Public::fileTypeHash.clear();
            continue;
        }
        // Listed, not copied: the sector came out as zeros.
        auto expectListed = [&] {
            ASSERT_EQ(Public::badFileList.size(), laid.size());
            for (const Laid& l : laid) {
                SCOPED_TRACE(l.type.toStdString());
                const BadFileInfo* r = RecordOf(l.type);
                ASSERT_NE(r, nullptr);
                EXPECT_FALSE(r->copied);
                EXPECT_EQ(r->unreadBytes, 512);
                EXPECT_NE(fixture::Sha256File(WrittenPath(save, l.type)), fixture::Sha256(l.bytes));
            }
        };
        expectListed();
        // The window counts none of them copied, nor any of their bytes.
        const CheckListFileInfo& totals = Public::checkListFileInfo;
        qint64 laidBytes = 0;
        for (const Laid& l : laid)
            laidBytes += l.bytes.size();
        EXPECT_EQ(totals.copiedFileNum.load(), totals.copyFileNum.load() - laid.size());
        EXPECT_EQ(totals.copiedByte.load(), totals.fileTotalByte.load() - laidBytes);
        if (c.fails == Fails::ThroughTheFirstCopy)
            platform::fault::Clear();
        {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        }
        // The second pass counts the entries it copies, each once it came out whole.
        EXPECT_EQ(totals.copyFileNum.load(), laid.size());
        EXPECT_EQ(totals.fileTotalByte.load(), laidBytes);
        EXPECT_EQ(totals.copiedFileNum.load(), c.fails == Fails::Always ? 0 : laid.size());
        EXPECT_EQ(totals.copiedByte.load(), c.fails == Fails::Always ? 0 : laidBytes);
        if (c.fails == Fails::Always) {
            expectListed();
        } else {
            for (const Laid& l : laid) {
                SCOPED_TRACE(l.type.toStdString());
                const BadFileInfo* r = RecordOf(l.type);
                ASSERT_NE(r, nullptr);
                EXPECT_TRUE(r->copied);
                EXPECT_EQ(fixture::Sha256File(WrittenPath(save, l.type)), fixture::Sha256(l.bytes));
            }
        }
        EXPECT_EQ(window.selections, 0);  // an unreadable sector is not a lost disk
        Public::fileTypeHash.clear();
    }
}
