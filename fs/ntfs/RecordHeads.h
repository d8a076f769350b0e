// What the search for MFT starts asks of a record read with one found run
// as its only fragment (its number, name and data runs), kept so that each
// is read once: the search asks for records 0 and 1 of every run up to five
// times, and a disk can hold tens of thousands of copies of them. Kept
// compactly (names once each, runs in one array) so that the store costs a
// few hundred bytes a copy. Pure: values in, values out.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

namespace ntfs {

struct RecordHead {
    qint32 mftIndex = -1;  // -1: no record parsed
    QString fileName;
    QList<DataRun> dataRunList;
};

// The record at `sector` read with `run` as the only fragment.
struct RecordHeadKey {
    qint64 sector = 0;
    qint64 firstSec = 0;
    qint64 lastSec = 0;
    qint32 firstMftIndex = 0;
    qint32 lastMftIndex = 0;
    RecordHeadKey() = default;
    RecordHeadKey(const MftFragment& run, qint64 at)
        : sector(at), firstSec(run.firstSec), lastSec(run.lastSec), firstMftIndex(run.firstMftIndex),
          lastMftIndex(run.lastMftIndex)
    {
    }
    bool operator==(const RecordHeadKey& o) const
    {
        return sector == o.sector && firstSec == o.firstSec && lastSec == o.lastSec
               && firstMftIndex == o.firstMftIndex && lastMftIndex == o.lastMftIndex;
    }
};
uint qHash(const RecordHeadKey& key, uint seed = 0);

class RecordHeads {
public:
    // Past these the store keeps nothing more: what is asked again is read
    // again, as it was before there was a store.
    static constexpr qint32 kMaxKept = 1 << 20;
    static constexpr qint32 kMaxRuns = 1 << 20;

    // False when nothing is kept for key.
    bool find(const RecordHeadKey& key, RecordHead* head) const;
    void keep(const RecordHeadKey& key, const RecordHead& head);
    int size() const { return m_kept.size(); }

private:
    struct Kept {
        qint32 mftIndex = -1;
        qint32 name = 0;      // in m_names
        qint32 firstRun = 0;  // in m_runs
        qint32 runs = 0;
    };
    QHash<RecordHeadKey, Kept> m_kept;
    QVector<DataRun> m_runs;
    QVector<QString> m_names;
    QHash<QString, qint32> m_nameAt;
};

}  // namespace ntfs
