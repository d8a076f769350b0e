// Shared pieces of the record tests: the shared lists cleared around each
// test, files read whole, and the queued end calls delivered.
#pragma once

#include "core/Public.h"
#include "scan/ImageFixtures.h"
#include "support/Fixture.h"
#include "support/ResultModel.h"

#include <QCoreApplication>
#include <QLabel>

namespace recordtest {

// The partition lists, and the lists only a full scan fills.
inline void ClearLists()
{
    images::ClearLists();
    Public::tempDbrList.clear();
    Public::exFatDirSectorList.clear();
    Public::mftFragmentList.clear();
}

inline void ClearShared()
{
    ClearLists();
    Public::scanObject = ScanObject();
    Public::scanObject.diskNum = -1;
}

using fixture::ReadWholeFile;
using fixture::WriteWholeFile;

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
