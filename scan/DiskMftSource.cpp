#include "core/Public.h"
#include "scan/MftRecordSource.h"

namespace {

class DiskMftSource : public MftRecordSource {
public:
    MftRecordInfo read(qint64 sector) override
    {
        // The MFT record reader is not part of this tree yet: nothing is read.
        MftRecordInfo record;
        record.recordSec = sector;
        return record;
    }
};

}  // namespace

std::unique_ptr<MftRecordSource> MakeDiskMftSource()
{
    return std::make_unique<DiskMftSource>();
}
