// What a copy left on the bad-file list, judged against the files that went
// in: every file written with its own bytes or listed (itself, a folder above
// it, or the volume's root), none written with other bytes unlisted.
#pragma once

#include "core/Public.h"
#include "core/ResultRows.h"

#include <QMap>
#include <QStringList>
#include <gtest/gtest.h>

namespace copytest {

// Listed records not copied yet.
inline int NotCopied()
{
    int n = 0;
    for (const BadFileInfo& r : Public::badFileList)
        n += r.copied ? 0 : 1;
    return n;
}

// The listed records not copied yet, as paths with "/".
inline QStringList Listed()
{
    QStringList out;
    for (const BadFileInfo& r : Public::badFileList)
        if (!r.copied)
            out << QString(r.dirPath + QLatin1Char('/') + r.fileName)
                       .replace(QLatin1Char('\\'), QLatin1Char('/'))
                       .replace(QStringLiteral("//"), QStringLiteral("/"));
    return out;
}

// Whether the file at path (relative to the volume) is on the list: itself,
// a folder above it, or the volume's root.
inline bool OnTheList(const QStringList& listed, const QString& path)
{
    QStringList tails{path};
    const QStringList parts = path.split(QLatin1Char('/'));
    for (int n = 1; n < parts.size(); ++n)
        tails << QStringList(parts.mid(0, n)).join(QLatin1Char('/'));
    for (const QString& l : listed) {
        const QString at = QLatin1Char('/') + l;
        if (at.endsWith(QLatin1Char('/') + rows::RootFolderName()))
            return true;
        for (const QString& t : tails)
            if (at.endsWith(QLatin1Char('/') + t))
                return true;
    }
    return false;
}

// Every file written with the bytes that went in, or listed; none written
// with other bytes unless listed. Returns the files whole.
inline int WholeOrListed(const QMap<QString, QString>& written, const QMap<QString, QString>& want)
{
    const QStringList listed = Listed();
    int whole = 0;
    for (auto it = want.begin(); it != want.end(); ++it) {
        const bool same = written.value(it.key()) == it.value();
        whole += same ? 1 : 0;
        if (!same && !OnTheList(listed, it.key()))
            ADD_FAILURE() << (written.contains(it.key()) ? "other bytes, not listed: " : "missing, not listed: ")
                          << it.key().toStdString();
    }
    return whole;
}

}  // namespace copytest
