// The suffix a save dialog adds to a typed name, as the dialogs of the
// system the program was first written for do: the suffix of the chosen
// filter is appended unless the name already ends with it (in any case).
// "report" and "disk.img_data" get ".Scan"; "old.scan" stays as typed.
#pragma once

#include <QString>

namespace ui {

// The suffix of the first pattern of a filter ("Config Files (*.Scan)" and
// "*.Scan" give "Scan"); empty for "*", "*.*" or no pattern.
QString FilterSuffix(const QString& filter);

// name with "." and the filter's suffix appended, unless the file name
// already ends with it; an empty name (a cancelled dialog), a name ending
// in a separator, or a filter without a suffix leave name as it is.
QString NameWithFilterSuffix(const QString& name, const QString& filter);

}  // namespace ui
