#include "core/ResultRows.h"

#include <QStandardItem>
#include <gtest/gtest.h>

#include <memory>

// Partition and folder rows cycle through three states on a click (the user
// tri-state flag); files only tick.
TEST(ResultRows, PartitionsAndFoldersAreUserTriStateFilesOnlyTick)
{
    const struct {
        rows::RowKind kind;
        bool triState;
    } cases[] = {
        {rows::RowKind::Partition, true},
        {rows::RowKind::Folder, true},
        {rows::RowKind::File, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        std::unique_ptr<QStandardItem> item(rows::NameItem(QStringLiteral("a.txt"), c.kind));
        EXPECT_EQ(item->text(), QStringLiteral("a.txt"));
        EXPECT_TRUE(item->isCheckable());
        EXPECT_EQ(item->isUserTristate(), c.triState);
        EXPECT_FALSE(item->isAutoTristate());
        EXPECT_EQ(rows::IsFolderRow(item.get()), c.triState);
    }
    // A row ticked by auto tri-state alone is not one of ours.
    QStandardItem other;
    other.setCheckable(true);
    other.setAutoTristate(true);
    EXPECT_FALSE(rows::IsFolderRow(&other));
    EXPECT_FALSE(rows::IsFolderRow(nullptr));
}
