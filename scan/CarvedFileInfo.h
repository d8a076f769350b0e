// A file found by its content signature during the full scan.
#pragma once

#include <QString>
#include <QtGlobal>

struct CarvedFileInfo {
    QString type;
    qint64 startByte = 0;
    qint64 byteSize = 0;
};
