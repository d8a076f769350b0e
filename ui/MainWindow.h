// The main window. For now a plain window that lists the disks; the pages,
// slots and timers of the full interface come with the user-interface work.
#pragma once

#include <QMainWindow>

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

public slots:
    // Queued by every job when it ends.
    void ScanThreadEnd();
    void ShowSelectionDisk();
    // Queued by the record worker when it has saved or opened a record.
    void SaveRecordEnd();
};
