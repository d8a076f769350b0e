// What a listed NTFS file is read again from when its MFT record could not
// be read at its copy: the volume (its geometry; no node lists) and the
// record number. Its name and size come with the record once it reads.
#pragma once

#include <QtGlobal>

#include <memory>

struct NtfsPartitionInfo;

struct NtfsRecordAgain {
    std::shared_ptr<const NtfsPartitionInfo> volume;
    qint32 record = -1;
    // The listed name stands in for the record's own until the record reads.
    bool nameUnknown = false;
    bool needed() const { return volume && record >= 0; }
};
