// Size and error texts used by the scan side.
#include "core/Public.h"

QString Public::FileSizeText(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("文件大小不正确");
    if (bytes < 1024)
        return QStringLiteral("%1B").arg(bytes);
    const double b = static_cast<double>(bytes);
    if (bytes < (qint64(1) << 20))
        return QStringLiteral("%1KB").arg(b / 1024.0, 0, 'f', 2);
    if (bytes < (qint64(1) << 30))
        return QStringLiteral("%1MB").arg(b / double(qint64(1) << 20), 0, 'f', 2);
    if (bytes < (qint64(1) << 40))
        return QStringLiteral("%1GB").arg(b / double(qint64(1) << 30), 0, 'f', 2);
    if (bytes < (qint64(1) << 50))
        return QStringLiteral("%1TB").arg(b / double(qint64(1) << 40), 0, 'f', 2);
    return QString();
}

QString Public::WinErrorText(int code)
{
    switch (code) {
    case 21: return QStringLiteral("设备未就绪");
    case 23: return QStringLiteral("数据错误(循环冗余检查)");
    default: return QStringLiteral("无效");
    }
}
