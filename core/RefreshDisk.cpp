/*
 * Lists the physical disks and their partitions into Public::diskInfoList and
 * Public::partitionInfoList. For each drive number it records the model and size, then lets the
 * first MBR entry choose between the MBR with its extended chain, GPT, and the LDM database of a
 * dynamic disk. When none of these listed a partition, it tries sector 0 as one whole-disk volume.
 * MBR, GPT and whole-disk partitions go through AppendPartition, which drops repeats and reads the
 * label and letter; AddLdmPartitions appends LDM partitions itself. Afterwards, blank labels and
 * letters are filled from mounted volumes, and each disk's partitions are sorted by start.
 */
#include "core/RefreshDisk.h"

#include "core/ByteView.h"
#include "core/DiskModel.h"
#include "core/DriveLetters.h"
#include "core/PartitionTables.h"
#include "core/Public.h"
#include "core/VolumeLabels.h"
#include "fs/fat32/Fat32Parse.h"

#include <QDebug>

#include <cstring>

namespace {

constexpr int kMaxDiskNumber = 19;
// Added to the geometry sector count: 121601 cylinders, 255 heads and 63 sectors per track give
// 1953520065 sectors, and the disk is recorded as 1953540065.
constexpr qint64 kDiskSizeMargin = 20000;
constexpr int kStorageAnswerSize = 551;
constexpr qint64 kLdmSearchBytes = 1048576;
constexpr int kLdmConfigBlocks = 64;

QByteArray DrivePath(int diskNum)
{
    return QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(diskNum).toLatin1();
}

HANDLE OpenDrive(int diskNum)
{
    // Read access only: nothing here ever writes to a disk.
    return CreateFileA(DrivePath(diskNum).constData(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Seeks to a byte offset, then reads synchronously. The buffer is zeroed first and again after a
// failed read, so a caller that ignores the result sees zeros, never stale bytes; a negative
// offset fails with ERROR_NEGATIVE_SEEK before any seek.
bool ReadAt(HANDLE handle, qint64 byteOffset, void* buffer, DWORD bytes)
{
    std::memset(buffer, 0, bytes);
    if (byteOffset < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    // SetFilePointer takes the offset as two 32-bit halves; INVALID_SET_FILE_POINTER is also a
    // valid low half, so only a nonzero last error marks a failure.
    LONG high = static_cast<LONG>(static_cast<quint64>(byteOffset) >> 32);
    const DWORD low = SetFilePointer(handle, static_cast<LONG>(static_cast<quint64>(byteOffset) & 0xFFFFFFFFu),
                                     &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
        return false;
    DWORD read = 0;
    if (!ReadFile(handle, buffer, bytes, &read, nullptr)) {
        std::memset(buffer, 0, bytes);
        return false;
    }
    return true;
}

}  // namespace

// Adapts the drive handle for the table parsers. A nonpositive size, or a sector whose byte offset
// would overflow qint64, fails with ERROR_SECTOR_NOT_FOUND and a zeroed buffer; any other request
// reports GetLastError as ReadAt left it.
SectorReadResult HandleSectorReader::read(qint64 lba, void* buffer, int bytes)
{
    SectorReadResult r;
    if (bytes <= 0 || lba < 0 || lba > (INT64_MAX / 512) - bytes) {
        if (buffer && bytes > 0)
            std::memset(buffer, 0, static_cast<std::size_t>(bytes));
        r.error = ERROR_SECTOR_NOT_FOUND;
        return r;
    }
    ReadAt(m_handle, lba * 512, buffer, static_cast<DWORD>(bytes));
    r.error = GetLastError();
    return r;
}

RefreshDisk::RefreshDisk(QWidget* parent) : QMainWindow(parent), m_public(new Public) {}

RefreshDisk::~RefreshDisk()
{
    if (m_drive != INVALID_HANDLE_VALUE)
        CloseHandle(m_drive);
}

bool RefreshDisk::ReadSector(qint64 byteOffset, void* buffer)
{
    return ReadAt(m_drive, byteOffset, buffer, 512);
}

bool RefreshDisk::ReadBlock16K(qint64 byteOffset, void* buffer)
{
    return ReadAt(m_drive, byteOffset, buffer, 16384);
}

// Rebuilds everything from scratch: both Public lists and the repeat and refused-letter records
// are cleared first, so a second call lists each partition once.
void RefreshDisk::GetDiskPartitionInfo()
{
    Public::diskInfoList.clear();
    Public::partitionInfoList.clear();
    m_listedPartitions.clear();
    m_refusedLetters.clear();
    // m_drive holds this disk's handle for the loop body; ReadSector, ReadBlock16K, DeviceSectors
    // and ReadVolumeLabel all read through it, so they only work inside this loop.
    for (int n = 0; n <= kMaxDiskNumber; ++n) {
        m_drive = OpenDrive(n);
        if (m_drive == INVALID_HANDLE_VALUE)
            continue;
        DiskInfo disk;
        disk.diskNum = n;
        disk.diskModel = GetDiskModel(n);
        disk.totalSec = GetDiskSectorCount(n) + kDiskSizeMargin;
        disk.sizeText = Public::SectorsToSizeText(static_cast<quint64>(disk.totalSec));
        qDebug() << "DiskModelNumber===>" << disk.diskModel;
        Public::diskInfoList.append(disk);
        // Kept for DeviceSectors, which falls back to it when the device size cannot be queried.
        m_diskTotalSec = disk.totalSec;

        // Only ReadMbr fills this, with the disk signature; ReadSuperFloppy receives whatever it
        // holds, which is empty after the GPT and LDM paths.
        QByteArray partitionId;
        unsigned char sector0[512];
        if (ReadSector(0, sector0)) {
            const disks::MbrTable mbr = disks::ParseMbr(sector0, sizeof sector0);
            if (mbr.status == disks::ParseStatus::Ok) {
                // Type 0xEE leads to the GPT entries, 0x42 to the LDM database, and any other type
                // to the MBR itself.
                const quint8 firstType = mbr.entries[0].type;
                if (firstType == 0xEE)
                    ReadGpt(n);
                else if (firstType == 0x42)
                    ReadLdmDatabase(n);
                else
                    ReadMbr(n, sector0, disk.totalSec, partitionId);
            }
        }
        // Called for every disk, but it returns at once if the disk already has a listed
        // partition.
        ReadSuperFloppy(n, partitionId);
        CloseHandle(m_drive);
        m_drive = INVALID_HANDLE_VALUE;
    }
    FillLabelsAndLetters();
    SortPartitionsPerDisk(Public::partitionInfoList);
}

// A primary entry is kept when AcceptPrimaryEntry accepts it against the disk size. An extended
// entry is not listed itself; instead its chain is walked and each logical partition is appended.
void RefreshDisk::ReadMbr(int diskNum, const unsigned char* sector0, qint64 totalSec, QByteArray& partitionId)
{
    const disks::MbrTable mbr = disks::ParseMbr(sector0, 512);
    partitionId = mbr.diskSignature;
    HandleSectorReader reader(m_drive);
    for (const disks::MbrEntry& entry : mbr.entries) {
        if (disks::IsExtendedType(entry.type)) {
            for (const disks::LogicalPartition& logical : disks::WalkExtendedChain(reader, entry.start))
                AppendPartition(diskNum, logical.start, logical.size, partitionId);
            continue;
        }
        if (disks::AcceptPrimaryEntry(entry, totalSec))
            AppendPartition(diskNum, entry.start, entry.size, partitionId);
    }
}

void RefreshDisk::ReadGpt(int diskNum)
{
    // Byte 1024 is sector 2 with 512-byte sectors; 16 KiB holds 128 entries of 128 bytes. A failed
    // read lists nothing from GPT.
    if (!ReadBlock16K(1024, m_block))
        return;
    const disks::GptEntries gpt = disks::ParseGptEntries(m_block, sizeof m_block,
                                                         static_cast<quint64>(DeviceSectors()));
    for (const disks::GptEntry& e : gpt.entries)
        AppendPartition(diskNum, static_cast<qint64>(e.first), static_cast<qint64>(e.last - e.first + 1),
                        e.uniqueGuid);
    if (gpt.rejected)
        qDebug() << "GPT entries passed over" << gpt.rejected << "disk" << diskNum;
    if (gpt.ldmFound) {
        qDebug() << "GPT分区表中找到 LDM是动态磁盘";
        ReadLdmDatabase(diskNum);
    }
}

// The device size in bytes over 512: 1000204886016 bytes give 1953525168 sectors. When the query
// fails or reports zero, the geometry count plus margin is used.
qint64 RefreshDisk::DeviceSectors() const
{
    LARGE_INTEGER size;
    size.QuadPart = 0;
    if (GetFileSizeEx(m_drive, &size) && size.QuadPart > 0)
        return size.QuadPart / 512;
    return m_diskTotalSec;
}

void RefreshDisk::AppendPartition(int diskNum, qint64 start, qint64 size, const QByteArray& partitionId)
{
    // A table entry that repeats one already listed (same start and size) is
    // the same partition: listed, scanned and copied once.
    if (!m_listedPartitions.insert({diskNum, start, size}).second)
        return;
    PartitionInfo p;
    p.diskNum = diskNum;
    p.partitionStartSector = start;
    p.partitionSizeSec = size;
    p.partitionId = partitionId;
    // FillLabelsAndLetters later fills whatever is still blank here once all disks are read.
    p.volumeLabel = ReadVolumeLabel(start);
    p.driveLetter = GetDriveLetter(partitionId, start);
    Public::partitionInfoList.append(p);
}

void RefreshDisk::ReadSuperFloppy(int diskNum, const QByteArray& partitionId)
{
    for (const PartitionInfo& p : Public::partitionInfoList)
        if (p.diskNum == diskNum)
            return;
    qDebug() << "读0号扇区DBR" << "diskNum" << diskNum;
    unsigned char sector[512];
    if (!ReadSector(0, sector))
        return;
    const disks::WholeDiskVolume v = disks::ParseWholeDiskBootSector(sector, sizeof sector,
                                                                          static_cast<quint64>(DeviceSectors()));
    if (v.status != disks::ParseStatus::Ok)
        return;
    switch (v.kind) {
    case disks::WholeDiskVolume::Kind::Fat32:
        // The jump alone also opens FAT12 and FAT16 boot sectors.
        if (v.fatCheckSector >= 0) {
            // A FAT32 result that names a check sector is kept only if that sector reads and
            // starts like a FAT.
            unsigned char fat[512];
            if (!ReadSector(v.fatCheckSector * 512, fat) || !Fat32IsFatStart(fat, sizeof fat))
                return;
        }
        qDebug() << "磁盘" << diskNum << "是FAT32";
        break;
    case disks::WholeDiskVolume::Kind::Ntfs:
        qDebug() << "磁盘" << diskNum << "是NTFS";
        break;
    case disks::WholeDiskVolume::Kind::ExFat:
        qDebug() << "磁盘" << diskNum << "是ExFAT";
        break;
    case disks::WholeDiskVolume::Kind::None:
        return;
    }
    AppendPartition(diskNum, 0, static_cast<qint64>(v.sizeSectors), partitionId);
}

qint64 RefreshDisk::GetDiskSectorCount(int diskNum)
{
    HANDLE h = OpenDrive(diskNum);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DISK_GEOMETRY g {};
    DWORD returned = 0;
    qint64 sectors = 0;
    if (DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr)) {
        // Cylinders × heads × sectors per track; a failed query leaves 0, so the disk is recorded
        // with the margin alone.
        sectors = g.Cylinders.QuadPart * static_cast<qint64>(g.TracksPerCylinder) * g.SectorsPerTrack;
    } else {
        qDebug() << "打开硬盘失败" << diskNum;
    }
    CloseHandle(h);
    return sectors;
}

QString RefreshDisk::GetDiskModel(int diskNum)
{
    HANDLE h = OpenDrive(diskNum);
    if (h == INVALID_HANDLE_VALUE)
        return QString();
    QString model;
    GETVERSIONINPARAMS version;
    DWORD returned = 0;
    if (DeviceIoControl(h, SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned, nullptr)) {
        const BYTE command = (version.bIDEDeviceMap & 0x10) ? ATAPI_ID_CMD : ID_CMD;
        unsigned char request[kSendCmdInSize + 8] = {};
        unsigned char answer[kSendCmdOutSize] = {};
        if (SmartIdentifyCommand(h, request, answer, command, 0, &returned)) {
            // Identify data starts 16 bytes into the answer; each little-endian 16-bit word is
            // widened, and words 27 to 46 hold the model text.
            quint32 words[256];
            for (int i = 0; i < 256; ++i)
                words[i] = bytes::ByteView(answer, sizeof answer).le16(16 + 2 * std::size_t(i));
            model = QString::fromLatin1(disks::AtaIdentifyString(words, 27, 46));
        }
    } else {
        STORAGE_PROPERTY_QUERY query;
        unsigned char answer[kStorageAnswerSize] = {};
        if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, 12, answer, sizeof answer, &returned,
                            nullptr))
            model = disks::ModelTextFromDescriptor(answer, returned);
    }
    CloseHandle(h);
    return model;
}

// Case-insensitive word search: "KINGSTON SA400S37" gets that vendor's suffix appended, and a
// model with no listed word comes back unchanged.
QString RefreshDisk::DiskVendorName(const QString& model)
{
    // Searched in this order: the first word found decides.
    static const struct {
        const char* word;
        const char* name;
    } kVendors[] = {
        {"KINGSTON", "(金士顿)"}, {"Seagate", "(希捷)"},   {"TOSHIBA", "(东芝)"}, {"Samsung", "(三星)"},
        {"Intel", "(英特尔)"},    {"Western", "(西数)"},   {"HGST", "(日立)"},    {"Teclast", "(台电)"},
        {"SanDisk", "(闪迪)"},    {"Transcend", "(创见)"}, {"aigo", "(爱国者)"},
    };
    for (const auto& vendor : kVendors) {
        if (model.contains(QLatin1String(vendor.word), Qt::CaseInsensitive))
            return model + QString::fromUtf8(vendor.name);
    }
    return model;
}

// ---- Dynamic disks ---------------------------------------------------------

void RefreshDisk::ReadLdmDatabase(int diskNum)
{
    // The LDM tables start empty on each call, so records from one dynamic disk never mix into the
    // next.
    m_ldmVolumes.clear();
    m_ldmComponents.clear();
    m_ldmPartitions.clear();
    m_haveLdmDisk = false;

    unsigned char sector[512];
    disks::LdmPrivhead head;
    // Sector 6 is tried first; only a NotPresent result there starts the wider search.
    if (ReadSector(6 * 512, sector))
        head = disks::ParsePrivhead(sector, sizeof sector);
    if (head.status == disks::ParseStatus::NotPresent) {
        // Search the first MiB; the first sector that begins with PRIVHEAD decides.
        for (qint64 off = 0; off < kLdmSearchBytes && head.status == disks::ParseStatus::NotPresent;
             off += sizeof m_block) {
            if (!ReadBlock16K(off, m_block))
                continue;
            // Each 16 KiB block holds 32 sectors. The first sector whose status is anything but
            // NotPresent ends both loops, even if it then fails the Ok check below.
            for (int s = 0; s < static_cast<int>(sizeof m_block); s += 512) {
                head = disks::ParsePrivhead(m_block + s, 512);
                if (head.status != disks::ParseStatus::NotPresent)
                    break;
            }
        }
    }
    if (head.status != disks::ParseStatus::Ok) {
        qDebug() << "no LDM private header" << diskNum << head.reason;
        return;
    }
    const qint64 configByte = static_cast<qint64>(head.configStart) * 512;
    for (int block = 0; block < kLdmConfigBlocks; ++block) {
        if (!ReadBlock16K(configByte + static_cast<qint64>(block) * sizeof m_block, m_block))
            continue;
        // Each handler parses this slot again from m_block, so it must run before the next block
        // read replaces that buffer.
        for (int pos = 0; pos < static_cast<int>(sizeof m_block); pos += disks::kVblkSlotSize) {
            const disks::VblkRecord r = disks::ParseVblkSlot(m_block + pos, disks::kVblkSlotSize);
            if (r.status != disks::ParseStatus::Ok)
                continue;
            switch (r.type) {
            case disks::VblkRecord::Type::Partition:
                ParseLdmPartition(static_cast<qint64>(head.dataStart), pos);
                break;
            case disks::VblkRecord::Type::Disk:
                FindLdmDisk(pos, head.diskId);
                break;
            case disks::VblkRecord::Type::Component:
                ParseLdmComponent(pos);
                break;
            case disks::VblkRecord::Type::Volume:
                ParseLdmVblk(pos);
                break;
            default:
                break;
            }
        }
    }
    // The join comes after all 64 blocks are read, so a record may refer to a component or volume
    // from any block.
    AddLdmPartitions(diskNum);
}

// Only the disk record whose id equals the private header's disk id is taken; its object id goes
// to the join.
void RefreshDisk::FindLdmDisk(int slotPos, const QByteArray& diskId)
{
    const disks::VblkRecord r = disks::ParseVblkSlot(m_block + slotPos, disks::kVblkSlotSize);
    if (r.type != disks::VblkRecord::Type::Disk || r.diskId != diskId)
        return;
    m_haveLdmDisk = true;
    m_ldmDiskId = r.objectId;
    qDebug() << "diskName" << QString::fromLatin1(r.diskName) << "磁盘ID" << r.objectId;
}

void RefreshDisk::ParseLdmVblk(int slotPos)
{
    const disks::VblkRecord r = disks::ParseVblkSlot(m_block + slotPos, disks::kVblkSlotSize);
    if (r.type == disks::VblkRecord::Type::Volume && r.volumeKnown)
        m_ldmVolumes.append({r.objectId, disks::LdmLetterText(r.letter)});
}

void RefreshDisk::ParseLdmComponent(int slotPos)
{
    const disks::VblkRecord r = disks::ParseVblkSlot(m_block + slotPos, disks::kVblkSlotSize);
    if (r.type == disks::VblkRecord::Type::Component && r.volumeId >= 0)
        m_ldmComponents.append({r.objectId, r.volumeId});
}

// The start is relative to the header's data start: data start 1985 and relative start 63 give
// sector 2048.
void RefreshDisk::ParseLdmPartition(qint64 dataStart, int slotPos)
{
    const disks::VblkRecord r = disks::ParseVblkSlot(m_block + slotPos, disks::kVblkSlotSize);
    if (r.type != disks::VblkRecord::Type::Partition)
        return;
    if (!r.sizeKnown) {
        qDebug() << "分区" << QString::fromLatin1(r.partitionName) << "NumByte" << r.sizeLength;
        return;
    }
    const qint64 start = dataStart + static_cast<qint64>(r.relStart);
    // The size is capped at 2^56 sectors so the cast never gives a negative size; only partitions
    // above kLdmMinPartitionSectors are kept, though all are logged.
    const qint64 size = static_cast<qint64>(qMin<quint64>(r.size, quint64(1) << 56));
    if (size > disks::kLdmMinPartitionSectors)
        m_ldmPartitions.append({r.componentId, start, size, r.diskObjectId});
    qDebug() << "分区" << QString::fromLatin1(r.partitionName) << start << size
             << Public::SectorsToSizeText(static_cast<quint64>(size)) << "id" << r.objectId << "父ID"
             << r.componentId << "磁盘ID" << r.diskObjectId << "NumByte" << r.sizeLength;
}

// Joins volumes, components and partitions; CapLdmPartitions then fits the result to the device
// size and counts what it drops.
void RefreshDisk::AddLdmPartitions(int diskNum)
{
    for (const disks::LdmPartition& p : m_ldmPartitions)
        qDebug() << "动态磁盘分区" << p.diskId << p.componentId << p.start << p.size;
    int dropped = 0;
    const QList<disks::LdmListed> listed = disks::CapLdmPartitions(
        disks::JoinLdmRecords(m_ldmVolumes, m_ldmComponents, m_ldmPartitions, m_haveLdmDisk, m_ldmDiskId),
        DeviceSectors(), &dropped);
    if (dropped)
        qDebug() << "LDM partitions passed over" << dropped << "disk" << diskNum;
    for (const disks::LdmListed& l : listed) {
        PartitionInfo p;
        p.diskNum = diskNum;
        p.partitionStartSector = l.start;
        p.partitionSizeSec = l.size;
        const QString letter = QStringLiteral("(%1:)").arg(l.letter);
        p.driveLetter = letter;
        // A letter that another listed partition holds as well is given to neither.
        for (PartitionInfo& other : Public::partitionInfoList) {
            if (other.driveLetter == letter) {
                m_refusedLetters += letter + QLatin1Char(' ');
                other.driveLetter.clear();
                p.driveLetter.clear();
            }
        }
        // Refused letters accumulate across the loop: if two partitions claimed E:, a third
        // partition claiming it also gets none.
        if (m_refusedLetters.contains(letter))
            p.driveLetter.clear();
        Public::partitionInfoList.append(p);
    }
}

// ---- Labels and letters ----------------------------------------------------

QString RefreshDisk::ReadVolumeLabel(qint64 startSector)
{
    HandleSectorReader reader(m_drive);
    return disks::ReadVolumeLabel(reader, startSector);
}

QString RefreshDisk::GetDriveLetter(const QByteArray& partitionId, qint64 startSector)
{
    // The key is opened and closed once per listed partition. When it cannot be opened,
    // FillLabelsAndLetters may still find a letter.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", 0, KEY_READ, &m_key) != ERROR_SUCCESS) {
        // No letter: the partition is listed without one.
        qDebug() << "MountedDevices cannot be opened: no drive letter";
        m_key = nullptr;
        return QString();
    }
    DWORD count = 0;
    RegQueryInfoKeyA(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                     nullptr, nullptr);
    QString letter;
    for (m_valueIndex = 0; static_cast<DWORD>(m_valueIndex) < count; ++m_valueIndex) {
        // RegEnumValueA overwrites both lengths with what it returned, so they are reset to the
        // buffer sizes before each value.
        m_nameLength = sizeof m_nameBuffer;
        m_dataLength = sizeof m_dataBuffer;
        if (RegEnumValueA(m_key, static_cast<DWORD>(m_valueIndex), m_nameBuffer, &m_nameLength, nullptr,
                          &m_valueType, m_dataBuffer, &m_dataLength)
            != ERROR_SUCCESS)
            continue;
        const QByteArray name(m_nameBuffer, static_cast<int>(qMin<DWORD>(m_nameLength, sizeof m_nameBuffer)));
        const QByteArray data(reinterpret_cast<const char*>(m_dataBuffer),
                              static_cast<int>(qMin<DWORD>(m_dataLength, sizeof m_dataBuffer)));
        // The first value that matches the partition id and start sector gives the letter.
        if (disks::MountedDeviceMatches(partitionId, startSector, name, data)) {
            letter = disks::LetterTextFromValueName(name);
            break;
        }
    }
    RegCloseKey(m_key);
    m_key = nullptr;
    return letter;
}

QString RefreshDisk::GetDriveVolumeName(const QString& letterText)
{
    const QChar letter = disks::DriveLetterChar(letterText);
    if (letter.isNull())
        return QString();
    const QByteArray root = QStringLiteral("%1:\\").arg(letter).toLatin1();
    char name[260] = {};
    if (!GetVolumeInformationA(root.constData(), name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0))
        return QString();
    name[sizeof name - 1] = '\0';
    return QString::fromLocal8Bit(name);
}

QPair<QString, QString> RefreshDisk::ReadLogicalDrives(qint64 startSector, int diskNum)
{
    char roots[256] = {};
    // When 255 is too small, GetLogicalDriveStringsA returns the length it needs, so a result
    // above 255, or 0, gives up.
    const DWORD length = GetLogicalDriveStringsA(255, roots);
    if (length == 0 || length > 255)
        return {};
    // The roots come as zero-terminated strings followed by an empty one; pos steps past each
    // string and its zero.
    for (DWORD pos = 0; pos < length && roots[pos] != '\0';) {
        const QByteArray root(roots + pos);
        pos += static_cast<DWORD>(root.size()) + 1;
        const QChar letter = disks::DriveLetterChar(QString::fromLatin1(root.left(2)));
        if (letter.isNull())
            continue;
        bool taken = false;
        // A letter that appears in any listed partition's letter text is skipped.
        for (const PartitionInfo& p : Public::partitionInfoList)
            if (p.driveLetter.contains(letter))
                taken = true;
        if (taken)
            continue;
        char label[260] = {};
        GetVolumeInformationA(root.constData(), label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0);
        label[sizeof label - 1] = '\0';
        GetDriveTypeA(root.constData());
        const QByteArray volumePath = QStringLiteral("\\\\.\\%1:").arg(letter).toLatin1();
        HANDLE volume = CreateFileA(volumePath.constData(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A volume that cannot be opened ends the whole search with nothing, not just this letter.
        if (volume == INVALID_HANDLE_VALUE)
            return {};
        unsigned char extents[volume_extents::kOneExtentSize] = {};
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents,
                                        sizeof extents, &returned, nullptr);
        CloseHandle(volume);
        // A failed query matches nothing.
        if (!ok || returned < sizeof extents)
            continue;
        const bytes::ByteView b(extents, sizeof extents);
        if (b.le32(volume_extents::kCount) < 1)
            continue;
        // Only the first extent is compared: disk number and starting offset over 512, so offset
        // 1048576 matches a partition at sector 2048.
        if (static_cast<int>(b.le32(volume_extents::kFirstDiskNumber)) == diskNum
            && b.le64(volume_extents::kFirstStartingOffset) / 512 == static_cast<quint64>(startSector))
            return {QStringLiteral("(%1)").arg(QString::fromLatin1(root.left(2))), QString::fromLocal8Bit(label)};
    }
    return {};
}

// Fills blanks in three steps: a label from the letter's volume, then both from a matching mounted
// volume, then numbered default labels counting 1, 2, and so on within one call.
void RefreshDisk::FillLabelsAndLetters()
{
    int unnamed = 1;
    for (PartitionInfo& p : Public::partitionInfoList) {
        if (p.volumeLabel.trimmed().isEmpty() && !p.driveLetter.trimmed().isEmpty())
            p.volumeLabel = GetDriveVolumeName(p.driveLetter);
        if (p.driveLetter.trimmed().isEmpty() || p.volumeLabel.trimmed().isEmpty()) {
            const QPair<QString, QString> found = ReadLogicalDrives(p.partitionStartSector, p.diskNum);
            if (!found.second.trimmed().isEmpty())
                p.volumeLabel = found.second;
            if (!found.first.trimmed().isEmpty())
                p.driveLetter = found.first;
        }
        if (p.driveLetter.trimmed().isEmpty() && p.volumeLabel.trimmed().isEmpty()) {
            p.driveLetter.clear();
            p.volumeLabel = QStringLiteral("未命名_%1").arg(unnamed++);
        }
    }
}

// An exchange sort that compares only entries of the same disk, by unsigned start sector. Starts
// 206848, 2048, 1050624 become 2048, 206848, 1050624, and the disks keep their order.
void RefreshDisk::SortPartitionsPerDisk(QList<PartitionInfo>& list)
{
    for (int i = 0; i + 1 < list.size(); ++i) {
        for (int j = i + 1; j < list.size(); ++j) {
            if (list[i].diskNum == list[j].diskNum
                && static_cast<quint64>(list[i].partitionStartSector)
                    > static_cast<quint64>(list[j].partitionStartSector))
                list.swapItemsAt(i, j);
        }
    }
}
