#include "ui/Desktop.h"

#include "platform/Power.h"
#include "ui/SaveNameSuffix.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPushButton>
#include <QProcess>
#include <QThread>
#include <QUrl>

namespace ui {

namespace {
DesktopServices g_real;
// Never null: DesktopScope turns a null argument into &g_real.
DesktopServices* g_current = &g_real;

// Qt's save dialog adds no suffix to a name that holds a dot ("disk.img_data"):
// the filter's suffix is added to the typed name before the dialog checks it,
// so the question about replacing a file asks about the file really written.
class SuffixSaveDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        // The name field of Qt's own dialog; a platform dialog has none.
        if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            const QString typed = edit->text();
            // An empty name, or the name of an existing folder, is passed on unchanged, so no
            // suffix is ever glued onto a folder name.
            if (!typed.isEmpty() && !QFileInfo(directory(), typed).isDir())
                edit->setText(NameWithFilterSuffix(typed, selectedNameFilter()));
        }
        QFileDialog::accept();
    }
};
}  // namespace

DesktopServices::~DesktopServices() = default;

void DesktopServices::playSound(const QString& source, int volume)
{
    // One player per sound, gone when it has played.
    auto* player = new QMediaPlayer(qApp);
    // The player is the context object of both connections, so they end with it. Parenting to qApp
    // bounds its life even if neither signal comes.
    QObject::connect(player, &QMediaPlayer::stateChanged, player, [player](QMediaPlayer::State state) {
        if (state == QMediaPlayer::StoppedState)
            player->deleteLater();
    });
    QObject::connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), player,
                     [player](QMediaPlayer::Error) { player->deleteLater(); });
    player->setMedia(QUrl(source));
    // Out-of-range volumes are clamped: 150 plays at 100, -5 at 0.
    player->setVolume(qBound(0, volume, 100));
    player->play();
}

void DesktopServices::keepAwake()
{
    // With ES_CONTINUOUS the requirement stays set for this thread until it is changed again.
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

void DesktopServices::shutdown()
{
    const platform::CommandLine command = platform::ShutdownCommand();
    QProcess::startDetached(command.program, command.arguments);
}

int DesktopServices::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                            const QString& text, const QStringList& buttons, int escapeIndex,
                            int defaultIndex)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> made;
    for (const QString& label : buttons)
        made.append(box.addButton(label, QMessageBox::AcceptRole));
    if (made.isEmpty())
        made.append(box.addButton(QMessageBox::Ok));
    // Clamped to the buttons made: with three buttons, 7 becomes 2 and -1 becomes 0. With no
    // labels only OK exists, so both indices become 0.
    const int escape = qBound(0, escapeIndex, made.size() - 1);
    box.setEscapeButton(made[escape]);
    box.setDefaultButton(qobject_cast<QPushButton*>(made[qBound(0, defaultIndex, made.size() - 1)]));
    box.exec();
    const int chosen = made.indexOf(box.clickedButton());
    // A clicked button that is not in the list, or no clicked button at all, counts as the escape
    // choice.
    return chosen < 0 ? escape : chosen;
}

QString DesktopServices::existingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QString DesktopServices::openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString DesktopServices::saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter)
{
    SuffixSaveDialog dialog(parent, caption, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // value(0) gives an empty text if the accepted dialog lists no file.
    return dialog.selectedFiles().value(0);
}

void DesktopServices::openFolder(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DesktopServices::startJob(QThread* job)
{
    job->start(QThread::InheritPriority);
}

void DesktopServices::inform(QWidget* parent, const QString& title, const QString& text,
                             const QString& button)
{
    choose(parent, QMessageBox::Information, title, text, {button}, 0, 0);
}

void DesktopServices::informOk(QWidget* parent, const QString& title, const QString& text)
{
    // An empty list makes choose add the standard OK button.
    choose(parent, QMessageBox::Information, title, text, {}, 0, 0);
}

DesktopServices& Desktop()
{
    return *g_current;
}

DesktopScope::DesktopScope(DesktopServices* services) : m_previous(g_current)
{
    g_current = services ? services : &g_real;
}

DesktopScope::~DesktopScope()
{
    // Restoring the saved pointer, not g_real, lets an inner scope give control back to an outer
    // one.
    g_current = m_previous;
}

}  // namespace ui
