// The fast scan of one partition: recognises the file system at the
// partition start, looks for a contiguous MFT at its default place, builds
// the trees and ends in the partition totals.
#pragma once

#include "core/SectorReader.h"
#include "fs/exfat/BuildTree_ExFat.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "fs/ntfs/BuildBirTree.h"
#include "recover/CalculFileSize.h"
#include "scan/MftRecordSource.h"

#include <QThread>

#include <memory>

class FastScan : public QThread {
public:
    FastScan();
    ~FastScan() override;

    void run() override;

    void DetectFileSystems(qint64 start);
    void DetectNtfs(qint64 start);
    void DetectFat32(qint64 start);
    void DetectExFat(qint64 start);
    void DetectExt4(qint64 start);
    void DetectExt3(qint64 start);
    void FastReadMft();

    // Tests read an image in memory and MFT records laid out by hand. Both
    // stay owned by the caller; null restores the disk.
    void setSources(SectorReader* reader, MftRecordSource* mft);

    // Sectors from the partition start to the default place of MFT record 0
    // (cluster 786,432 with 8 sectors per cluster).
    static constexpr qint64 kDefaultMftOffset = 6291456;

private:
    bool readSector(qint64 lba, unsigned char* buffer);
    // Fills Public::curNtfsPartition from a boot sector, reads its $MFT and
    // registers it when the record is the $MFT.
    void registerNtfsFromBoot(const unsigned char* sector, qint64 start);
    bool registerFat32(const unsigned char* sector, qint64 start);
    void detectExt(qint64 start, bool ext4);
    qint32 diskNum() const;

    DiskSectorReader m_diskReader;
    std::unique_ptr<MftRecordSource> m_diskMft;
    SectorReader* m_reader = nullptr;
    MftRecordSource* m_mft = nullptr;
    BuildBirTree m_ntfs;
    BuildTree_FAT32 m_fat32;
    BuildTree_ExFat m_exFat;
    BuildTree_Ext4 m_ext4;
    BuildTree_Ext3 m_ext3;
    CalculFileSize m_calculFileSize;
};
