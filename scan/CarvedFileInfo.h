// A file found by its content signature during the full scan.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

struct CarvedFileInfo {
    QString type;
    qint64 startByte = 0;
    qint64 byteSize = 0;
    // The disk byte ranges [first, end) inside the file that failed to read
    // during the scan: the file was found around them, and only a copy that
    // reads them gets it whole. Empty when all of it read.
    QList<QPair<qint64, qint64>> unreadRanges;
};
