// The window that lists the files whose copy met unreadable sectors and copies
// all of them, or the chosen ones, a second time. Files copied again show in
// red once the table is refreshed.
#pragma once

#include "core/Public.h"
#include "recover/FolderPlaces.h"

#include <QModelIndex>
#include <QPointer>
#include <QWidget>

class SaveBadFile;

namespace Ui {
class BadTrackList;
}

class BadTrackList : public QWidget {
    Q_OBJECT
public:
    explicit BadTrackList(QWidget* parent = nullptr);
    ~BadTrackList() override;

    // Sets the table up and fills it from Public::badFileList.
    void refreshBadFileTable();
    // Inserts the row of record i at the top.
    void addBadFileRow(int i);
    // The second copy this window started last, while it lives.
    SaveBadFile* worker() const;
    // The two copy buttons; off while any copy runs in the main window.
    void setCopyAllowed(bool allowed);

public slots:
    void on_tableWidget_bad_doubleClicked(QModelIndex index);
    void on_pushButton_No_clicked();
    void on_pushButton_Selection_clicked();
    void on_pushButton_All_clicked();

private:
    // The common body of the two copy buttons over the rows they take.
    void copyRows(const QList<int>& rows);

    Ui::BadTrackList* ui;
    Public m_public;
    // Where each row's folder lies in the save folder, shown and opened.
    FolderPlaces m_places;
    QPointer<SaveBadFile> m_worker;
};
