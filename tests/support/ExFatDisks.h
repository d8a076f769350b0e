// exFAT partition images placed on whole disks for the full-scan copy tests,
// and what a copy wrote.
#pragma once

#include "support/Fixture.h"

#include <QMap>
#include <QString>

namespace exfatdisk {

// part (partSectors sectors) as the only partition at sector 2048 of a disk
// image that sfdisk labels dos or gpt, with 2048 spare sectors after it; an
// empty path when a tool fails.
QString PlaceOnDisk(const fixture::TempDir& dir, const QString& part, qint64 partSectors,
                    const QString& label = QStringLiteral("dos"));

// Every file written below root: its path relative to root -> SHA-256.
QMap<QString, QString> WrittenFiles(const QString& root);

}  // namespace exfatdisk
