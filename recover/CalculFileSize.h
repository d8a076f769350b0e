// Totals of the ticked files, and the per-partition totals that end every
// scan. The walk reads the result tree on the GUI thread (through
// core/GuiThread.h) and, below fully ticked folders, the file records.
#pragma once

#include "core/Public.h"

#include <QThread>

#include <functional>
#include <memory>

class QSettings;
class QStandardItem;

class CalculFileSize : public QThread {
public:
    CalculFileSize();
    ~CalculFileSize() override;

    // The totals of everything ticked, with progress texts.
    void run() override;
    // The same walk for callers that reset the totals themselves.
    void calculCheckedSize();
    // For the copy of one chosen row (item, column 0), the totals of what
    // that copy writes, added to the totals: a partition row's ticked rows,
    // everything below a folder row, one file. Callers reset the totals
    // themselves.
    void calculChosenRowSize(QStandardItem* item);
    // Ends every scan: totals, colours and filters the partition rows, then
    // queues "ScanThreadEnd" on the main window, exactly once.
    void showPartitionFileSize();
    void calculPartitionTotals();

    void totalFat32Partition(QStandardItem* row);
    void totalExfatPartition(QStandardItem* row);
    void totalExt3Partition(QStandardItem* row);
    void totalExt4Partition(QStandardItem* row);

    // Walkers: item walkers take a row item, record walkers an entry index.
    void sumFat32Partition(QStandardItem* item, qint32 pathLength);
    void sumFat32Subtree(qint32 index, qint32 pathLength);
    void sumExfatPartition(QStandardItem* item, qint32 pathLength);
    void sumExfatSubtree(qint32 index, qint32 pathLength);
    void sumExt4Partition(QStandardItem* item);
    void sumExt4Subtree(qint32 index);
    void sumExt3Partition(QStandardItem* item);
    void sumExt3Subtree(qint32 index);
    void sumNtfsPartition(QStandardItem* item, qint32 pathLength);
    void sumNtfsByIndex(qint32 index, qint32 pathLength);
    void sumNtfsChildren(qint32 pathLength);
    void sumNtfsSubtree(QStandardItem* item, qint32 pathLength);
    // The records listed under the lost-path group of record c.
    void sumNtfsLostGroup(qint32 c, qint32 pathLength);
    void sumTypeNodes(QStandardItem* item);

    qint32 partitionIndex = 0;
    qint32 nodeCount = 0;
    qint32 fileCount = 0;

private:
    // Walks every partition row; with texts, the progress texts of run().
    void walkAllRows(bool withTexts);
    // Dispatch of one partition row to its walker; false when not walked.
    bool walkRow(QStandardItem* row);
    // The one chosen row of calculChosenRowSize, on the GUI thread.
    void sumChosenRow(QStandardItem* item);
    // An NTFS row of record index (folder or file), whose parent row shows
    // parentText and parentIndex.
    void sumChosenNtfsRow(qint32 index, bool folder, const QString& parentText, qint32 parentIndex);
    // A row of the files found by type: a category, a type or one file of size.
    void sumChosenTypeRow(QStandardItem* item, bool folder, qint64 size);
    // The "config/fileTotalByte" override; true when it applied.
    bool applySettingsOverride();
    // The NTFS record rules for one child record (count, or descend).
    void countNtfsRecord(qint32 child, qint32 pathLength, QList<QPair<qint32, qint32>>& stack,
                         QVector<bool>& visited);
    void walkNtfsRecords(QList<QPair<qint32, qint32>> stack, QVector<bool>& visited);
    qint32 nameLengthSum(qint32 record, qint32 pathLength) const;
    // A walk of the records below a ticked folder: run at once, or, while the
    // rows are read on the GUI thread for a worker, kept for the worker.
    void recordWalk(std::function<void()> walk);
    template <class Fn>
    void walkRows(Fn onGuiThread);

    bool m_deferRecords = false;
    QList<std::function<void()>> m_deferred;

    Public m_public;
    std::unique_ptr<QSettings> settings;
};
