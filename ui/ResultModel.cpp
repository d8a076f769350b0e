#include "ui/ResultModel.h"

#include "ui/Delegate.h"

QVariant ResultModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::AccessibleTextRole) {
        QString text;
        // A cell that shows nothing says a blank: Qt's accessibility would
        // take the byte count instead of an empty text. (SizeCellText only
        // looks the cell up in the model.)
        if (Delegate::SizeCellText(const_cast<ResultModel*>(this), index, &text))
            return text.isEmpty() ? QStringLiteral(" ") : text;
    }
    return QStandardItemModel::data(index, role);
}
