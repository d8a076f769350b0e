// The small window of the context action "完全扫描": where the full sector
// scan starts and ends, each with a unit. For a partition the values count
// from the partition's first sector; for a whole disk they are absolute.
// The conversion and the checks are pure functions, so a test can walk
// through every case without a window.
#pragma once

#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace Ui {
class ScanRange;
}

namespace scanrange {

// The units of the two boxes, in their order: "Sec", "KB", "MB", "GB", "TB".
constexpr int kUnitCount = 5;

// A field's value in 512-byte sectors. A value that does not fit in 64 bits
// after the unit is applied is held at the largest (or smallest) value and
// marked, so it is refused and never wraps into a small number.
struct Sectors {
    qint64 value = 0;
    bool overflow = false;
};

// The field's text as a decimal number (0 when it is no number at all; a
// number too long for 64 bits overflows) times the unit's sector count.
Sectors ToSectors(const QString& text, int unit);

// Why "确定" refuses a range, in the order the checks run.
enum class Refusal { None, EndBeyondTarget, StartBeyondTarget, EndNotAfterStart, StartBelowZero };

struct Decision {
    Refusal refusal = Refusal::None;
    qint64 scanStartSec = 0;  // absolute, set when accepted
    qint64 scanEndSec = 0;    // absolute and exclusive
};

// Checks the range against the target's size and turns it into absolute
// sectors (partitionStartSector is -1 for a whole disk).
Decision Decide(const Sectors& start, const Sectors& end, qint64 totalSec, qint64 partitionStartSector);

}  // namespace scanrange

class ScanRange : public QWidget {
    Q_OBJECT
public:
    explicit ScanRange(QWidget* parent = nullptr);
    ~ScanRange() override;

    qint64 startSec() const { return m_start.value; }
    qint64 endSec() const { return m_end.value; }

public slots:
    void on_lineEdit_Start_textChanged();
    void on_comboBox_Start_currentIndexChanged(int unit);
    void on_lineEdit_End_textChanged();
    void on_comboBox_End_currentIndexChanged(int unit);
    void on_pushButton_clicked();

private:
    void Refuse(const QString& text);

    Ui::ScanRange* ui;
    scanrange::Sectors m_start;
    scanrange::Sectors m_end;
};
