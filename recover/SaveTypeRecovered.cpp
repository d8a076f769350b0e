// The copy of files found by their content: one folder per type, files
// named as the tree names them, bytes straight from the disk.
#include "recover/SaveFile.h"

#include "core/SafeName.h"
#include "recover/FileTypeTree.h"
#include "recover/TickedRows.h"

#include <QDebug>

void SaveFile::saveTypeRecoveredTree(const QString& folder, QStandardItem* item)
{
    if (!item)
        return;
    const QVector<RowSnapshot> rows = ReadRowsOnGuiThread(item);
    if (!rows.isEmpty())
        saveTypeRecoveredTree(folder, rows, 0);
}

void SaveFile::saveTypeRecoveredTree(const QString& folder, const QVector<RowSnapshot>& rows, int node)
{
    if (node < 0 || node >= rows.size())
        return;
    if (Public::fileTypeHash.contains(rows[node].text)) {
        copiedTypes.insert(rows[node].text);
        saveTypeRecoveredFile(folder, rows[node].text);
        return;
    }
    // Iterative over the rows the program built; each folder once.
    QList<QPair<QString, int>> stack{{folder, node}};
    while (!stack.isEmpty() && !Public::stopCopy) {
        const QPair<QString, int> top = stack.takeLast();
        const RowSnapshot& parent = rows[top.second];
        for (int c = parent.firstChild; c >= 0 && c < parent.firstChild + parent.childCount; ++c) {
            const RowSnapshot& child = rows[c];
            if (child.state == Qt::Unchecked || child.text.isEmpty())
                continue;
            // A type text comes from the scan: it becomes a folder name only once made safe.
            const QString path = top.first + safeComponent(child.text) + QLatin1Char('\\');
            if (Public::fileTypeHash.contains(child.text)) {
                if (copiedTypes.contains(child.text))
                    continue;
                copiedTypes.insert(child.text);
                saveTypeRecoveredFile(path, child.text);
            } else if (child.childCount > 0) {
                stack.append({path, c});
            }
        }
    }
}

namespace {

// One found file as the writer takes it. What lies past the disk's end is
// not on it: the file is cut there and listed as not copied whole.
CopyItem CarvedItem(const QString& folder, const QString& name, const CarvedFileInfo& found, qint64 disk)
{
    CopyItem item;
    item.relFolder = folder;
    item.name = name;
    item.stopBetweenBlocks = true;
    // The bytes start where the file starts, also inside a sector.
    qint64 onDisk = qMax<qint64>(found.byteSize, 0);
    if (found.startByte < 0 || (disk > 0 && found.startByte >= disk))
        onDisk = 0;
    else if (disk > 0)
        onDisk = qMin(onDisk, disk - found.startByte);
    item.size = onDisk;
    item.cutShort = onDisk < found.byteSize;
    if (onDisk > 0)
        item.runs.append(CopyRun::Data(found.startByte, onDisk));
    return item;
}

}  // namespace

void SaveFile::saveTypeRecoveredFile(const QString& folder, const QString& type)
{
    const auto it = Public::fileTypeHash.constFind(type);
    if (it == Public::fileTypeHash.constEnd())
        return;
    const QList<CarvedFileInfo> files = it.value();
    const qint64 disk = diskBytes();
    for (int n = 0; n < files.size(); ++n) {
        if (Public::stopCopy)
            return;
        if (!createDirPath(folder))
            qDebug() << "目录创建失败：" << fullPath(folder);
        // The name the tree shows for the file, so a file is found under one name.
        copyFile(CarvedItem(folder, typetree::FileRowName(type, n + 1), files[n], disk));
    }
}

bool SaveFile::saveTypeRecoveredOne(const QString& folder, const QString& type, int index, const QString& name)
{
    if (Public::stopCopy)
        return false;
    const auto it = Public::fileTypeHash.constFind(type);
    if (it == Public::fileTypeHash.constEnd() || index < 0 || index >= it.value().size())
        return false;
    createDirPath(folder);
    return copyFile(CarvedItem(folder, name, it.value().at(index), diskBytes()));
}
