// Which entries of the tree build are folders, which are files, which are
// left out while deleted entries are hidden, and how many bytes a file
// counts for. The totals of ticked files and the copy walks both ask these,
// so what is counted is what is copied.
#pragma once

#include "fs/exfat/ExFatTypes.h"
#include "fs/ext/ExtTypes.h"
#include "fs/fat32/Fat32Types.h"

#include <QtGlobal>

namespace entryrules {

inline bool IsFolder(const Fat32FileInfo& f) { return f.isDir != 0; }
inline bool IsFolder(const ExFatFileInfo& f) { return f.isDir != 0; }
inline bool IsFolder(const ExtFileInfo& f) { return f.fileType == 2; }

// An Ext entry whose record carries no type byte (no filetype feature) and
// whose inode the scan could not read: a file or a folder, nobody knows yet.
// The copy asks its inode again (ExtEntryKind) before making anything of it.
inline bool KindUnknown(const Fat32FileInfo&) { return false; }
inline bool KindUnknown(const ExFatFileInfo&) { return false; }
inline bool KindUnknown(const ExtFileInfo& f) { return f.fileType == 0 && f.inodeUnread != 0 && f.inode != 0; }

// A record never read carries a negative size: it counts for nothing.
inline qint64 SizeOf(const Fat32FileInfo& f) { return qint64(f.fileSize); }
inline qint64 SizeOf(const ExFatFileInfo& f) { return qMax<qint64>(f.fileSize, 0); }
inline qint64 SizeOf(const ExtFileInfo& f) { return qMax<qint64>(f.fileSize, 0); }

// Deleted entries take part only while they are shown.
template <typename Info>
bool LeftOut(const Info& f, bool showDeleted)
{
    return !showDeleted && f.deleted != 0;
}

// An NTFS record by its header flags (bit 0 in use, bit 1 directory, the
// higher bits index flags): in-use files 1, 5, 9, 13 and folders 3, 7; the
// deleted 0 and 2 only while deleted entries are shown; anything else neither.
enum class NtfsKind { None, File, Folder };

inline NtfsKind NtfsKindOf(quint8 flags, bool showDeleted)
{
    switch (flags) {
    case 0: return showDeleted ? NtfsKind::File : NtfsKind::None;
    case 2: return showDeleted ? NtfsKind::Folder : NtfsKind::None;
    case 1:
    case 5:
    case 9:
    case 13: return NtfsKind::File;
    case 3:
    case 7: return NtfsKind::Folder;
    default: return NtfsKind::None;
    }
}

}  // namespace entryrules
