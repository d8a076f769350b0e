// Writes dynamic-disk (LDM) images the way Windows lays them out: an MBR
// with one type 0x42 entry (or a GPT with an "LDM metadata partition"), the
// private header at sector 6 and at the end of the configuration area,
// TOCBLOCKs, the VMDB and VBLK records for the disk group, the disk, and
// per volume a volume, a component and its partitions.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace ldmimage {

struct Volume {
    QString name;          // "Volume1" (7 or 8 characters put the hint where readers expect it)
    QString letterHint;    // "E" or empty
    qint64 relStart = 0;   // sectors from the data area
    qint64 size = 0;       // sectors
    int sizeFieldLength = 0;  // bytes of the volume's and the partition's size fields; 0: the smallest of at least 3
};

struct Disk {
    qint64 totalSectors = 65536;
    QString diskGuid = QStringLiteral("11111111-2222-3333-4444-555555555555");
    QString groupGuid = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    QString groupName = QStringLiteral("TestDg0");
    bool gpt = false;             // GPT with an LDM metadata partition instead of MBR type 0x42
    bool privheadAtSector6 = true;  // otherwise only in the configuration area and at sector 300
    // The group's object id; the disk and the volumes' records take the next
    // ones. Ids of 0x100 and more take 2 bytes, as Windows Server 2003 R2 writes them.
    quint64 firstObjectId = 1;
    QList<Volume> volumes;
};

constexpr qint64 kConfigSectors = 2048;
qint64 DataStart(const Disk& d);   // 63 on MBR disks, 2048 on GPT disks
qint64 ConfigStart(const Disk& d); // the last 2048 sectors

// Writes the image (sparse); false when the file cannot be written.
bool Write(const QString& path, const Disk& d);

}  // namespace ldmimage
