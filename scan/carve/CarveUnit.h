// One format of the file-type carving: its start test, its end finder and
// its size rule, behind one interface that the block loop walks. The loop
// itself knows no format.
#pragma once

#include "core/ByteView.h"
#include "scan/CarvedFileInfo.h"
#include "scan/carve/CarveWindow.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace carve {

// The files found, by type text. A file found around bytes that failed to
// read gets those ranges with it: the copy must read them before the file
// counts whole.
class Sink {
public:
    explicit Sink(QHash<QString, QList<CarvedFileInfo>>& out, const ByteRanges* unread = nullptr)
        : m_out(out), m_unread(unread)
    {
    }
    void Record(const QString& type, qint64 start, qint64 size)
    {
        CarvedFileInfo f;
        f.type = type;
        f.startByte = start;
        f.byteSize = size;
        if (m_unread) {
            for (qint64 at = FirstUnread(*m_unread, start, start + size); at >= 0;) {
                const qint64 end = std::min(FirstEndingAfter(*m_unread, at)->second, start + size);
                f.unreadRanges.append({at, end});
                at = FirstUnread(*m_unread, end, start + size);
            }
        }
        m_out[type].append(f);
    }

private:
    QHash<QString, QList<CarvedFileInfo>>& m_out;
    const ByteRanges* m_unread;
};

// What a unit sees of one block after the start tests of the block ran.
struct BlockScan {
    const Window& window;
    // Disk offsets of every start any unit took in this block, ascending.
    const std::vector<qint64>& starts;
    Sink& sink;
};

class Unit {
public:
    virtual ~Unit() = default;
    // First bytes of a 512-byte step that may begin this unit's start test;
    // the loop calls TestStart only for steps beginning with one of them.
    virtual QByteArray FirstBytes() const = 0;
    // A look at a step whose first byte is one of FirstBytes, without state:
    // false when TestStart would surely refuse it. Safe on any thread, so
    // the steps worth testing can be picked where the block was read.
    virtual bool MayStart(bytes::ByteView d) const { return true; }
    // The start test on one step: d holds the rest of the block from the step
    // (at least 512 bytes), pos is the step's disk offset. True when a new
    // file start was taken.
    virtual bool TestStart(bytes::ByteView d, qint64 pos, Sink& sink) = 0;
    // Moves the pending files on over the window and records those whose end
    // it reaches. Runs once per block, after all start tests of the block.
    virtual void Advance(const BlockScan& b) = 0;
    // The scanned bytes end at end (a gap or the end of the scan).
    virtual void Finish(qint64 end, Sink& sink) = 0;
    virtual void Reset() = 0;
    // Files still waiting for their end; while any waits, the loop keeps the
    // last kCarryBytes of the disk for the next block.
    virtual qint64 Pending() const = 0;
};

}  // namespace carve
