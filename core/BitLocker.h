// BitLocker status of a drive and the privilege helpers. No process is ever
// started: the status comes from the volume's own boot sector.
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/WinApi.h"

// 1 when the volume of the drive letter is protected by BitLocker (its boot
// sector carries "-FVE-FS-" at byte 3), 0 when it is not, -1 when there is no
// answer: the text is not one ASCII letter (with or without ":"), the volume
// is not known or its boot sector cannot be read.
int GetBitLockerStatus(const QString& driveLetter);

// The status parser of a management query's output, kept as a pure function:
// any error text gives -1; otherwise "ProtectionStatus <n>" gives 1 for n
// from 1 to 3 and 0 for any other number; no such line gives -1.
int ParseProtectionStatus(const QString& output, const QString& errorOutput);

// "C" and "C:" both give "C:"; anything that is not one ASCII letter gives
// an empty text.
QString NormalizeDriveLetter(const QString& driveLetter);

// Enables a named privilege in the process token; failures go to the log.
bool EnablePrivilege(const char* privilegeName);

// Unused: opens "F:\$MFT" for reading with backup semantics after enabling
// SeBackupPrivilege. Read access only.
HANDLE OpenMftWithBackupPrivilege();
