// The entries the copy of one chosen row calls for FAT32, exFAT and Ext rows:
// each finds its partition through the row's top-level row and starts with
// the save folder itself.
#include "recover/SaveFile.h"

#include "recover/TickedRows.h"

bool SaveFile::enterListedRow(const QString& fs, QStandardItem* item, qint32& index)
{
    if (Public::stopCopy || !item)
        return false;
    const ChosenRow chosen = ReadChosenRow(item);
    partitionIndex = chosen.partition;
    fileCount = listedFileCount(fs, partitionIndex);
    index = chosen.row.index;
    return fileCount >= 0;
}

void SaveFile::copyListedTreeItem(const QString& fs, QStandardItem* item)
{
    qint32 index = -1;
    if (enterListedRow(fs, item, index))
        copyPartitionTree(fs, QString(), item);
}

void SaveFile::copyListedDirItem(const QString& fs, QStandardItem* item)
{
    // The folder's entries land in the save folder itself, without a folder of its own.
    qint32 index = -1;
    if (enterListedRow(fs, item, index))
        copyListedEntry(fs, QString(), index, true);
}

void SaveFile::copyListedFileItem(const QString& fs, QStandardItem* item)
{
    qint32 index = -1;
    if (enterListedRow(fs, item, index))
        copyListedEntry(fs, QString(), index, false);
}
