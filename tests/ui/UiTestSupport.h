// Window tests run in a temporary working folder: "config.ini", "Record.scan"
// and "data" of the window under test land there and vanish afterwards.
#pragma once

#include "support/Fixture.h"

#include <QDir>
#include <QString>

namespace uitest {

class WorkingDirScope {
public:
    WorkingDirScope() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~WorkingDirScope() { QDir::setCurrent(m_previous); }
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.file(name); }

private:
    fixture::TempDir m_dir;
    QString m_previous;
};

}  // namespace uitest
