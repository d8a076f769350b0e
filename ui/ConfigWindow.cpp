/*
 * Runs the options window. It loads config.ini into its boxes, sliders and the shared Public
 * options, and each box or slider handler writes its change back to both. While the window is
 * shown, a 300 ms timer re-enables the show-deleted and show-hidden boxes and the bad-file button
 * according to job and copy state. m_constructing keeps the handlers fired during loading from
 * switching the views. ApplyVisibilityAfterExpansion builds a hidden instance only to call
 * applyNodeVisibility.
 */
#include "ui/ConfigWindow.h"

#include "core/AppPaths.h"
#include "core/Public.h"
#include "ui/BadTrackList.h"
#include "ui/ConfigFile.h"
#include "ui/MainWindow.h"
#include "ui/SelectionDisk.h"
#include "ui/WindowPlacement.h"
#include "ui_ConfigWindow.h"

#include <QDebug>
#include <QSettings>
#include <QTimer>

namespace {

const QString kYes = QStringLiteral("真");
const QString kNo = QStringLiteral("假");
constexpr int kJobPollMs = 300;

bool MainWindowJobRunning()
{
    const auto* main = qobject_cast<const MainWindow*>(Public::mainWindow);
    return main && main->JobRunning();
}

// A copy runs in the main window, from its start to its end there.
bool MainWindowCopyRunning()
{
    const auto* main = qobject_cast<const MainWindow*>(Public::mainWindow);
    return main && main->CopyRunning();
}

// A partly ticked box stores no.
QString YesNo(int state)
{
    // Only a full tick counts as yes; a partly ticked box stores no.
    return state == Qt::Checked ? kYes : kNo;
}

Qt::CheckState BoxState(bool yes)
{
    return yes ? Qt::Checked : Qt::Unchecked;
}

}  // namespace

// A replaceable hook, defaulting to the main window's JobRunning. A null hook counts as no job.
bool (*ConfigWindow::jobRunning)() = MainWindowJobRunning;

ConfigWindow::ConfigWindow(QWidget* parent)
    : QWidget(parent), ui(new Ui::ConfigWindow)
{
    // Set before setupUi and loadSettings: the stateChanged signals that loading causes still
    // store the value, but they do not run switchShowDeleted or switchShowHidden.
    m_constructing = true;
    ui->setupUi(this);
    setWindowTitle(Public::softName);
    const QPoint centre = Public::MainWindowCenter();
    // Centres on the main window using this window's own size.
    move(centre.x() - width() / 2, centre.y() - height() / 2);
    ui->tabWidget->setCurrentWidget(ui->tab);
    // Must exist before loadSettings, since the handlers fired during loading write through
    // m_settings.
    m_settings.reset(new QSettings(paths::ConfigFile(), QSettings::IniFormat));
    loadSettings();
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    enableButtons();
    // Setting the box fires its handler, which writes back the same run-only flag.
    ui->checkBox_IgnoreDroppedTips->setChecked(Public::ignoreDroppedTips);
    enableShowBoxes();
    // The timer is started in showEvent and stopped in hideEvent, so it polls only while the
    // window is visible.
    m_jobPoll = new QTimer(this);
    m_jobPoll->setInterval(kJobPollMs);
    connect(m_jobPoll, &QTimer::timeout, this, &ConfigWindow::enableShowBoxes);
    connect(m_jobPoll, &QTimer::timeout, this, &ConfigWindow::enableBadFileButton);
    m_constructing = false;
}

ConfigWindow::~ConfigWindow()
{
    delete ui;
}

void ConfigWindow::enableButtons()
{
    // The disk selection button is enabled only after a disk has dropped.
    ui->pushButton_SelectionDisk->setEnabled(Public::diskDropped);
    enableBadFileButton();
}

void ConfigWindow::enableBadFileButton()
{
    // Off while a copy appends to the list: the window's rows would name
    // records that are not there yet, or no longer there; and a list opened
    // meanwhile would start a second copy beside the running one.
    ui->pushButton_BadFile->setEnabled(!Public::badFileList.isEmpty() && !Public::copyRunning
                                       && !MainWindowCopyRunning());
}

void ConfigWindow::enableShowBoxes()
{
    // A refresh reads the lists a running builder is filling, and reads MFT
    // records through state a worker shares: not while a job runs.
    const bool free = !jobRunning || !jobRunning();
    ui->checkBox_showDelFile->setEnabled(free);
    ui->checkBox_showHideFile->setEnabled(free);
}

void ConfigWindow::showEvent(QShowEvent* event)
{
    // Refreshed at once, not only at the first tick 300 ms later.
    enableShowBoxes();
    m_jobPoll->start();
    QWidget::showEvent(event);
}

void ConfigWindow::hideEvent(QHideEvent* event)
{
    m_jobPoll->stop();
    QWidget::hideEvent(event);
}

void ConfigWindow::loadSettings()
{
    QSettings& s = *m_settings;
    auto yes = [&s](const char* key) {
        return config::YesUnlessNo(s.value(QLatin1String(key)).toString());
    };
    auto byte = [&s](const char* key) {
        return static_cast<quint8>(s.value(QLatin1String(key)).toInt() & 0xFF);
    };

    // The box and the value are touched only when the box shows otherwise.
    struct ShowOption {
        const char* key;
        QCheckBox* box;
        std::atomic<qint32>& value;
    };
    const ShowOption shows[] = {{"config/showDelFile", ui->checkBox_showDelFile, Public::showDelFile},
                                {"config/showHideFile", ui->checkBox_showHideFile, Public::showHideFile}};
    for (const ShowOption& o : shows) {
        const bool on = yes(o.key);
        // The box is changed only when it differs. If a handler fires, it stores the same value
        // and, during construction, does not switch the view.
        if (on && o.box->checkState() != Qt::Checked) {
            o.value = 1;
            o.box->setCheckState(Qt::Checked);
        } else if (!on && o.box->checkState() != Qt::Unchecked) {
            o.value = 0;
            o.box->setCheckState(Qt::Unchecked);
        }
    }

    // States 0, 1 and 2 are Unchecked, PartiallyChecked and Checked. A stored 300 reads as 44,
    // goes into Public::filterPartition, and leaves the box as it was.
    ui->checkBox_FilterPartition->setTristate(true);
    const quint8 filter = byte("config/filterPartition");
    Public::filterPartition = filter;
    if (filter <= 2 && ui->checkBox_FilterPartition->checkState() != Qt::CheckState(filter))
        ui->checkBox_FilterPartition->setCheckState(Qt::CheckState(filter));

    struct YesNoOption {
        const char* key;
        QCheckBox* box;
        std::atomic<bool>& value;
    };
    const YesNoOption options[] = {{"config/OpenUrl", ui->checkBox_OpenUrl, Public::OpenUrl},
                                   {"config/saveScanRecord", ui->checkBox_saveScanRecord, Public::saveScanRecord},
                                   {"config/MaxPath256", ui->checkBox_MaxPath256, Public::MaxPath256}};
    // Value and box are both set each time. A box that changes fires its handler, which writes the
    // same text back to the file.
    for (const YesNoOption& o : options) {
        const bool on = yes(o.key);
        o.value = on;
        o.box->setCheckState(BoxState(on));
    }

    // Shows this run's value, never the file's, since this window does not store it.
    ui->checkBox_closeComputer->setCheckState(BoxState(Public::closeComputer));

    // Read from the file into the shared value before the slider is set. A slider that changes
    // fires its handler, which stores the value again.
    Public::copyEndVoice_value = byte("config/copyEndVoice_value");
    ui->horizontalSlider_copy->setValue(Public::copyEndVoice_value);
    Public::scanEndVoice_value = byte("config/scanEndVoice_value");
    ui->horizontalSlider_Scan->setValue(Public::scanEndVoice_value);
}

void ConfigWindow::on_checkBox_showDelFile_stateChanged(int state)
{
    Public::showDelFile = state == Qt::Checked ? 1 : 0;
    m_settings->setValue(QStringLiteral("/config/showDelFile"), YesNo(state));
    // Switching runs only on a user change after construction.
    if (!m_constructing)
        switchShowDeleted();
}

void ConfigWindow::on_checkBox_showHideFile_stateChanged(int state)
{
    Public::showHideFile = state == Qt::Checked ? 1 : 0;
    m_settings->setValue(QStringLiteral("/config/showHideFile"), YesNo(state));
    if (!m_constructing)
        switchShowHidden();
}

void ConfigWindow::on_checkBox_FilterPartition_stateChanged(int state)
{
    // Stored as the number 0, 1 or 2, not as a yes/no text.
    m_settings->setValue(QStringLiteral("/config/filterPartition"), state);
    Public::filterPartition = static_cast<quint8>(state);
    // The partition rows are filtered again at once with the new state.
    Public::FilterPartitionRows();
}

void ConfigWindow::on_checkBox_OpenUrl_stateChanged(int state)
{
    Public::OpenUrl = state == Qt::Checked;
    m_settings->setValue(QStringLiteral("/config/OpenUrl"), YesNo(state));
}

void ConfigWindow::on_checkBox_saveScanRecord_stateChanged(int state)
{
    Public::saveScanRecord = state == Qt::Checked;
    m_settings->setValue(QStringLiteral("/config/saveScanRecord"), YesNo(state));
}

void ConfigWindow::on_checkBox_MaxPath256_stateChanged(int state)
{
    Public::MaxPath256 = state == Qt::Checked;
    m_settings->setValue(QStringLiteral("/config/MaxPath256"), YesNo(state));
}

void ConfigWindow::on_horizontalSlider_Scan_valueChanged(int value)
{
    m_settings->setValue(QStringLiteral("config/scanEndVoice_value"), value);
    Public::scanEndVoice_value = static_cast<quint8>(value);
}

void ConfigWindow::on_horizontalSlider_copy_valueChanged(int value)
{
    m_settings->setValue(QStringLiteral("config/copyEndVoice_value"), value);
    Public::copyEndVoice_value = static_cast<quint8>(value);
}

void ConfigWindow::on_checkBox_closeComputer_stateChanged(int state)
{
    // For this run only: never stored.
    Public::closeComputer = state == Qt::Checked;
}

void ConfigWindow::on_checkBox_IgnoreDroppedTips_stateChanged(int state)
{
    // For this run only: never stored.
    if (state == Qt::Checked)
        Public::ignoreDroppedTips = true;
    else if (state == Qt::Unchecked)
        Public::ignoreDroppedTips = false;
    qDebug() << "Public::ignoreDroppedTips" << (Public::ignoreDroppedTips ? "true" : "false");
}

void ConfigWindow::on_pushButton_BadFile_clicked()
{
    // A copy may have started since the last poll: the list is not opened under it.
    enableBadFileButton();
    if (!ui->pushButton_BadFile->isEnabled())
        return;
    auto* list = new BadTrackList;
    // Modal and deleted on close. This window closes right after showing it.
    list->setAttribute(Qt::WA_ShowModal);
    list->setAttribute(Qt::WA_DeleteOnClose);  // a new one each press; its copy owns itself
    ui::CentreOnMainWindow(list);
    list->show();
    close();
}

void ConfigWindow::on_pushButton_SelectionDisk_clicked()
{
    SelectionDisk::ShowOne();
    close();
}

namespace ui {

void ApplyVisibilityAfterExpansion(QStandardItem* item)
{
    // Building it runs loadSettings, which also refreshes the shared options from config.ini
    // before the visibility is applied.
    ConfigWindow hidden;
    hidden.applyNodeVisibility(item);
}

}  // namespace ui
