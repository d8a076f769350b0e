/*
 * Gives each static member of Public its one definition and starting value: handles and widget
 * pointers start null, counters at zero, flags at false, and lists, buffers and WaitGates are
 * default-constructed. It also gives the huge-page advice for the MFT batch buffer once, during
 * static initialisation before main runs.
 */
#include "core/Public.h"

#include "platform/Memory.h"

HANDLE Public::diskHandle = nullptr;
OVERLAPPED Public::overlapped;
// These arrays have static storage, so they start zero-filled and take no stack.
unsigned char Public::scanBuffer[Public::kScanBufferSize];
// Filled whole by the first MFT batch read of every NTFS build. As one huge
// page that first read costs one page fault instead of 512, which on a
// virtual machine is most of the time an NTFS job of a small disk takes.
alignas(platform::kHugePageBytes) unsigned char Public::mftBatchBuffer[Public::kMftBatchBufferSize];
namespace {
// The comma expression runs the advice call as a side effect of initialising this flag; nothing
// reads the flag, so the attribute keeps it from drawing a warning.
[[maybe_unused]] const bool g_batchBufferAdvised =
    (platform::AdviseHugePages(Public::mftBatchBuffer, Public::kMftBatchBufferSize), true);
}  // namespace

ScanObject Public::scanObject;
QList<DiskInfo> Public::diskInfoList;
QList<PartitionInfo> Public::partitionInfoList;

QList<NtfsPartitionInfo> Public::DbrList_NTFS;
QList<NtfsPartitionInfo> Public::tempDbrList;
QList<DbrInfoFat32> Public::DbrList_FAT32;
QList<Fat32DirRef> Public::foundFat32DirList;
QList<DbrInfoExFat> Public::DbrList_ExFat;
QList<qint64> Public::exFatDirSectorList;
QList<DbrInfoExt> Public::DbrList_Ext3;
QList<DbrInfoExt> Public::DbrList_Ext4;

NtfsPartitionInfo Public::curNtfsPartition;
MftRecordInfo Public::mftRecord;
// One fixed 1024-byte buffer for the whole program; the attribute type, offset and length beside
// it start at zero.
unsigned char Public::mftRecordBuffer[1024];
qint32 Public::mftAttrType = 0;
qint32 Public::mftAttrOffset = 0;
qint32 Public::mftAttrLength = 0;
QList<qint64> Public::attrListRefList;
QList<MftFragment> Public::mftFragmentList;
QList<MftFragment> Public::mftStartFragmentList;

QHash<QString, QList<CarvedFileInfo>> Public::fileTypeHash;
const QString Public::fileTypeTag = QStringLiteral("fileType");

// Every atomic starts at zero or false. RequestTreeBuildStop later raises buildProgress to 99999,
// and ResetTreeBuildStop sets it back to 0.
std::atomic<qint32> Public::operationKind{0};
std::atomic<bool> Public::scanRunning{false};
std::atomic<bool> Public::stopBuildTree{false};
std::atomic<qint32> Public::buildProgress{0};
std::atomic<qint32> Public::buildTreeProgress{0};
std::atomic<qint64> Public::scanCurrentSec{0};
std::atomic<qint64> Public::scanTotalSec{0};
SharedText Public::scanFileName;
std::atomic<qint32> Public::stopCopy{0};
std::atomic<bool> Public::copyRunning{false};

WaitGate Public::scanMutex;
WaitGate Public::buildTreeMutex;
WaitGate Public::copyMutex;
std::atomic<quint8> Public::waitingWorker{0};
std::atomic<bool> Public::diskDropped{false};
std::atomic<bool> Public::ignoreDroppedTips{false};

QList<HiddenRowRef> Public::hiddenRowList;
QList<HiddenRowRef> Public::deletedRowList;
QList<QPersistentModelIndex> Public::filteredPartitionRows;
QList<QPersistentModelIndex> Public::delPartitionRows;
std::atomic<bool> Public::treeUpdateEnabled{false};
std::atomic<bool> Public::expandingNode{false};
std::atomic<bool> Public::unsavedScanResult {false};
std::atomic<bool> Public::quitAfterSaveRecord {false};

CheckListFileInfo Public::checkListFileInfo;
QString Public::fileSavePath;
QList<BadFileInfo> Public::badFileList;
BadFileInfo Public::curCopyFile;
QList<int> Public::selectedBadFileRows;

// Every user-interface pointer starts null and has to be assigned before any use.
QObject* Public::mainWindow = nullptr;
QStandardItemModel* Public::resultModel = nullptr;
QTreeView* Public::treeView_DirFile = nullptr;
QTreeView* Public::treeView = nullptr;
QLabel* Public::statusLabel = nullptr;
QLabel* Public::label_Tips = nullptr;
QProgressBar* Public::scanProgressBar = nullptr;
QProgressBar* Public::buildDirTreeProgressBar = nullptr;
QProgressBar* Public::progressBar_CopyFileTatalPro = nullptr;
QLabel* Public::labelCurrentScanSec = nullptr;
QLabel* Public::label_ScanFileName = nullptr;
QStackedWidget* Public::stackedWidget = nullptr;
QTableWidget* Public::tableWidget = nullptr;
QTableWidget* Public::tableWidget_scan = nullptr;
QTableWidget* Public::tableWidget_bad = nullptr;
QLabel* Public::label_FileProgress = nullptr;
QLabel* Public::label_copyFileSize = nullptr;
QLabel* Public::label_fileSystem = nullptr;
QPushButton* Public::pushButton_StopScan = nullptr;

// Settings default to zero or false.
std::atomic<qint32> Public::showDelFile{0};
std::atomic<qint32> Public::showHideFile{0};
std::atomic<quint8> Public::filterPartition{0};
std::atomic<bool> Public::OpenUrl{false};
std::atomic<bool> Public::saveScanRecord{false};
std::atomic<bool> Public::MaxPath256{false};
std::atomic<bool> Public::closeComputer{false};
std::atomic<quint8> Public::scanEndVoice_value{0};
std::atomic<quint8> Public::copyEndVoice_value{0};
QString Public::softName;

// Default-constructed, these are invalid QColor values until assigned.
QColor Public::deletedColor;
QColor Public::hiddenColor;
QColor Public::partitionOkColor;
QColor Public::partitionBadColor;
QColor Public::partitionUncheckedColor;
