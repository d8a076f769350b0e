// Stands in for the main window during a copy: counts the ends, answers the
// full-target question and brings a lost disk back.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class BadTrackList;
class QStandardItemModel;

namespace testmodel {

// Sets the copy state back to a clean start, saving into savePath.
void ResetCopyState(const QString& savePath);
// Ticks every checkable row of the model, but for those skip names with all
// below them; no tick propagation runs meanwhile.
void TickAllRows(QStandardItemModel* model, const QString& skip = QString());

class CopyWindow;

// Presses "全部复制" in the window and waits (at most a minute) for the
// second copy's end; false when it did not end.
bool RunSecondPass(BadTrackList& list, CopyWindow& window);
// The same through a list window of its own, which lists the records as
// they now stand.
bool RunSecondPass(CopyWindow& window);

// Waits (at most a minute) for the second copy that list started to end and
// for its end to reach the window, calling sample between the events; false
// when it did not end.
bool WaitForSecondPass(BadTrackList& list, const std::function<void()>& sample = {});

class CopyWindow : public QObject {
    Q_OBJECT
public:
    CopyWindow();
    ~CopyWindow() override;
    int ends = 0;
    int unlocks = 0;
    int selections = 0;
    int badEnds = 0;
    QString newSavePath;        // the answer to the full-target question; empty cancels
    std::function<void()> onDiskLost;  // brings the disk back
public slots:
    void SaveFileEnd();
    void SaveFileUnLock();
    void ShowSelectionDisk();
    void ScanThreadEnd() {}
    void BadSaveEnd() { ++badEnds; }

private:
    QObject* m_previous;
};

}  // namespace testmodel
