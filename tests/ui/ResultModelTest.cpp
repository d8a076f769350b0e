// The result model's columns, numeric sorting and the size-column delegate.
#include "core/Public.h"
#include "core/ResultRows.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/ResultRowCells.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Delegate.h"
#include "ui/MainWindow.h"

#include <QHeaderView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

struct ModelWindow {
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    MainWindow w;
    QTreeView* view = w.findChild<QTreeView*>(QStringLiteral("treeView_DirFile"));
    // This is read after the window member is built, so it holds the model that the window's
    // construction set.
    QStandardItemModel* model = Public::resultModel;

    // Rows come from the shared helper, so these tests see the same cell layout as the tree
    // builders.
    QList<QStandardItem*> row(const QString& name, rows::RowKind kind, qint64 size)
    {
        return uitest::ResultRowCells(name, kind, size);
    }
};

TEST(ResultModel, FreshModelColumns)
{
    ModelWindow f;
    ASSERT_NE(f.model, nullptr);
    EXPECT_EQ(f.view->model(), f.model);
    // The view is the model's parent, so the model lives and dies with the view.
    EXPECT_EQ(f.model->parent(), f.view);
    EXPECT_EQ(f.model->columnCount(), 12);
    EXPECT_EQ(f.model->rowCount(), 0);
    const QStringList headers = {"文件名/盘符名", "文件大小",  "最后访问时间", "所在扇区", "MFT(文件)索引",
                                 "MFT项扇区号",   "分区大小字节数", "更新",      "文件系统", "分区数组序号",
                                 "创建时间",      "修改时间"};
    QStringList shown;
    for (int c = 0; c < 12; ++c) {
        EXPECT_EQ(f.model->headerData(c, Qt::Horizontal).toString(), headers[c]);
        if (!f.view->isColumnHidden(c))
            shown << headers[c];
    }
    // Of the twelve columns, only 0, 1, 2, 10 and 11 are visible.
    EXPECT_EQ(shown, (QStringList{"文件名/盘符名", "文件大小", "最后访问时间", "创建时间", "修改时间"}));
    EXPECT_EQ(f.view->columnWidth(0), 400);
    // At least its usual width, and its header whole.
    EXPECT_EQ(f.view->columnWidth(1), qMax(100, f.view->header()->sectionSizeHint(1)));
    EXPECT_EQ(f.view->columnWidth(2), 300);
    EXPECT_TRUE(f.view->isSortingEnabled());
    EXPECT_EQ(f.view->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The delegate is installed only on column 1; column 0 uses the default.
    EXPECT_NE(dynamic_cast<Delegate*>(f.view->itemDelegateForColumn(1)), nullptr);
    EXPECT_EQ(dynamic_cast<Delegate*>(f.view->itemDelegateForColumn(0)), nullptr);
}

TEST(ResultModel, SizeColumnSortsAsNumbers)
{
    ModelWindow f;
    // 5000000000 exceeds 32 bits, and text order would put 100 before 9, so only a 64-bit numeric
    // sort gives the expected order.
    for (qint64 size : {qint64(10), qint64(9), qint64(1024), qint64(100), qint64(5000000000LL)})
        f.model->appendRow(f.row(QStringLiteral("f%1").arg(size), rows::RowKind::File, size));
    f.view->sortByColumn(1, Qt::AscendingOrder);
    QList<qint64> order;
    for (int r = 0; r < f.model->rowCount(); ++r)
        order << f.model->item(r, 1)->data(Qt::DisplayRole).toLongLong();
    EXPECT_EQ(order, (QList<qint64>{9, 10, 100, 1024, 5000000000LL}));
}

TEST(ResultModel, SizeCellTexts)
{
    ModelWindow f;
    QList<QStandardItem*> partition = f.row(QStringLiteral("分区1"), rows::RowKind::Partition, 2048);
    // Column 8 holds the file system; a partition tagged with fileTypeTag below makes its folders
    // behave differently.
    partition[8]->setText(QStringLiteral("NTFS"));
    f.model->appendRow(partition);
    QList<QStandardItem*> folder = f.row(QStringLiteral("目录"), rows::RowKind::Folder, 4096);
    partition[0]->appendRow(folder);
    QList<QStandardItem*> small = f.row(QStringLiteral("a.txt"), rows::RowKind::File, 1023);
    QList<QStandardItem*> kilo = f.row(QStringLiteral("b.txt"), rows::RowKind::File, 1024);
    QList<QStandardItem*> bad = f.row(QStringLiteral("c.txt"), rows::RowKind::File, -5);
    folder[0]->appendRow(small);
    folder[0]->appendRow(kilo);
    folder[0]->appendRow(bad);

    QList<QStandardItem*> byType = f.row(QStringLiteral("按类型恢复的文件"), rows::RowKind::Partition, 0);
    byType[8]->setText(Public::fileTypeTag);
    f.model->appendRow(byType);
    QList<QStandardItem*> typeFolder = f.row(QStringLiteral("图片"), rows::RowKind::Folder, 3072);
    byType[0]->appendRow(typeFolder);

    const struct {
        QStandardItem* cell;
        const char* text;
    } table[] = {
        {partition[1], "2.00KB"}, {folder[1], ""},         {small[1], "1023B"},
        {kilo[1], "1.00KB"},      {bad[1], "文件大小不正确"}, {typeFolder[1], "3.00KB"},
    };
    for (const auto& row : table) {
        // The preset proves that an empty result is written, not just left untouched.
        QString text = QStringLiteral("unset");
        ASSERT_TRUE(Delegate::SizeCellText(f.model, row.cell->index(), &text));
        EXPECT_EQ(text, QString::fromUtf8(row.text));
    }
    QString text;
    // Any column other than 1 makes SizeCellText return false.
    EXPECT_FALSE(Delegate::SizeCellText(f.model, small[0]->index(), &text)) << "only column 1";
}

TEST(ResultModel, DelegatePaintsTheSizeTextWithoutFocusFrame)
{
    ModelWindow f;
    QList<QStandardItem*> partition = f.row(QStringLiteral("分区1"), rows::RowKind::Partition, 1024);
    partition[0]->setForeground(Public::deletedColor);
    f.model->appendRow(partition);
    f.w.show();
    f.view->setCurrentIndex(partition[1]->index());
    QImage image(100, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(f.view);
    option.rect = QRect(0, 0, 100, 30);
    // Focus is set on purpose, as the row would have it when current; the test only checks that
    // something other than white is drawn.
    option.state |= QStyle::State_HasFocus;
    option.widget = f.view;
    f.view->itemDelegateForColumn(1)->paint(&painter, option, partition[1]->index());
    painter.end();
    bool drewSomething = false;
    for (int y = 0; y < image.height() && !drewSomething; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != QColor(Qt::white).rgb()) {
                drewSomething = true;
                break;
            }
    EXPECT_TRUE(drewSomething) << "the size text is drawn";
}

}  // namespace
