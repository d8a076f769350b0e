#include "record/SaveOrOpenRecord.h"

#include "core/GuiThread.h"
#include "core/Public.h"

#include <QDebug>
#include <QLabel>

#include <exception>

SaveOrOpenRecord::SaveOrOpenRecord(const QString& path, const QString& mode, int kind)
    : mode(mode), path(path), kind(kind)
{
}

SaveOrOpenRecord::~SaveOrOpenRecord()
{
    wait();
}

void SaveOrOpenRecord::run()
{
    // No exception may leave the worker: whatever happens, the window gets
    // its end message.
    try {
        // Opening a record is a new job: an earlier stop must not end it.
        if (mode == QLatin1String("open"))
            Public::ResetTreeBuildStop();
        if (kind == 0 && mode == QLatin1String("save")) {
            saveSimpleRecord();
        } else if (kind == 1 && mode == QLatin1String("save")) {
            // Only a record that reached the disk makes the result saved.
            if (saveFullRecord())
                Public::unsavedScanResult = false;
        } else if (mode == QLatin1String("open") && kind == 0) {
            qDebug() << "打开简易扫描记录";
            openSimpleRecord();
        } else if (mode == QLatin1String("open") && kind == 1) {
            qDebug() << "打开完全扫描记录";
            openFullRecord();
        }
    } catch (const std::exception& e) {
        qWarning() << "SaveOrOpenRecord::run" << e.what();
        gui::SetText(Public::statusLabel, QStringLiteral("扫描记录处理失败：%1").arg(QString::fromLocal8Bit(e.what())));
    }
    gui::CallMainWindow("SaveRecordEnd");
}
