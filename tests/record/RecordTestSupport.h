// Shared pieces of the record tests: the shared lists cleared around each
// test, files read whole, and the queued end calls delivered.
#pragma once

#include "core/Public.h"
#include "support/ResultModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>

namespace recordtest {

inline void ClearLists()
{
    Public::DbrList_NTFS.clear();
    Public::tempDbrList.clear();
    Public::DbrList_FAT32.clear();
    Public::DbrList_ExFat.clear();
    Public::exFatDirSectorList.clear();
    Public::DbrList_Ext3.clear();
    Public::DbrList_Ext4.clear();
    Public::mftFragmentList.clear();
}

inline void ClearShared()
{
    ClearLists();
    Public::scanObject = ScanObject();
    Public::scanObject.diskNum = -1;
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Delivers the queued calls a worker made on the GUI thread.
inline void Deliver()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A status label published for the workers' texts.
class StatusScope {
public:
    StatusScope()
    {
        m_previous = Public::statusLabel;
        Public::statusLabel = &label;
    }
    ~StatusScope() { Public::statusLabel = m_previous; }
    QLabel label;

private:
    QLabel* m_previous = nullptr;
};

}  // namespace recordtest
