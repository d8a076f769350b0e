// Weak stand-ins for shared text and tree helpers that the foundation
// branch defines. A strong definition in recover_engine replaces them as
// soon as it exists; until then these follow the same rules closely enough
// for the rows built here. Delete this file once the helpers are merged.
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
    return QString::number(code);
}

__attribute__((weak)) QString Public::UniqueTopLevelName(const QString& name)
{
    QString result = name;
    if (!resultModel)
        return result;
    const int n = resultModel->rowCount();
    for (int i = 0; i < n; ++i) {
        const QStandardItem* item = resultModel->item(i, 0);
        if (item && item->text() == result)
            result = QStringLiteral("%1_%2").arg(result).arg(n + 1);
    }
    return result;
}
