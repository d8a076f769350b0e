// Drive-letter texts: matching a partition against the system's
// mounted-device records, and taking the letter out of a letter text.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QtGlobal>

namespace disks {

// A mounted-device value names a partition when its name holds "DosDevices"
// and its data describe the partition: for a 4-byte id (MBR disk signature)
// bytes 0-3 equal the id and bytes 4-9 hold the partition's byte offset
// (little-endian, 48 bits); for a 16-byte id (GPT partition GUID) bytes 8-23
// equal the id. Only bytes the value holds are compared; any other id
// matches nothing.
bool MountedDeviceMatches(const QByteArray& partitionId, qint64 startSector,
                          const QByteArray& valueName, const QByteArray& data);

// "(" + the value name from position 12 on + ")": "\DosDevices\C:" gives "(C:)".
QString LetterTextFromValueName(const QByteArray& valueName);

// The drive letter of "(C:)", "C:" or "C" (upper-cased); a null QChar for
// anything else, such as "", "(:)" or a non-ASCII letter.
QChar DriveLetterChar(const QString& text);

}  // namespace disks
