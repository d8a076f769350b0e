// The entries the copy of one chosen row calls for FAT32, exFAT and Ext rows:
// each finds its partition through the row's top-level row and starts with
// the save folder itself.
#include "recover/SaveFile.h"

#include "recover/TickedRows.h"

void SaveFile::copyListedTreeItem(const QString& fs, QStandardItem* item)
{
    if (Public::stopCopy || !item)
        return;
    const ChosenRow chosen = ReadChosenRow(item);
    partitionIndex = chosen.partition;
    fileCount = listedFileCount(fs, partitionIndex);
    if (fileCount < 0)
        return;
    copyPartitionTree(fs, QString(), item);
}

void SaveFile::copyListedDirItem(const QString& fs, QStandardItem* item)
{
    if (Public::stopCopy || !item)
        return;
    const ChosenRow chosen = ReadChosenRow(item);
    partitionIndex = chosen.partition;
    fileCount = listedFileCount(fs, partitionIndex);
    // The folder's entries land in the save folder itself, without a folder of its own.
    copyListedEntry(fs, QString(), chosen.row.index, true);
}

void SaveFile::copyListedFileItem(const QString& fs, QStandardItem* item)
{
    if (Public::stopCopy || !item)
        return;
    const ChosenRow chosen = ReadChosenRow(item);
    partitionIndex = chosen.partition;
    fileCount = listedFileCount(fs, partitionIndex);
    copyListedEntry(fs, QString(), chosen.row.index, false);
}
