#include "scan/AutomaticRecord.h"

#include "core/AppPaths.h"
#include "core/GuiThread.h"
#include "core/Public.h"
#include "platform/ErrorCodes.h"
#include "platform/Paths.h"
#include "record/RecordSettings.h"
#include "record/SaveOrOpenRecord.h"

#include <QFile>
#include <QLabel>

#include <cerrno>

namespace scan {

void SaveAutomaticRecord()
{
    if (!Public::saveScanRecord)
        return;
    // In the folder that keeps the program's own files. Backslash joint, as
    // the program builds its paths; the platform layer turns it into "/".
    const QString path = paths::BaseDir() + QStringLiteral("\\Record.scan");
    // Named before the file exists, so the value names it even if writing fails.
    record::StoreLastRecordPath(path);
    {
        // Only tells whether the file can be written. An older record is not
        // deleted first: the writer replaces it whole, or leaves it as it was.
        QFile file(platform::OsPath(path));
        errno = 0;
        if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text)) {
            const int err = errno;
            const DWORD code = err ? platform::WinErrorFromErrno(err) : ERROR_ACCESS_DENIED;
            gui::SetText(Public::statusLabel,
                         QStringLiteral("保存记录失败，【%1】%2").arg(code).arg(Public::WinErrorText(int(code))));
            return;
        }
    }
    SaveOrOpenRecord writer(path, QStringLiteral("save"), 0);
    writer.run();
}

}  // namespace scan
