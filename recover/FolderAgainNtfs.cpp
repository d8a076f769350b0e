// The NTFS records a copy could not read again, listed as one entry of the
// list of files on unreadable sectors.
#include "recover/SaveFile.h"

#include <QDebug>

void SaveFile::listNtfsRecordsNotRead(const QString& entryPlace, const QVector<ntfs::RecordRun>& records)
{
    BadFileInfo bad;
    bad.dirPath = entryPlace;
    bad.savePath = Public::fileSavePath;
    bad.fileName = UnreadNtfsRecordsName(ntfs::RecordRunsCount(records));
    qDebug() << "MFT记录仍读不出" << bad.fileName;
    Public::curCopyFile = bad;
    Public::badFileList.append(bad);
}
