// Where the program keeps its own files. One rule for all of them: the
// working directory the program runs in holds "config.ini", the automatic
// record "Record.scan" and the folder "data" where the record dialogs start.
#pragma once

#include <QString>

namespace paths {

QString BaseDir();
QString ConfigFile();
QString AutoRecordFile();
QString DataDir();

}  // namespace paths
