// The entries of the partition records that the tree builders filled, as
// paths with size and flags: what the result tree shows, walked without the
// model. The benchmark tool's listings and the scan tests use it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

struct DbrInfoExFat;
struct DbrInfoExt;
struct DbrInfoFat32;

namespace listing {

// Appends the UTF-8 form of text; names are mostly ASCII, which needs no
// conversion buffer.
void AppendUtf8(QByteArray& out, const QString& text);

// One entry as a walk hands it on, valid only during the sink's call: its
// path from the partition's root is *prefix followed by *name. The walks do
// not build a string an entry; a sink that wants the text calls path().
struct Entry {
    const QByteArray* prefix = nullptr;  // UTF-8, ends in '/' below the root; null: empty
    const QString* name = nullptr;       // null: the prefix is the whole path
    // Or the name as UTF-8 bytes (Ext keeps its names so), used when name is null.
    const char* nameUtf8 = nullptr;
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
// names come from reading the records again, as the folder expansion does;
// without names only the count is made.
void ListNtfs(int partitionIndex, bool withNames, const EntrySink& sink, bool times = false);

}  // namespace listing
