/*
 * Pure text rules for the record file name, the record kind, the target drive letter and the save
 * path, kept free of shared state.
 */
#include "ui/CommandRules.h"

namespace commands {

QString DefaultRecordPath(const QString& diskName, const QString& driveLetter)
{
    // Example: "Disk 1" and "C:\" give "Disk 1_C:", then "Disk1_C", and the result is
    // "data//Disk1_C".
    QString name = diskName + QLatin1Char('_') + QString(driveLetter).remove(QLatin1Char('\\'));
    name.remove(QLatin1Char(':'));
    name.remove(QLatin1Char(' '));
    return QStringLiteral("data//%1").arg(name);
}

int RecordKindOfFirstLine(const QString& firstLine)
{
    return firstLine.startsWith(QStringLiteral("【物理盘】")) ? 0 : 1;
}

QChar TargetDriveLetter(const QString& driveLetterText)
{
    const int at = driveLetterText.lastIndexOf(QStringLiteral(":)"));
    // With "Data (D:)", ":)" is at 7, so the result is 'D'. A match at index 0 yields null.
    return at > 0 ? driveLetterText.at(at - 1) : QChar();
}

bool OnTargetDrive(const QString& folder, QChar letter)
{
    // A null letter or an empty folder is never on the target.
    return !letter.isNull() && !folder.isEmpty() && folder.at(0).toUpper() == letter.toUpper();
}

QString NormaliseSavePath(QString folder)
{
    // Only one trailing "/" is dropped. Example: "D:/out/" becomes "D:/out", then "D:/out\", then
    // "D:\out\".
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    folder += QLatin1Char('\\');
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return folder;
}

}  // namespace commands
