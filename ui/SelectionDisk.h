// The window shown while a worker waits for a disk that dropped out: it lists
// the disks again every five seconds and lets the job go on as soon as the
// same disk is back (by itself, or when the user double-clicks it). Closing
// it is the way out: the waiting job is stopped instead of resumed.
//
// Which disk counts as "the same" is a pure rule over the disk list, so a
// test can check it without a window.
#pragma once

#include "core/DiskTypes.h"

#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractItemModel;
class QTimer;
class QTreeView;

namespace Ui {
class SelectionDisk;
}

namespace reselect {

// What tells one disk from another: its number, its row text in the disk
// list (with the model text, trimmed) and its size in sectors.
struct DiskIdentity {
    int diskNum = -1;
    QString text;
    qint64 totalSec = 0;
};

// The identity of a listed disk.
DiskIdentity Listed(const DiskInfo& disk);
// The identity of the disk a job reads: its number and text from the target,
// its size from the disk list when the list still holds it, else the size
// the target recorded when it was chosen.
DiskIdentity LostDisk(const ScanObject& target, const QList<DiskInfo>& disks);
// True when found is the lost disk: the same number, text and size (a size
// of 0 means unknown and is not compared).
bool SameDisk(const DiskIdentity& lost, const DiskIdentity& found);

}  // namespace reselect

class SelectionDisk : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 5000;

    explicit SelectionDisk(QWidget* parent = nullptr);
    ~SelectionDisk() override;

    // Shows the re-selection window: the open one is raised, otherwise a new
    // modal one is made. There is never more than one.
    static SelectionDisk* ShowOne();
    // The open window, or null.
    static SelectionDisk* Current();
    // Closes the open window without stopping anything (the main window is going).
    static void Dismiss();

    const reselect::DiskIdentity& lostDisk() const { return m_lost; }
    QTimer* refreshTimer() const { return m_timer; }

public slots:
    void on_treeView_doubleClicked(QModelIndex index);
    void StopScan();
    void RefreshDisk();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool Resume(int diskNum);
    void StopWaitingJob();
    void GiveBackDiskView();

    Ui::SelectionDisk* ui;
    QTimer* m_timer = nullptr;
    reselect::DiskIdentity m_lost;
    QPointer<QTreeView> m_mainDiskView;
    bool m_resumed = false;
    bool m_dismissed = false;
};
