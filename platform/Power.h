// Power calls with their Windows names. Linux has no per-thread execution
// state: the call remembers what was asked, so a test can see it, and while a
// continuous request for the system stands it holds a logind lock against
// sleep and idle (platform/SleepLock.h); without logind it only records. The
// shutdown is a command line (program and arguments, never a shell) that the
// caller runs; nothing here runs it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

typedef std::uint32_t EXECUTION_STATE;

constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// Returns the state asked for before (0 at the first call).
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

namespace platform {

// The state last asked for through SetThreadExecutionState.
EXECUTION_STATE CurrentExecutionState();

struct CommandLine {
    QString program;
    QStringList arguments;
};
// The command that powers the machine off.
CommandLine ShutdownCommand();

}  // namespace platform
