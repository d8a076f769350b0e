// The road's last step in a window test: the save button with nothing
// ticked, the notice and the folder answered, until the copy's end sound.
#pragma once

#include "support/ScriptedDesktop.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

namespace uitest {

// Copies sounded so far: the copy's end plays it once.
inline int CopySounds(const testdesk::ScriptedDesktop& desk)
{
    int n = 0;
    for (const auto& sound : desk.sounds)
        n += sound.first == QStringLiteral("qrc:/MP3/copy.mp3");
    return n;
}

// True when the copy into out ended within the bound (waited by time: a
// loaded machine runs through a count of event rounds fast).
inline bool CopyEverythingInto(MainWindow& w, testdesk::ScriptedDesktop& desk, const QString& out,
                               qint64 boundMs = 120000)
{
    const int before = CopySounds(desk);
    desk.choices.enqueue(0);
    desk.paths.enqueue(out);
    w.on_pushButton_SaveFile_clicked();
    QElapsedTimer waited;
    waited.start();
    while (CopySounds(desk) == before && waited.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return CopySounds(desk) == before + 1;
}

}  // namespace uitest
