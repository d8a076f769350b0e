// Program-wide state and the shared helper methods. Every data member is
// static: one of each for the whole run. A Public object carries no state;
// windows and workers make one freely to call the helpers.
#pragma once

#include "core/DiskTypes.h"
#include "core/SharedText.h"
#include "core/WaitGate.h"
#include "fs/exfat/ExFatTypes.h"
#include "fs/ext/ExtTypes.h"
#include "fs/fat32/Fat32Types.h"
#include "fs/ntfs/NtfsTypes.h"
#include "platform/WinApi.h"
#include "core/CopyTypes.h"
#include "scan/CarvedFileInfo.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QString>
#include <QtGlobal>

#include <atomic>

class QObject;
class QWidget;
class QLabel;
class QProgressBar;
class QTreeView;
class QStackedWidget;
class QTableWidget;
class QPushButton;
class QStandardItemModel;
class QStandardItem;

class Public {
public:
    Public() = default;
    ~Public() = default;

    // ---- Disk access -------------------------------------------------------
    static HANDLE diskHandle;
    static OVERLAPPED overlapped;
    static constexpr int kScanBufferSize = 1048576;
    static constexpr int kMftBatchBufferSize = 2097152;
    static unsigned char scanBuffer[kScanBufferSize];
    static unsigned char mftBatchBuffer[kMftBatchBufferSize];

    // ---- Scan target and disks --------------------------------------------
    static ScanObject scanObject;
    static QList<DiskInfo> diskInfoList;
    static QList<PartitionInfo> partitionInfoList;

    // ---- Partitions being recovered ---------------------------------------
    static QList<NtfsPartitionInfo> DbrList_NTFS;
    static QList<NtfsPartitionInfo> tempDbrList;
    static QList<DbrInfoFat32> DbrList_FAT32;
    static QList<Fat32DirRef> foundFat32DirList;
    static QList<DbrInfoExFat> DbrList_ExFat;
    static QList<qint64> exFatDirSectorList;
    static QList<DbrInfoExt> DbrList_Ext3;
    static QList<DbrInfoExt> DbrList_Ext4;

    // ---- NTFS reading state -----------------------------------------------
    static NtfsPartitionInfo curNtfsPartition;
    static MftRecordInfo mftRecord;
    static unsigned char mftRecordBuffer[1024];
    static qint32 mftAttrType;
    static qint32 mftAttrOffset;
    static qint32 mftAttrLength;
    static QList<qint64> attrListRefList;
    static QList<MftFragment> mftFragmentList;
    static QList<MftFragment> mftStartFragmentList;
    // MFT record reader (fs/ntfs/NtfsPublic.cpp). Callers judge the result by
    // mftRecord: mftIndex -1 and recordFlags 255 mean no record was parsed.
    // A record that straddles two $MFT runs takes its second half through
    // fragments (null: those of curNtfsPartition).
    static void ReadMftRecord(qint64 sector, bool keepState, const QList<MftFragment>* fragments = nullptr);
    static void ParseBatchMftRecord(qint64 sector, int offset, bool keepState);
    static QList<DataRun> DecodeDataRuns(const QByteArray& bytes);
    static qint64 MftIndexToSector(int partitionIndex, int mftIndex);
    static int NtfsNameLengthSum(int partitionIndex, int mftIndex, int lengthSoFar);
    static void ResetCurNtfsPartition();
    // For a partition the tables do not list: the MFT start of curNtfsPartition
    // from the $MFT cluster field (its five low bytes) of the NTFS boot sector
    // at that offset of scanBuffer and the partition's cluster size, and the
    // record there read into mftRecord.
    static void ReadMftFromBootSector(int offset);
    // Orders DbrList_NTFS by disk, then start sector; equal ones keep their order.
    static void SortNtfsPartitions();

    // ---- Files found by type ----------------------------------------------
    static QHash<QString, QList<CarvedFileInfo>> fileTypeHash;
    static const QString fileTypeTag;  // "fileType"

    // ---- Job kind, stop requests and progress (polled across threads) -----
    static std::atomic<qint32> operationKind;
    static std::atomic<bool> scanRunning;
    static std::atomic<bool> stopBuildTree;
    static std::atomic<qint32> buildProgress;
    static std::atomic<qint32> buildTreeProgress;
    static std::atomic<qint64> scanCurrentSec;
    static std::atomic<qint64> scanTotalSec;
    static SharedText scanFileName;
    static std::atomic<qint32> stopCopy;
    static std::atomic<bool> copyRunning;

    // The tree-build stop request. It is its own flag: a progress value never
    // stops a builder, so one builder's counter cannot stop the next one.
    static bool TreeBuildStopRequested() { return stopBuildTree.load(); }
    static void RequestTreeBuildStop()
    {
        stopBuildTree = true;
        buildProgress = 99999;
    }
    // Every job start clears an earlier stop, or the next build would end at once.
    static void ResetTreeBuildStop()
    {
        stopBuildTree = false;
        buildProgress = 0;
    }

    // ---- Disk-drop protocol -----------------------------------------------
    static WaitGate scanMutex;
    static WaitGate buildTreeMutex;
    static WaitGate copyMutex;
    static std::atomic<quint8> waitingWorker;
    static std::atomic<bool> diskDropped;
    static std::atomic<bool> ignoreDroppedTips;

    // ---- Result-tree bookkeeping ------------------------------------------
    static QList<HiddenRowRef> hiddenRowList;
    static QList<HiddenRowRef> deletedRowList;
    // Top-level rows hidden by the partition filter and FAT32 partition rows
    // hidden with all their entries, as persistent indexes of the rows.
    static QList<QPersistentModelIndex> filteredPartitionRows;
    static QList<QPersistentModelIndex> delPartitionRows;
    static std::atomic<bool> treeUpdateEnabled;
    static std::atomic<bool> expandingNode;
    // Written by the record worker, read by the window on closing.
    static std::atomic<bool> unsavedScanResult;
    static std::atomic<bool> quitAfterSaveRecord;

    // ---- Copy state -------------------------------------------------------
    static CheckListFileInfo checkListFileInfo;
    static QString fileSavePath;
    static QList<BadFileInfo> badFileList;
    static BadFileInfo curCopyFile;
    static QList<int> selectedBadFileRows;

    // ---- User-interface targets (GUI thread only; workers use queued calls)
    static QObject* mainWindow;
    static QStandardItemModel* resultModel;
    static QTreeView* treeView_DirFile;
    static QTreeView* treeView;
    static QLabel* statusLabel;
    static QLabel* label_Tips;
    static QProgressBar* scanProgressBar;
    static QProgressBar* buildDirTreeProgressBar;
    static QProgressBar* progressBar_CopyFileTatalPro;
    static QLabel* labelCurrentScanSec;
    static QLabel* label_ScanFileName;
    static QStackedWidget* stackedWidget;
    static QTableWidget* tableWidget;
    static QTableWidget* tableWidget_scan;
    static QTableWidget* tableWidget_bad;   // the unreadable-files table of the bad-track window
    static QLabel* label_FileProgress;
    static QLabel* label_copyFileSize;
    static QLabel* label_fileSystem;
    static QPushButton* pushButton_StopScan;

    // ---- Settings values --------------------------------------------------
    static std::atomic<qint32> showDelFile;
    static std::atomic<qint32> showHideFile;
    static std::atomic<quint8> filterPartition;
    static std::atomic<bool> OpenUrl;
    static std::atomic<bool> saveScanRecord;
    static std::atomic<bool> MaxPath256;
    static std::atomic<bool> closeComputer;
    static std::atomic<quint8> scanEndVoice_value;
    static std::atomic<quint8> copyEndVoice_value;
    static QString softName;

    // ---- Colours ----------------------------------------------------------
    static QColor deletedColor;
    static QColor hiddenColor;
    static QColor partitionOkColor;
    static QColor partitionBadColor;
    static QColor partitionUncheckedColor;

    // ---- Sector reads (SectorReads.cpp) -----------------------------------
    // Each returns 1 when ReadFile completed or failed at once (the caller
    // reads GetLastError), 0 after a failed wait, when the handle was re-opened.
    int ReadDiskSector(qint64 lba, void* buffer);
    int ReadDisk1K(qint64 lba, void* buffer);
    int ReadDisk4K(qint64 lba, void* buffer);
    int ReadDisk16K(qint64 lba, void* buffer);
    int ReadDisk64K(qint64 lba, void* buffer);
    int ReadDisk1MB(qint64 lba, void* buffer);
    int ReadDisk2M(qint64 lba, void* buffer);
    void ReadDisk1MNoRetry(qint64 lba, void* buffer);
    // The shared body of the sized reads, for any multiple of 512 bytes.
    static int ReadDiskSized(qint64 lba, void* buffer, int bytes);
    int ReopenDiskHandle(int attempt);
    // Opens "\\.\PHYSICALDRIVE<n>" for overlapped reads into diskHandle,
    // closing the handle it replaces. True when the open succeeded.
    static bool OpenDiskHandle(int diskNum);

    // ---- Texts (Texts.cpp) -------------------------------------------------
    static QString SectorsToSizeText(quint64 sectors);
    static QString BytesToSizeText(quint64 bytes);
    static QString BytesToSizeText32(quint32 bytes);
    static QString FileSizeText(qint64 bytes);
    static QString FileTimeText(quint64 fileTime);
    // Seconds since 1970 UTC as local "yyyy-MM-dd hh:mm:ss"; "" when negative (unknown).
    static QString UnixTimeText(qint64 seconds);
    static QString FatTimeText(quint16 time);
    static QString FatDateText(quint16 date);
    static QString FatTimeText2(quint16 time);
    static QString FatDateText2(quint16 date);
    static QString WinErrorText(int code);

    // ---- Result-tree and file helpers (TreeHelpers.cpp) --------------------
    static QStandardItem* TopLevelItem(QStandardItem* item);
    static bool IsUnderTypeRecoveryFolder(QStandardItem* item);
    static QString SanitizeFileName(const QString& name);
    static bool IsValidFileName(const QString& name, bool cutExtension);
    static QString UniqueTopLevelName(const QString& name);
    static void SetCheckStateRecursive(QStandardItem* item, bool checked);
    bool CheckFileSignature(qint64 sector, const QString& suffix);
    static void ResetCopyTotals();
    // The copied bytes and files alone: a new copy's totals are never set against the last copy's.
    static void ResetCopiedCounts();
    static void InitCopyProgress();
    static QPoint MainWindowCenter();

    // ---- Result housekeeping (scan/ResultHousekeeping.cpp) ----------------
    // Back to a clean slate between jobs; GUI thread, no worker running.
    static void ClearScanResults();
    // The icon of a file type, from the name's suffix alone; cached per suffix.
    static QIcon FileTypeIcon(const QString& fileName);
    // The colour of a partition row: ok, bad or unchecked (reads the disk).
    QColor CheckPartitionQuality(int index, const QString& fs);
    void MarkPartitionColor();
    static void FilterPartitionRows();
};
