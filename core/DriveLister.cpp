/*
 * Builds result-model rows for a mounted drive by walking the file system on the GUI thread.
 * ShowDriveDirTree clears the byte total and the visited-folder set, then appends one top-level
 * row. It lists the drive under that row and writes the summed file bytes into the row's size
 * column. ListDir appends a name item for each entry and fills its size and time cells as siblings
 * through the parent. ListDirToTree does not clear the total or the visited set, so folders listed
 * in an earlier call are skipped and bytes keep adding up.
 */
#include "core/DriveLister.h"

#include "core/GuiThread.h"
#include "core/Public.h"
#include "core/ResultRows.h"
#include "platform/Volumes.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QStandardItem>
#include <QStandardItemModel>

namespace {

// Column numbers in the result model; columns not named here stay empty in these rows.
constexpr int kColSize = 1;
constexpr int kColLastRead = 2;
constexpr int kColFileSystem = 8;
constexpr int kColCreated = 10;
constexpr int kColModified = 11;

QString TimeText(const QDateTime& t)
{
    // An invalid time, such as a birth time the file system does not keep, gives an empty cell.
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

void SetTimes(QStandardItem* parent, int row, const QFileInfo& info)
{
    // The cells go into the parent at the entry's row, so the entry must already be appended.
    parent->setChild(row, kColModified, new QStandardItem(TimeText(info.lastModified())));
    parent->setChild(row, kColLastRead, new QStandardItem(TimeText(info.lastRead())));
    parent->setChild(row, kColCreated, new QStandardItem(TimeText(info.birthTime())));
}

}  // namespace

DriveLister::DriveLister()
{
    fileTypeIcon = [](const QString& fileName) { return Public::FileTypeIcon(fileName); };
}

void DriveLister::ShowDriveDirTree(const QString& driveLetter)
{
    Q_ASSERT(gui::OnGuiThread());
    QString shown = driveLetter;
    QString listed = driveLetter;
    // Only a one-character text is mapped. When DriveRootPath gives an empty path, the top row is
    // still added, nothing is listed and its size stays 0.
    if (driveLetter.size() == 1) {
        shown = QStringLiteral("%1:/").arg(driveLetter);
        // Drives are mount points here; an unmapped letter lists nothing.
        const char letter = driveLetter.at(0).toLatin1();
        listed = QString::fromLocal8Bit(platform::DriveRootPath(letter).c_str());
    }
    // The run state is reset before the model check, so it is cleared even when nothing is built.
    m_totalBytes = 0;
    m_visitedFolders.clear();
    qDebug() << "dirpath" << shown;
    if (!Public::resultModel)
        return;

    const QIcon icon = listed.isEmpty() ? QIcon() : QFileIconProvider().icon(QFileInfo(listed));
    auto* nameItem = new QStandardItem(icon, shown);
    rows::MakeCheckable(nameItem, rows::RowKind::Partition);
    Public::resultModel->appendRow(nameItem);
    Public::resultModel->setItem(nameItem->row(), kColFileSystem, new QStandardItem(QStringLiteral("Bitlocker")));

    if (!listed.isEmpty())
        ListDir(nameItem, listed, 0);

    // The row number is read after the listing; -1 would mean the item never reached a model.
    const int r = nameItem->row();
    if (r == -1) {
        qDebug() << "错误：itemProject 未添加到模型中，行索引无效";
        return;
    }
    QStandardItem* sizeItem = Public::resultModel->item(r, kColSize);
    if (!sizeItem) {
        qDebug() << " 若第 1 列 Item 不存在，创建一个新的并添加到模型";
        sizeItem = new QStandardItem();
        Public::resultModel->setItem(r, kColSize, sizeItem);
    }
    // The total counts files at every depth and never folders.
    sizeItem->setData(m_totalBytes, Qt::EditRole);
}

void DriveLister::ListDirToTree(QStandardItem* parent, const QString& folderPath)
{
    ListDir(parent, folderPath, 0);
}

void DriveLister::ListDir(QStandardItem* parent, const QString& folderPath, int depth)
{
    if (!parent)
        return;
    // Each folder is listed once per run: a link back into a parent folder
    // cannot repeat the listing.
    const QString canonical = QFileInfo(folderPath).canonicalFilePath();
    // A path with no canonical form, such as one that no longer exists, is not recorded, so it is
    // never treated as a repeat.
    if (!canonical.isEmpty()) {
        if (m_visitedFolders.contains(canonical))
            return;
        m_visitedFolders.insert(canonical);
    }
    const QDir dir(folderPath);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::Drives, QDir::DirsFirst | QDir::Name);
    qDebug() << "遍历目录：" << folderPath << "（是否存在：" << (dir.exists() ? "true" : "false") << "）";
    if (entries.isEmpty()) {
        qDebug() << "当前目录无文件（含隐藏文件）";
        return;
    }
    // Made once, on the first call, on the GUI thread.
    static const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    for (const QFileInfo& info : entries) {
        auto* item = rows::NameItem(info.fileName(), info.isDir() ? rows::RowKind::Folder : rows::RowKind::File);
        item->setData(info.absoluteFilePath(), Qt::UserRole);
        if (info.isHidden())
            qDebug() << "[隐藏项] 名称：" << info.fileName() << "，路径：" << info.absoluteFilePath();
        parent->appendRow(item);
        // Read after appendRow, because setChild in SetTimes needs the entry's real row.
        const int row = item->row();
        if (info.isDir()) {
            item->setIcon(folderIcon);
            // Links to folders are shown but not followed.
            if (!info.isSymLink() && depth < kMaxDepth)
                ListDir(item, info.absoluteFilePath(), depth + 1);
            // Folders get time cells but no size cell.
            SetTimes(parent, row, info);
        } else {
            m_totalBytes += info.size();
            item->setIcon(fileTypeIcon ? fileTypeIcon(info.fileName()) : QIcon());
            auto* sizeItem = new QStandardItem(QString::number(info.size()));
            // The size is also stored as a qint64 under Qt::EditRole.
            sizeItem->setData(static_cast<qint64>(info.size()), Qt::EditRole);
            parent->setChild(row, kColSize, sizeItem);
            SetTimes(parent, row, info);
        }
    }
}
