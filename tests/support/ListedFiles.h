// What a copy left on the list of files on unreadable sectors
// (Public::badFileList), held against the files a test wrote in: a file not
// written whole must be on it, by itself, a folder above it or the root.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace copytest {

// The listed records not copied yet.
int NotCopied();

// The listed records not copied yet, as paths with "/".
QStringList Listed();

// Whether the file at path (relative to the volume) is on listed: itself, a
// folder above it, or the volume's root.
bool OnTheList(const QStringList& listed, const QString& path);

// Every file of want (path -> SHA-256) written with the bytes that went in,
// or listed; a failure for each that is neither. Returns the files whole.
int WholeOrListed(const QMap<QString, QString>& written, const QMap<QString, QString>& want);

}  // namespace copytest
