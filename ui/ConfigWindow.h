// The settings window: the options of "config.ini" as check boxes and two
// volume sliders. Every change takes effect at once (the key is stored and
// the shared value set); there is no OK or Cancel.
//
// The class also carries the show-deleted and show-hidden refresh of the
// result tree (ConfigWindowRefresh.cpp). The end of a job and the folder
// expansion make a window that is never shown only to call it; for the
// expansion, ApplyVisibilityAfterExpansion below does exactly that.
#pragma once

#include <QWidget>

#include <memory>

class QSettings;
class QStandardItem;
class QTimer;

namespace Ui {
class ConfigWindow;
}

class ConfigWindow : public QWidget {
    Q_OBJECT
public:
    explicit ConfigWindow(QWidget* parent = nullptr);
    ~ConfigWindow() override;

    // Both options over every partition row of the result tree.
    void refreshAllNodes();
    // Both options over the children of a folder or partition row whose rows
    // the expansion has just loaded; hides only, never descends further.
    void applyNodeVisibility(QStandardItem* item);
    // The walkers of refreshAllNodes, over the subtree below item, with the
    // walk state already set.
    void refreshNtfsNodes(QStandardItem* item);
    void refreshFat32Nodes(QStandardItem* item);
    void refreshExfatNodes(QStandardItem* item);

    // Tells the window whether a job is running (one that fills or reads the
    // lists of hidden rows, or reads MFT records through shared state); the
    // main window's answer unless a test puts another in place.
    static bool (*jobRunning)();

public slots:
    void on_checkBox_showDelFile_stateChanged(int state);
    void on_checkBox_showHideFile_stateChanged(int state);
    void on_checkBox_FilterPartition_stateChanged(int state);
    void on_checkBox_OpenUrl_stateChanged(int state);
    void on_checkBox_saveScanRecord_stateChanged(int state);
    void on_checkBox_MaxPath256_stateChanged(int state);
    void on_horizontalSlider_Scan_valueChanged(int value);
    void on_horizontalSlider_copy_valueChanged(int value);
    void on_checkBox_closeComputer_stateChanged(int state);
    void on_checkBox_IgnoreDroppedTips_stateChanged(int state);
    void on_pushButton_BadFile_clicked();
    void on_pushButton_SelectionDisk_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void loadSettings();
    void enableButtons();
    // The unreadable-files button: on with listed files, off while a copy runs.
    void enableBadFileButton();
    // The show-deleted and show-hidden boxes follow whether a job runs.
    void enableShowBoxes();
    // The steps after a switch of either option.
    void switchShowDeleted();
    void switchShowHidden();
    // Hides FAT32 partition rows whose every entry row is hidden.
    void hideEmptiedFat32Partitions();

    Ui::ConfigWindow* ui;
    // Walk state of the refresh: the partition and, on NTFS, its node count.
    qint32 m_partitionIndex = -1;
    qint32 nodeCount = 0;
    bool m_constructing = true;
    std::unique_ptr<QSettings> m_settings;
    QTimer* m_jobPoll = nullptr;
};

namespace ui {

// What the folder expansion calls after it has loaded the rows below item:
// a settings object that is never shown applies both options to them (its
// construction re-applies the partition filter, as every opening does).
void ApplyVisibilityAfterExpansion(QStandardItem* item);

}  // namespace ui
