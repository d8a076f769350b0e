// The main window: the four pages of the user's road (disk, scan, result
// tree, copy), the frameless title bar, the progress timers, the result model
// and the context menus. Workers reach it only through the targets it
// publishes in Public and through queued calls of its slots by name.
#pragma once

#include "ui/JobList.h"
#include "ui/PageSteps.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFont>
#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class BadTrackList;
class CalculFileSize;
class DriveLister;
class FastScanDisk;
class Public;
class QSettings;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class ReadDiskPartition;
class ScanDiskThread;
class TipsWindow;

namespace Ui {
class MainWindow;
}

// Asks the system to power off; true when it was asked.
bool ShutdownComputer();

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The notice window that holds the user while a long job runs.
    TipsWindow* tipsWindow() const { return m_tipsWindow.get(); }
    // The replacement name of the virtual disk from "config.ini".
    QString virtualDiskName() const { return m_virtualDiskName; }
    // Starts a worker and remembers it, so closing the window can stop it.
    void StartJob(QThread* job);
    // True while a worker the window started is still running.
    bool JobRunning() const { return m_jobs.anyRunning(); }
    // Writes the default options when "config.ini" is missing; reads them.
    void WriteDefaultConfig();
    void ReadConfig();
    // Lines up the captions of the scan page; before each scan.
    void EqualizeProgressWidths();
    // The window that lists the files on unreadable sectors (made hidden at start).
    BadTrackList* badTrackList() const { return m_badTrackList.get(); }
    // True from the start of a copy (the ticked rows, the chosen row, or a
    // second pass of the listed files) until its end reaches the window: no
    // other copy starts meanwhile.
    bool CopyRunning() const { return m_copyRunning; }
    // A second pass of the listed files starts: the copy page shows with
    // that copy running, as for the other copies.
    void EnterCopyPage();
    // Appends the branch of the files found by type to the result tree.
    void BuildFileTypeTree();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

public slots:
    // Queued by every job when it ends.
    void ScanThreadEnd();
    void ShowSelectionDisk();
    // Queued by the record worker when it has saved or opened a record.
    void SaveRecordEnd();
    // Every check change of the result model; starts the tick propagation.
    void treeItemChanged(QStandardItem* item);
    // Record commands (RecordCommands.cpp).
    void on_pushButton_SaveRecord_clicked();

    // Copy commands (CopyCommands.cpp).
    void on_pushButton_SaveFile_clicked();
    // Asks for the save path into Public::fileSavePath; empty when cancelled.
    void SavePath();
    void saveFileUpDate();
    void on_pushButton_stopCopy_clicked();
    // End of a copy (the copy worker's finished()).
    void SaveFileEnd();
    // The copy worker's target is full: ask for another save path, then let it go on.
    void SaveFileUnLock();
    // End of the second copy of files on unreadable sectors.
    void BadSaveEnd();

    // Progress polling.
    void UpTimer();
    void scanUpDate();
    void fileNameUpDate();

    // Title bar.
    void miniApp();
    void maxApp();
    void closeApp();

    // Page navigation.
    void on_pushButton_Up_clicked();
    void on_pushButton_next_clicked();
    void on_pushButton_UP_clicked();
    void on_pushButton_ScanNext_clicked();
    void on_treeView_DirFile_doubleClicked(const QModelIndex& index);
    // Fills a folder row on its first expansion (DirExpansion.cpp).
    void on_treeView_DirFile_expanded(const QModelIndex& index);
    // The NTFS reading text: "(current/total)…".
    void OpenDirUpDate();

    // Stop buttons.
    void on_pushButton_zhongzhiBuild_clicked();
    void on_pushButton_StopScan_clicked();

    // The disk list and the scan target (DiskTree.cpp, ScanTargetSelection.cpp).
    void PartitionInforToTree(bool getPartitionInfor);
    void on_pushButton_Refresh_clicked();
    void on_treeView_pressed(const QModelIndex& index);

    // Starting jobs (ScanStarts.cpp); Scan is also queued by name.
    void Scan();
    void StartVirtualFullScan();
    void on_treeView_doubleClicked(const QModelIndex& index);
    void on_pushButton_fastScan_clicked();

    // The copy table of the last page.
    void on_tableWidget_clicked(const QModelIndex& index);
    void on_tableWidget_doubleClicked(const QModelIndex& index);

    // Tool bar.
    void on_action_config_triggered();
    void on_action_help_triggered();

    // Context menus.
    void CalculFileSize_main();
    void SetScanRange();
    void FastScanDisk_2();
    void SaveOneFile();
    void FileToDir();
    void on_pushButton_OpenRecord_clicked();
    void EmptyTips();

public:
    // The expanders, each given the name item of an expanded folder row
    // whose placeholder is gone; they append the folder's entry rows.
    void ExpandDirNtfs(QStandardItem* item);
    void ExpandDirFat32(QStandardItem* item);
    void ExpandDirExFat(QStandardItem* item);
    void ExpandDirExt4(QStandardItem* item);
    void ExpandDirExt3(QStandardItem* item);
    // The rows of a recycle-bin account folder get their former names back.
    void ResolveRecycleBinNames(QStandardItem* item);
    // Hides or shows the deleted and hidden rows under item as the options say.
    void ApplyNodeVisibility(QStandardItem* item);

private:
    void InitMainWindow();
    void SetupTitleBar();
    void PublishTargets();
    void UnpublishTargets();
    // Sets a shared target and remembers to clear it when the window goes,
    // unless something else has taken its place by then.
    template <class T, class W>
    void Publish(T*& target, W* value)
    {
        target = value;
        T* mine = value;
        m_published.append([&target, mine] {
            if (target == mine)
                target = nullptr;
        });
    }
    void CreateContextActions();
    void SetupResultModel();
    void SetupTables();
    void InitDiskTreeModel();
    void ChooseScanTarget(const QModelIndex& index);
    void StartOnRow(const QModelIndex& index, qint32 searchKind);
    void StartPartitionSearch(qint64 diskTotalSec, qint32 kind);
    void StartFullScanWorker();
    bool DiskReadyForJob();
    // The save-path question without touching the shared path: the folder
    // chosen, normalised, never on the disk being recovered; empty when cancelled.
    QString AskSavePath();
    // The copy bar over the totals as they now stand; allDone: the copy has
    // ended with nothing left to copy.
    void ShowCopyBar(bool allDone);
    // The copy page while a copy runs (and after it): no way back to the
    // result page and no start of another copy, every list of files on
    // unreadable sectors included; the stop button on only while it runs.
    void ShowCopyRunning(bool running);
    // Ticks the row and lets its propagation end before going on: a tick made
    // while another propagation runs would be dropped.
    void TickAndPropagate(QStandardItem* item, bool withChildren);
    void WaitForPropagations();
    // Starts the save of a full record into the chosen file; forClosing: the
    // window quits when it has been written.
    void StartRecordSave(bool forClosing);
    // The record saved for closing has ended: quit, or stay and say why.
    void ClosingSaveEnded();
    // The close question; true when the window may close now.
    bool AskToClose();
    // The first fill of an expanded folder row (DirExpansion.cpp).
    void FillExpandedFolder(const QModelIndex& index);
    // A navigation button's move to a page, with that page's step text.
    void ShowPage(int page);

    Ui::MainWindow* ui;
    std::unique_ptr<ReadDiskPartition> m_readDiskPartition;
    QFileIconProvider m_iconProvider;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Public> m_public;
    std::unique_ptr<CalculFileSize> m_calculFileSize;
    std::unique_ptr<TipsWindow> m_tipsWindow;
    QDir m_dataDir;
    QString m_virtualDiskName;
    QString m_shownFileName;
    // The step text each page showed when it was left: a navigation button
    // shows the one of the page it goes to.
    ui::PageSteps m_pageSteps;
    QFont m_tooltipFont;
    QTimer* m_scanTimer = nullptr;
    QTimer* m_fileNameTimer = nullptr;
    ui::JobList m_jobs;
    std::unique_ptr<FastScanDisk> m_fastScanDisk;
    std::unique_ptr<DriveLister> m_driveLister;
    QPointer<ScanDiskThread> m_fullScan;
    QPointer<QStandardItemModel> m_diskModel;
    QList<std::function<void()>> m_published;
    QTimer* copyTimer = nullptr;
    std::unique_ptr<BadTrackList> m_badTrackList;
    // Entries the list of files on unreadable sectors held when the running
    // copy began: the copy's end speaks of those after them alone.
    int m_listedBeforeCopy = 0;
    bool m_copyRunning = false;
    QPointer<QThread> m_closingSave;

    // The NTFS folder being read: its entry count and the entry being read.
    int m_openDirTotal = 0;
    int m_openDirCurrent = 0;
    // A file-to-folder conversion is running (it serves events while it reads).
    bool m_converting = false;
    // A folder row is being filled (the NTFS reading serves events): folders
    // expanded meanwhile wait here for their turn.
    bool m_fillingFolder = false;
    QList<QPersistentModelIndex> m_waitingExpansions;

    // Title-bar state.
    int m_maximised = 0;
    bool m_dragging = false;
    QPoint m_pressPos;
};
