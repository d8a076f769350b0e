// The entries of the partition records that the tree builders filled, as
// paths with size and flags: what the result tree shows, walked without the
// model. The benchmark tool's listings and the scan tests use it.
#pragma once

#include "core/Utf8Text.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

struct DbrInfoExFat;
struct DbrInfoExt;
struct DbrInfoFat32;

namespace listing {

using text::AppendUtf8;

// One entry as a walk hands it on, valid only during the sink's call: its
// path from the partition's root is *prefix followed by *name. The walks do
// not build a string an entry; a sink that wants the text calls path().
struct Entry {
    const QByteArray* prefix = nullptr;  // UTF-8, ends in '/' below the root; null: empty
    const QString* name = nullptr;       // null: nameUtf8, or the prefix is the whole path
    const char* nameUtf8 = nullptr;      // a name kept as UTF-8, nameUtf8Size bytes
    int nameUtf8Size = 0;
    qint64 size = 0;  // 0 for folders
    bool deleted = false;
    bool hidden = false;
    QString times;  // with times: the time columns of the item tree, tab-separated

    QString path() const;
    // The path as UTF-8, appended to out.
    void appendPath(QByteArray& out) const;
};

using EntrySink = std::function<void(const Entry&)>;

// Every walk is iterative and visits each folder once: the links come from
// the disk and may loop. times fills Entry::times as the tree builders make
// them. withPaths false only counts: the folders' prefixes are not made.
void ListFat32(const DbrInfoFat32& p, const EntrySink& sink, bool times = false, bool withPaths = true);
void ListExFat(const DbrInfoExFat& p, const EntrySink& sink, bool times = false, bool withPaths = true);
void ListExt(const DbrInfoExt& p, const EntrySink& sink, bool times = false, bool withPaths = true);
// Public::DbrList_NTFS[partitionIndex]. The nodes keep only links and flags:
// names come from what the builder kept of the records when it was asked to
// (ntfs::SetKeptRecordNames), else from reading the records again, as the
// folder expansion does; without names only the count is made.
void ListNtfs(int partitionIndex, bool withNames, const EntrySink& sink, bool times = false);

}  // namespace listing
