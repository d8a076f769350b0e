/*
 * Sets up the notice's designer form when the widget is built, deletes the form with the widget,
 * and closes the widget when its button is pressed.
 */
#include "ui/ReadDiskPartition.h"

#include "ui_ReadDiskPartition.h"

ReadDiskPartition::ReadDiskPartition(QWidget* parent) : QWidget(parent), ui(new Ui::ReadDiskPartition)
{
    ui->setupUi(this);
}

ReadDiskPartition::~ReadDiskPartition()
{
    delete ui;
}

void ReadDiskPartition::on_pushButton_clicked()
{
    close();
}
