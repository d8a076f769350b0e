// The output-name rule of the copies: a name that already exists in the
// folder gets a counter, so nothing the user has is ever overwritten.
#pragma once

#include <QString>

// The name, or its first free variant "base(n).ext" ("name_n" without an
// extension), n from 1, in the folder (a full path ending with a separator).
QString UniqueNameIn(const QString& folder, const QString& name);
