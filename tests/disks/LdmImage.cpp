/*
 * Builds sparse disk images that hold a dynamic-disk database, for tests that compare a reader
 * against them. Write sizes the file and lays down either an MBR with one type 0x42 entry or,
 * through sgdisk, a GPT. It then puts the private header from Privhead at its search location and
 * twice in the configuration area, TOCBLOCKs at three sectors there, the VMDB at configuration
 * sector 17 and the VBLK records from sector 18 on. Each record is a 128-byte slot from Vblk whose
 * fields are length-prefixed numbers and strings from VarNum and VarStr. DataStart and ConfigStart
 * fix both areas, and every offset written derives from them.
 */
#include "LdmImage.h"

#include "support/Fixture.h"

#include <QFile>

namespace ldmimage {

namespace {

// Writes the low n bytes of v big-endian at off, most significant first: PutBE(b, 4, 0x1234, 4)
// stores 00 00 12 34 in bytes 4 to 7. Shifting a quint64 by 64 or more is undefined, hence the
// explicit zero.
void PutBE(QByteArray& b, int off, quint64 v, int n)
{
    for (int i = 0; i < n; ++i) {
        const int shift = 8 * (n - 1 - i);  // a field wider than 8 bytes starts with zeros
        b[off + i] = shift >= 64 ? '\0' : static_cast<char>((v >> shift) & 0xFF);
    }
}

// Least significant byte first, used only for the MBR entry: 63 in 4 bytes becomes 3F 00 00 00.
void PutLE(QByteArray& b, int off, quint64 v, int n)
{
    for (int i = 0; i < n; ++i)
        b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Overwrites in place with the same length, so the fixed-size buffers keep their size.
void PutText(QByteArray& b, int off, const QByteArray& t) { b.replace(off, t.size(), t); }

QByteArray Be(quint64 v, int n)
{
    QByteArray b(n, '\0');
    PutBE(b, 0, v, n);
    return b;
}

int MinLength(quint64 v)
{
    int n = 1;
    while (n < 8 && (v >> (8 * n)))
        ++n;
    return n;
}

// A length byte, then the value in that many big-endian bytes; a length of 0 picks the fewest.
// VarNum(0x421) is 02 04 21 and VarNum(20000, 3) is 03 00 4E 20.
QByteArray VarNum(quint64 v, int length = 0)
{
    const int n = length ? length : MinLength(v);
    return QByteArray(1, static_cast<char>(n)) + Be(v, n);
}

QByteArray VarStr(const QByteArray& s) { return QByteArray(1, static_cast<char>(s.size())) + s; }

// The header holds seq at both 4 and 8, flags at 0x12, the record type at 0x13 and the body's
// length at 0x14. The body starts at 0x18, so at most 104 bytes fit, as the assert checks.
QByteArray Vblk(quint32 seq, quint8 type, quint8 flags, const QByteArray& body)
{
    QByteArray slot(128, '\0');
    PutText(slot, 0, "VBLK");
    PutBE(slot, 4, seq, 4);
    PutBE(slot, 8, seq, 4);
    PutBE(slot, 12, 0, 2);
    PutBE(slot, 14, 1, 2);
    slot[0x12] = static_cast<char>(flags);
    slot[0x13] = static_cast<char>(type);
    PutBE(slot, 0x14, static_cast<quint64>(body.size()), 4);
    Q_ASSERT(0x18 + body.size() <= 128);
    PutText(slot, 0x18, body);
    return slot;
}

// The GUIDs and group name go in as Latin-1 text. The 8-byte fields give the data area's start,
// its length up to the configuration area, and the configuration area's start and size: 63,
// 128961, 129024 and 2048 for an MBR disk of 131072 sectors.
QByteArray Privhead(const Disk& d)
{
    QByteArray p(512, '\0');
    PutText(p, 0, "PRIVHEAD");
    PutBE(p, 8, 0x2C4A, 4);
    PutBE(p, 0x0C, 2, 2);
    PutBE(p, 0x0E, 12, 2);
    PutText(p, 0x30, d.diskGuid.toLatin1());
    PutText(p, 0x70, "99999999-8888-7777-6666-555555555555");
    PutText(p, 0xB0, d.groupGuid.toLatin1());
    PutText(p, 0xF0, d.groupName.toLatin1());
    const qint64 config = ConfigStart(d);
    PutBE(p, 0x11B, static_cast<quint64>(DataStart(d)), 8);
    PutBE(p, 0x123, static_cast<quint64>(config - DataStart(d)), 8);
    PutBE(p, 0x12B, static_cast<quint64>(config), 8);
    PutBE(p, 0x133, kConfigSectors, 8);
    PutBE(p, 0x13B, 2, 8);
    PutBE(p, 0x143, 1, 8);
    PutBE(p, 0x14B, 1, 4);
    PutBE(p, 0x14F, 1, 4);
    PutBE(p, 0x153, 1472, 8);
    PutBE(p, 0x15B, 224, 8);
    return p;
}

// The configuration region starts at 17 and runs 1472 sectors, so the log region follows at 17 +
// 1472 = 1489; the private header repeats both lengths.
QByteArray Tocblock()
{
    QByteArray t(512, '\0');
    PutText(t, 0, "TOCBLOCK");
    PutBE(t, 8, 1, 4);
    PutBE(t, 16, 1, 4);
    PutText(t, 0x24, "config");
    PutBE(t, 0x2E, 17, 8);
    PutBE(t, 0x36, 1472, 8);
    PutText(t, 0x46, "log");
    PutBE(t, 0x50, 1489, 8);
    PutBE(t, 0x58, 224, 8);
    return t;
}

// The GPT of a dynamic disk, made by sgdisk: the LDM data partition
// (entry 1) and the LDM metadata partition (entry 2) with Windows' type GUIDs.
bool WriteGpt(const QString& path, const Disk& d)
{
    // The data partition stops just before the configuration area and the metadata partition ends
    // just before the data area: for 131072 sectors, 1:2048:129023 and 2:34:2047. "-a 1" lets
    // partitions start on any sector.
    const QString dataRange = QStringLiteral("1:%1:%2").arg(DataStart(d)).arg(ConfigStart(d) - 1);
    const QString metaRange = QStringLiteral("2:34:%1").arg(DataStart(d) - 1);
    return fixture::RunOk("sgdisk", {"-a", "1", "-n", dataRange, "-t", "1:AF9B60A0-1431-4F62-BC68-3311714A69AD",
                                     "-c", "1:LDM data partition", "-n", metaRange,
                                     "-t", "2:5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",
                                     "-c", "2:LDM metadata partition", path});
}

}  // namespace

qint64 DataStart(const Disk& d) { return d.gpt ? 2048 : 63; }
qint64 ConfigStart(const Disk& d) { return d.totalSectors - kConfigSectors; }

bool Write(const QString& path, const Disk& d)
{
    QFile f(path);
    // Truncate then resize leaves a zero-filled file of totalSectors * 512 bytes, so every sector
    // not written below reads as zeros.
    if (!f.open(QIODevice::ReadWrite | QIODevice::Truncate) || !f.resize(d.totalSectors * 512))
        return false;
    const qint64 config = ConfigStart(d);
    if (d.gpt) {
        f.flush();
        if (!WriteGpt(path, d))
            return false;
    } else {
        // One MBR entry at 446: type 0x42 at byte 4, start 63 at byte 8 and length totalSectors -
        // 63 at byte 12, all little-endian, plus a disk signature at 0x1B8 and the 55 AA mark.
        QByteArray mbr(512, '\0');
        mbr[446 + 4] = 0x42;
        PutLE(mbr, 446 + 8, 63, 4);
        PutLE(mbr, 446 + 12, static_cast<quint64>(d.totalSectors - 63), 4);
        PutText(mbr, 0x1B8, QByteArray("\x12\x34\x56\x78", 4));
        mbr[510] = 0x55;
        mbr[511] = static_cast<char>(0xAA);
        f.seek(0);
        f.write(mbr);
    }
    const QByteArray ph = Privhead(d);
    auto writeSector = [&](qint64 sector, const QByteArray& bytes) {
        f.seek(sector * 512);
        f.write(bytes);
    };
    if (d.gpt)
        writeSector(DataStart(d) - 1, ph);  // the last sector of the metadata partition
    else if (d.privheadAtSector6)
        writeSector(6, ph);
    else
        writeSector(300, ph);
    writeSector(config + 1856, ph);
    writeSector(config + kConfigSectors - 1, ph);
    const QByteArray toc = Tocblock();
    for (qint64 s : {qint64(1), qint64(2), kConfigSectors - 2})
        writeSector(config + s, toc);

    // Records go out as group, disk, then per volume its volume, component and partition, so the
    // second volume's volume record is slot 5.
    QList<QByteArray> records;
    quint32 seq = 4;
    const QByteArray group = d.groupName.toLatin1();
    // With firstObjectId 1 the group gets 1, the disk 2, and the first volume's three records 3, 4
    // and 5.
    quint64 objectId = d.firstObjectId;
    const quint64 groupId = objectId++;
    const quint64 diskId = objectId++;
    records << Vblk(seq++, 0x35, 0,
                    VarNum(groupId) + VarStr(group) + VarStr(d.groupGuid.toLatin1()) + Be(0, 4) + Be(0xFFFFFFFF, 4)
                        + QByteArray(2, '\0'));
    records << Vblk(seq++, 0x34, 0,
                    VarNum(diskId) + VarStr("Disk1") + VarStr(d.diskGuid.toLatin1()) + VarStr("")
                        + QByteArray(20, '\0'));
    for (int i = 0; i < d.volumes.size(); ++i) {
        const Volume& v = d.volumes[i];
        const quint64 vid = objectId++;
        const quint64 cid = objectId++;
        const quint64 pid = objectId++;
        // 20000 needs 2 bytes and is widened to 3; 96256 needs 3; a given length, such as 2 for
        // 32768, is used as is.
        const int sizeLength = v.sizeFieldLength ? v.sizeFieldLength : qMax(3, MinLength(static_cast<quint64>(v.size)));
        QByteArray body = VarNum(vid) + VarStr(v.name.toLatin1()) + VarStr("gen") + VarStr("");
        // 21 bytes: the state padded to 14, the two bytes 03 00, the volume number i + 1 at byte
        // 16, then four zeros.
        QByteArray fixed = QByteArray("ACTIVE") + QByteArray(8, '\0');
        fixed += QByteArray("\x03\x00", 2) + QByteArray(1, static_cast<char>(i + 1)) + QByteArray(4, '\0');
        Q_ASSERT(fixed.size() == 21);
        body += fixed + VarNum(1) + QByteArray(16, '\0') + VarNum(static_cast<quint64>(v.size), sizeLength);
        body += QByteArray(4, '\0') + QByteArray(1, 0x07);
        for (int g = 0; g < 16; ++g)
            body += static_cast<char>(0xA0 + i * 16 + g);
        quint8 flags = 0;
        if (!v.letterHint.isEmpty()) {
            body += VarStr(v.letterHint.toLatin1() + ":");
            flags = 0x02;
        }
        records << Vblk(seq++, 0x51, flags, body);
        const QByteArray compName = v.name.toLatin1() + "-01";
        records << Vblk(seq++, 0x32, 0,
                        VarNum(cid) + VarStr(compName) + VarStr("ACTIVE") + QByteArray(1, 0x02) + QByteArray(4, '\0')
                            + VarNum(1) + QByteArray(16, '\0') + VarNum(vid));
        const QByteArray partName = QStringLiteral("Disk1-%1").arg(i + 1, 2, 10, QLatin1Char('0')).toLatin1();
        records << Vblk(seq++, 0x33, 0,
                        VarNum(pid) + VarStr(partName) + QByteArray(12, '\0') + Be(static_cast<quint64>(v.relStart), 8)
                            + Be(0, 8) + VarNum(static_cast<quint64>(v.size), sizeLength) + VarNum(cid) + VarNum(diskId));
    }
    QByteArray vmdb(512, '\0');
    PutText(vmdb, 0, "VMDB");
    PutBE(vmdb, 4, seq - 1, 4);
    PutBE(vmdb, 8, 128, 4);
    PutBE(vmdb, 12, 512, 4);
    PutBE(vmdb, 0x10, 1, 2);
    PutBE(vmdb, 0x12, 4, 2);
    PutBE(vmdb, 0x14, 10, 2);
    PutText(vmdb, 0x16, group);
    PutText(vmdb, 0x35, d.groupGuid.toLatin1());
    PutBE(vmdb, 0x75, seq - 1, 8);
    PutBE(vmdb, 0x7D, seq - 1, 8);
    const quint64 n = static_cast<quint64>(d.volumes.size());
    PutBE(vmdb, 0x85, n, 4);
    PutBE(vmdb, 0x89, n, 4);
    PutBE(vmdb, 0x8D, n, 4);
    PutBE(vmdb, 0x91, 1, 4);
    writeSector(config + 17, vmdb);
    // Slots are packed without gaps, so slot k starts at (config + 18) * 512 + k * 128.
    f.seek((config + 18) * 512);
    for (const QByteArray& r : records)
        f.write(r);
    return f.error() == QFile::NoError;
}

}  // namespace ldmimage
