// NTFS folders opened in the real window, over the committed ntfs-3g
// fixtures: every folder against The Sleuth Kit, the lost-path folder and its
// groups, the recycle-bin names, the reading text, and the tooltips.
#include "core/Public.h"
#include "fs/ntfs/MftParser.h"
#include "support/ExpandedTree.h"
#include "support/Fixture.h"
#include "support/ResultWindow.h"
#include "ui/ConfigWindow.h"
#include "ui/NtfsRowPlace.h"
#include "fs/ntfs/NtfsRow.h"
#include "ui/TipsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QElapsedTimer>
#include <QToolTip>
#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr qint64 kTreeStart = 2048;
constexpr qint64 kTreeSectors = 131072;
constexpr qint64 kTreeDiskSectors = 141312 + 8192 + 2048;

// A committed fixture, decompressed into dir.
QString Unpacked(const fixture::TempDir& dir, const QString& name)
{
    const fixture::ToolResult xz = fixture::Run("xz", {"-dc", QStringLiteral(RECOVER_FIXTURE_DIR "/") + name + ".xz"});
    EXPECT_EQ(xz.exitCode, 0);
    const QString path = dir.file(name.section('/', -1));
    EXPECT_TRUE(fixture::WriteWholeFile(path, xz.out));
    return path;
}

QJsonObject Oracle(const QString& name)
{
    QFile f(QStringLiteral(RECOVER_FIXTURE_DIR "/") + name + ".json");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
}

QStringList Lines(const QMultiMap<QString, testtree::Entry>& m)
{
    QStringList out;
    for (auto it = m.begin(); it != m.end(); ++it)
        out << testtree::Describe(it.key(), it.value());
    out.sort();
    return out;
}

// Leaves out the paths whose first component starts with "$" (the metadata
// files, which fls lists at the root and the tree under "元文件").
QMultiMap<QString, testtree::Entry> WithoutDollar(const QMultiMap<QString, testtree::Entry>& m)
{
    QMultiMap<QString, testtree::Entry> out;
    for (auto it = m.begin(); it != m.end(); ++it)
        if (!it.key().startsWith(QLatin1Char('$')))
            out.insert(it.key(), it.value());
    return out;
}

// Shows the result page, so the view has rows on the screen.
void ShowResultPage(testwin::ResultWindow& win)
{
    win.w.show();
    auto* stack = win.w.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    for (QWidget* w = win.view; w; w = w->parentWidget())
        if (w->parentWidget() == stack)
            stack->setCurrentWidget(w);
    QApplication::processEvents();
    // The rows near the top left of the screen, so Qt need not move a
    // tooltip to keep it on the screen.
    const QPoint viewTop = win.view->viewport()->mapToGlobal(QPoint(0, 0));
    win.w.move(win.w.pos() - viewTop + QPoint(0, 60));
    // The window's activation comes a moment after it shows, and an
    // activation change closes a tooltip that is showing.
    win.w.activateWindow();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

}

// Waits until no tooltip shows.
void NoTip()
{
    QToolTip::hideText();
    QElapsedTimer fade;
    fade.start();
    while (QToolTip::isVisible() && fade.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The closed tip window is deleted later; gone now, it cannot take the
    // next tip's place with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A tooltip request over the cell of index, as the pointer asks for one.
QPoint Hover(testwin::ResultWindow& win, const QModelIndex& index)
{
    // Near the top left of the screen, so Qt need not move the tooltip to fit it.
    win.view->scrollTo(index, QAbstractItemView::PositionAtTop);
    // The view lays its rows out anew after a scroll; the tip comes after that.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QRect cell = win.view->visualRect(index);
    const QPoint local(cell.left() + 4, cell.center().y());
    const QPoint global = win.view->viewport()->mapToGlobal(local);
    QHelpEvent help(QEvent::ToolTip, local, global);
    QApplication::sendEvent(win.view->viewport(), &help);
    return global;
}

}  // namespace

TEST(NtfsExpand, EveryFolderOfTheTreeFixtureListsWhatTheSleuthKitLists)
{
    if (!fixture::HaveTool("fls"))
        GTEST_SKIP() << "fls (sleuthkit) is missing";
    fixture::TempDir dir;
    const QString image = Unpacked(dir, "ntfs-tree/tree.img");
    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    QStandardItem* top = win.partition("NTFS");
    ASSERT_TRUE(top);
    // The builder keeps the folders whose names begin with "System" under
    // "元文件" with the metadata files; fls lists them at the root.
    QMultiMap<QString, testtree::Entry> got;
    const auto rowsByPath = testtree::ExpandAll(win.view, top, {"找不到路径的文件"});
    for (auto it = rowsByPath.begin(); it != rowsByPath.end(); ++it) {
        const QString path = it.key().startsWith(QStringLiteral("元文件/System"))
                                 ? it.key().mid(QStringLiteral("元文件/").size())
                                 : it.key();
        if (!path.startsWith(QStringLiteral("元文件")))
            got.insert(path, it.value());
    }
    got = WithoutDollar(got);
    auto want = WithoutDollar(testtree::FlsListing(image, kTreeStart));
    // A record with names in two folders shows one name, the one its record
    // gives last, in both: those rows are checked by record number instead.
    const QJsonArray entries = Oracle("ntfs-tree/tree.img").value("partitions").toArray()[0].toObject().value("entries").toArray();
    int linked = 0;
    for (const QJsonValue& v : entries) {
        const QJsonArray links = v.toObject().value("links").toArray();
        if (links.size() < 2)
            continue;
        QStringList names;
        for (const QJsonValue& l : links)
            names << l.toObject().value("name").toString();
        for (const QJsonValue& l : links) {
            const QString path = l.toObject().value("path").toString();
            const QString folder = path.section('/', 0, -2);
            want.remove(path);
            int rowsOfRecord = 0;
            for (const QString& name : names)
                rowsOfRecord += got.remove(folder + "/" + name);
            EXPECT_EQ(rowsOfRecord, 1) << path.toStdString();
            ++linked;
        }
    }
    EXPECT_EQ(linked, 2);
    const QStringList g = Lines(got), w = Lines(want);
    QStringList missing, extra;
    for (const QString& s : w)
        if (!g.contains(s))
            missing << s;
    for (const QString& s : g)
        if (!w.contains(s))
            extra << s;
    EXPECT_TRUE(missing.isEmpty()) << missing.mid(0, 20).join('\n').toStdString();
    EXPECT_TRUE(extra.isEmpty()) << extra.mid(0, 20).join('\n').toStdString();
}

TEST(NtfsExpand, ReadingTextEveryNinetyThreeEntries)
{
    fixture::TempDir dir;
    const QString image = Unpacked(dir, "ntfs-tree/tree.img");
    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    QStandardItem* top = win.partition("NTFS");
    QStandardItem* bulk = win.child(top, "批量");
    ASSERT_TRUE(bulk);
    // The folder keeps 200 of its entries.
    NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
    const int q = win.cell(bulk, 4).toInt();
    ASSERT_GT(p.fileNodeList[q].childIndexList.size(), 200);
    p.fileNodeList[q].childIndexList = p.fileNodeList[q].childIndexList.mid(0, 200);
    // Every text the label shows while events are served.
    QStringList texts;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString t = Public::statusLabel->text();
        if (texts.isEmpty() || texts.last() != t)
            texts << t;
    });
    watch.start(0);
    win.view->expand(bulk->index());
    watch.stop();
    texts << Public::statusLabel->text();
    const QStringList want{QStringLiteral("(0/200)正在读取这个文件夹中的文件,请稍等。"),
                           QStringLiteral("(93/200)正在读取这个文件夹中的文件,请稍等。"),
                           QStringLiteral("(186/200)正在读取这个文件夹中的文件,请稍等。"),
                           QStringLiteral("打开目录《批量》完成。")};
    EXPECT_EQ(texts.mid(texts.size() - 4), want) << texts.join(" | ").toStdString();
    EXPECT_EQ(bulk->rowCount(), 200);
    EXPECT_FALSE(win.w.tipsWindow()->isVisible());
}

// A long folder and a short one end with their own text on the status line,
// whatever the pass that hides rows and filters partitions says after it.
TEST(NtfsExpand, TheFoldersOwnEndTextStaysOnTheStatusLine)
{
    fixture::TempDir dir;
    const QString image = Unpacked(dir, "ntfs-tree/tree.img");
    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    QStandardItem* top = win.partition("NTFS");
    ASSERT_TRUE(top);
    for (const QString folder : {QStringLiteral("批量"), QStringLiteral("后建目录")}) {
        QStandardItem* row = win.child(top, folder);
        ASSERT_TRUE(row);
        EXPECT_EQ(win.StatusAfterExpanding(row), QStringLiteral("打开目录《%1》完成。").arg(folder));
        EXPECT_GT(row->rowCount(), 0);
    }
}

// The reading of a long folder serves events. A folder opened meanwhile waits
// for its turn and a conversion asked meanwhile is refused, so the first fill
// keeps its reading text, notice window and expanding flag to its end.
TEST(NtfsExpand, AFolderOpenedWhileOneIsReadWaitsItsTurn)
{
    fixture::TempDir dir;
    const QString image = Unpacked(dir, "ntfs-tree/tree.img");
    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    QStandardItem* top = win.partition("NTFS");
    ASSERT_TRUE(top);
    QStandardItem* bulk = win.child(top, "批量");
    QStandardItem* later = win.child(top, "后建目录");
    ASSERT_TRUE(bulk && later);
    NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
    const int q = win.cell(bulk, 4).toInt();
    ASSERT_GT(p.fileNodeList[q].childIndexList.size(), 200);
    p.fileNodeList[q].childIndexList = p.fileNodeList[q].childIndexList.mid(0, 200);

    QStringList texts;
    bool asked = false;
    int flagDrops = 0;   // the expanding flag down while bulk is part filled
    int tipsClosed = 0;  // the notice window gone meanwhile
    QStandardItem* converted = nullptr;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString t = Public::statusLabel->text();
        if (texts.isEmpty() || texts.last() != t)
            texts << t;
        const int filled = bulk->rowCount();
        if (filled == 0 || filled >= 200)
            return;
        flagDrops += !Public::expandingNode;
        tipsClosed += !win.w.tipsWindow()->isVisible();
        if (asked)
            return;
        asked = true;
        // The user opens another folder and converts a file row of this one.
        win.view->expand(later->index());
        converted = bulk->child(0, 0);
        win.view->setCurrentIndex(converted->index());
        win.w.FileToDir();
    });
    watch.start(0);
    win.view->expand(bulk->index());
    watch.stop();
    texts << Public::statusLabel->text();

    ASSERT_TRUE(asked) << "the fill served no events while part filled";
    EXPECT_EQ(flagDrops, 0);
    EXPECT_EQ(tipsClosed, 0);
    EXPECT_EQ(bulk->rowCount(), 200);
    for (const QString& t : texts)
        if (t.startsWith(QLatin1Char('(')))
            EXPECT_TRUE(t.contains(QStringLiteral("/200)"))) << t.toStdString();
    // The waiting folder was filled after it.
    EXPECT_EQ(texts.last(), QStringLiteral("打开目录《后建目录》完成。"));
    EXPECT_EQ(win.cell(later, 7), QStringLiteral("1"));
    ASSERT_EQ(later->rowCount(), 1);
    EXPECT_EQ(later->child(0, 0)->text(), QStringLiteral("先建文件.txt"));
    EXPECT_FALSE(rows::IsFolderRow(converted)) << "the conversion was refused";
    EXPECT_FALSE(Public::expandingNode);
    EXPECT_FALSE(win.w.tipsWindow()->isVisible());
}

// Rows removed while a long folder is read (the result cleared under it):
// the fill stops there and touches no row that is gone.
TEST(NtfsExpand, AFolderWhoseRowsGoWhileItIsReadStopsFilling)
{
    fixture::TempDir dir;
    const QString image = Unpacked(dir, "ntfs-tree/tree.img");
    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    QStandardItem* bulk = win.child(win.partition("NTFS"), "批量");
    ASSERT_TRUE(bulk);
    QPersistentModelIndex bulkRow(bulk->index());
    bool cleared = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (cleared || !bulkRow.isValid() || bulk->rowCount() == 0)
            return;
        cleared = true;
        Public::resultModel->removeRows(0, Public::resultModel->rowCount());
    });
    watch.start(0);
    win.view->expand(bulk->index());
    watch.stop();
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(bulkRow.isValid());
    EXPECT_EQ(Public::resultModel->rowCount(), 0);
    EXPECT_FALSE(Public::expandingNode);
    EXPECT_FALSE(win.w.tipsWindow()->isVisible());
}

namespace {

// The "$Recycle.Bin" row of the bare NTFS volume of `sectors` in win, opened.
QStandardItem* OpenedRecycleBin(testwin::ResultWindow& win, qint64 sectors)
{
    if (!win.ScanVolume(0, sectors, sectors) || !win.partition("NTFS"))
        return nullptr;
    QStandardItem* bin = win.child(win.partition("NTFS"), "$Recycle.Bin");
    if (bin)
        win.view->expand(bin->index());
    return bin;
}

}  // namespace

TEST(NtfsExpand, RecycleBinRowsShowTheirFormerNames)
{
    fixture::TempDir dir;
    testwin::ResultWindow win({Unpacked(dir, "ntfs-recycle/recycle.img")});
    QStandardItem* bin = OpenedRecycleBin(win, 16384);
    ASSERT_TRUE(bin);
    const QJsonArray entries = Oracle("ntfs-recycle/recycle.img").value("entries").toArray();
    ASSERT_EQ(entries.size(), 7);
    QSet<QString> accounts;
    for (const QJsonValue& v : entries)
        accounts.insert(v.toObject().value("account").toString());
    for (const QString& account : accounts) {
        QStandardItem* folder = win.child(bin, account);
        ASSERT_TRUE(folder) << account.toStdString();
        win.view->expand(folder->index());
    }
    for (const QJsonValue& v : entries) {
        const QJsonObject e = v.toObject();
        const QString code = e.value("code").toString();
        SCOPED_TRACE(code.toStdString());
        QStandardItem* folder = win.child(bin, e.value("account").toString());
        // The oracle is the name the copy writes: less its counter, and ".."
        // for the name the copy makes safe as "_".
        QString want = e.value("want").toString();
        want.remove(QRegularExpression(QStringLiteral("\\(\\d+\\)(?=\\.[^.]*$)")));
        if (code == QLatin1String("DOTS01"))
            want = QStringLiteral("..");
        const bool unchanged = want.startsWith(QLatin1String("$R"));
        int deletedRows = 0, infoRows = 0;
        for (int r = 0; r < folder->rowCount(); ++r) {
            QStandardItem* row = folder->child(r, 0);
            const int record = win.cell(row, 4).toInt();
            Q_UNUSED(record);
            if (unchanged) {
                deletedRows += row->text() == "$R" + code;
                infoRows += row->text() == "$I" + code;
            } else {
                deletedRows += row->text() == want;
                infoRows += row->text() == want + QStringLiteral("_配置文件");
            }
        }
        // report.docx is the former name of two entries.
        const int copies = want == QLatin1String("report.docx") ? 2 : 1;
        EXPECT_EQ(deletedRows, copies);
        EXPECT_EQ(infoRows, copies);
    }
}

// A folder of 20000 pairs made by ntfs-3g: every "$R" row gets the name its
// companion recorded, and every companion the name with "_配置文件".
TEST(NtfsExpand, ALargeRecycleFolderGetsEveryNameBack)
{
    fixture::TempDir dir;
    testwin::ResultWindow win({Unpacked(dir, "ntfs-recycle/recycle-large.img")});
    QStandardItem* bin = OpenedRecycleBin(win, 131072);
    ASSERT_TRUE(bin);
    QStandardItem* folder = win.child(bin, "S-1-5-21-1004336348-1177238915-682003330-1001");
    ASSERT_TRUE(folder);
    win.view->expand(folder->index());
    constexpr int kPairs = 20000;
    ASSERT_EQ(folder->rowCount(), 2 * kPairs);
    QSet<QString> names;
    for (int r = 0; r < folder->rowCount(); ++r)
        names.insert(folder->child(r, 0)->text());
    int missing = 0;
    for (int k = 0; k < kPairs; ++k) {
        const QString name = QStringLiteral("第%1份.txt").arg(k);
        missing += !names.contains(name) + !names.contains(name + QStringLiteral("_配置文件"));
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(names.size(), 2 * kPairs);
}

TEST(NtfsTips, TheTableOfTipsAndTheirPlace)
{
    fixture::TempDir dir;
    const QString image = Unpacked(dir, "ntfs-tree/tree.img");
    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    ShowResultPage(win);
    QStandardItem* top = win.partition("NTFS");
    ASSERT_TRUE(top);
    win.view->expand(top->index());
    QStandardItem* meta = win.child(top, "元文件");
    QStandardItem* lost = win.child(top, "找不到路径的文件");
    QStandardItem* fresh = win.child(top, "新文件");
    ASSERT_TRUE(meta && lost && fresh);
    win.view->expand(fresh->index());
    win.view->expand(lost->index());
    ASSERT_GT(lost->rowCount(), 0);
    ASSERT_GT(fresh->rowCount(), 0);
    QStandardItem* group = lost->child(0, 0);
    win.view->expand(group->index());
    ASSERT_GT(group->rowCount(), 0);
    // The fixture's lost files are deleted ones; the new files are present.
    QStandardItem* deleted = group->child(0, 0);
    QStandardItem* present = fresh->child(0, 0);
    ASSERT_EQ(deleted->foreground().color(), Public::deletedColor);

    const QString deletedTip = QStringLiteral("这是删除(剪切)过的文件,点《配置》按钮,可过滤删除过的文件。");
    struct Case {
        const char* what;
        QModelIndex index;
        QString tip;
    } cases[] = {
        {"lost-path folder", lost->index(), QStringLiteral("找不到路径的文件:软件扫描到部分文件丢失上级目录放到这目录中")},
        {"deleted entry, name", deleted->index(), deletedTip},
        {"meta folder", meta->index(), QStringLiteral("元文件:格式化时系统自动生成的隐藏文件")},
        {"deleted entry, size column", deleted->index().sibling(deleted->row(), 2), deletedTip},
        {"lost group", group->index(), deletedTip},
        {"present entry", present->index(), QString()},
    };
    // The table itself, row by row.
    const NtfsPartitionInfo& ntfsPart = Public::DbrList_NTFS[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool known = false;
        const QString tip = ui::NtfsRowTip(ntfsPart, win.model()->itemFromIndex(c.index.sibling(c.index.row(), 0)),
                                           c.index.data().toString(), &known);
        EXPECT_TRUE(known);
        EXPECT_EQ(tip, c.tip);
    }
    // Through the view, as the pointer asks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoTip();
        // A row without a tip hides the one showing.
        if (c.tip.isEmpty())
            QToolTip::showText(QPoint(5, 5), QStringLiteral("left over"), nullptr);
        const QPoint global = Hover(win, c.index);
        if (c.tip.isEmpty()) {
            // An empty tip hides the one showing (after Qt's short fade).
            QElapsedTimer fade;
            fade.start();
            while (QToolTip::isVisible() && fade.elapsed() < 3000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_FALSE(QToolTip::isVisible());
        } else {
            EXPECT_EQ(QToolTip::text(), c.tip);
            if (c.index.column() != 0)
                continue;  // further right, Qt moves the long tip to keep it on the screen
            // Qt puts the label 2 right and 16 below the point it is given.
            QWidget* label = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible())
                    label = w;
            ASSERT_TRUE(label);
            EXPECT_EQ(label->pos(), global + QPoint(10, -40) + QPoint(2, 16));
            EXPECT_EQ(label->font().pixelSize(), 15);
        }
    }
    QToolTip::hideText();

    // Another tree: no tooltip at all, and the event goes no further.
    QList<QStandardItem*> row;
    for (int c = 0; c < 12; ++c)
        row.append(new QStandardItem(c == 0 ? QStringLiteral("a.jpg") : QString()));
    QList<QStandardItem*> part;
    for (int c = 0; c < 12; ++c)
        part.append(new QStandardItem(c == 0 ? QStringLiteral("jpg") : c == 8 ? Public::fileTypeTag : QString()));
    part[0]->appendRow(row);
    win.model()->appendRow(part);
    win.view->expand(part[0]->index());
    QToolTip::showText(QPoint(5, 5), QStringLiteral("left over"), nullptr);
    win.view->scrollTo(row[0]->index());
    const QPoint local = win.view->visualRect(row[0]->index()).center();
    QHelpEvent help(QEvent::ToolTip, local, win.view->viewport()->mapToGlobal(local));
    EXPECT_TRUE(QApplication::sendEvent(win.view->viewport(), &help));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("left over"));
    QToolTip::hideText();
}

TEST(NtfsTips, SavePathLabelsOpenTheSaveFolder)
{
    testwin::ResultWindow win({});
    fixture::TempDir dir;
    const QString saved = dir.file(QStringLiteral("saved here"));
    ASSERT_TRUE(QDir().mkpath(saved));
    // As the copy stores it: "\" separators and one at the end.
    Public::fileSavePath = QString(saved).replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char('\\');
    for (const char* name : {"label_12", "label_FileSavePath", "label_Tips"}) {
        SCOPED_TRACE(name);
        win.desk.openedFolders.clear();
        auto* label = win.w.findChild<QLabel*>(QLatin1String(name));
        ASSERT_TRUE(label);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(label, &press);
        const bool opens = std::strcmp(name, "label_Tips") != 0;
        EXPECT_EQ(win.desk.openedFolders, opens ? QStringList{QFileInfo(saved).canonicalFilePath()} : QStringList());
    }
    Public::fileSavePath.clear();
}

namespace {

quint64 Le(const QByteArray& b, int at, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

// Points every $FILE_NAME of the record at sector to parent `parent`, in place.
bool SetParent(const QString& image, qint64 sector, qint64 parent)
{
    QByteArray rec = fixture::ReadFileRange(image, sector * 512, 1024);
    if (rec.size() != 1024 || !rec.startsWith("FILE"))
        return false;
    int at = int(Le(rec, 0x14, 2));
    int patched = 0;
    while (at + 0x18 <= 1024) {
        const quint32 type = quint32(Le(rec, at, 4));
        const int length = int(Le(rec, at + 4, 4));
        if (type == 0xFFFFFFFFu || length <= 0 || at + length > 1024)
            break;
        if (type == 0x30 && rec.at(at + 8) == 0) {
            const int ref = at + int(Le(rec, at + 0x14, 2));
            // The last two bytes of each sector hold the update sequence.
            if ((ref <= 510 && ref + 6 > 510) || ref + 6 > 1022)
                return false;
            for (int i = 0; i < 6; ++i)
                rec[ref + i] = char((parent >> (8 * i)) & 0xFF);
            ++patched;
        }
        at += length;
    }
    return patched > 0 && fixture::PatchFile(image, sector * 512, rec);
}

}  // namespace

namespace {
void SwitchOption(const char* box, bool on);
bool Hidden(testwin::ResultWindow& win, QStandardItem* item);
}  // namespace

TEST(NtfsExpand, LostPathGroupsAtAndPastTheBuildersOwnNumbers)
{
    fixture::TempDir dir;
    const QString image = Unpacked(dir, "ntfs-tree/tree.img");
    const QJsonObject part0 = Oracle("ntfs-tree/tree.img").value("partitions").toArray()[0].toObject();
    // Three files of "新文件", live and named once.
    QList<QPair<qint32, QString>> moved;
    for (const QJsonValue& v : part0.value("entries").toArray()) {
        const QJsonObject e = v.toObject();
        const QJsonArray links = e.value("links").toArray();
        if (!e.value("deleted").toBool() && !e.value("dir").toBool() && links.size() == 1 &&
            links[0].toObject().value("path").toString().startsWith(QStringLiteral("新文件/")) && moved.size() < 3)
            moved.append({e.value("record").toInt(), links[0].toObject().value("name").toString()});
    }
    ASSERT_EQ(moved.size(), 3);
    qint32 n = 0;
    QList<MftFragment> fragments;
    {
        testwin::ResultWindow win({image});
        ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
        ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
        n = Public::DbrList_NTFS[0].fileNodeList.size();
        fragments = Public::DbrList_NTFS[0].mftFragmentList;
    }
    // Lost parents at the meta node's number, the lost node's number and past the MFT.
    const qint64 parents[3] = {n - 2, n - 1, n + 100};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(SetParent(image, ntfs::RecordSectorFromFragments(fragments, moved[i].first), parents[i]));

    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
    ASSERT_EQ(p.fileNodeList.size(), n);
    QStandardItem* top = win.partition("NTFS");
    QStandardItem* lost = win.child(top, "找不到路径的文件");
    ASSERT_TRUE(lost);
    win.view->expand(lost->index());
    ASSERT_EQ(lost->rowCount(), p.lostDirList.size());
    ASSERT_GE(p.lostDirList.size(), 4) << "the fixture's own lost parent and the three made here";
    for (int k = 0; k < lost->rowCount(); ++k) {
        QStandardItem* group = lost->child(k, 0);
        EXPECT_EQ(group->text(), QStringLiteral("目录_%1").arg(k + 1));
        EXPECT_EQ(win.cell(group, 4).toInt(), p.lostDirList[k].mftIndex);
        EXPECT_EQ(group->foreground().color(), Public::deletedColor);
        win.view->expand(group->index());
        // Each group lists its records, by the names their records carry.
        QStringList names;
        for (int r = 0; r < group->rowCount(); ++r)
            names << group->child(r, 0)->text();
        EXPECT_EQ(group->rowCount(), p.lostDirList[k].childIndexList.size()) << names.join(',').toStdString();
        for (int i = 0; i < 3; ++i) {
            if (p.lostDirList[k].mftIndex == parents[i]) {
                EXPECT_EQ(names, QStringList{moved[i].second});
                EXPECT_EQ(win.cell(group->child(0, 0), 4).toInt(), moved[i].first);
            }
        }
    }
    // The groups, at whatever number, follow show-deleted; their live records stay.
    SwitchOption("checkBox_showDelFile", false);
    for (int k = 0; k < lost->rowCount(); ++k) {
        QStandardItem* group = lost->child(k, 0);
        EXPECT_TRUE(Hidden(win, group)) << k;
        for (int r = 0; r < group->rowCount(); ++r) {
            const int record = win.cell(group->child(r, 0), 4).toInt();
            EXPECT_EQ(Hidden(win, group->child(r, 0)), ntfs::IsDeletedFlags(p.fileNodeList[record].flags)) << record;
        }
    }
    SwitchOption("checkBox_showDelFile", true);
    for (int k = 0; k < lost->rowCount(); ++k)
        EXPECT_FALSE(Hidden(win, lost->child(k, 0))) << k;
    // Every patched parent has its group.
    for (qint64 parent : parents) {
        bool found = false;
        for (const NtfsLostDir& g : p.lostDirList)
            found = found || g.mftIndex == parent;
        EXPECT_TRUE(found) << parent;
    }
}

namespace {

// Switches an option as the user does, through the settings window's box.
void SwitchOption(const char* box, bool on)
{
    ConfigWindow settings;
    auto* check = settings.findChild<QCheckBox*>(QLatin1String(box));
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->isEnabled());
    if (check->isChecked() != on)
        check->click();
    ASSERT_EQ(check->isChecked(), on);
}

bool Hidden(testwin::ResultWindow& win, QStandardItem* item)
{
    return win.view->isRowHidden(item->row(), item->index().parent());
}

}  // namespace

TEST(NtfsExpand, LostGroupsAndTheirRecordsFollowShowDeleted)
{
    fixture::TempDir dir;
    const QString image = Unpacked(dir, "ntfs-tree/tree.img");
    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
    QStandardItem* lost = win.child(win.partition("NTFS"), "找不到路径的文件");
    ASSERT_TRUE(lost);
    // Off before the folders are opened: each expansion hides what it adds.
    SwitchOption("checkBox_showDelFile", false);
    win.view->expand(lost->index());
    ASSERT_EQ(lost->rowCount(), p.lostDirList.size());
    for (int k = 0; k < lost->rowCount(); ++k) {
        QStandardItem* group = lost->child(k, 0);
        EXPECT_TRUE(Hidden(win, group));
        win.view->expand(group->index());
        ASSERT_EQ(group->rowCount(), p.lostDirList[k].childIndexList.size());
        for (int r = 0; r < group->rowCount(); ++r) {
            const int record = win.cell(group->child(r, 0), 4).toInt();
            const bool deleted = ntfs::IsDeletedFlags(p.fileNodeList[record].flags);
            EXPECT_EQ(Hidden(win, group->child(r, 0)), deleted) << record;
        }
    }
    // On: every row shows; off again: the same rows hide, found through their groups.
    SwitchOption("checkBox_showDelFile", true);
    for (int k = 0; k < lost->rowCount(); ++k) {
        QStandardItem* group = lost->child(k, 0);
        EXPECT_FALSE(Hidden(win, group));
        for (int r = 0; r < group->rowCount(); ++r)
            EXPECT_FALSE(Hidden(win, group->child(r, 0)));
    }
    SwitchOption("checkBox_showDelFile", false);
    int hiddenRecords = 0;
    for (int k = 0; k < lost->rowCount(); ++k) {
        QStandardItem* group = lost->child(k, 0);
        EXPECT_TRUE(Hidden(win, group));
        for (int r = 0; r < group->rowCount(); ++r)
            hiddenRecords += Hidden(win, group->child(r, 0));
    }
    EXPECT_GT(hiddenRecords, 0) << "the fixture's lost files are deleted ones";
    SwitchOption("checkBox_showDelFile", true);
}

TEST(NtfsFileToDir, ConvertedRowsFollowAnOptionSwitch)
{
    fixture::TempDir dir;
    const QString image = Unpacked(dir, "ntfs-tree/tree.img");
    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
    const int n = p.fileNodeList.size();
    QStandardItem* top = win.partition("NTFS");
    // A file row whose number's node lists entries: the metadata files, hidden ones.
    QList<QStandardItem*> row;
    for (int c = 0; c < 12; ++c)
        row.append(new QStandardItem(c == 0 ? QStringLiteral("像文件的目录") : c == 4 ? QString::number(n - 2) : QString()));
    rows::MakeCheckable(row[0], rows::RowKind::File);
    top->appendRow(row);
    SwitchOption("checkBox_showHideFile", false);
    win.view->setCurrentIndex(row[0]->index());
    win.w.FileToDir();
    EXPECT_TRUE(win.desk.messages.isEmpty()) << "NTFS asks nothing";
    EXPECT_TRUE(rows::IsFolderRow(row[0]));
    EXPECT_EQ(win.cell(row[0], 7), QStringLiteral("1"));
    ASSERT_GT(row[0]->rowCount(), 5);
    int hidden = 0;
    for (int r = 0; r < row[0]->rowCount(); ++r)
        hidden += Hidden(win, row[0]->child(r, 0));
    EXPECT_GT(hidden, 0);
    SwitchOption("checkBox_showHideFile", true);
    for (int r = 0; r < row[0]->rowCount(); ++r)
        EXPECT_FALSE(Hidden(win, row[0]->child(r, 0))) << row[0]->child(r, 0)->text().toStdString();
    // Expanding it later neither repeats nor loses a row.
    const int rows = row[0]->rowCount();
    win.view->expand(row[0]->index());
    EXPECT_EQ(row[0]->rowCount(), rows);
}
