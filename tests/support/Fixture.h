// Helpers for tests: temporary folders, running the real file-system tools,
// sparse disk images and registering them as physical disks.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// A temporary working folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a tool with an argument list (never a shell). Environment additions
// are "NAME=value" strings. stdinData is written to its standard input.
ToolResult Run(const QString& program, const QStringList& args,
               const QStringList& env = {}, const QByteArray& stdinData = {});
// Runs and fails the current test (returning false) unless the tool exits 0.
bool RunOk(const QString& program, const QStringList& args,
           const QStringList& env = {}, const QByteArray& stdinData = {});
// True when the tool is on PATH (or in /sbin, /usr/sbin).
bool HaveTool(const QString& program);

// Creates a sparse file of the given size (bytes).
bool MakeSparseImage(const QString& path, std::int64_t bytes);
// Writes bytes at a byte offset of an existing file without truncating it.
bool PatchFile(const QString& path, std::int64_t offset, const QByteArray& bytes);
QByteArray ReadFileRange(const QString& path, std::int64_t offset, std::int64_t length);
// The whole file; empty when it cannot be read.
QByteArray ReadWholeFile(const QString& path);
// Creates or truncates the file and writes bytes; false unless all were written.
bool WriteWholeFile(const QString& path, const QByteArray& bytes);
QByteArray Sha256(const QByteArray& bytes);
QByteArray Sha256File(const QString& path);

// Where a disk that a script makes once is kept between runs: the temporary
// folder's "<prefix><first 12 hex digits of the script's SHA-256>", so an
// edited script makes its disk anew. Empty when the script cannot be read.
QString ScriptCacheFolder(const QString& script, const QString& prefix);
// Runs "bash SCRIPT FOLDER" under a lock on FOLDER.lock, so parallel test
// processes make a script's disks once; FOLDER is ScriptCacheFolder's. Returns
// the folder, or empty with the script's error output in *error.
QString MakeOnce(const QString& script, const QString& prefix, QString* error);
// The lines of a tab-separated file that have exactly the given number of columns.
QList<QList<QByteArray>> TabRows(const QString& path, int columns);

// Makes the given images the physical disks 0..n-1 for the lifetime of the
// object, then restores the previous table and clears injected faults.
class DiskTableScope {
public:
    explicit DiskTableScope(const QStringList& images);
    ~DiskTableScope();
    DiskTableScope(const DiskTableScope&) = delete;
    DiskTableScope& operator=(const DiskTableScope&) = delete;
};

}  // namespace fixture
