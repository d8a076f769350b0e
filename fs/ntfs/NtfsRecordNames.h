// What a listing of an NTFS partition needs of each record (name, size,
// header flags, hidden flag, times), kept by the tree builder while it parses
// the MFT, so that a listing does not read and parse the whole MFT a second
// time. Kept only when asked for (the benchmark tool's listings): the item
// tree, the copy and the scan records never read it, and without it the
// builder keeps nothing more than its nodes.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QByteArray>
#include <QtGlobal>

#include <vector>

namespace ntfs {

enum class KeptNames { None, Names, NamesAndTimes };

// What the tree builders keep from now on; None by default.
void SetKeptRecordNames(KeptNames what);
KeptNames KeptRecordNames();

class RecordNames {
public:
    // Records 0 .. records-1; times kept too when withTimes.
    RecordNames(qint32 records, bool withTimes);

    qint32 records() const { return qint32(m_slots.size()); }
    bool withTimes() const { return m_withTimes; }

    // Keeps record r as parsed from its place in the MFT. A record number
    // kept once stays as it was: the first fragment that holds a number is
    // the one a record is looked up through. False when r is out of range,
    // already kept, or the names outgrow the buffer (that record then is
    // simply not kept).
    bool keep(qint32 r, const MftRecordInfo& info);
    bool has(qint32 r) const { return r >= 0 && r < records() && m_slots[std::size_t(r)].kept; }

    struct Record {
        const char* nameUtf8 = nullptr;
        int nameSize = 0;  // bytes
        qint64 fileSize = 0;
        qint64 accessTime = 0;  // the times only when kept with times
        qint64 createTime = 0;
        qint64 modifyTime = 0;
        quint8 recordFlags = 255;
        bool hidden = false;
    };
    // Record r; has(r) must hold.
    Record at(qint32 r) const;

private:
    struct Slot {
        qint64 fileSize = 0;
        quint32 nameAt = 0;
        quint16 nameSize = 0;
        quint8 recordFlags = 255;
        bool kept : 1;
        bool hidden : 1;
        Slot() : kept(false), hidden(false) {}
    };
    std::vector<Slot> m_slots;
    std::vector<qint64> m_times;  // access, create, modify per record
    QByteArray m_utf8;
    bool m_withTimes = false;
};

}  // namespace ntfs
