// Lists the physical disks 0 to 19 and the partitions their tables describe
// (MBR with its extended chain, GPT, whole-disk volumes, dynamic disks), with
// volume labels and drive letters, into Public::diskInfoList and
// Public::partitionInfoList. Runs on the GUI thread; reads each disk through
// a plain read-only handle of its own and writes nothing.
#pragma once

#include "core/DiskTypes.h"
#include "core/Ldm.h"
#include "core/SectorReader.h"
#include "platform/WinApi.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QString>

#include <memory>
#include <set>
#include <tuple>

class Public;

// Reads through a plain (not overlapped) handle: SetFilePointer, then ReadFile.
class HandleSectorReader : public SectorReader {
public:
    explicit HandleSectorReader(HANDLE handle) : m_handle(handle) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override;

private:
    HANDLE m_handle;
};

class RefreshDisk : public QMainWindow {
public:
    explicit RefreshDisk(QWidget* parent = nullptr);
    ~RefreshDisk() override;

    void GetDiskPartitionInfo();

    // Reads at a byte offset through the drive handle. A failed read leaves
    // the buffer zero-filled; the result says whether it succeeded.
    bool ReadSector(qint64 byteOffset, void* buffer);
    bool ReadBlock16K(qint64 byteOffset, void* buffer);

    qint64 GetDiskSectorCount(int diskNum);
    QString GetDiskModel(int diskNum);
    // The model text with the Chinese name of the first vendor word found in
    // it (letter case ignored) appended, e.g. "(希捷)"; unchanged without one.
    static QString DiskVendorName(const QString& model);
    void ReadSuperFloppy(int diskNum, const QByteArray& partitionId);

    // Dynamic disks.
    void ReadLdmDatabase(int diskNum);
    void FindLdmDisk(int slotPos, const QByteArray& diskId);
    void ParseLdmVblk(int slotPos);
    void ParseLdmComponent(int slotPos);
    void ParseLdmPartition(qint64 dataStart, int slotPos);
    void AddLdmPartitions(int diskNum);

    // Labels and letters.
    QString ReadVolumeLabel(qint64 startSector);
    QString GetDriveLetter(const QByteArray& partitionId, qint64 startSector);
    QString GetDriveVolumeName(const QString& letterText);
    // Letter text and label of the system volume at that sector of that disk.
    QPair<QString, QString> ReadLogicalDrives(qint64 startSector, int diskNum);

    // Orders the records of each disk by start (unsigned), each disk keeping
    // the list positions its records held; records of different disks never
    // change places.
    static void SortPartitionsPerDisk(QList<PartitionInfo>& list);

private:
    void ReadMbr(int diskNum, const unsigned char* sector0, qint64 totalSec, QByteArray& partitionId);
    void ReadGpt(int diskNum);
    void AppendPartition(int diskNum, qint64 start, qint64 size, const QByteArray& partitionId);
    void FillLabelsAndLetters();
    qint64 DeviceSectors() const;

    // Registry enumeration state of the letter lookup.
    qint32 m_valueIndex = 0;
    HKEY m_key = nullptr;
    DWORD m_nameLength = 0;
    DWORD m_valueType = 0;
    DWORD m_dataLength = 0;
    char m_nameBuffer[256] = {};
    unsigned char m_dataBuffer[256] = {};

    HANDLE m_drive = INVALID_HANDLE_VALUE;
    unsigned char m_block[16384] = {};
    std::unique_ptr<Public> m_public;

    // Dynamic-disk reader state.
    QList<disks::LdmVolume> m_ldmVolumes;
    QList<disks::LdmComponent> m_ldmComponents;
    QList<disks::LdmPartition> m_ldmPartitions;
    bool m_haveLdmDisk = false;
    // (disk, start, size) of every partition listed by AppendPartition in this refresh.
    std::set<std::tuple<int, qint64, qint64>> m_listedPartitions;
    qint64 m_ldmDiskId = 0;
    QString m_refusedLetters;
    qint64 m_diskTotalSec = 0;
};
