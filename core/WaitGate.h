// A binary signal used as the disk-drop gate of a worker: it starts open,
// take() waits until it is open and closes it, give() opens it from any thread.
// Giving an open gate leaves it open, with nothing stored up.
// The gate also carries a "a worker is waiting" mark, set by the dropped-disk
// helper while a worker waits on it, so the re-selection window opens only
// a gate that someone is waiting at.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

class WaitGate {
public:
    void take()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
        m_open = false;
    }

    // Takes the gate only when it is open right now; true when taken.
    bool tryTake()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_open)
            return false;
        m_open = false;
        return true;
    }

    void give()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_open = true;
        }
        m_changed.notify_one();
    }

    bool isOpen() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_open;
    }

    void setWaiting(bool waiting) { m_waiting = waiting; }
    bool hasWaiter() const { return m_waiting.load(); }

private:
    std::atomic<bool> m_waiting{false};
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = true;
};

// Gives a gate back when the holder's scope ends, also through an exception:
// a gate left closed would hang the next job that takes it.
class WaitGateGiver {
public:
    explicit WaitGateGiver(WaitGate& gate) : m_gate(gate) {}
    ~WaitGateGiver() { m_gate.give(); }
    WaitGateGiver(const WaitGateGiver&) = delete;
    WaitGateGiver& operator=(const WaitGateGiver&) = delete;

private:
    WaitGate& m_gate;
};
