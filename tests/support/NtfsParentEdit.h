// Rewrites the parent a record's $FILE_NAME attributes name in an NTFS
// image, keeping the update-sequence fix-ups right: the way tests make
// folders whose parents loop, a folder naming itself, or a file named as a
// parent, on a volume the real tools made.
#pragma once

#include <QString>
#include <QtGlobal>

namespace fixture {

// Points every $FILE_NAME of record `record` of the NTFS volume in the file
// `part` (a partition image) at record `parent`, with the parent's sequence
// number. Finds the records through the boot sector's MFT cluster, so the
// records must lie in the $MFT's first run. False when the image is not as
// the edit expects (no NTFS boot sector, a record without its signature,
// number or fix-ups, or no $FILE_NAME).
bool SetNtfsParent(const QString& part, qint32 record, qint32 parent);

}  // namespace fixture
