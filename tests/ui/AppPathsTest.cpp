// One folder for the program's own files: the working directory.
#include "core/AppPaths.h"
#include "tests/ui/UiTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

TEST(AppPaths, SettingsRecordAndDataShareTheWorkingDirectory)
{
    uitest::WorkingDirScope cwd;
    // Canonical paths resolve links and relative parts, so a temporary folder reached through a
    // link still compares equal to what the path functions return.
    const QString base = QFileInfo(cwd.path()).canonicalFilePath();
    EXPECT_EQ(QFileInfo(paths::BaseDir()).canonicalFilePath(), base);
    // Each file's parent folder must be the working directory. The path goes into the failure
    // message so a failing entry can be told apart.
    for (const QString& path : {paths::ConfigFile(), paths::AutoRecordFile(), paths::DataDir()})
        EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath(), base) << path.toStdString();
    EXPECT_EQ(QFileInfo(paths::ConfigFile()).fileName(), QStringLiteral("config.ini"));
    EXPECT_EQ(QFileInfo(paths::AutoRecordFile()).fileName(), QStringLiteral("Record.scan"));
    EXPECT_EQ(QFileInfo(paths::DataDir()).fileName(), QStringLiteral("data"));
}

}  // namespace
