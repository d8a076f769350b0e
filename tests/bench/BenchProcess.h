#pragma once
// Runs recovery_bench as a whole process, the way a shell user would, and
// keeps what it printed. A crash or a hang never reads as exit code 0.

#include <QProcess>
#include <QString>
#include <QStringList>

#ifdef RECOVERY_BENCH_EXE
namespace benchproc {

struct Output {
    bool finished = false;
    int exitCode = -1;  // -1 unless the process ended normally
    QString out;
    QString err;
};

inline Output Run(const QStringList& args, int waitMs = 240000)
{
    Output o;
    QProcess p;
    p.start(QStringLiteral(RECOVERY_BENCH_EXE), args);
    o.finished = p.waitForFinished(waitMs);
    if (!o.finished) {
        p.kill();
        p.waitForFinished(5000);
    } else if (p.exitStatus() == QProcess::NormalExit) {
        o.exitCode = p.exitCode();
    }
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

// `recovery_bench copy DISK OUT [extra...] --timeout 120`
inline Output Copy(const QString& disk, const QString& out, const QStringList& extra = {})
{
    return Run(QStringList{QStringLiteral("copy"), disk, out} + extra
               + QStringList{QStringLiteral("--timeout"), QStringLiteral("120")});
}

}  // namespace benchproc
#endif
