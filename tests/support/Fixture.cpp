/*
 * Test helpers: temporary folders, finding and running external tools in a fixed environment,
 * whole and partial file I/O, SHA-256 digests, a cache of script-made disks shared across
 * processes, and a scope that installs images as the platform's disk table. Run is the base of
 * RunOk and MakeOnce; RunOk adds a gtest failure for any exit code other than 0. DiskTableScope
 * clears injected faults both when it installs the table and when it is destroyed.
 */
#include "support/Fixture.h"

#include "platform/DiskTable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace fixture {

// QTemporaryDir replaces the X's with a unique suffix; an invalid folder only marks the test
// failed.
TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/recover-test-XXXXXX"))
{
    EXPECT_TRUE(m_dir.isValid());
}

static QString FindTool(const QString& program)
{
    // A name containing '/' is used as given, without checking that it exists.
    if (program.contains('/'))
        return program;
    QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    return found;
}

bool HaveTool(const QString& program) { return !FindTool(program).isEmpty(); }

ToolResult Run(const QString& program, const QStringList& args, const QStringList& env,
               const QByteArray& stdinData)
{
    ToolResult result;
    const QString exe = FindTool(program);
    if (exe.isEmpty()) {
        // exitCode stays -1 both here and when the process cannot start.
        result.err = "tool not found: " + program.toUtf8();
        return result;
    }
    QProcess proc;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    // LC_ALL=C.UTF-8 keeps tool messages in one locale for the tests that parse them;
    // MTOOLS_SKIP_CHECK is set for mtools.
    penv.insert("LC_ALL", "C.UTF-8");
    penv.insert("MTOOLS_SKIP_CHECK", "1");
    for (const QString& kv : env) {
        const int eq = kv.indexOf('=');
        // Entries without '=' or starting with it are ignored; a later entry overrides an earlier
        // one of the same name.
        if (eq > 0)
            penv.insert(kv.left(eq), kv.mid(eq + 1));
    }
    proc.setProcessEnvironment(penv);
    proc.start(exe, args);
    if (!proc.waitForStarted(30000)) {
        result.err = "could not start " + exe.toUtf8();
        return result;
    }
    if (!stdinData.isEmpty())
        proc.write(stdinData);
    // The write channel is closed even without input, so a tool reading standard input sees end of
    // file.
    proc.closeWriteChannel();
    proc.waitForFinished(600000);
    // Waits at most 600 seconds; a crashed process reports -1.
    result.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    result.out = proc.readAllStandardOutput();
    result.err = proc.readAllStandardError();
    return result;
}

bool RunOk(const QString& program, const QStringList& args, const QStringList& env,
           const QByteArray& stdinData)
{
    const ToolResult r = Run(program, args, env, stdinData);
    if (r.exitCode != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString()
                      << " exited " << r.exitCode << ": " << r.err.toStdString()
                      << r.out.toStdString();
        return false;
    }
    return true;
}

bool MakeSparseImage(const QString& path, std::int64_t bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    // resize extends the file without writing data, so the image takes no data blocks until
    // written.
    return f.resize(bytes);
}

bool PatchFile(const QString& path, std::int64_t offset, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    if (!f.seek(offset))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray ReadFileRange(const QString& path, std::int64_t offset, std::int64_t length)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    // A file shorter than offset + length gives fewer bytes; failing to open or seek gives an
    // empty array.
    return f.read(length);
}

QByteArray ReadWholeFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray Sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray Sha256File(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

QString ScriptCacheFolder(const QString& script, const QString& prefix)
{
    QFile f(script);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The first 12 hex digits of the digest.
    const QByteArray hash = Sha256(f.readAll()).left(12);
    return QDir::temp().filePath(prefix + QString::fromLatin1(hash));
}

QString MakeOnce(const QString& script, const QString& prefix, QString* error)
{
    const QString folder = ScriptCacheFolder(script, prefix);
    // flock holds FOLDER.lock while bash runs the script with the folder as its one argument, so
    // concurrent callers wait rather than run it twice at once.
    const ToolResult made = Run(QStringLiteral("flock"),
                                {folder + QStringLiteral(".lock"), QStringLiteral("bash"), script, folder});
    if (folder.isEmpty() || made.exitCode != 0) {
        if (error)
            *error = folder.isEmpty() ? QStringLiteral("cannot read ") + script : QString::fromUtf8(made.err);
        return {};
    }
    return folder;
}

QList<QList<QByteArray>> TabRows(const QString& path, int columns)
{
    QList<QList<QByteArray>> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    // A trailing newline yields a last line with one column, which is dropped unless columns is 1.
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> c = line.split('\t');
        if (c.size() == columns)
            rows.append(c);
    }
    return rows;
}

DiskTableScope::DiskTableScope(const QStringList& images)
{
    std::vector<std::string> paths;
    for (const QString& p : images)
        paths.push_back(p.toStdString());
    // Faults left by an earlier test are cleared before the new disks are installed.
    platform::fault::Clear();
    platform::SetDiskTable(paths);
}

DiskTableScope::~DiskTableScope()
{
    platform::fault::Clear();
    platform::ResetDiskTable();
}

}  // namespace fixture
