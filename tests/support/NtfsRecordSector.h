// Where an MFT record lies in an NTFS partition image, found through record
// 0's own runs as the volume itself says, so a test can make exactly that
// record's sectors unreadable.
#pragma once

#include "fs/ntfs/MftParser.h"
#include "support/Fixture.h"

#include <QString>

namespace fixture {

// Record `record`'s first sector relative to the partition image `part`; -1
// when the image holds no NTFS boot sector or no such record.
inline qint64 NtfsRecordSector(const QString& part, qint32 record)
{
    const QByteArray boot = ReadFileRange(part, 0, 512);
    if (boot.size() < 512 || boot.mid(3, 4) != "NTFS")
        return -1;
    const qint32 spc = quint8(boot[0x0D]);
    qint64 mftLcn = 0;
    for (int i = 7; i >= 0; --i)
        mftLcn = (mftLcn << 8) | quint8(boot[0x30 + i]);
    QByteArray zero = ReadFileRange(part, mftLcn * spc * 512, 1024);
    if (zero.size() < 1024)
        return -1;
    MftRecordInfo info;
    ntfs::ParseRecord(reinterpret_cast<quint8*>(zero.data()), zero.size(), info);
    return ntfs::RecordSectorFromMftRuns(info.dataRunList, 0, spc, record);
}

}  // namespace fixture
