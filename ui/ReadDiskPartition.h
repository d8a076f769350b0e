// A short notice that the disks are being read. The main window keeps one.
#pragma once

#include <QWidget>

namespace Ui {
class ReadDiskPartition;
}

class ReadDiskPartition : public QWidget {
    Q_OBJECT
public:
    explicit ReadDiskPartition(QWidget* parent = nullptr);
    ~ReadDiskPartition() override;

private slots:
    void on_pushButton_clicked();

private:
    Ui::ReadDiskPartition* ui;
};
