// The copy's end rule (recover/CopyEnd.h): a copy says how many entries it
// left on the list of files on unreadable sectors, counting only the entries
// it listed itself, so an earlier copy's entries never make a whole copy of
// the chosen row read as a failure.
#include "recover/CopyEnd.h"

#include <gtest/gtest.h>

namespace {

TEST(CopyEnd, ACopyCountsOnlyTheEntriesItListedItself)
{
    // Each entry: copied again (true) or still to copy (false).
    auto listed = [](const QList<bool>& copied) {
        QList<BadFileInfo> out;
        for (bool c : copied) {
            BadFileInfo r;
            r.copied = c;
            out << r;
        }
        return out;
    };
    const QString whole = QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。");
    struct Case {
        const char* what;
        QList<bool> copied;
        int listedBefore;  // entries on the list when the copy began
        int left;
        QString text;
    };
    const Case cases[] = {
        {"a copy of every ticked row starts from an empty list", {false, false}, 0, 2,
         QStringLiteral("文件复制结束，有2项没有完整复制出来，请在坏道文件列表中再复制。")},
        {"a chosen row copied whole after a copy that left one entry", {false}, 1, 0, whole},
        {"the same after a second pass that copied it", {true}, 1, 0, whole},
        {"a chosen row that left one of its own beside an earlier one", {false, false}, 1, 1,
         QStringLiteral("文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。")},
        {"a chosen row that left two, earlier ones copied or not", {true, false, false, false}, 2, 2,
         QStringLiteral("文件复制结束，有2项没有完整复制出来，请在坏道文件列表中再复制。")},
        {"nothing listed at all", {}, 0, 0, whole},
        {"a mark past the list's end: nothing of this copy's", {false}, 3, 0, whole},
        {"a count below 0 counts the whole list", {false, true}, -1, 1,
         QStringLiteral("文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。")},
    };
    for (const Case& c : cases) {
        const int left = copyend::LeftNotCopied(listed(c.copied), c.listedBefore);
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(copyend::FirstCopyText(false, left), c.text) << c.what;
    }
    // The whole list, as a second pass counts it.
    EXPECT_EQ(copyend::LeftNotCopied(listed({false, true, false})), 2);
}

}  // namespace
