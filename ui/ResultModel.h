// The result tree's model: the cells as the rows hold them, and for a screen
// reader each size cell's text as the view draws it ("8.00MB", not the byte
// count the cell keeps for sorting).
#pragma once

#include <QStandardItemModel>

class ResultModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};
