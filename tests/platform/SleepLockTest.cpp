// Keeping the computer awake: a continuous request for the system holds one
// lock against sleep until a continuous request for nothing releases it; no
// logind leaves the request recorded and nothing held.
#include "platform/Power.h"
#include "platform/SleepLock.h"

#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Hands out the read end of a pipe as the lock, as logind hands out its own.
struct PipeLocks {
    int takes = 0;
    QList<int> handedOut;
    QList<int> otherEnds;
    ~PipeLocks()
    {
        for (int fd : otherEnds)
            ::close(fd);
    }
    int take()
    {
        ++takes;
        int fds[2];
        if (::pipe(fds) != 0)
            return -1;
        handedOut.append(fds[0]);
        otherEnds.append(fds[1]);
        return fds[0];
    }
};

class SleepLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ReleaseSleepLock();
        before = SetThreadExecutionState(0);
    }
    void TearDown() override
    {
        platform::ReleaseSleepLock();
        platform::SetSleepLockSource({});
        SetThreadExecutionState(before);
    }
    EXECUTION_STATE before = 0;
};

TEST_F(SleepLock, HeldWhileTheRequestStandsAndReleasedWithIt)
{
    PipeLocks locks;
    platform::SetSleepLockSource([&] { return locks.take(); });
    struct Step {
        EXECUTION_STATE flags;
        bool held;  // afterwards
        int takes;  // locks asked for so far
    };
    const Step steps[] = {
        {ES_CONTINUOUS | ES_SYSTEM_REQUIRED, true, 1},
        {ES_CONTINUOUS | ES_SYSTEM_REQUIRED, true, 1},   // asked again: the same lock
        {ES_SYSTEM_REQUIRED, true, 1},                   // a one-off reset leaves it
        {ES_CONTINUOUS, false, 1},                       // the request cleared
        {ES_CONTINUOUS, false, 1},
        {ES_CONTINUOUS | ES_DISPLAY_REQUIRED, true, 2},  // asked anew: a new lock
        {ES_CONTINUOUS, false, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.flags);
        SetThreadExecutionState(s.flags);
        EXPECT_EQ(platform::CurrentExecutionState(), s.flags);
        EXPECT_EQ(platform::SleepLockHeld(), s.held);
        EXPECT_EQ(locks.takes, s.takes);
    }
    // Every lock handed out was closed when its request was cleared.
    ASSERT_EQ(locks.handedOut.size(), 2);
    for (int fd : locks.handedOut)
        EXPECT_FALSE(IsOpen(fd)) << fd;
}

TEST_F(SleepLock, WithoutLogindTheRequestIsOnlyRecorded)
{
    int takes = 0;
    platform::SetSleepLockSource([&] {
        ++takes;
        return -1;
    });
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(platform::CurrentExecutionState(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_FALSE(platform::SleepLockHeld());
    // A later request asks again: logind may have come up meanwhile.
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(takes, 2);
    SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_FALSE(platform::SleepLockHeld());
}

TEST_F(SleepLock, LogindAnswersWithADescriptorOrNothing)
{
    // The real call: where the system bus has a logind the lock is an open
    // descriptor; where it has none (containers, build machines) it is -1,
    // and the call comes back rather than waiting for the bus.
    const int fd = platform::TakeLogindSleepLock();
    if (fd >= 0) {
        EXPECT_TRUE(IsOpen(fd));
        ::close(fd);
    } else {
        EXPECT_EQ(fd, -1);
    }
    const bool noBus = qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")
        && !QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket"))
        && !QFileInfo::exists(QStringLiteral("/var/run/dbus/system_bus_socket"));
    if (noBus)
        EXPECT_EQ(fd, -1);
}

}  // namespace
