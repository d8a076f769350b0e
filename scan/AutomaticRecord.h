// The automatic scan record "Record.scan" in the working directory, written
// after a full scan or a partition search when the setting asks for it.
#pragma once

namespace scan {

// Does nothing when Public::saveScanRecord is off. Stores the path under the
// program's registry key, checks that the file can be written (the status
// text "保存记录失败，【code】text" when not: the job goes on) and runs the
// record writer on the calling thread.
void SaveAutomaticRecord();

}  // namespace scan
