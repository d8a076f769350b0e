// The output-name rule of the copies: a name that already exists in the
// folder gets a counter, so nothing the user has is ever overwritten.
#pragma once

#include <QString>
#include <QtGlobal>

// "base(n).ext", or "name_n" without an extension; the base is cut so the
// whole stays within 255 bytes.
QString NumberedName(const QString& name, qint64 n);

// The name, or its first free numbered variant (n from 1), in the folder (a
// full path ending with a separator).
QString UniqueNameIn(const QString& folder, const QString& name);
