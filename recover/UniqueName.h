// The output-name rule of the copies: a name that already exists in the
// folder gets a counter, so nothing the user has is ever overwritten.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// "base(n).ext", or "name_n" without an extension; the base is cut so the
// whole stays within 255 bytes.
QString NumberedName(const QString& name, qint64 n);

// The name, or its first free numbered variant (n from 1), in the folder (a
// full path ending with a separator).
QString UniqueNameIn(const QString& folder, const QString& name);

// What a name in an output folder holds.
enum class NameHolder { Nothing, Folder, File };

// The name a folder of the copy's tree goes by in its parent, given what each
// name there holds: its own name while that is free or a folder already (a
// folder of one name is one folder), and where a file holds it, the first
// numbered variant (NumberedName) that is free or a folder, so the counted
// folder is found again by the same rule and no file is ever in the way.
QString FolderName(const QString& name, const std::function<NameHolder(const QString&)>& holder);

// FolderName in the folder (a full path ending with a separator), as it stands.
QString FolderNameIn(const QString& folder, const QString& name);

