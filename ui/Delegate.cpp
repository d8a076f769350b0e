#include "ui/Delegate.h"

#include "core/Public.h"
#include "core/ResultRows.h"

#include <QApplication>
#include <QPainter>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStyle>

Delegate::Delegate() : m_public(new Public) {}

Delegate::~Delegate() = default;

bool Delegate::SizeCellText(QStandardItemModel* model, const QModelIndex& index, QString* text)
{
    if (!model || index.column() != 1 || index.model() != model)
        return false;
    const qint64 size = index.data(Qt::DisplayRole).toLongLong();
    QStandardItem* cell = model->itemFromIndex(index);
    QStandardItem* parent = cell ? cell->parent() : nullptr;
    if (!parent) {
        // A partition row (or a cell not made yet at the top level).
        *text = Public::FileSizeText(size);
        return true;
    }
    QStandardItem* name = parent->child(index.row(), 0);
    if (!name)
        return false;
    if (!(name->flags() & Qt::ItemIsUserCheckable)) {
        // A row nobody can tick (a marker row) holds no file: no size.
        *text = QString();
        return true;
    }
    if (rows::IsFolderRow(name)) {
        // Folder sizes are only known in the tree of files found by type.
        QStandardItem* top = Public::TopLevelItem(name);
        QStandardItem* fs = top ? model->item(top->row(), 8) : nullptr;
        *text = fs && fs->text() == Public::fileTypeTag ? Public::FileSizeText(size) : QString();
        return true;
    }
    *text = Public::FileSizeText(size);
    return true;
}

void Delegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index) const
{
    QStyleOptionViewItem cell(option);
    cell.state &= ~QStyle::State_HasFocus;
    QString text;
    if (!SizeCellText(Public::resultModel, index, &text))
        return;
    cell.text = text;
    cell.features |= QStyleOptionViewItem::HasDisplay;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, option.widget);
}
