#include "platform/Power.h"

#include "platform/SleepLock.h"

#include <atomic>

namespace {
std::atomic<EXECUTION_STATE> g_state{0};
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    // A continuous request stands until the next continuous one: one that
    // asks for the system or the display takes the lock against sleep, one
    // that asks for nothing releases it. A call without ES_CONTINUOUS only
    // resets the idle timers on Windows and leaves the lock as it is.
    if (flags & ES_CONTINUOUS) {
        if (flags & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED))
            platform::HoldSleepLock();
        else
            platform::ReleaseSleepLock();
    }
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
