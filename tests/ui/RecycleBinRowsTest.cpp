// The recycle-bin renames over the rows' texts alone: which "$I" row each
// "$R" row pairs with, over the rows as they stand, and each companion
// record read once.
#include "ui/RecycleBinRows.h"

#include <QHash>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QStringList rows;
    QHash<int, QString> former;  // the name each companion row's record gives
    QStringList want;
};

}  // namespace

TEST(RecycleBinRows, EachDeletedRowTakesItsCompanionsName)
{
    const QString cfg = QStringLiteral("_配置文件");
    const Case cases[] = {
        {"a pair", {"$RAB12CD.txt", "$IAB12CD.txt"}, {{1, "report.txt"}}, {"report.txt", "report.txt" + cfg}},
        {"letter case ignored", {"$IAB12CD.TXT", "$rab12cd.txt"}, {{0, "r.txt"}}, {"r.txt" + cfg, "r.txt"}},
        {"$R alone and no companion", {"$R", "$RXYZ.doc", "$I", "a.txt"}, {}, {"$R", "$RXYZ.doc", "$I", "a.txt"}},
        {"a companion that gives none leaves both", {"$RQ.txt", "$IQ.txt"}, {}, {"$RQ.txt", "$IQ.txt"}},
        {"the next companion of that name serves", {"$RQ.txt", "$IQ.txt", "$iq.TXT"}, {{2, "q.txt"}},
         {"q.txt", "$IQ.txt", "q.txt" + cfg}},
        // Row 0 takes "$RZ", so its companion reads "$RZ_配置文件" and is a
        // "$R" row in its own turn, paired with row 1.
        {"rows as they stand", {"$RA", "$IZ" + cfg, "$IA"}, {{2, "$RZ"}, {1, "q"}},
         {"$RZ", "q" + cfg, "q"}},
        {"two deleted rows, one companion", {"$RK.txt", "$rk.txt", "$IK.txt"}, {{2, "k.txt"}},
         {"k.txt", "$rk.txt", "k.txt" + cfg}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names = c.rows;
        EXPECT_TRUE(ui::RenameRecycleBinRows(names, [&](int g) { return c.former.value(g); }));
        EXPECT_EQ(names, c.want);
    }
}

TEST(RecycleBinRows, EachCompanionIsReadOnceAndTheReadsCanStop)
{
    // 20000 deleted rows of one name, 20000 companions that give none.
    QStringList names;
    for (int k = 0; k < 20000; ++k)
        names << QStringLiteral("$RSAME.txt") << QStringLiteral("$ISAME.txt");
    int reads = 0;
    EXPECT_TRUE(ui::RenameRecycleBinRows(names, [&](int) { ++reads; return QString(); }));
    EXPECT_EQ(reads, 20000);
    int asked = 0;
    QStringList pairs{"$RA", "$IA", "$RB", "$IB"};
    EXPECT_FALSE(ui::RenameRecycleBinRows(pairs, [](int) { return QStringLiteral("x"); }, [&] { return ++asked < 2; }));
    EXPECT_EQ(pairs, (QStringList{"x", "x_配置文件", "$RB", "$IB"}));
}
