#include "fs/ntfs/NtfsRecordNames.h"

#include "core/Utf8Text.h"
#include "platform/Memory.h"

#include <atomic>

namespace ntfs {
namespace {

std::atomic<int> g_kept{int(KeptNames::None)};

// The names stay well inside one QByteArray and 32-bit offsets.
constexpr int kMaxNameBytes = 1 << 30;
// Names are mostly short: room for this many bytes a record is made at once.
constexpr int kNameBytesGuess = 16;

}  // namespace

void SetKeptRecordNames(KeptNames what) { g_kept = int(what); }

KeptNames KeptRecordNames() { return KeptNames(g_kept.load()); }

RecordNames::RecordNames(qint32 records, bool withTimes) : m_withTimes(withTimes)
{
    // Every block is filled as the MFT is read: in huge pages where the
    // system can, which on a virtual machine costs a fraction of 4 KiB ones.
    const std::size_t n = std::size_t(qMax(records, 0));
    m_slots.reserve(n);
    platform::AdviseHugePages(m_slots.data(), n * sizeof(Slot));
    m_slots.resize(n);
    if (withTimes) {
        m_times.reserve(n * 3);
        platform::AdviseHugePages(m_times.data(), n * 3 * sizeof(qint64));
        m_times.resize(n * 3);
    }
    const qint64 guess = qint64(n) * kNameBytesGuess;
    if (guess < kMaxNameBytes) {
        m_utf8.reserve(int(guess));
        platform::AdviseHugePages(m_utf8.data(), std::size_t(guess));
    }
}

bool RecordNames::keep(qint32 r, const MftRecordInfo& info)
{
    if (r < 0 || r >= records())
        return false;
    Slot& s = m_slots[std::size_t(r)];
    if (s.kept)
        return false;
    const int at = m_utf8.size();
    // A name has at most 255 UTF-16 units, so at most 765 bytes.
    if (at > kMaxNameBytes - 1024)
        return false;
    text::AppendUtf8(m_utf8, info.fileName);
    if (m_utf8.size() - at > 0xFFFF) {
        m_utf8.resize(at);
        return false;
    }
    s.nameAt = quint32(at);
    s.nameSize = quint16(m_utf8.size() - at);
    s.fileSize = info.fileSize;
    s.recordFlags = info.recordFlags;
    s.hidden = info.hidden != 0;
    s.kept = true;
    if (m_withTimes) {
        qint64* t = &m_times[std::size_t(r) * 3];
        t[0] = info.accessTime;
        t[1] = info.createTime;
        t[2] = info.modifyTime;
    }
    return true;
}

RecordNames::Record RecordNames::at(qint32 r) const
{
    const Slot& s = m_slots[std::size_t(r)];
    Record out;
    out.nameUtf8 = m_utf8.constData() + s.nameAt;
    out.nameSize = s.nameSize;
    out.fileSize = s.fileSize;
    out.recordFlags = s.recordFlags;
    out.hidden = s.hidden;
    if (m_withTimes) {
        const qint64* t = &m_times[std::size_t(r) * 3];
        out.accessTime = t[0];
        out.createTime = t[1];
        out.modifyTime = t[2];
    }
    return out;
}

}  // namespace ntfs
