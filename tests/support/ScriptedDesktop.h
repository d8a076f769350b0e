// Stands in for the desktop in window tests: records sounds, folders opened,
// shutdowns, keep-awake requests and started jobs, and answers message boxes
// and file dialogs from a script. An unscripted question fails the test and
// answers with the box's way out.
#pragma once

#include "ui/Desktop.h"

#include <QList>
#include <QPair>
#include <QQueue>
#include <QStringList>

#include <gtest/gtest.h>

namespace testdesk {

struct Message {
    QString title;
    QString text;
    QStringList buttons;
    int escapeIndex = -1;
    int defaultIndex = -1;
};

class ScriptedDesktop : public ui::DesktopServices {
public:
    ScriptedDesktop() : m_scope(this) {}

    // Answers, taken in order.
    QQueue<int> choices;
    QQueue<QString> paths;

    // What happened.
    QList<QPair<QString, int>> sounds;
    QStringList openedFolders;
    QList<Message> messages;
    QList<QThread*> jobs;
    int shutdowns = 0;
    int keepAwakeCalls = 0;
    bool startJobsForReal = false;

    void playSound(const QString& source, int volume) override { sounds.append({source, volume}); }
    void keepAwake() override { ++keepAwakeCalls; }
    void shutdown() override { ++shutdowns; }
    int choose(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
               const QStringList& buttons, int escapeIndex, int defaultIndex) override
    {
        messages.append({title, text, buttons, escapeIndex, defaultIndex});
        if (choices.isEmpty()) {
            ADD_FAILURE() << "unscripted message box: " << text.toStdString();
            return escapeIndex;
        }
        return choices.dequeue();
    }
    QString existingDirectory(QWidget*, const QString&, const QString& dir) override
    {
        return nextPath(dir);
    }
    QString openFileName(QWidget*, const QString&, const QString& dir, const QString&) override
    {
        return nextPath(dir);
    }
    QString saveFileName(QWidget*, const QString&, const QString& dir, const QString&) override
    {
        return nextPath(dir);
    }
    void openFolder(const QString& path) override { openedFolders.append(path); }
    void startJob(QThread* job) override
    {
        jobs.append(job);
        if (startJobsForReal)
            ui::DesktopServices::startJob(job);
    }

    // The start folders the dialogs were given.
    QStringList dialogDirs;

private:
    QString nextPath(const QString& dir)
    {
        dialogDirs.append(dir);
        if (paths.isEmpty()) {
            ADD_FAILURE() << "unscripted file dialog";
            return QString();
        }
        return paths.dequeue();
    }

    ui::DesktopScope m_scope;
};

}  // namespace testdesk
