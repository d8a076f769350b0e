// The "$I" companion of a file in the Windows recycle bin: the path the file
// had before it was deleted. Pure: the file's bytes in, the former name out.
#pragma once

#include <QByteArray>
#include <QString>

// Larger companions are not read.
constexpr int kMaxRecycleInfoBytes = 1024;

// The last component of the recorded path; empty when the bytes hold none
// (no "\" in the path, or more bytes than a companion has). Version 1 keeps
// the path in 520 bytes from byte 24, version 2 its length at byte 24 and
// the path from byte 28; anything else is read from byte 28. The path ends
// at a NUL or at the end of the bytes, never past them.
QString RecycleInfoName(const QByteArray& bytes);
