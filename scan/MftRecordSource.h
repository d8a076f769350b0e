// Where the fast scan gets its MFT records: the shared MFT record reader over
// the disk, or, in tests, records laid out in memory.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <memory>

class MftRecordSource {
public:
    virtual ~MftRecordSource() = default;
    // The record at a sector, parsed; mftIndex -1 when the read or its checks
    // fail. place: the record the caller looks for there, the number of a
    // record with the short header (which carries none).
    virtual MftRecordInfo read(qint64 sector, qint64 place) = 0;
};

// Reads through Public::ReadMftRecord (keepState 0) and returns Public::mftRecord.
std::unique_ptr<MftRecordSource> MakeDiskMftSource();
