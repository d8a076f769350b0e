/*
 * Converts the two range fields into sectors and checks the range, then runs the window of the
 * full-scan range. Each text or unit change stores its field's value through ToSectors in m_start
 * or m_end. The button passes both to Decide. It then either resets the refused field or writes
 * the absolute range into the shared scan object and queues the main window's scan.
 */
#include "ui/ScanRange.h"

#include "core/Public.h"
#include "ui/Desktop.h"
#include "ui_ScanRange.h"

#include <QDebug>
#include <QRegularExpression>

#include <limits>

namespace scanrange {

namespace {
// Sectors per unit, as powers of two: 1, 2, 2048, 2^21, 2^31.
constexpr int kUnitShift[kUnitCount] = {0, 1, 11, 21, 31};

// Gives the extreme of the sign with overflow set, so Decide refuses it as beyond the target or
// below zero.
Sectors Saturated(bool negative)
{
    return {negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max(), true};
}
}  // namespace

Sectors ToSectors(const QString& text, int unit)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok) {
        // Digits that do not fit are too large a value, not "no number".
        static const QRegularExpression digits(QStringLiteral("^\\s*([+-]?)\\d+\\s*$"));
        const QRegularExpressionMatch m = digits.match(text);
        if (m.hasMatch())
            return Saturated(m.captured(1) == QLatin1String("-"));
        // Text that is no number at all, an empty field included, gives 0 sectors without
        // overflow.
        return {};
    }
    // A unit index outside the five units counts as sectors. Example: "3" in MB is 3 << 11 = 6144
    // sectors.
    const int shift = unit >= 0 && unit < kUnitCount ? kUnitShift[unit] : 0;
    qint64 value = 0;
    // Example: 4294967296 TB is 2^32 << 31 = 2^63, one past the largest value, so it saturates
    // instead of wrapping.
    if (__builtin_mul_overflow(number, qint64(1) << shift, &value))
        return Saturated(number < 0);
    return {value, false};
}

// Example with totalSec 1000: start 0 with end 1000 is accepted, end 1001 is refused as beyond the
// target, and start 500 with end 500 as not after the start.
Decision Decide(const Sectors& start, const Sectors& end, qint64 totalSec, qint64 partitionStartSector)
{
    Decision d;
    if ((end.overflow && end.value > 0) || end.value > totalSec)
        d.refusal = Refusal::EndBeyondTarget;
    else if ((start.overflow && start.value > 0) || start.value > totalSec)
        d.refusal = Refusal::StartBeyondTarget;
    else if (end.value <= start.value)
        d.refusal = Refusal::EndNotAfterStart;
    else if (start.value < 0)
        d.refusal = Refusal::StartBelowZero;
    if (d.refusal != Refusal::None)
        return d;
    // A partition starting at sector 2048 turns the range 0 to 1000 into 2048 to 3048; the -1 of a
    // whole disk adds nothing.
    const qint64 offset = partitionStartSector > 0 ? partitionStartSector : 0;
    // Both ends lie within the target here; a partition start read from a
    // damaged table could still push them past 64 bits.
    if (__builtin_add_overflow(start.value, offset, &d.scanStartSec)
        || __builtin_add_overflow(end.value, offset, &d.scanEndSec)) {
        // An overflowing sum is refused like an end past the target, with both results cleared.
        d.refusal = Refusal::EndBeyondTarget;
        d.scanStartSec = d.scanEndSec = 0;
    }
    return d;
}

}  // namespace scanrange

ScanRange::ScanRange(QWidget* parent) : QWidget(parent), ui(new Ui::ScanRange)
{
    ui->setupUi(this);
    setWindowTitle(Public::softName);
    const ScanObject& target = Public::scanObject;
    // The text-change slots run on these and set both values.
    ui->lineEdit_Start->setText(QStringLiteral("0"));
    ui->lineEdit_End->setText(QString::number(target.totalSec));
    // A target without a drive letter shows its disk name instead.
    ui->label_tip->setText(target.driveLetter.isEmpty() ? target.diskName : target.driveLetter);
}

ScanRange::~ScanRange()
{
    delete ui;
}

void ScanRange::on_lineEdit_Start_textChanged()
{
    m_start = scanrange::ToSectors(ui->lineEdit_Start->text(), ui->comboBox_Start->currentIndex());
    qDebug() << "startSec" << m_start.value;
}

void ScanRange::on_comboBox_Start_currentIndexChanged(int)
{
    on_lineEdit_Start_textChanged();
}

void ScanRange::on_lineEdit_End_textChanged()
{
    m_end = scanrange::ToSectors(ui->lineEdit_End->text(), ui->comboBox_End->currentIndex());
    qDebug() << "endSec" << m_end.value;
}

void ScanRange::on_comboBox_End_currentIndexChanged(int)
{
    on_lineEdit_End_textChanged();
}

// Each refusal rewrites the refused field, and the rewrite fires the matching slot, so m_start or
// m_end is fresh before the next press.
void ScanRange::on_pushButton_clicked()
{
    using scanrange::Refusal;
    ScanObject& target = Public::scanObject;
    const scanrange::Decision d = scanrange::Decide(m_start, m_end, target.totalSec, target.partitionStartSector);
    switch (d.refusal) {
    case Refusal::EndBeyondTarget:
        Refuse(tr("结束位置超过这个盘的最大值，请重新设置"));
        ui->lineEdit_End->setText(QString::number(target.totalSec));
        ui->comboBox_End->setCurrentIndex(0);
        return;
    case Refusal::StartBeyondTarget:
        Refuse(tr("开始位置超过这个盘的最大值，请重新设置"));
        ui->lineEdit_Start->setText(QStringLiteral("0"));
        ui->comboBox_Start->setCurrentIndex(0);
        return;
    case Refusal::EndNotAfterStart:
        Refuse(tr("结束位置一定要大于开始位置才行"));
        ui->lineEdit_End->setText(QString::number(target.totalSec));
        ui->comboBox_End->setCurrentIndex(0);
        return;
    case Refusal::StartBelowZero:
        Refuse(tr("开始位置不能小于0"));
        ui->lineEdit_Start->setText(QStringLiteral("0"));
        // 0 is 0 sectors in any unit, so the unit box is left as it is.
        return;
    case Refusal::None:
        break;
    }
    target.scanStartSec = d.scanStartSec;
    target.scanEndSec = d.scanEndSec;
    // The call is queued, so Scan runs from the event loop after this handler has closed the
    // window.
    if (Public::mainWindow)
        QMetaObject::invokeMethod(Public::mainWindow, "Scan", Qt::QueuedConnection);
    close();
}

void ScanRange::Refuse(const QString& text)
{
    ui::Desktop().inform(this, tr("提示"), text, tr("好的"));
}
