// The entries of the partition records that the tree builders filled, as
// paths with size and flags: what the result tree shows, walked without the
// model. The benchmark tool's listings and the scan tests use it.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

struct DbrInfoExFat;
struct DbrInfoExt;
struct DbrInfoFat32;

namespace listing {

struct Entry {
    QString path;   // "folder/name" from the partition's root
    qint64 size = 0;  // 0 for folders
    bool deleted = false;
    bool hidden = false;
    QString times;  // with times: the time columns of the item tree, tab-separated
};

using EntrySink = std::function<void(const Entry&)>;

// Every walk is iterative and visits each folder once: the links come from
// the disk and may loop. times fills Entry::times as the tree builders make them.
void ListFat32(const DbrInfoFat32& p, const EntrySink& sink, bool times = false);
void ListExFat(const DbrInfoExFat& p, const EntrySink& sink, bool times = false);
void ListExt(const DbrInfoExt& p, const EntrySink& sink, bool times = false);
// Public::DbrList_NTFS[partitionIndex]. The nodes keep only links and flags:
// names come from reading each record again, as the folder expansion does;
// without names only the count is made.
void ListNtfs(int partitionIndex, bool withNames, const EntrySink& sink, bool times = false);

}  // namespace listing
