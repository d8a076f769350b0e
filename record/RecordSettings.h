// The values kept beside the scan records under the program's registry key
// "HKEY_CURRENT_USER\Software\Velmora_Data" (the platform layer keeps it in
// the per-user store): the entry count of each full record, named by the
// record's file name, and "scan_Record", the last automatic record's path.
#pragma once

#include <QString>
#include <QtGlobal>

namespace record {

// The value name of a record: its path's text after the last "/" (after
// "\" separators have become "/").
QString RecordValueName(const QString& path);

// False when the key could not be opened or the value not written.
bool StoreEntryCount(const QString& recordPath, qint64 count);
// 0 when the value is missing or not a number.
qint64 ReadEntryCount(const QString& recordPath);

// The scanners store the path of their automatic "Record.scan" here.
bool StoreLastRecordPath(const QString& path);
QString ReadLastRecordPath();

}  // namespace record
