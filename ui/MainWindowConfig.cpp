// "config.ini": defaults on the first start, then the options into Public.
#include "core/AppPaths.h"
#include "core/Public.h"
#include "ui/ConfigFile.h"
#include "ui/MainWindow.h"

#include <QFile>
#include <QSettings>

void MainWindow::WriteDefaultConfig()
{
    // An existing file is never completed with missing keys.
    if (QFile::exists(paths::ConfigFile()))
        return;
    config::WriteDefaults(*m_settings);
    m_settings->sync();
}

void MainWindow::ReadConfig()
{
    // A second object on the same file sees what the first has just written,
    // also when the file itself could not be written.
    QSettings settings(paths::ConfigFile(), QSettings::IniFormat);
    const config::Values values = config::Read(settings);
    config::Apply(values);
    m_virtualDiskName = values.virtualDiskName;
}
