// The decisions of the record and copy commands of the main window, as pure
// functions over texts, so a test walks them case by case.
#pragma once

#include <QChar>
#include <QString>

namespace commands {

// The proposed file of a saved record: "data//" and the disk's identity,
// "_", the drive text without "\", then without any ":" or " ".
QString DefaultRecordPath(const QString& diskName, const QString& driveLetter);

// 0 (simple) when the record's first line starts with "【物理盘】", else 1 (full).
int RecordKindOfFirstLine(const QString& firstLine);

// The drive letter of the scanned target's drive text (the one character
// before its last ":)", when that stands after the first character); null
// for a whole disk or a partition without a letter.
QChar TargetDriveLetter(const QString& driveLetterText);

// True when the chosen folder begins with that drive letter (any case).
bool OnTargetDrive(const QString& folder, QChar letter);

// The chosen folder as the save path: one trailing "/" dropped, "\" added,
// every "/" turned into "\", so it always ends with one "\".
QString NormaliseSavePath(QString folder);

}  // namespace commands
