// The main window. For now a plain window that lists the disks; the pages,
// slots and timers of the full interface come with the user-interface work.
#pragma once

#include <QMainWindow>

#include <functional>

class QStandardItem;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Answers the full-target question with a new save path; empty cancels
    // the copy. Until the copy page exists, tests and tools set it.
    static std::function<QString()> askNewSavePath;

public slots:
    // Queued by every job when it ends.
    void ScanThreadEnd();
    void ShowSelectionDisk();
    // Queued by the record worker when it has saved or opened a record.
    void SaveRecordEnd();
    // Every check change of the result model; starts the tick propagation.
    void treeItemChanged(QStandardItem* item);
    // End of a copy (the copy worker's finished()).
    void SaveFileEnd();
    // The copy worker's target is full: ask for another save path, then let it go on.
    void SaveFileUnLock();
};
