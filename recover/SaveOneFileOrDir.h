// The copy of the one row chosen in the result tree: a file, a folder, a
// partition row, the files-by-type node, one of its folders or one file
// found by type. It runs the routines of a copy engine of its own on its own
// thread and ends with the main window's "SaveFileEnd".
#pragma once

#include "core/Public.h"

#include <QPersistentModelIndex>
#include <QThread>

#include <memory>

class CalculFileSize;
class SaveFile;
struct ChosenRow;

class SaveOneFileOrDir : public QThread {
public:
    // GUI thread: the index stays valid while the model keeps its rows.
    explicit SaveOneFileOrDir(const QModelIndex& index);
    ~SaveOneFileOrDir() override;

    void run() override;
    // The totals on the copy page: what the copy of the chosen row (item,
    // column 0) writes; returns 1.
    int prepareCopyTotals(QStandardItem* item);

private:
    void copyChosen(QStandardItem* item, const ChosenRow& chosen);
    void copyNtfsRow(QStandardItem* item, const ChosenRow& chosen);
    void copyListedRow(QStandardItem* item, const ChosenRow& chosen);
    void copyTypeRow(QStandardItem* item, const ChosenRow& chosen);
    // The totals of the one file before its copy.
    void showOneFile(const QString& name, qint64 size, const QString& sizeText);

    QPersistentModelIndex m_index;
    std::unique_ptr<Public> m_public;
    std::unique_ptr<SaveFile> m_saveFile;
    std::unique_ptr<CalculFileSize> m_calculFileSize;
};
