// The store of records the MFT start search has read: a record comes back as
// it was kept, and the same sector read with another run as its fragment is
// another record (the run decides how a straddling record is mended and
// which record number the sector must hold).
#include "fs/ntfs/RecordHeads.h"

#include <gtest/gtest.h>

TEST(RecordHeads, KeptByRunAndSectorAndGivenBackWhole)
{
    const MftFragment quad{0, 70000, 3, 70006, {}};
    const MftFragment longer{0, 70000, 40, 70080, {}};
    ntfs::RecordHeads heads;
    ntfs::RecordHead zero;
    zero.mftIndex = 0;
    zero.fileName = QStringLiteral("$MFT");
    zero.dataRunList = {DataRun{68000, 8, false}, DataRun{50001, 366, false}, DataRun{0, 4, true}};
    ntfs::RecordHead mirr;
    mirr.mftIndex = 1;
    mirr.fileName = QStringLiteral("$MFTMirr");
    mirr.dataRunList = {DataRun{2, 8, false}};
    heads.keep({quad, 70000}, zero);
    heads.keep({quad, 70002}, mirr);
    heads.keep({longer, 70000}, mirr);  // another run over the same sector
    heads.keep({quad, 70000}, mirr);    // kept once: the first stays

    struct Case { const char* name; ntfs::RecordHeadKey key; bool kept; ntfs::RecordHead want; };
    const Case cases[] = {
        {"record 0 with its three runs", {quad, 70000}, true, zero},
        {"record 1 of the same run", {quad, 70002}, true, mirr},
        {"the same sector through another run", {longer, 70000}, true, mirr},
        {"a sector never kept", {quad, 70004}, false, {}},
        {"a run that differs in its last record only", {MftFragment{0, 70000, 4, 70006, {}}, 70000}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ntfs::RecordHead got;
        ASSERT_EQ(heads.find(c.key, &got), c.kept);
        if (!c.kept)
            continue;
        EXPECT_EQ(got.mftIndex, c.want.mftIndex);
        EXPECT_EQ(got.fileName, c.want.fileName);
        EXPECT_EQ(got.dataRunList, c.want.dataRunList);
    }
    EXPECT_EQ(heads.size(), 3);
}
