// The copy table of the last page: a click shows and copies the file's
// place; a double-click opens its folder only when that is a real folder in
// the save folder.
#include "core/Public.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace {

// Members are built in declaration order: the working-directory scope and the scripted desktop
// come before the window, so the window's desktop calls are recorded, and `table` is looked up
// only once `w` exists.
struct CopyPage {
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    MainWindow w;
    QTableWidget* table = w.findChild<QTableWidget*>(QStringLiteral("tableWidget"));

    // Fills only row 0: the name goes in column 1 and the folder in column 3. It returns the
    // column 2 cell, so the handlers must read the name and folder from the row rather than from
    // the clicked cell.
    QModelIndex put(const QString& name, const QString& folder)
    {
        table->setRowCount(1);
        table->setItem(0, 1, new QTableWidgetItem(name));
        table->setItem(0, 3, new QTableWidgetItem(folder));
        return table->model()->index(0, 2);
    }
    // Clears the shared save path so that later tests start with no save folder.
    ~CopyPage() { Public::fileSavePath.clear(); }
};

TEST(CopyTable, ClickShowsAndCopiesThePlace)
{
    CopyPage f;
    // The folder text ends in a backslash, so the place expected below is the folder text followed
    // directly by the name.
    const QModelIndex cell = f.put(QStringLiteral("报告.doc"), QStringLiteral("D:\\恢复\\文档\\"));
    emit f.table->clicked(cell);
    EXPECT_EQ(Public::statusLabel->text(), QStringLiteral("D:\\恢复\\文档\\报告.doc"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("D:\\恢复\\文档\\报告.doc"));
}

TEST(CopyTable, DoubleClickOpensOnlyAnExistingFolderInTheSaveFolder)
{
    CopyPage f;
    fixture::TempDir tmp;
    const QString save = tmp.file(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(save + QStringLiteral("/文档/子目录")));
    ASSERT_TRUE(QDir().mkpath(tmp.file(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(QFile::link(tmp.file(QStringLiteral("elsewhere")), save + QStringLiteral("/link")));
    // The save folder written the way the folder column holds it, with backslashes and a trailing
    // backslash.
    const QString saveText = QString(save).replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char('\\');
    Public::fileSavePath = saveText;
    // Opened folders are expected in canonical form with forward slashes, so a temp directory
    // reached through a link still compares equal.
    const QString canonicalSave = QFileInfo(save).canonicalFilePath();

    const struct {
        const char* name;
        QString folder;
        QString opened;  // empty: nothing is opened
    } cases[] = {
        {"a folder in the save folder", saveText + QStringLiteral("文档\\子目录\\"), canonicalSave + QStringLiteral("/文档/子目录")},
        {"the save folder itself", saveText, canonicalSave},
        {"a folder that was never made", saveText + QStringLiteral("没有\\"), QString()},
        {"a way out with ..", saveText + QStringLiteral("..\\elsewhere\\"), QString()},
        {"a link out of the save folder", saveText + QStringLiteral("link\\"), QString()},
        {"a folder elsewhere", tmp.file(QStringLiteral("elsewhere")), QString()},
        {"a file, not a folder", QStringLiteral("/etc/hostname"), QString()},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) {
        // Cleared before each case so that a folder opened by an earlier case does not count.
        f.desk.openedFolders.clear();
        emit f.table->doubleClicked(f.put(QStringLiteral("a.txt"), c.folder));
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(f.desk.openedFolders.isEmpty()) << c.name;
        } else {
            EXPECT_EQ(f.desk.openedFolders, QStringList{c.opened}) << c.name;
        }
    }

    // Without a save folder nothing is opened.
    Public::fileSavePath.clear();
    f.desk.openedFolders.clear();
    // This same text opened the save folder in the second case; with the save path cleared it must
    // open nothing.
    emit f.table->doubleClicked(f.put(QStringLiteral("a.txt"), saveText));
    EXPECT_TRUE(f.desk.openedFolders.isEmpty());
}

}  // namespace
