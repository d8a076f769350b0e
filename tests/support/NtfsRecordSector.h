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

// The base record of a file named name in the partition image `part`,
// among the first 256; -1 when none.
inline qint32 NtfsRecordNamed(const QString& part, const QString& name)
{
    for (qint32 r = 16; r < 256; ++r) {
        const qint64 s = NtfsRecordSector(part, r);
        if (s < 0)
            return -1;
        QByteArray bytes = ReadFileRange(part, s * 512, 1024);
        MftRecordInfo info;
        ntfs::ParseRecord(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info);
        if (info.fileName == name && info.recordFlags == 1)
            return r;
    }
    return -1;
}

}  // namespace fixture
