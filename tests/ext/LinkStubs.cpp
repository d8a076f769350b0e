// Stand-ins for shared text and naming helpers while this branch builds on
// its own; the shared definitions replace them when present (weak symbols).
#include "core/Public.h"

#include <QStandardItem>
#include <QStandardItemModel>

__attribute__((weak)) QString Public::UniqueTopLevelName(const QString& name)
{
    QString result = name;
    if (!resultModel)
        return result;
    const int n = resultModel->rowCount();
    for (int i = 0; i < n; ++i) {
        QStandardItem* item = resultModel->item(i, 0);
        if (item && item->text() == result)
            result = QStringLiteral("%1_%2").arg(result).arg(n + 1);
    }
    return result;
}

__attribute__((weak)) QString Public::WinErrorText(int code)
{
    return QString::number(code);
}
