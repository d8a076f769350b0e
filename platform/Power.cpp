#include "platform/Power.h"

#include <atomic>

namespace {
std::atomic<EXECUTION_STATE> g_state{0};
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    return g_state.exchange(flags);
}

namespace platform {

EXECUTION_STATE CurrentExecutionState()
{
    return g_state.load();
}

CommandLine ShutdownCommand()
{
    return {QStringLiteral("systemctl"), {QStringLiteral("poweroff")}};
}

}  // namespace platform
