// Size, time and error texts shown in the disk list, the result tree and the
// read-error table.
#include "core/Public.h"

#include <QDateTime>

namespace {

QString TwoDecimals(double value) { return QString::number(value, 'f', 2); }

QString TwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The unit ladder shared by BytesToSizeText and FileSizeText for b > 0.
QString PositiveBytesText(quint64 b)
{
    // Each step divides by the unit and shows two decimals, e.g. 1536 gives "1.50KB"; values of
    // 2^50 or more give the empty text.
    if (b < 1024)
        return QString::number(b) + QStringLiteral("B");
    if (b < (1ULL << 20))
        return TwoDecimals(static_cast<double>(b) / 1024.0) + QStringLiteral("KB");
    if (b < (1ULL << 30))
        return TwoDecimals(static_cast<double>(b) / (1ULL << 20)) + QStringLiteral("MB");
    if (b < (1ULL << 40))
        return TwoDecimals(static_cast<double>(b) / (1ULL << 30)) + QStringLiteral("GB");
    if (b < (1ULL << 50))
        return TwoDecimals(static_cast<double>(b) / (1ULL << 40)) + QStringLiteral("TB");
    return QString();
}

// FAT and exFAT fields are written as plain numbers (9:5:8, 2015/3/7); only
// the NTFS text pads its fields to two digits.
QString FatTime(quint16 t)
{
    // Hours in bits 11 to 15, minutes in bits 5 to 10, seconds in 2-second steps in bits 0 to 4;
    // e.g. 18596 gives "9:5:8".
    return QStringLiteral("%1:%2:%3").arg(t >> 11).arg((t >> 5) & 0x3F).arg((t & 0x1F) * 2);
}

QString FatDate(quint16 d, int baseYear)
{
    // Year offset in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4; e.g. 18023 with base
    // 1980 gives "2015/3/7".
    return QStringLiteral("%1/%2/%3").arg((d >> 9) + baseYear).arg((d >> 5) & 0x0F).arg(d & 0x1F);
}

}  // namespace

QString Public::SectorsToSizeText(quint64 s)
{
    // Counts 512-byte sectors: 2048 make a MB, so counts up to 0x1FFFFF show in MB, up to
    // 0x7FFFFFFF in GB, and larger in TB; e.g. 4194304 sectors give "2.00 GB".
    if (s <= 0x1FFFFFULL)
        return TwoDecimals(static_cast<double>(s) / 2048.0) + QStringLiteral(" MB");
    if (s <= 0x7FFFFFFFULL)
        return TwoDecimals(static_cast<double>(s) / 2097152.0) + QStringLiteral(" GB");
    return TwoDecimals(static_cast<double>(s) / 2147483648.0) + QStringLiteral(" TB");
}

QString Public::BytesToSizeText(quint64 bytes)
{
    // Zero gives the empty text here, while FileSizeText shows "0B".
    if (bytes == 0)
        return QString();
    return PositiveBytesText(bytes);
}

QString Public::BytesToSizeText32(quint32 b)
{
    if (b == 0)
        return QString();
    if (b < 1024)
        return QString::number(b) + QStringLiteral("B");
    if (b < 1048576)
        return TwoDecimals(b / 1024.0) + QStringLiteral("KB");
    // The 32-bit form stops at GB: up to 0x3FFFFFFF it shows MB, above that GB.
    if (b <= 0x3FFFFFFFu)
        return TwoDecimals(b / 1048576.0) + QStringLiteral("MB");
    return TwoDecimals(b / 1073741824.0) + QStringLiteral("GB");
}

QString Public::FileSizeText(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("文件大小不正确");
    if (bytes == 0)
        return QStringLiteral("0B");
    return PositiveBytesText(static_cast<quint64>(bytes));
}

// A value with the top bit set has no calendar date (FileTimeToSystemTime
// refuses it); such a time is shown as the empty text, like a size that is out
// of range, rather than as made-up fields.
QString Public::FileTimeText(quint64 fileTime)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(fileTime & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st))
        return QString();
    // The year stays unpadded; month, day and time fields are padded to two digits.
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(st.wYear)
        .arg(TwoDigits(st.wMonth), TwoDigits(st.wDay), TwoDigits(st.wHour), TwoDigits(st.wMinute),
             TwoDigits(st.wSecond));
}

QString Public::UnixTimeText(qint64 seconds)
{
    // Negative seconds give the empty text; others are shown in local time.
    if (seconds < 0)
        return QString();
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString Public::FatTimeText(quint16 time) { return FatTime(time); }
// The two date texts share one layout and differ only in base year, 1980 here and 1970 in
// FatDateText2.
QString Public::FatDateText(quint16 date) { return FatDate(date, 1980); }
QString Public::FatTimeText2(quint16 time) { return FatTime(time); }
QString Public::FatDateText2(quint16 date) { return FatDate(date, 1970); }

// Maps a Windows error code to its Chinese message for the read-error table; any code not listed
// gives "无效".
QString Public::WinErrorText(int code)
{
    switch (code) {
    case 2: return QStringLiteral("系统找不到指定的文件");
    case 3: return QStringLiteral("系统找不到指定的路径");
    case 19: return QStringLiteral("介质受写入保护");
    case 20: return QStringLiteral("系统找不到指定的设备");
    case 21: return QStringLiteral("设备未就绪");
    case 23: return QStringLiteral("数据错误 (循环冗余检查)");
    case 29: return QStringLiteral("系统无法写入指定的设备");
    case 39: return QStringLiteral("磁盘已满");
    case 55: return QStringLiteral("指定的网络资源或设备不再可用");
    case 87: return QStringLiteral("参数错误");
    case 112: return QStringLiteral("磁盘空间不足");
    case 121: return QStringLiteral("信号灯超时时间已到");
    case 162: return QStringLiteral("信号已暂停");
    case 483: return QStringLiteral("硬盘掉线了");
    case 996: return QStringLiteral("访问扇区超时");
    case 998: return QStringLiteral("内存分配访问无效");
    case 999: return QStringLiteral("错误运行页内操作");
    case 1110: return QStringLiteral("驱动器中的介质可能已更改");
    case 1117: return QStringLiteral("因为 I/O 设备错误，所以无法运行此项请求");
    case 1121: return QStringLiteral("因为已过超时时间，所以串行 I/O 操作完成");
    default: return QStringLiteral("无效");
    }
}
