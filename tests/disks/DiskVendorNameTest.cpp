// The vendor's Chinese name appended to a disk's model text.
#include "core/RefreshDisk.h"

#include <gtest/gtest.h>

namespace {

TEST(DiskVendorName, FirstVendorWordFoundInAnyCase)
{
    const struct {
        const char* model;
        const char* named;
    } cases[] = {
        {"ST1000DM003 Seagate", "ST1000DM003 Seagate(希捷)"},
        {"kingston SA400S37", "kingston SA400S37(金士顿)"},
        {"WDC Western Digital", "WDC Western Digital(西数)"},
        {"aigo U330", "aigo U330(爱国者)"},
        // Both words: the table's order decides (Samsung before Intel).
        {"Intel Samsung", "Intel Samsung(三星)"},
        {"WDC WD10EZEX", "WDC WD10EZEX"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefreshDisk::DiskVendorName(QString::fromUtf8(c.model)), QString::fromUtf8(c.named)) << c.model;
}

}  // namespace
