#include "core/Public.h"
#include "scan/MftRecordSource.h"

namespace {

class DiskMftSource : public MftRecordSource {
public:
    MftRecordInfo read(qint64 sector, qint64 place) override
    {
        // The one record asked for, at its sector: its place, and no run to mend.
        MftFragment here;
        here.firstMftIndex = here.lastMftIndex = static_cast<qint32>(place);
        here.firstSec = here.lastSec = sector;
        const QList<MftFragment> fragments{here};
        Public::ReadMftRecord(sector, false, &fragments);
        return Public::mftRecord;
    }
};

}  // namespace

std::unique_ptr<MftRecordSource> MakeDiskMftSource()
{
    return std::make_unique<DiskMftSource>();
}
