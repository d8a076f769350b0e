/*
 * Keeps one logind inhibitor descriptor per process behind a mutex. HoldSleepLock takes it from an
 * injectable source, or from logind over the system bus by default. ReleaseSleepLock closes it,
 * and SleepLockHeld reports whether it is held.
 */
#include "platform/SleepLock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace platform {

namespace {

// A bus that does not answer must not hold up the window's start-up long.
constexpr int kLogindTimeoutMs = 3000;

std::mutex g_lock;
std::function<int()> g_take;
// -1 means no lock is held; any descriptor at or above 0 is the open lock.
int g_fd = -1;

}  // namespace

int TakeLogindSleepLock()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return -1;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // The Inhibit arguments are: what to block, who is blocking, why, and "block" mode, which
    // holds sleep and idle off until the descriptor closes.
    call << QStringLiteral("sleep:idle") << QStringLiteral("VelmoraRecovery")
         << QStringLiteral("Scanning or copying files from a disk") << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kLogindTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qDebug() << "no sleep lock from logind:" << reply.errorName() << reply.errorMessage();
        return -1;
    }
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid())
        return -1;
    // The reply's copy closes with it; the lock lives as long as this one.
    return ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

void SetSleepLockSource(std::function<int()> take)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_take = std::move(take);
}

bool SleepLockHeld()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_fd >= 0;
}

bool HoldSleepLock()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // A lock that is already held is kept as it is, so repeated requests never open a second
    // descriptor.
    if (g_fd < 0)
        g_fd = g_take ? g_take() : TakeLogindSleepLock();
    return g_fd >= 0;
}

void ReleaseSleepLock()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = -1;
}

}  // namespace platform
