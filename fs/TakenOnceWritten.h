// What one walk of a copy, or one reading of a folder, adds to the copy's
// taken set (fs/TakenFolders.h). A folder counts as taken only once every
// file below it is written or listed: a walk or reading that the copy stops
// before that (stopped() true when this goes) withdraws all it added, so a
// later reading of a listed folder reads those folders again instead of
// naming them with their files unwritten.
#pragma once

#include "fs/TakenFolders.h"

#include <QVector>

#include <functional>

class TakenOnceWritten {
public:
    // set may be null: nothing is taken.
    TakenOnceWritten(TakenFolders* set, std::function<bool()> stopped);
    ~TakenOnceWritten();
    TakenOnceWritten(const TakenOnceWritten&) = delete;
    TakenOnceWritten& operator=(const TakenOnceWritten&) = delete;

    // A folder the walk writes now.
    void take(qint64 id);
    // The set a reading (FolderAgain::readAgain) consults and adds to: the
    // copy's as it stands; null without one. keepReading() then takes what
    // the reading added.
    TakenFolders* forReading();
    void keepReading();

private:
    TakenFolders* m_set;
    std::function<bool()> m_stopped;
    TakenFolders m_reading;
    QVector<qint64> m_added;
};
