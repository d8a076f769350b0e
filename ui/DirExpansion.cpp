// Folder rows are filled one level at a time: a folder row carries one empty
// placeholder child until the user expands it; its first expansion replaces
// the placeholder by the folder's entries, read from the partition records
// the tree builders left (NTFS reads each entry's MFT record again).
#include "core/GuiThread.h"
#include "core/Public.h"
#include "fs/exfat/ExFatRow.h"
#include "fs/ext/ExtRow.h"
#include "fs/fat32/Fat32Row.h"
#include "fs/ntfs/NtfsRow.h"
#include "recover/RecycleInfo.h"
#include "ui/ConfigWindow.h"
#include "ui/MainWindow.h"
#include "ui/NtfsRowPlace.h"
#include "ui/RecycleBinRows.h"
#include "ui/TipsWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstring>

namespace {

// The NTFS status text is refreshed (and events served) every this many entries.
constexpr int kProgressEvery = 93;

void SetStatus(const QString& text)
{
    if (Public::statusLabel)
        Public::statusLabel->setText(text);
}

// The end text of a folder whose entries are all listed.
void SayOpened(const QString& folder)
{
    SetStatus(QStringLiteral("打开目录《") + folder + QStringLiteral("》完成。"));
}

int TopInt(QStandardItem* item, int column)
{
    QStandardItem* top = Public::TopLevelItem(item);
    bool ok = false;
    const int value = ui::RowCell(top, column).toInt(&ok);
    return ok ? value : -1;
}

// Appends a row under item, ticked when item is fully ticked. The tick is
// set before the row joins the model, so no check change is signalled.
void AppendEntry(QStandardItem* item, QList<QStandardItem*> row, bool ticked)
{
    if (ticked)
        row[0]->setCheckState(Qt::Checked);
    item->appendRow(row);
}

// Reads record `number` of NTFS partition p into Public::mftRecord (and its
// bytes into Public::mftRecordBuffer). A number without a sector leaves the
// record empty (nameless) instead of reading sector 0.
MftRecordInfo ReadNtfsRecord(int p, qint32 number)
{
    const qint64 sector = Public::MftIndexToSector(p, number);
    if (sector <= 0) {
        Public::mftRecord = MftRecordInfo();
        std::memset(Public::mftRecordBuffer, 0, sizeof Public::mftRecordBuffer);
        return Public::mftRecord;
    }
    Public::ReadMftRecord(sector, false);
    return Public::mftRecord;
}

// The resident data of the record last read, cut to what the record holds.
QByteArray ResidentData(const MftRecordInfo& rec)
{
    const qint64 size = rec.fileSize;
    const qint64 at = rec.residentOffset;
    if (rec.nonResident || at <= 0 || size <= 0 || at >= qint64(sizeof Public::mftRecordBuffer))
        return {};
    const qint64 bytes = qMin<qint64>(size, qint64(sizeof Public::mftRecordBuffer) - at);
    return QByteArray(reinterpret_cast<const char*>(Public::mftRecordBuffer) + at, int(bytes));
}

}  // namespace

void MainWindow::on_treeView_DirFile_expanded(const QModelIndex& index)
{
    // The NTFS reading serves events, so the user can open another folder
    // meanwhile. Filled at once, it would take over what the first fill reads
    // with (the partition of Public::curNtfsPartition, the reading text, the
    // notice window, the expanding flag): it waits for its turn instead.
    if (m_fillingFolder) {
        m_waitingExpansions.append(QPersistentModelIndex(index));
        return;
    }
    m_fillingFolder = true;
    FillExpandedFolder(index);
    while (!m_waitingExpansions.isEmpty()) {
        const QPersistentModelIndex next = m_waitingExpansions.takeFirst();
        if (next.isValid())  // its row may be gone
            FillExpandedFolder(next);
    }
    m_fillingFolder = false;
}

void MainWindow::FillExpandedFolder(const QModelIndex& index)
{
    Public::expandingNode = true;
    QStandardItem* item = Public::resultModel ? Public::resultModel->itemFromIndex(index.sibling(index.row(), 0))
                                              : nullptr;
    // Partition rows are filled whole by the tree builders.
    if (!item || !item->parent()) {
        Public::expandingNode = false;
        return;
    }
    QStandardItem* parent = item->parent();
    QStandardItem* loaded = parent->child(item->row(), 7);
    if (loaded && loaded->text().toInt() == 1) {
        Public::expandingNode = false;
        return;
    }
    const QString fs = ui::RowCell(Public::TopLevelItem(item), 8);
    static const QStringList kLoaded{QStringLiteral("NTFS"), QStringLiteral("FAT32"), QStringLiteral("ExFat"),
                                     QStringLiteral("Ext4"), QStringLiteral("Ext3")};
    // The other trees ("Bitlocker", "fileType") are built whole.
    if (!kLoaded.contains(fs)) {
        Public::expandingNode = false;
        return;
    }
    parent->setChild(item->row(), 7, new QStandardItem(QStringLiteral("1")));
    if (item->rowCount() > 0)
        item->removeRow(0);
    const QPersistentModelIndex row(item->index());
    if (fs == QLatin1String("NTFS"))
        ExpandDirNtfs(item);
    else if (fs == QLatin1String("FAT32"))
        ExpandDirFat32(item);
    else if (fs == QLatin1String("ExFat"))
        ExpandDirExFat(item);
    else if (fs == QLatin1String("Ext4"))
        ExpandDirExt4(item);
    else
        ExpandDirExt3(item);
    Public::expandingNode = false;
    // The NTFS fill serves events: its row may have left the tree meanwhile.
    if (row.isValid() && Public::resultModel && Public::resultModel->itemFromIndex(row) == item)
        ApplyNodeVisibility(item);
}

void MainWindow::OpenDirUpDate()
{
    SetStatus(QStringLiteral("(%1/%2)正在读取这个文件夹中的文件,请稍等。").arg(m_openDirCurrent).arg(m_openDirTotal));
}

void MainWindow::ExpandDirNtfs(QStandardItem* item)
{
    if (!item)
        return;
    const bool ticked = item->checkState() == Qt::Checked;
    const int p = TopInt(item, 9);
    if (p < 0 || p >= Public::DbrList_NTFS.size())
        return;
    // A copy: the node lists are shared, not copied, and stay put while
    // events are served below.
    const NtfsPartitionInfo part = Public::DbrList_NTFS[p];
    Public::curNtfsPartition = part;
    const ui::NtfsRowPlace place = ui::PlaceOfNtfsRow(part, item);
    const QString text = item->text();
    rows::RowIcons icons;
    // Events are served below: the row is filled only while the tree still holds it.
    const QPersistentModelIndex listed(item->index());
    QStandardItemModel* model = item->model();
    auto stillListed = [&] { return !model || (listed.isValid() && model->itemFromIndex(listed) == item); };

    if (place.kind == ui::NtfsRowKind::LostFolder) {
        m_tipsWindow->show();
        for (int k = 0; k < part.lostDirList.size(); ++k) {
            if (ntfs::IsEmptyLostGroup(part.lostDirList[k]))
                continue;
            QStandardItem* group =
                rows::NameItem(QStringLiteral("目录_%1").arg(k + 1), rows::RowKind::Folder);
            icons.add(group, rows::RowKind::Folder);
            group->setForeground(QBrush(Public::deletedColor));
            group->appendRow(new QStandardItem);
            QList<QStandardItem*> row{group};
            for (int c = 1; c < 12; ++c)
                row.append(new QStandardItem(c == 4 ? QString::number(part.lostDirList[k].mftIndex) : QString()));
            AppendEntry(item, row, ticked);
        }
        icons.apply();
        m_tipsWindow->close();
        SetStatus(QStringLiteral("打开目录《") + text + QStringLiteral("》完成"));
        return;
    }
    if (place.kind == ui::NtfsRowKind::LostGroup) {
        if (place.group < 0) {
            SetStatus(QStringLiteral("打开目录《") + text + QStringLiteral("》完成"));
            return;
        }
        m_tipsWindow->show();
        const QList<qint32> children = part.lostDirList[place.group].childIndexList;
        m_openDirTotal = children.size();
        for (int i = 0; i < children.size(); ++i) {
            m_openDirCurrent = i;
            if (i % kProgressEvery == 0) {
                OpenDirUpDate();
                QCoreApplication::processEvents();
                if (!stillListed()) {
                    m_tipsWindow->close();
                    return;
                }
            }
            const MftRecordInfo rec = ReadNtfsRecord(p, children[i]);
            AppendEntry(item, ntfs::EntryRow(part, rec, icons), ticked);
        }
        icons.apply();
        m_tipsWindow->close();
        SetStatus(QStringLiteral("打开目录《") + text + QStringLiteral("》完成"));
        return;
    }
    if (place.kind != ui::NtfsRowKind::Record)
        return;

    const qint32 q = place.number;
    m_tipsWindow->show();
    const QList<qint32> children = part.fileNodeList[q].childIndexList;
    m_openDirTotal = children.size();
    for (int i = 0; i < children.size(); ++i) {
        m_openDirCurrent = i;
        if (i % kProgressEvery == 0) {
            OpenDirUpDate();
            QCoreApplication::processEvents();
            if (!stillListed()) {
                m_tipsWindow->close();
                return;
            }
        }
        const MftRecordInfo rec = ReadNtfsRecord(p, children[i]);
        if (rec.fileName.trimmed().isEmpty())
            continue;
        AppendEntry(item, ntfs::EntryRow(part, rec, icons), ticked);
    }
    icons.apply();
    // A folder "S-…" inside the recycle bin: its "$R" files get their names back.
    if (text.startsWith(QLatin1String("S-"), Qt::CaseInsensitive)) {
        const QList<qint32> parents = ReadNtfsRecord(p, q).parentIndexList;
        for (qint32 parentRecord : parents) {
            if (ReadNtfsRecord(p, parentRecord).fileName.startsWith(QLatin1String("$RECYC"), Qt::CaseInsensitive)) {
                ResolveRecycleBinNames(item);
                break;
            }
        }
    }
    m_tipsWindow->close();
    SayOpened(text);
}

void MainWindow::ResolveRecycleBinNames(QStandardItem* item)
{
    if (!item)
        return;
    const int p = TopInt(item, 9);
    QStringList names;
    names.reserve(item->rowCount());
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r, 0);
        names.append(child ? child->text() : QString());
    }
    // Rows without a column-0 item have no text and take part in nothing.
    const QStringList before = names;
    // Each companion costs a record read: events are served as in the fill.
    const QPersistentModelIndex listed(item->index());
    QStandardItemModel* model = item->model();
    int reads = 0;
    const bool whole = ui::RenameRecycleBinRows(
        names,
        [&](int g) {
            QStandardItem* info = item->child(g, 0);
            bool ok = false;
            const qint32 number = info ? ui::RowCell(info, 4).toInt(&ok) : 0;
            if (!ok)
                return QString();
            // The name the copy gives the file too; none leaves both rows as they are.
            return RecycleInfoName(ResidentData(ReadNtfsRecord(p, number)));
        },
        [&] {
            if (++reads % kProgressEvery == 0)
                QCoreApplication::processEvents();
            return !model || (listed.isValid() && model->itemFromIndex(listed) == item);
        });
    if (!whole)
        return;  // the folder left the tree meanwhile
    for (int r = 0; r < names.size() && r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r, 0);
        if (child && names[r] != before[r])
            child->setText(names[r]);
    }
}

namespace {

// False when the indices lie outside the lists (nothing added).
template <class Partition, class MakeRow>
bool ExpandFromRecords(QStandardItem* item, const QList<Partition>& list, MakeRow makeRow, QString* numbers)
{
    if (!item)
        return false;
    const bool ticked = item->checkState() == Qt::Checked;
    const int p = TopInt(item, 9);
    if (p < 0 || p >= list.size())
        return false;
    const Partition& part = list[p];
    bool ok = false;
    const int f = ui::RowCell(item, 4).toInt(&ok);
    if (!ok || f < 0 || f >= part.fileInfoList.size())
        return false;
    rows::RowIcons icons;
    for (int c : part.fileInfoList[f].childFileIndexList) {
        if (numbers)
            *numbers += QStringLiteral(" %1").arg(c);
        // A damaged list may name a record that does not exist, or the root
        // (record 0), which the builders never list as an entry either.
        if (c <= 0 || c >= part.fileInfoList.size())
            continue;
        AppendEntry(item, makeRow(part, c, icons), ticked);
    }
    icons.apply();
    return true;
}

}  // namespace

void MainWindow::ExpandDirFat32(QStandardItem* item)
{
    qDebug() << "FAT32 目录节点展开";
    if (ExpandFromRecords(item, Public::DbrList_FAT32, fat32::EntryRow, nullptr))
        SayOpened(item->text());
}

void MainWindow::ExpandDirExFat(QStandardItem* item)
{
    QString numbers;
    if (ExpandFromRecords(item, Public::DbrList_ExFat, exfat::EntryRow, &numbers))
        SetStatus(numbers);
}

void MainWindow::ExpandDirExt4(QStandardItem* item)
{
    if (ExpandFromRecords(item, Public::DbrList_Ext4, ext::EntryRow, nullptr))
        SayOpened(item->text());
}

void MainWindow::ExpandDirExt3(QStandardItem* item)
{
    if (ExpandFromRecords(item, Public::DbrList_Ext3, ext::EntryRow, nullptr))
        SayOpened(item->text());
}

void MainWindow::ApplyNodeVisibility(QStandardItem* item)
{
    // The pass re-applies the partition filter, whose progress texts arrive
    // queued: the text the fill ended with is queued after them, so it is
    // the one left on the status line.
    const QString ended = Public::statusLabel ? Public::statusLabel->text() : QString();
    ui::ApplyVisibilityAfterExpansion(item);
    gui::SetText(Public::statusLabel, ended);
}
