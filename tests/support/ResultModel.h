// Hand-built result trees for the totals and the partition housekeeping.
#pragma once

#include "core/Public.h"
#include "core/ResultRows.h"

#include <QObject>
#include <QStandardItem>
#include <QStandardItemModel>

#include <memory>

namespace testmodel {

// A model with the twelve result columns, published as Public::resultModel.
class ResultModelScope {
public:
    ResultModelScope()
        : model(new QStandardItemModel(0, 12))
    {
        previous = Public::resultModel;
        Public::resultModel = model.get();
    }
    ~ResultModelScope() { Public::resultModel = previous; }
    std::unique_ptr<QStandardItemModel> model;
    QStandardItemModel* previous = nullptr;
};

inline QList<QStandardItem*> MakeRow(const QString& name, qint64 index, bool folder,
                                     Qt::CheckState state)
{
    QList<QStandardItem*> row;
    for (int c = 0; c < 12; ++c)
        row.append(new QStandardItem());
    row[0]->setText(name);
    rows::MakeCheckable(row[0], folder ? rows::RowKind::Folder : rows::RowKind::File);
    row[0]->setCheckState(state);
    row[4]->setText(QString::number(index));
    return row;
}

// A child row under parent; returns its column-0 item.
inline QStandardItem* AddChild(QStandardItem* parent, const QString& name, qint64 index,
                               bool folder, Qt::CheckState state)
{
    QList<QStandardItem*> row = MakeRow(name, index, folder, state);
    parent->appendRow(row);
    return row[0];
}

// The empty placeholder of a folder whose rows were never loaded.
inline void AddPlaceholder(QStandardItem* folder)
{
    QList<QStandardItem*> row;
    for (int c = 0; c < 12; ++c)
        row.append(new QStandardItem());
    folder->appendRow(row);
}

// A top-level partition row with its file-system text and partition index.
inline QStandardItem* AddPartition(QStandardItemModel* model, const QString& name,
                                   const QString& fs, int index)
{
    QList<QStandardItem*> row = MakeRow(name, -1, true, Qt::Unchecked);
    row[8]->setText(fs);
    row[9]->setText(QString::number(index));
    model->appendRow(row);
    return row[0];
}

inline qint64 Column1(QStandardItemModel* model, int row)
{
    QStandardItem* item = model->item(row, 1);
    return item ? item->data(Qt::EditRole).toLongLong() : -12345;
}

// Stands in for the main window: counts the end-of-job calls.
class EndReceiver : public QObject {
    Q_OBJECT
public:
    EndReceiver() { Public::mainWindow = this; }
    ~EndReceiver() override
    {
        if (Public::mainWindow == this)
            Public::mainWindow = nullptr;
    }
    int ends = 0;
    int recordEnds = 0;
public slots:
    void ScanThreadEnd() { ++ends; }
    void ShowSelectionDisk() {}
    void SaveRecordEnd() { ++recordEnds; }
};

}  // namespace testmodel
