// A text written by one thread and read by another, exchanged under a small
// lock so a reader never sees a torn QString.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>

class SharedText {
public:
    QString get() const
    {
        QMutexLocker lock(&m_lock);
        return m_text;
    }
    void set(const QString& text)
    {
        QMutexLocker lock(&m_lock);
        m_text = text;
    }
    void clear() { set(QString()); }
    // The one-slot exchange of the progress display: a worker offers a name,
    // which is stored only while the slot is empty.
    bool offer(const QString& text)
    {
        QMutexLocker lock(&m_lock);
        if (!m_text.isEmpty())
            return false;
        m_text = text;
        return true;
    }
    // Takes the text out of the slot in one step, leaving it empty, so a name
    // a worker offers after the take is never cleared unseen.
    QString take()
    {
        QMutexLocker lock(&m_lock);
        QString text;
        text.swap(m_text);
        return text;
    }
    bool isEmpty() const
    {
        QMutexLocker lock(&m_lock);
        return m_text.isEmpty();
    }

private:
    mutable QMutex m_lock;
    QString m_text;
};
