// Stand-ins for text and result-tree helpers that the shared foundation
// provides. They are weak: once the real ones are linked they take over.
// Delete this file when the foundation helpers are on main.
#include "core/Public.h"

#include <QStandardItemModel>

__attribute__((weak)) QString Public::FatTimeText(quint16 t)
{
    return QStringLiteral("%1:%2:%3").arg(t >> 11).arg((t >> 5) & 0x3F).arg((t & 0x1F) * 2);
}

__attribute__((weak)) QString Public::FatDateText(quint16 d)
{
    return QStringLiteral("%1/%2/%3").arg((d >> 9) + 1980).arg((d >> 5) & 0x0F).arg(d & 0x1F);
}

__attribute__((weak)) QString Public::WinErrorText(int code)
{
    return QStringLiteral("无效%1").arg(code);
}

__attribute__((weak)) QString Public::UniqueTopLevelName(const QString& name)
{
    QString result = name;
    QStandardItemModel* model = Public::resultModel;
    if (!model)
        return result;
    const int n = model->rowCount();
    for (int i = 0; i < n; ++i) {
        const QStandardItem* item = model->item(i, 0);
        if (item && item->text() == result)
            result = QStringLiteral("%1_%2").arg(result).arg(n + 1);
    }
    return result;
}
