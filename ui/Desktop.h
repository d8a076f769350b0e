// The program's contacts with the desktop: sounds, keeping the computer
// awake, shutting it down, message boxes, file dialogs, opening a folder and
// starting a job. Windows reach them only through Desktop(), so a test can
// put a scripted stand-in in place (DesktopScope) that records and answers.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QThread;
class QWidget;

namespace ui {

class DesktopServices {
public:
    virtual ~DesktopServices();

    // Plays a compiled-in sound ("qrc:/MP3/scan.mp3") at a volume of 0 to 100.
    virtual void playSound(const QString& source, int volume);
    // Keeps the computer from sleeping until the process ends.
    virtual void keepAwake();
    // Powers the computer off (one program with its arguments, no shell).
    virtual void shutdown();
    // A message box with the given buttons, left to right; returns the index
    // of the button chosen. Enter answers defaultIndex; closing the box (Esc,
    // the close button) answers escapeIndex, so every box has a way out.
    // No buttons: the standard OK button, which Qt's translation names.
    virtual int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& text, const QStringList& buttons, int escapeIndex,
                       int defaultIndex);
    // Folder and file choosers; an empty text when the user cancels.
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir);
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter);
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter);
    // Shows a folder in the file manager.
    virtual void openFolder(const QString& path);
    // Starts a worker thread with the priority of the caller.
    virtual void startJob(QThread* job);

    // One button, for notices.
    void inform(QWidget* parent, const QString& title, const QString& text, const QString& button);
    // A notice with the standard OK button (shown as "确定" in Chinese).
    void informOk(QWidget* parent, const QString& title, const QString& text);
};

// The services in use: the real ones unless a DesktopScope is alive.
DesktopServices& Desktop();

// Puts other services in place for its lifetime (tests).
class DesktopScope {
public:
    explicit DesktopScope(DesktopServices* services);
    ~DesktopScope();
    DesktopScope(const DesktopScope&) = delete;
    DesktopScope& operator=(const DesktopScope&) = delete;

private:
    DesktopServices* m_previous;
};

}  // namespace ui
