// Completion ports as queues: reads and writes complete at once and post
// their packet (Handles.cpp); the waiting side takes packets here.
#include "platform/DiskState.h"
#include "platform/WinApi.h"

#include <chrono>

namespace platform {

// Packets are kept first in, first out, and each post wakes at most one waiter.
void CompletionQueue::post(const CompletionPacket& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_packets.push_back(packet);
    }
    // Notifying after the lock is released means the woken taker does not at once block on a mutex
    // still held here.
    m_changed.notify_one();
}

// Returns false only when a finite wait runs out with the queue still empty, and then leaves
// packet untouched. The predicate guards against spurious wakeups.
bool CompletionQueue::take(CompletionPacket& packet, std::uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    auto ready = [this] { return !m_packets.empty(); };
    if (milliseconds == INFINITE)
        m_changed.wait(lock, ready);
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
        return false;
    packet = m_packets.front();
    m_packets.pop_front();
    return true;
}

}  // namespace platform

// A null existingPort makes a new port. A null or INVALID_HANDLE_VALUE file handle binds nothing
// and only returns the port.
HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey,
                              DWORD /*numberOfConcurrentThreads*/)
{
    HANDLE port = existingPort;
    bool made = false;
    if (!port) {
        port = platform::NewPortHandle();
        made = true;
    }
    auto queue = platform::PortQueue(port);
    if (!queue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (fileHandle && fileHandle != INVALID_HANDLE_VALUE
        && !platform::BindToPort(fileHandle, queue, completionKey)) {
        // Only a port made by this call is closed on a failed bind; a caller's existing port stays
        // open.
        if (made)
            CloseHandle(port);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return port;
}

BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, ULONG_PTR* completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds)
{
    // Cleared first so that every failure return leaves the caller's pointer null.
    if (overlapped)
        *overlapped = nullptr;
    auto queue = platform::PortQueue(port);
    if (!queue) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    platform::CompletionPacket packet;
    if (!queue->take(packet, milliseconds)) {
        SetLastError(WAIT_TIMEOUT);
        return FALSE;
    }
    if (bytesTransferred)
        *bytesTransferred = packet.bytes;
    if (completionKey)
        *completionKey = packet.key;
    if (overlapped)
        *overlapped = static_cast<LPOVERLAPPED>(packet.overlapped);
    // The packet's own error becomes the last error, so a failed transfer returns FALSE with its
    // byte count, key and overlapped already filled in.
    SetLastError(packet.error);
    return packet.error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR completionKey,
                                LPOVERLAPPED overlapped)
{
    auto queue = platform::PortQueue(port);
    if (!queue) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Posted packets carry error 0, so taking one always reports success.
    queue->post({bytesTransferred, completionKey, overlapped, 0});
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CancelIoEx(HANDLE fileHandle, LPOVERLAPPED overlapped)
{
    // Fails with ERROR_NOT_FOUND when no pending read matches the handle and overlapped.
    if (!platform::CancelPendingRead(fileHandle, overlapped)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
