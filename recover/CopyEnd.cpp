/*
 * Picks the end-of-copy label: LeftNotCopied counts entries still not copied whole, and both text
 * functions hand that count to EndText, where a stop outranks any count.
 */
#include "recover/CopyEnd.h"

namespace copyend {

namespace {

// leftText holds %1 for the number of entries left.
QString EndText(bool stopped, int left, const QString& leftText, const QString& doneText)
{
    if (stopped)
        return QStringLiteral("文件复制已终止，请检查下已经复制出来的文件。");
    return left > 0 ? leftText.arg(left) : doneText;
}

}  // namespace

int LeftNotCopied(const QList<BadFileInfo>& listed, int from)
{
    int left = 0;
    // A negative from counts the whole list; a from past its end counts nothing.
    for (int i = qMax(from, 0); i < listed.size(); ++i)
        left += listed.at(i).copied ? 0 : 1;
    return left;
}

QString FirstCopyText(bool stopped, int left)
{
    return EndText(stopped, left, QStringLiteral("文件复制结束，有%1项没有完整复制出来，请在坏道文件列表中再复制。"),
                   QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。"));
}

QString SecondPassText(bool stopped, int left)
{
    return EndText(stopped, left, QStringLiteral("坏道上的文件还有%1项没有复制出来，本次数据保存在原来的路径。"),
                   QStringLiteral("坏道上的文件复制完成，本次数据保存在原来的路径。"));
}

}  // namespace copyend
