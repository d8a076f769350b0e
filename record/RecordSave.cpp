// The writers of SaveOrOpenRecord: the record text is made whole in memory
// and reaches the file through QSaveFile, so an older record at the path is
// replaced only by a complete new one. (Replacing its own record on commit is
// the one rename of the program that replaces its target: the record is the
// program's file, never recovered output.)
#include "record/SaveOrOpenRecord.h"

#include "core/GuiThread.h"
#include "core/Public.h"
#include "platform/ErrorCodes.h"
#include "platform/Paths.h"
#include "record/RecordFormat.h"
#include "record/RecordSettings.h"
#include "record/RecordWriter.h"

#include <QDebug>
#include <QLabel>
#include <QSaveFile>

#include <cerrno>

namespace {

// The Windows code of the failure just met; errno is read at once, before
// any other call can change it.
DWORD FailureCode(DWORD fallback)
{
    const int err = errno;
    return err ? platform::WinErrorFromErrno(err) : fallback;
}

}  // namespace

bool SaveOrOpenRecord::writeRecordFile(const QByteArray& bytes)
{
    QSaveFile file(platform::OsPath(path));
    DWORD code = 0;
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        code = FailureCode(ERROR_PATH_NOT_FOUND);
    } else {
        errno = 0;
        if (file.write(bytes) != bytes.size()) {
            code = FailureCode(ERROR_DISK_FULL);
            file.cancelWriting();
            file.commit();
        } else {
            errno = 0;
            if (!file.commit())
                code = FailureCode(ERROR_DISK_FULL);
        }
    }
    if (code == 0)
        return true;
    gui::SetText(Public::statusLabel,
                 QStringLiteral("保存记录失败，【%1】%2").arg(code).arg(Public::WinErrorText(int(code))));
    return false;
}

bool SaveOrOpenRecord::saveSimpleRecord()
{
    return writeRecordFile(record::ToRecordBytes(record::SimpleRecordText()));
}

bool SaveOrOpenRecord::saveFullRecord()
{
    qint64 entries = 0;
    const QString text = record::FullRecordText(
        [](qint64 done, qint64 total) {
            gui::SetText(Public::statusLabel, QStringLiteral("正在保存扫描记录(%1/%2)").arg(done).arg(total));
        },
        &entries);
    if (!writeRecordFile(record::ToRecordBytes(text)))
        return false;
    // The count only sets the reader's progress maximum: a record whose count
    // could not be kept still reads whole.
    if (!record::StoreEntryCount(path, entries))
        qWarning() << "扫描记录的条目数没有写入注册表" << path;
    gui::SetText(Public::statusLabel, QStringLiteral("保存扫描记录完成"));
    return true;
}
