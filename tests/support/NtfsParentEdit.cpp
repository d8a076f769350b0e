/*
 * Edits an NTFS partition image in place. The MFT's byte offset comes from the boot sector, and
 * the target and parent records are loaded as 1024-byte blocks with their fix-ups undone. The
 * target's attributes are then walked, and each $FILE_NAME gets its parent reference rewritten.
 * Finally the fix-ups are redone and the record is written back at the same offset.
 */
#include "support/NtfsParentEdit.h"

#include <QByteArray>
#include <QFile>

#include <cstring>

namespace fixture {
namespace {

// Little-endian reads; the caller keeps at + 1 inside b.
quint16 U16(const QByteArray& b, int at) { return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8); }
quint32 U32(const QByteArray& b, int at) { return quint32(U16(b, at)) | quint32(U16(b, at + 2)) << 16; }

// Undoes (back = false) or redoes the update-sequence fix-ups of a record.
bool FixUps(QByteArray& r, bool back)
{
    const int usa = U16(r, 4);
    const int count = U16(r, 6);
    // count includes the sequence number itself, so a 1024-byte record has count 3: the sequence
    // number plus one saved word for each of its two 512-byte sectors.
    if (count < 2 || usa + 2 * count > r.size() || (count - 1) * 512 > r.size())
        return false;
    for (int i = 1; i < count; ++i) {
        char* tail = r.data() + i * 512 - 2;
        char* saved = r.data() + usa + 2 * i;
        if (!back) {
            // Each sector must end with the sequence number; otherwise the record is torn and is
            // refused.
            if (std::memcmp(tail, r.constData() + usa, 2) != 0)
                return false;
            std::memcpy(tail, saved, 2);
        } else {
            // Redoing: the sector's current last two bytes go into the array, then the sequence
            // number is stamped over them.
            std::memcpy(saved, tail, 2);
            std::memcpy(tail, r.constData() + usa, 2);
        }
    }
    return true;
}

}  // namespace

bool SetNtfsParent(const QString& part, qint32 record, qint32 parent)
{
    QFile f(part);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const QByteArray boot = f.read(512);
    if (boot.mid(3, 4) != "NTFS")
        return false;
    // Bytes per sector times sectors per cluster, e.g. 512 × 8 = 4096.
    const qint64 cluster = qint64(U16(boot, 0x0B)) * quint8(boot[0x0D]);
    const qint64 mft = (qint64(U32(boot, 0x30)) | qint64(U32(boot, 0x34)) << 32) * cluster;
    auto load = [&](qint32 n, QByteArray& r) {
        r = f.seek(mft + qint64(n) * 1024) ? f.read(1024) : QByteArray();
        // The record's own number at 0x2C must equal n.
        return r.size() == 1024 && r.startsWith("FILE") && qint32(U32(r, 0x2C)) == n && FixUps(r, false);
    };
    QByteArray r, p;
    if (!load(record, r) || !load(parent, p))
        return false;
    // The parent's sequence number fills the top 16 bits of the reference, e.g. parent 5 with
    // sequence 5 gives 0x0005000000000005.
    const quint16 sequence = U16(p, 0x10);
    int names = 0;
    // Starts at the first-attribute offset at 0x14 and stops at the 0xFFFFFFFF end marker; a
    // length under 8 would loop or overrun, so it fails.
    for (int at = U16(r, 0x14); at + 8 <= r.size() && U32(r, at) != 0xFFFFFFFF;) {
        const quint32 length = U32(r, at + 4);
        if (length < 8 || at + int(length) > r.size())
            return false;
        if (U32(r, at) == 0x30) {
            // The first 8 bytes of the resident $FILE_NAME value hold the parent reference.
            char* value = r.data() + at + U16(r, at + 0x14);
            const quint64 ref = quint64(quint32(parent)) | quint64(sequence) << 48;
            for (int i = 0; i < 8; ++i)
                value[i] = char(ref >> (8 * i));
            ++names;
        }
        at += int(length);
    }
    // Nothing is written unless at least one name was changed.
    return names > 0 && FixUps(r, true) && f.seek(mft + qint64(record) * 1024) && f.write(r) == 1024;
}

}  // namespace fixture
