// What a screen reader says of the main window: every button has a name, the
// icon-only title-bar buttons included, and each size cell of the result tree
// says the text the screen shows, not the byte count it keeps for sorting.
#include "core/Public.h"
#include "core/ResultRows.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/ResultRowCells.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/BadTrackList.h"
#include "ui/ConfigWindow.h"
#include "ui/MainWindow.h"
#include "ui/ScanRange.h"
#include "ui/SelectionDisk.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

struct Window {
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    MainWindow w;
};

QString AccessibleName(QObject* object)
{
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(object);
    return acc ? acc->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

TEST(Accessibility, TitleBarButtonsAreNamed)
{
    Window f;
    f.w.show();
    const struct {
        const char* object;
        const char* name;
    } buttons[] = {{"titleMinimise", "最小化"}, {"titleMaximise", "最大化"}, {"titleClose", "关闭"}};
    for (const auto& b : buttons) {
        auto* button = f.w.findChild<QToolButton*>(QLatin1String(b.object));
        ASSERT_NE(button, nullptr) << b.object;
        EXPECT_EQ(AccessibleName(button), QString::fromUtf8(b.name)) << b.object;
    }
}

// The controls a user works with, with what Qt makes for their own insides
// (header views, scroll bars) left out, and those kept hidden (a table's
// corner button while its row header is off, a tool bar's overflow button).
bool IsControl(QWidget* w)
{
    if (w->isHidden() || qobject_cast<QHeaderView*>(w) || qobject_cast<QScrollBar*>(w))
        return false;
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QLineEdit*>(w)
        || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QProgressBar*>(w);
}

QStringList UnnamedControls(QWidget* window)
{
    QStringList unnamed;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (IsControl(w) && AccessibleName(w).trimmed().isEmpty())
            unnamed << w->objectName() + QLatin1Char('(') + QLatin1String(w->metaObject()->className())
                           + QLatin1Char(')');
    }
    return unnamed;
}

TEST(Accessibility, EveryControlOfTheWindowHasAName)
{
    Window f;
    f.w.show();
    const QStringList unnamed = UnnamedControls(&f.w);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1String(", ")).toStdString();
}

TEST(Accessibility, EveryControlOfTheSmallWindowsHasAName)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    ConfigWindow config;
    ScanRange range;
    SelectionDisk selection;
    BadTrackList bad;
    for (QWidget* w : std::initializer_list<QWidget*>{&config, &range, &selection, &bad}) {
        const QStringList unnamed = UnnamedControls(w);
        EXPECT_TRUE(unnamed.isEmpty()) << w->metaObject()->className() << ": "
                                       << unnamed.join(QLatin1String(", ")).toStdString();
    }
}

TEST(Accessibility, SizeCellsSayTheShownText)
{
    Window f;
    f.w.show();
    auto* view = f.w.findChild<QTreeView*>(QStringLiteral("treeView_DirFile"));
    ASSERT_NE(view, nullptr);
    QStandardItemModel* model = Public::resultModel;
    ASSERT_NE(model, nullptr);
    QList<QStandardItem*> partition = uitest::ResultRowCells(QStringLiteral("分区1"), rows::RowKind::Partition, 8388608);
    partition[8]->setText(QStringLiteral("FAT32"));
    partition[0]->appendRow(uitest::ResultRowCells(QStringLiteral("a.bin"), rows::RowKind::File, 1536));
    partition[0]->appendRow(uitest::ResultRowCells(QStringLiteral("DOCS"), rows::RowKind::Folder, 4096));
    model->appendRow(partition);
    view->expand(partition[0]->index());
    view->doItemsLayout();  // the rows a reader walks are those laid out

    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(tree, nullptr);
    QAccessibleTableInterface* table = tree->tableInterface();
    ASSERT_NE(table, nullptr);
    // Visible rows in order: the partition, its file, its folder (no size shown).
    const struct {
        int row;
        QString name;
        QString size;
    } expected[] = {{0, QStringLiteral("分区1"), Public::FileSizeText(8388608)},
                    {1, QStringLiteral("a.bin"), Public::FileSizeText(1536)},
                    {2, QStringLiteral("DOCS"), QString()}};
    ASSERT_EQ(Public::FileSizeText(8388608), QStringLiteral("8.00MB"));
    for (const auto& e : expected) {
        QAccessibleInterface* nameCell = table->cellAt(e.row, 0);
        QAccessibleInterface* sizeCell = table->cellAt(e.row, 1);
        ASSERT_NE(nameCell, nullptr) << e.row;
        ASSERT_NE(sizeCell, nullptr) << e.row;
        EXPECT_EQ(nameCell->text(QAccessible::Name), e.name) << e.row;
        EXPECT_EQ(sizeCell->text(QAccessible::Name).trimmed(), e.size) << e.row;
    }
    // Sorting still goes by the bytes the cells keep.
    EXPECT_EQ(model->item(0, 1)->data(Qt::DisplayRole).toLongLong(), 8388608);
}

}  // namespace
