/*
 * Checks the three busy flags one after another and returns the text of the first one set, so only
 * one reason shows.
 */
#include "ui/FileToDirRefusal.h"

namespace ui {

QString FileToDirRefusal(bool converting, bool fillingFolder, bool countingTotals)
{
    if (converting)
        return QStringLiteral("正在转换上一个目录，请等它完成后再转换。");
    if (fillingFolder)
        return QStringLiteral("正在读取目录，请等目录读取完成后再转换。");
    if (countingTotals)
        return QStringLiteral("正在统计文件大小，请等统计完成后再转换。");
    return QString();
}

}  // namespace ui
