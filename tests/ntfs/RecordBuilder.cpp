/*
 * Lays out one 1,024-byte MFT record in memory. The constructor writes the FILE header, and each
 * attribute method encodes one resident or non-resident attribute and appends it through raw at
 * the running offset m_at, so attributes land in call order. bytes or shortHeaderBytes then finish
 * a copy with the end marker, the used size and update-sequence protection, leaving the builder
 * unchanged so it can be finished again.
 */
#include "RecordBuilder.h"

namespace {
// Stores the low len bytes of v little-endian, so Put(b, 4, 0x1234, 2) writes 0x34 then 0x12;
// higher bytes are dropped.
void Put(QByteArray& b, int off, quint64 v, int len)
{
    for (int i = 0; i < len; ++i)
        b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Emits each UTF-16 unit low byte first, so the result is twice name.size() bytes, while length
// fields elsewhere count units.
QByteArray Utf16(const QString& s)
{
    QByteArray out;
    for (QChar c : s) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}
// Rounds up to a multiple of 8: Align8(0x1A) is 0x20 and Align8(0x20) stays 0x20.
int Align8(int n) { return (n + 7) & ~7; }
// Saves the true sector tails in the update sequence array at usa, then
// stamps the sequence number there.
void Protect(QByteArray& b, int usa, quint16 sequence)
{
    Put(b, usa, sequence, 2);
    b[usa + 2] = b[0x1FE];
    b[usa + 3] = b[0x1FF];
    b[usa + 4] = b[0x3FE];
    b[usa + 5] = b[0x3FF];
    Put(b, 0x1FE, sequence, 2);
    Put(b, 0x3FE, sequence, 2);
}
}  // namespace

RecordBuilder::RecordBuilder(quint32 number, quint8 flags, quint64 baseRef) : m_rec(1024, '\0')
{
    m_rec.replace(0, 4, "FILE");
    // Three entries: the sequence number plus one per 512-byte sector.
    Put(m_rec, 0x04, 0x30, 2);   // update sequence array offset
    Put(m_rec, 0x06, 3, 2);      // and count
    Put(m_rec, 0x10, 1, 2);      // sequence number of the record
    Put(m_rec, 0x12, 1, 2);      // hard links
    Put(m_rec, 0x14, 0x38, 2);   // first attribute
    Put(m_rec, 0x16, flags, 2);
    Put(m_rec, 0x1C, 1024, 4);
    Put(m_rec, 0x20, baseRef, 8);
    Put(m_rec, 0x2C, number, 4);
}

RecordBuilder& RecordBuilder::resident(quint32 type, const QByteArray& value, const QString& name)
{
    const QByteArray n = Utf16(name);
    // The name follows the 0x18-byte header and the value starts at the next multiple of 8. For
    // standardInformation, with no name and a 0x48-byte value, valueOff is 0x18 and len is 0x60.
    const int valueOff = Align8(0x18 + n.size());
    const int len = Align8(valueOff + value.size());
    QByteArray a(len, '\0');
    Put(a, 0, type, 4);
    Put(a, 4, len, 4);
    Put(a, 9, name.size(), 1);
    Put(a, 0x0A, name.isEmpty() ? 0 : 0x18, 2);
    Put(a, 0x10, value.size(), 4);
    Put(a, 0x14, valueOff, 2);
    a.replace(0x18, n.size(), n);
    a.replace(valueOff, value.size(), value);
    return raw(a);
}

RecordBuilder& RecordBuilder::nonResident(quint32 type, const QByteArray& runList, quint64 realSize,
                                          quint64 startVcn, quint16 attrFlags, qint64 compressedSize,
                                          const QString& name)
{
    const QByteArray n = Utf16(name);
    // Compressed attributes carry an extra 8-byte compressed-size field, which pushes the name and
    // run list down by 8.
    const int header = compressedSize >= 0 ? 0x48 : 0x40;
    const int runOff = Align8(header + n.size());
    // The +1 keeps at least one zero byte after the run list to end it.
    const int len = Align8(runOff + runList.size() + 1);
    QByteArray a(len, '\0');
    Put(a, 0, type, 4);
    Put(a, 4, len, 4);
    a[8] = 1;
    Put(a, 9, name.size(), 1);
    Put(a, 0x0A, name.isEmpty() ? 0 : header, 2);
    Put(a, 0x0C, attrFlags, 2);
    Put(a, 0x10, startVcn, 8);
    Put(a, 0x20, runOff, 2);
    Put(a, 0x28, realSize, 8);
    // Allocated, data and initialized sizes all take realSize.
    Put(a, 0x30, realSize, 8);
    Put(a, 0x38, realSize, 8);
    if (compressedSize >= 0)
        Put(a, 0x40, static_cast<quint64>(compressedSize), 8);
    a.replace(header, n.size(), n);
    a.replace(runOff, runList.size(), runList);
    return raw(a);
}

RecordBuilder& RecordBuilder::raw(const QByteArray& attribute)
{
    // No room is checked here; the caller must leave 8 bytes below 1,024 for the end marker
    // bytes() writes.
    m_rec.replace(m_at, attribute.size(), attribute);
    m_at += attribute.size();
    return *this;
}

RecordBuilder& RecordBuilder::standardInformation(quint64 create, quint64 modify, quint64 access, quint32 dos)
{
    QByteArray v(0x48, '\0');
    Put(v, 0x00, create, 8);
    Put(v, 0x08, modify, 8);
    // The modify time also fills the record-change time at 0x10.
    Put(v, 0x10, modify, 8);
    Put(v, 0x18, access, 8);
    Put(v, 0x20, dos, 4);
    return resident(0x10, v);
}

RecordBuilder& RecordBuilder::fileName(quint32 parent, const QString& name, quint8 nameSpace)
{
    QByteArray v(0x42, '\0');
    // The parent is a 6-byte record number with sequence 1 at 0x06; name length in units and
    // namespace follow at 0x40 and 0x41.
    Put(v, 0x00, parent, 6);
    Put(v, 0x06, 1, 2);
    v[0x40] = static_cast<char>(name.size());
    v[0x41] = static_cast<char>(nameSpace);
    v.append(Utf16(name));
    return resident(0x30, v);
}

RecordBuilder& RecordBuilder::volumeName(const QString& name) { return resident(0x60, Utf16(name)); }

RecordBuilder& RecordBuilder::residentData(const QByteArray& value, const QString& streamName)
{
    return resident(0x80, value, streamName);
}

RecordBuilder& RecordBuilder::nonResidentData(const QByteArray& runList, quint64 realSize, quint64 startVcn,
                                              quint16 attrFlags, qint64 compressedSize)
{
    return nonResident(0x80, runList, realSize, startVcn, attrFlags, compressedSize);
}

RecordBuilder& RecordBuilder::residentAttributeList(const QByteArray& entries) { return resident(0x20, entries); }

RecordBuilder& RecordBuilder::nonResidentAttributeList(const QByteArray& runList, quint64 realSize)
{
    return nonResident(0x20, runList, realSize, 0, 0, -1);
}

RecordBuilder& RecordBuilder::indexAllocation(const QByteArray& runList)
{
    return nonResident(0xA0, runList, 4096, 0, 0, -1, QStringLiteral("$I30"));
}

QByteArray RecordBuilder::bytes(quint16 sequence) const
{
    QByteArray b = m_rec;
    Put(b, m_at, 0xFFFFFFFFu, 4);
    // The used size counts the 8 bytes from the end marker on.
    Put(b, 0x18, m_at + 8, 4);
    Protect(b, 0x30, sequence);
    return b;
}

QByteArray RecordBuilder::shortHeaderBytes(quint16 sequence) const
{
    QByteArray b = m_rec;
    // The attributes move up by the 8 bytes the short header lacks.
    b.replace(0x30, m_at - 0x38, m_rec.mid(0x38, m_at - 0x38));
    // Zeroing from the new end clears the stale last 8 bytes that the move left behind.
    const int end = m_at - 8;
    b.replace(end, 1024 - end, QByteArray(1024 - end, '\0'));
    Put(b, end, 0xFFFFFFFFu, 4);
    Put(b, 0x18, end + 8, 4);
    Put(b, 0x04, 0x2A, 2);
    Put(b, 0x14, 0x30, 2);
    // The 6-byte array at 0x2A covers 0x2C, so no record number survives.
    Protect(b, 0x2A, sequence);
    return b;
}

QByteArray RecordBuilder::ListEntry(quint32 type, quint64 reference, const QString& name, quint64 startVcn)
{
    const QByteArray n = Utf16(name);
    // The name starts at 0x1A; the length is rounded up to 8, so an empty name gives a 0x20-byte
    // entry.
    const int len = Align8(0x1A + n.size());
    QByteArray e(len, '\0');
    Put(e, 0, type, 4);
    Put(e, 4, len, 2);
    e[6] = static_cast<char>(name.size());
    e[7] = 0x1A;
    Put(e, 0x08, startVcn, 8);
    Put(e, 0x10, reference, 8);
    e.replace(0x1A, n.size(), n);
    return e;
}
