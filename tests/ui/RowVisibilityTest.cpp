// The show-deleted and show-hidden refresh on trees a fast scan built from
// real images: each switch of the settings window hides and shows exactly the
// deleted and hidden entries that went in (and the two special NTFS folders),
// also after the end-of-scan sort and a header click; a FAT32 partition whose
// every entry is hidden hides itself and comes back; Ext trees stay as built.
#include "core/Public.h"
#include "scan/FastScan.h"
#include "scan/ImageFixtures.h"
#include "scan/ResultScope.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ConfigWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSet>
#include <QSettings>
#include <QStandardItemModel>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>

using namespace images;
using namespace testmodel;

namespace {

// Succeeds only when the file opens and every byte lands; a short write counts as a failure, so a
// caller never scans a truncated image.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What a row stands for, by the test's own knowledge of what went in.
struct Expectation {
    // The deleted and hidden flags are read only when known is true, so a default Expectation
    // makes no claim about the row.
    bool deleted = false;
    bool hidden = false;
    bool known = false;  // false: a row the test makes no claim about
};
using Oracle = std::function<Expectation(QStandardItem* parent, int row)>;

// Every loaded row below the partition row (placeholders have no column 4).
void ForEachRow(QStandardItem* top, const std::function<void(QStandardItem*, int)>& fn)
{
    // Depth-first by taking from the end of the stack; the order of visits does not matter because
    // each row is checked on its own.
    QList<QStandardItem*> stack{top};
    while (!stack.isEmpty()) {
        QStandardItem* parent = stack.takeLast();
        for (int r = 0; r < parent->rowCount(); ++r) {
            // Column 4 holds the row's record number; a row with no text there is not reported and
            // not descended into, so unloaded children are never walked.
            QStandardItem* index = parent->child(r, 4);
            if (!index || index->text().isEmpty())
                continue;
            fn(parent, r);
            // Children hang only off the column 0 item, so that is the one pushed to walk next.
            if (parent->child(r, 0))
                stack.append(parent->child(r, 0));
        }
    }
}

// Checks every known row against the options; returns how many rows were
// deleted and hidden by the oracle, so a test can see it tested something.
QPair<int, int> ExpectRowsFollowTheOptions(QTreeView& view, QStandardItem* top, const Oracle& oracle,
                                           const char* step)
{
    int deleted = 0;
    int hidden = 0;
    // Both options are read once before the walk, so every row in one call is judged against the
    // same pair of settings.
    const bool showDel = Public::showDelFile;
    const bool showHide = Public::showHideFile;
    ForEachRow(top, [&](QStandardItem* parent, int r) {
        const Expectation e = oracle(parent, r);
        if (!e.known)
            return;
        deleted += e.deleted;
        hidden += e.hidden;
        // For example, with show-deleted off and show-hidden on, a row that is both deleted and
        // hidden must be hidden, while a row that is only hidden stays shown.
        const bool wantHidden = (!showDel && e.deleted) || (!showHide && e.hidden);
        // A row stays shown only if every parent is, so the row's own state is checked.
        EXPECT_EQ(view.isRowHidden(r, parent->index()), wantHidden)
            << step << ": " << parent->child(r, 0)->text().toStdString() << " (deleted " << e.deleted
            << ", hidden " << e.hidden << ", showDel " << showDel << ", showHide " << showHide << ")";
        // Hiding a row must also clear its tick, so no row the user cannot see is left selected.
        if (wantHidden) {
            EXPECT_EQ(parent->child(r, 0)->checkState(), Qt::Unchecked);
        }
    });
    // Counts cover known rows only; a row the oracle calls both deleted and hidden adds to both
    // counts.
    return {deleted, hidden};
}

// The settings window switched as a user switches it, with the tree sorted
// as the end of a scan sorts it, then as a header click sorts it.
void SwitchThroughTheOptions(ResultScope& scope, const Oracle& oracle, bool expectHidden)
{
    // The fast scan puts the partition as row 0 of the model; every entry is walked below it.
    QStandardItem* top = scope.rows()->item(0, 0);
    ASSERT_NE(top, nullptr);
    // The settings window runs inside a scoped working directory, the one relative paths such as
    // config.ini resolve against.
    uitest::WorkingDirScope cwd;
    QLabel status;
    // The refresh writes its status here; the test reads it after each click and clears the
    // pointer at the end.
    Public::statusLabel = &status;
    ConfigWindow w;
    QCheckBox* del = w.findChild<QCheckBox*>(QStringLiteral("checkBox_showDelFile"));
    QCheckBox* hide = w.findChild<QCheckBox*>(QStringLiteral("checkBox_showHideFile"));
    ASSERT_TRUE(del && hide);
    // Both boxes start ticked because ScanScope set both options to 1 before the scan.
    ASSERT_TRUE(del->isChecked() && hide->isChecked());

    // With both options on nothing may be hidden; the returned counts prove the oracle recognised
    // deleted (and, if asked, hidden) rows at all.
    const QPair<int, int> counts = ExpectRowsFollowTheOptions(scope.view, top, oracle, "as built");
    EXPECT_GT(counts.first, 0) << "the image holds deleted entries";
    if (expectHidden) {
        EXPECT_GT(counts.second, 0) << "the image holds hidden entries";
    }

    struct Sort {
        const char* name;
        int column;
        Qt::SortOrder order;
    };
    // Column -1 means no sort. The end-of-scan sort is column 1 descending and a header click
    // column 0 descending, so each round runs on rows whose positions have moved since the tree
    // was built.
    const Sort sorts[] = {{"as built", -1, Qt::AscendingOrder},
                          {"the end-of-scan sort", 1, Qt::DescendingOrder},
                          {"a header click", 0, Qt::DescendingOrder}};
    for (const Sort& s : sorts) {
        SCOPED_TRACE(s.name);
        if (s.column >= 0)
            scope.view.sortByColumn(s.column, s.order);
        const struct {
            QCheckBox* box;
            const char* step;
        } clicks[] = {{del, "deleted off"}, {hide, "hidden off"}, {del, "deleted on"}, {hide, "hidden on"},
                      {hide, "hidden off again"}, {del, "deleted off again"}, {hide, "hidden on again"},
                      {del, "deleted on again"}};
        // The eight clicks pass every combination of the two options, reach each from both
        // directions and end with both on again, so the next sort starts from the state the tree
        // was built in.
        for (const auto& c : clicks) {
            c.box->click();
            ExpectRowsFollowTheOptions(scope.view, top, oracle, c.step);
            // Every refresh, whatever it hid or showed, ends with the same status text.
            EXPECT_EQ(status.text(), QStringLiteral("更新完成"));
        }
        // With both options back on, the refresh keeps no deleted or hidden rows in its lists.
        EXPECT_TRUE(Public::deletedRowList.isEmpty());
        EXPECT_TRUE(Public::hiddenRowList.isEmpty());
    }
    Public::statusLabel = nullptr;
}

// A missing cell gives an empty string, so toInt on a missing column 4 reads as record 0.
QString CellText(QStandardItem* parent, int row, int column)
{
    QStandardItem* item = parent->child(row, column);
    return item ? item->text() : QString();
}

// ResultScope is built before the constructor body runs, and the options are then set to show
// everything before any scan starts, so every tree is built fully visible with no partition
// filter.
struct ScanScope {
    ResultScope scope;
    ScanScope()
    {
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        Public::filterPartition = 0;
    }
};

TEST(RowVisibility, NtfsFixtureWithItsSpecialFolders)
{
    // xz decompresses the fixture to standard output; out holds the bare partition image.
    const fixture::ToolResult xz = fixture::Run(QStringLiteral("xz"),
        {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
    ASSERT_EQ(xz.exitCode, 0);
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // Maps record number to what the fixture's JSON says about it; a record not listed comes back
    // as a default Expectation and makes no claim.
    QHash<int, Expectation> byRecord;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray()) {
        const QJsonObject e = v.toObject();
        Expectation x;
        x.known = true;
        x.deleted = e.value("deleted").toBool();
        x.hidden = e.value("hidden").toBool();
        byRecord.insert(e.value("record").toInt(), x);
    }
    fixture::TempDir dir;
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(WriteFile(part, xz.out));
    // Whole 512-byte sectors of the image; any trailing partial sector is dropped.
    const qint64 sectors = xz.out.size() / 512;
    const QString disk = MakeDisk(dir, part, sectors, QStringLiteral("7"));
    ASSERT_FALSE(disk.isEmpty());
    DiskScope diskScope(disk, sectors);
    ScanScope s;
    RunFastScan();
    // Exactly one NTFS volume and one partition row, so row 0 is the tree under test.
    ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
    ASSERT_EQ(s.scope.rows()->rowCount(), 1);
    // The two special folders take the last two record numbers: with 40 nodes, record 39 is
    // expected deleted only and record 38 hidden only.
    const int nodeCount = Public::DbrList_NTFS[0].fileNodeList.size();
    QSet<QString> specials;
    const Oracle oracle = [&](QStandardItem* parent, int r) {
        const int rec = CellText(parent, r, 4).toInt();
        // Names of both special folders are collected so the end of the test can check that the
        // expected one was met in the walk.
        if (rec == nodeCount - 1 || rec == nodeCount - 2) {
            specials.insert(CellText(parent, r, 0));
            Expectation x;
            x.known = true;
            x.deleted = rec == nodeCount - 1;
            x.hidden = rec == nodeCount - 2;
            return x;
        }
        return byRecord.value(rec);
    };
    // NTFS fixtures carry hidden entries, so a zero hidden count fails.
    SwitchThroughTheOptions(s.scope, oracle, true);
    EXPECT_TRUE(specials.contains(QStringLiteral("元文件")));
}

// A FAT32 volume made by mkfs.fat and filled by mtools: hidden entries by
// mattrib +h, deleted ones by mdel.
QString MakeFat32(const fixture::TempDir& dir, const QStringList& live, const QStringList& hidden,
                  const QStringList& deleted)
{
    // 131072 sectors of 512 bytes give a 64 MiB volume.
    const qint64 sectors = 131072;
    const QString part = dir.file(QStringLiteral("part.img"));
    // mkfs.fat with -F 32 forces FAT32 and -s 1 one sector per cluster; an empty string back means
    // any step failed.
    if (!fixture::MakeSparseImage(part, sectors * 512)
        || !fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"),
                                                        QStringLiteral("1"), part}))
        return {};
    // Each entry gets its own local file, f1, f2 and so on, with a distinct size and pattern:
    // 1700, 2400, 3100 bytes for seeds 1 to 3.
    quint32 seed = 1;
    // Hidden and deleted names are copied in like the live ones first, so their directory entries
    // exist before they are marked or removed.
    for (const QString& name : live + hidden + deleted) {
        const QString local = dir.file(QStringLiteral("f%1").arg(seed));
        if (!WriteFile(local, images::PatternBytes(1000 + 700 * seed, int(seed))))
            return {};
        ++seed;
        if (!fixture::RunOk(QStringLiteral("mcopy"), {QStringLiteral("-i"), part, local, QStringLiteral("::/") + name}))
            return {};
    }
    // mattrib +h sets the hidden attribute on the copied entries in the root.
    for (const QString& name : hidden)
        if (!fixture::RunOk(QStringLiteral("mattrib"), {QStringLiteral("-i"), part, QStringLiteral("+h"), QStringLiteral("::/") + name}))
            return {};
    for (const QString& name : deleted)
        if (!fixture::RunOk(QStringLiteral("mdel"), {QStringLiteral("-i"), part, QStringLiteral("::/") + name}))
            return {};
    // mdir -a also lists hidden entries, so a deleted name showing up here means mdel did not
    // remove it.
    const fixture::ToolResult dirList = fixture::Run(QStringLiteral("mdir"), {QStringLiteral("-i"), part, QStringLiteral("-a"), QStringLiteral("::/")});
    for (const QString& name : deleted)
        EXPECT_FALSE(QString::fromUtf8(dirList.out).contains(name, Qt::CaseInsensitive)) << "mdel left " << name.toStdString();
    // The FAT32 partition image is wrapped in a disk with partition type "c".
    return MakeDisk(dir, part, sectors, QStringLiteral("c"));
}

// A deleted FAT entry loses the first byte of its short name.
bool SameFatName(const QString& row, const QString& name)
{
    // Exact case-insensitive match, or same length and equal from the second character on:
    // "GONE1.TXT" matches a row "xONE1.TXT" left by deletion.
    return row.compare(name, Qt::CaseInsensitive) == 0
        || (row.size() == name.size() && row.mid(1).compare(name.mid(1), Qt::CaseInsensitive) == 0);
}

TEST(RowVisibility, Fat32MadeByMtools)
{
    const QStringList live = {QStringLiteral("LIVE1.TXT"), QStringLiteral("LIVE2.BIN"), QStringLiteral("NOTES.DOC")};
    const QStringList hidden = {QStringLiteral("HIDDEN1.TXT"), QStringLiteral("SECRET.BIN")};
    const QStringList deleted = {QStringLiteral("GONE1.TXT"), QStringLiteral("GONE2.BIN"), QStringLiteral("OLD.DAT")};
    fixture::TempDir dir;
    const QString disk = MakeFat32(dir, live, hidden, deleted);
    ASSERT_FALSE(disk.isEmpty());
    DiskScope diskScope(disk, 131072);
    ScanScope s;
    RunFastScan();
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    ASSERT_EQ(s.scope.rows()->rowCount(), 1);
    // A row matching no list stays unknown; a live match only marks it known, while hidden or
    // deleted matches also set their flag.
    const Oracle oracle = [&](QStandardItem* parent, int r) {
        const QString name = CellText(parent, r, 0);
        Expectation x;
        // Matching ignores the first character, so a name could match more than one list; the
        // flags only ever accumulate.
        for (const QString& n : live)
            x.known |= SameFatName(name, n);
        for (const QString& n : hidden)
            if (SameFatName(name, n))
                x.known = x.hidden = true;
        for (const QString& n : deleted)
            if (SameFatName(name, n))
                x.known = x.deleted = true;
        return x;
    };
    // Counts known rows before any switch, all options on.
    int known = 0;
    ForEachRow(s.scope.rows()->item(0, 0), [&](QStandardItem* p, int r) { known += oracle(p, r).known; });
    // Every copied entry must appear as a row: 3 live, 2 hidden and 3 deleted give 8.
    EXPECT_EQ(known, live.size() + hidden.size() + deleted.size()) << "every entry that went in has its row";
    SwitchThroughTheOptions(s.scope, oracle, true);
}

// The pass the folder expansion runs over the rows it has just loaded: with
// both options off it hides the deleted children (NTFS: also the hidden ones
// and the meta folder; FAT32: the hidden attribute is left to the other
// passes), shows nothing and goes no deeper.
TEST(RowVisibility, TheExpansionPassHidesTheLoadedChildren)
{
    fixture::TempDir dir;
    const QStringList live = {QStringLiteral("LIVE1.TXT"), QStringLiteral("LIVE2.BIN")};
    const QStringList hidden = {QStringLiteral("HIDDEN1.TXT")};
    const QStringList deleted = {QStringLiteral("GONE1.TXT"), QStringLiteral("GONE2.BIN")};
    const QString fatDisk = MakeFat32(dir, live, hidden, deleted);
    ASSERT_FALSE(fatDisk.isEmpty());
    const fixture::ToolResult xz = fixture::Run(QStringLiteral("xz"),
        {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
    ASSERT_EQ(xz.exitCode, 0);
    const QString ntfsPart = dir.file(QStringLiteral("ntfs.img"));
    ASSERT_TRUE(WriteFile(ntfsPart, xz.out));
    fixture::TempDir ntfsDir;
    const QString ntfsDisk = MakeDisk(ntfsDir, ntfsPart, xz.out.size() / 512, QStringLiteral("7"));
    ASSERT_FALSE(ntfsDisk.isEmpty());
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // first is deleted, second is hidden, keyed by record number.
    QHash<int, QPair<bool, bool>> ntfsOracle;  // record -> deleted, hidden
    for (const QJsonValue& v : QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray()) {
        const QJsonObject e = v.toObject();
        ntfsOracle.insert(e.value("record").toInt(), {e.value("deleted").toBool(), e.value("hidden").toBool()});
    }

    struct Case {
        const char* fs;
        QString disk;
        qint64 sectors;
    };
    // Both volumes run through the same pass and checks; NTFS sectors are the decompressed size
    // over 512.
    const Case cases[] = {{"FAT32", fatDisk, 131072}, {"NTFS", ntfsDisk, xz.out.size() / 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        DiskScope diskScope(c.disk, c.sectors);
        ScanScope s;
        RunFastScan();
        ASSERT_EQ(s.scope.rows()->rowCount(), 1);
        QStandardItem* top = s.scope.rows()->item(0, 0);
        // More than two children, so the pass has rows to hide beyond the one hidden by hand.
        ASSERT_GT(top->rowCount(), 2);
        // A live row hidden before stays hidden: the pass only hides.
        int liveRow = -1;
        // The first row known to be live: for FAT32 by exact name, for NTFS by a record that is
        // neither deleted nor hidden.
        for (int r = 0; r < top->rowCount() && liveRow < 0; ++r) {
            const QString name = CellText(top, r, 0);
            const int idx = CellText(top, r, 4).toInt();
            const bool ntfsLive = ntfsOracle.contains(idx) && !ntfsOracle[idx].first && !ntfsOracle[idx].second;
            if (QLatin1String(c.fs) == QLatin1String("FAT32") ? live.contains(name, Qt::CaseInsensitive) : ntfsLive)
                liveRow = r;
        }
        ASSERT_GE(liveRow, 0);
        // Hidden by hand before the pass; since the pass only hides, this row must still be hidden
        // afterwards.
        s.scope.view.setRowHidden(liveRow, top->index(), true);

        uitest::WorkingDirScope cwd;
        // Both options are stored off in config.ini in the scoped directory; the asserts below
        // confirm the pass read them as 0.
        QSettings(QStringLiteral("config.ini"), QSettings::IniFormat).setValue(QStringLiteral("config/showDelFile"), QStringLiteral("假"));
        QSettings(QStringLiteral("config.ini"), QSettings::IniFormat).setValue(QStringLiteral("config/showHideFile"), QStringLiteral("假"));
        ui::ApplyVisibilityAfterExpansion(top);
        // The pass loads the options from the settings file itself, so both globals must now be 0.
        ASSERT_EQ(Public::showDelFile.load(), 0);
        ASSERT_EQ(Public::showHideFile.load(), 0);

        // FAT32 has no NTFS volume, so nodeCount is 0 and the special-record branches never match
        // there.
        const int nodeCount = Public::DbrList_NTFS.isEmpty() ? 0 : Public::DbrList_NTFS[0].fileNodeList.size();
        int hiddenNow = 0;
        for (int r = 0; r < top->rowCount(); ++r) {
            const QString name = CellText(top, r, 0);
            const int idx = CellText(top, r, 4).toInt();
            bool want = false;
            bool known = true;
            if (QLatin1String(c.fs) == QLatin1String("FAT32")) {
                // For FAT32 only deleted rows are expected hidden; the hidden attribute is left
                // alone by this pass.
                for (const QString& n : deleted)
                    want |= SameFatName(name, n);
            } else if (idx == nodeCount - 2) {
                want = true;  // the meta folder follows show-hidden
            } else if (idx == nodeCount - 1) {
                known = false;
            } else if (ntfsOracle.contains(idx)) {
                want = ntfsOracle[idx].first || ntfsOracle[idx].second;
            } else {
                known = false;  // a metadata record: hidden by its own attribute
            }
            // The hand-hidden live row is expected hidden whatever the oracle says.
            if (r == liveRow)
                want = true;
            hiddenNow += s.scope.view.isRowHidden(r, top->index());
            if (known) {
                EXPECT_EQ(s.scope.view.isRowHidden(r, top->index()), want) << name.toStdString();
            }
        }
        // At least two rows hidden: the one hidden by hand plus at least one the pass hid.
        EXPECT_GT(hiddenNow, 1);
        if (QLatin1String(c.fs) == QLatin1String("FAT32")) {
            // The hidden attribute is not this pass's: HIDDEN1.TXT stays shown.
            int seen = 0;
            for (int r = 0; r < top->rowCount(); ++r) {
                if (SameFatName(CellText(top, r, 0), QStringLiteral("HIDDEN1.TXT"))) {
                    ++seen;
                    EXPECT_FALSE(s.scope.view.isRowHidden(r, top->index()));
                }
            }
            EXPECT_EQ(seen, 1);
            // The FAT32 pass records no hidden rows; on NTFS it records the hidden ones it hid.
            EXPECT_TRUE(Public::hiddenRowList.isEmpty());
        } else {
            EXPECT_FALSE(Public::hiddenRowList.isEmpty());
        }
        // Both volumes carry deleted rows, so the pass's deleted list is filled.
        EXPECT_FALSE(Public::deletedRowList.isEmpty());
        // Nothing below the children was touched.
        for (int r = 0; r < top->rowCount(); ++r) {
            // Every grandchild row must still be shown, since the pass goes only one level deep.
            QStandardItem* child = top->child(r, 0);
            for (int g = 0; child && g < child->rowCount(); ++g)
                EXPECT_FALSE(s.scope.view.isRowHidden(g, child->index()));
        }
        // Both options back on for the next case and for later tests.
        Public::showDelFile = 1;
        Public::showHideFile = 1;
    }
}

TEST(RowVisibility, ExFatFixture)
{
    const fixture::ToolResult xz = fixture::Run(QStringLiteral("xz"),
        {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/exfat4k.img.xz")});
    ASSERT_EQ(xz.exitCode, 0);
    QFile tsv(QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/exfat4k.oracle.tsv"));
    ASSERT_TRUE(tsv.open(QIODevice::ReadOnly));
    // Root entries by name: deleted or not (the fixture sets no hidden attribute).
    QHash<QString, bool> rootDeleted;
    // Tab-separated lines: column 0 is F or D, column 1 the path, column 4 "1" for deleted; short
    // lines, including the empty last one, are skipped.
    for (const QByteArray& line : tsv.readAll().split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        // A path holding a slash lies below the root, and only root entries are checked.
        if (cols.size() < 5 || (cols[0] != "F" && cols[0] != "D") || cols[1].contains('/'))
            continue;
        rootDeleted.insert(QString::fromUtf8(cols[1]), cols[4] == "1");
    }
    fixture::TempDir dir;
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(WriteFile(part, xz.out));
    const qint64 sectors = xz.out.size() / 512;
    const QString disk = MakeDisk(dir, part, sectors, QStringLiteral("7"));
    ASSERT_FALSE(disk.isEmpty());
    DiskScope diskScope(disk, sectors);
    ScanScope s;
    RunFastScan();
    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    QStandardItem* top = s.scope.rows()->item(0, 0);
    const Oracle oracle = [&](QStandardItem* parent, int r) {
        Expectation x;
        // Rows below the root make no claim, since only root entries are in the table.
        if (parent != top)
            return x;
        const QString name = CellText(parent, r, 0);
        x.known = rootDeleted.contains(name);
        x.deleted = rootDeleted.value(name);
        return x;
    };
    // No hidden count is required, the exFAT fixture setting no hidden attribute.
    SwitchThroughTheOptions(s.scope, oracle, false);
}

TEST(RowVisibility, AFat32PartitionWithEveryRowHiddenHidesAndComesBack)
{
    struct Case {
        const char* what;
        QStringList live;
        QStringList deleted;
        bool partitionHides;
    };
    // With every entry deleted, show-deleted off leaves the partition with nothing shown, so its
    // own row hides; one live entry keeps it visible.
    const Case cases[] = {
        {"every entry deleted", {}, {QStringLiteral("A.TXT"), QStringLiteral("B.TXT")}, true},
        {"one entry left", {QStringLiteral("KEEP.TXT")}, {QStringLiteral("A.TXT")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::TempDir dir;
        // No hidden entries: only show-deleted decides here.
        const QString disk = MakeFat32(dir, c.live, {}, c.deleted);
        ASSERT_FALSE(disk.isEmpty());
        DiskScope diskScope(disk, 131072);
        ScanScope s;
        RunFastScan();
        ASSERT_EQ(s.scope.rows()->rowCount(), 1);
        QStandardItem* top = s.scope.rows()->item(0, 0);
        uitest::WorkingDirScope cwd;
        ConfigWindow w;
        QCheckBox* del = w.findChild<QCheckBox*>(QStringLiteral("checkBox_showDelFile"));
        // One click turns show-deleted off from its starting on state.
        del->click();
        EXPECT_EQ(s.scope.view.isRowHidden(0, QModelIndex()), c.partitionHides);
        // The hidden partition row is kept in its own list, one entry, or none when the partition
        // stays.
        EXPECT_EQ(Public::delPartitionRows.size(), c.partitionHides ? 1 : 0);
        // A header click moves nothing out of reach: the list names the row itself.
        s.scope.view.sortByColumn(0, Qt::DescendingOrder);
        // After a header click has reordered rows, turning show-deleted back on must still find
        // and show the partition row.
        del->click();
        // The partition comes back, its list is empty, and none of its children stays hidden.
        EXPECT_FALSE(s.scope.view.isRowHidden(0, QModelIndex()));
        EXPECT_TRUE(Public::delPartitionRows.isEmpty());
        for (int r = 0; r < top->rowCount(); ++r)
            EXPECT_FALSE(s.scope.view.isRowHidden(r, top->index()));
    }
}

TEST(RowVisibility, ExtTreesAreLeftAsBuilt)
{
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    // A source tree with one root file and one file under docs, copied into the volume by mke2fs
    // -d.
    ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/docs")));
    ASSERT_TRUE(WriteFile(src + QStringLiteral("/a.bin"), images::PatternBytes(3000, 1)));
    ASSERT_TRUE(WriteFile(src + QStringLiteral("/docs/gone.bin"), images::PatternBytes(5000, 2)));
    const qint64 sectors = 16384;
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(part, sectors * 512));
    // -q quiet, -F force on a plain file, -t ext4 the type, -d the source tree to copy in.
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                                                         QStringLiteral("ext4"), QStringLiteral("-d"), src, part}));
    // debugfs -w opens for writing and removes docs/gone.bin, so the image holds a deleted entry.
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("debugfs"), {QStringLiteral("-w"), QStringLiteral("-R"),
                                                          QStringLiteral("rm /docs/gone.bin"), part}));
    const QString disk = MakeDisk(dir, part, sectors, QStringLiteral("83"));
    ASSERT_FALSE(disk.isEmpty());
    DiskScope diskScope(disk, sectors);
    ScanScope s;
    RunFastScan();
    ASSERT_EQ(s.scope.rows()->rowCount(), 1);
    // Column 8 of the partition row holds the file system name; the scan must have read the volume
    // as Ext4.
    ASSERT_EQ(CellText(s.scope.rows()->invisibleRootItem(), 0, 8), QStringLiteral("Ext4"));
    QStandardItem* top = s.scope.rows()->item(0, 0);
    // Hidden rows anywhere below the partition among the loaded rows.
    auto hiddenRows = [&] {
        int n = 0;
        ForEachRow(top, [&](QStandardItem* p, int r) { n += s.scope.view.isRowHidden(r, p->index()); });
        return n;
    };
    uitest::WorkingDirScope cwd;
    QLabel status;
    Public::statusLabel = &status;
    ConfigWindow w;
    // Turning show-deleted off, then show-hidden off, hides no Ext row and fills neither row list.
    for (const char* box : {"checkBox_showDelFile", "checkBox_showHideFile"}) {
        w.findChild<QCheckBox*>(QLatin1String(box))->click();
        EXPECT_EQ(hiddenRows(), 0) << box;
        EXPECT_TRUE(Public::deletedRowList.isEmpty());
        EXPECT_TRUE(Public::hiddenRowList.isEmpty());
    }
    // The refresh passes over the Ext row and ends as usual.
    w.refreshAllNodes();
    // A refresh with both options off still passes the Ext row and ends with the usual status
    // text.
    EXPECT_EQ(status.text(), QStringLiteral("更新完成"));
    Public::statusLabel = nullptr;
}

}  // namespace
