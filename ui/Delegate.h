// Draws the size column of the result tree: the stored byte count as a size
// text, an empty cell for ordinary folders, and no focus frame.
#pragma once

#include <QItemDelegate>
#include <QString>

#include <memory>

class Public;
class QStandardItemModel;

class Delegate : public QItemDelegate {
public:
    Delegate();
    ~Delegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The text of a size cell, or false when the cell shows nothing (not the
    // size column, or a row without a name item).
    static bool SizeCellText(QStandardItemModel* model, const QModelIndex& index, QString* text);

private:
    std::unique_ptr<Public> m_public;
};
