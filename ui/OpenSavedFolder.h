// The folder-opening rule of the tables that name places in the save folder:
// the texts come from the copy, which built them from recovered names, so
// only a folder that exists and lies in the save folder is opened.
#pragma once

#include <QString>

namespace ui {

// Opens folder through the desktop when it is the save folder or lies in
// it; true when it was opened.
bool OpenSavedFolder(const QString& folder, const QString& saveFolder);

// Opens the save folder itself, given in the form the program keeps it
// ("\" separators, as the copy stores it); true when it was opened.
bool OpenSaveFolder(const QString& saveFolder);

}  // namespace ui
