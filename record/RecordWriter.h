// The text of a scan record from the shared partition lists as they stand.
// Reads Public, changes nothing; the worker writes the bytes to the file.
#pragma once

#include "fs/exfat/ExFatTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace record {

// "正在保存扫描记录(%1/%2)" is shown through this: entries written so far, total.
using SaveProgress = std::function<void(qint64 done, qint64 total)>;

// The simple record ("Record.scan"), every line ended by "\n".
QString SimpleRecordText();
// The full record; entryCount gets the number of node, lost-folder and
// dirList lines, the value stored beside the record for its reader's progress.
QString FullRecordText(const SaveProgress& progress, qint64* entryCount);

// The sectors of the folders directly under the first entry of a partition
// rebuilt from found directories: what a full record keeps of it.
QList<qint64> OrphanDirSectors(const DbrInfoExFat& p);

}  // namespace record
