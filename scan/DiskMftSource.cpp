#include "core/Public.h"
#include "scan/MftRecordSource.h"

namespace {

class DiskMftSource : public MftRecordSource {
public:
    MftRecordInfo read(qint64 sector) override
    {
        Public::ReadMftRecord(sector, false);
        return Public::mftRecord;
    }
};

}  // namespace

std::unique_ptr<MftRecordSource> MakeDiskMftSource()
{
    return std::make_unique<DiskMftSource>();
}
