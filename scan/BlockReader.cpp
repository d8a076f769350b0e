#include "scan/BlockReader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// How long the worker looks for its block before it sleeps: a read out of
// the page cache takes about a tenth of a millisecond, and on this kind of
// machine a sleep and a wake-up cost as much.
constexpr qint64 kSpinNs = 50000;

bool LbaInRange(qint64 lba, qint64 bytes) { return lba >= 0 && lba <= (INT64_MAX - bytes) / 512; }

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

int BlockReader::DefaultThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return int(qBound<unsigned>(1, cores / 2, 4));
}

BlockReader::BlockReader(int diskNum, int blockSectors, int threads, Inspect inspect)
    : m_diskNum(diskNum), m_blockSectors(qMax(1, blockSectors)), m_inspect(std::move(inspect))
{
    threads = qMax(1, threads);
    m_slotCount = 2 * threads;
    m_bufferBytes = std::size_t(m_blockSectors) * 512;
    const std::size_t ringBytes = m_bufferBytes * std::size_t(m_slotCount);
    // Huge pages where the system has them: fresh memory is dear to touch.
    m_ring.resize(ringBytes);
    m_slots.reset(new Slot[std::size_t(m_slotCount)]);
    for (int i = 0; i < m_slotCount; ++i) {
        Slot& s = m_slots[std::size_t(i)];
        s.block.data = m_ring.data() + m_bufferBytes * std::size_t(i);
        s.block.notes = &s.notes;
    }
    for (int i = 0; i < threads; ++i)
        m_handles.push_back(openHandle());
    try {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this, i] { readerLoop(i); });
    } catch (...) {
        // No thread may outlive a reader that was never made.
        stopReaders();
        throw;
    }
}

BlockReader::~BlockReader() { stopReaders(); }

void BlockReader::stopReaders()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
    for (HANDLE h : m_handles)
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    m_handles.clear();
}

HANDLE BlockReader::openHandle() const
{
    const QByteArray path = QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(m_diskNum).toLocal8Bit();
    return CreateFileA(path.constData(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

bool BlockReader::roomLocked() const
{
    return m_issueSeq < m_blockCount && m_issueSeq < m_consumed + m_slotCount;
}

void BlockReader::start(qint64 from, qint64 end, bool reopen)
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Nothing more is taken; the reads in flight end first, so no reader
        // holds a handle or a buffer while they are handed out afresh.
        m_blockCount = 0;
        m_done.wait(lock, [this] { return m_inFlight == 0; });
        for (int i = 0; i < m_slotCount; ++i)
            m_slots[std::size_t(i)].readSeq.store(-1);
        if (reopen) {
            for (HANDLE& h : m_handles) {
                if (h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
                h = openHandle();
            }
        }
        m_from = from;
        m_end = end;
        m_blockCount = from < end ? (end - from + m_blockSectors - 1) / m_blockSectors : 0;
        m_issueSeq = 0;
        m_consumed = 0;
        m_nextSeq = 0;
        m_holding = false;
    }
    m_work.notify_all();
}

BlockReader::Block BlockReader::next()
{
    if (m_holding) {
        m_holding = false;
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_consumed;
        // Sleeping readers are woken once half the ring is free, not for every
        // block: a wake-up costs more than a read out of the page cache.
        if (m_readersSleeping > 0 && m_consumed + m_slotCount - m_issueSeq >= qMax(1, m_slotCount / 2)
            && m_issueSeq < m_blockCount)
            m_work.notify_one();
    }
    const qint64 seq = m_nextSeq;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (seq >= m_blockCount)
            return Block{};
    }
    Slot& s = slotOf(seq);
    if (s.readSeq.load(std::memory_order_acquire) != seq) {
        // A read takes a fraction of a millisecond: look again for a while
        // before sleeping, which would cost as much.
        QElapsedTimer spun;
        spun.start();
        for (int i = 1; s.readSeq.load(std::memory_order_acquire) != seq; ++i) {
            CpuRelax();
            if (i % 64 == 0 && spun.nsecsElapsed() > kSpinNs)
                break;
        }
    }
    if (s.readSeq.load(std::memory_order_acquire) != seq) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_readersSleeping > 0)
            m_work.notify_all();
        m_workerWaitsFor = seq;
        m_done.wait(lock, [&] { return s.readSeq.load(std::memory_order_acquire) == seq; });
        m_workerWaitsFor = -1;
    }
    ++m_nextSeq;
    m_holding = true;
    return s.block;
}

void BlockReader::readerLoop(int index)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_quit)
            return;
        if (!roomLocked()) {
            ++m_readersSleeping;
            m_work.wait(lock, [this] { return m_quit || roomLocked(); });
            --m_readersSleeping;
            continue;
        }
        const qint64 seq = m_issueSeq++;
        ++m_inFlight;
        Slot& s = slotOf(seq);
        s.block.lba = m_from + seq * m_blockSectors;
        s.block.sectors = int(qMin<qint64>(m_blockSectors, m_end - s.block.lba));
        HANDLE& handle = m_handles[std::size_t(index)];
        lock.unlock();
        const Block r = readNow(handle, s.block.lba, s.block.sectors, s.block.data);
        s.block.result = r.result;
        s.block.error = r.error;
        s.notes.made = false;
        if (m_inspect) {
            // Notes are a help, not a need: without them the worker looks itself.
            try {
                m_inspect(s.block, s.notes);
            } catch (...) {
                s.notes.made = false;
            }
        }
        s.readSeq.store(seq, std::memory_order_release);
        lock.lock();
        --m_inFlight;
        if (m_workerWaitsFor == seq || (m_inFlight == 0 && m_blockCount == 0))
            m_done.notify_all();
    }
}

BlockReader::Block BlockReader::readNow(HANDLE& handle, qint64 lba, int sectors, uchar* buffer)
{
    Block r;
    const DWORD bytes = DWORD(sectors) * 512;
    if (sectors <= 0 || !LbaInRange(lba, bytes)) {
        if (sectors > 0)
            std::memset(buffer, 0, bytes);
        r.error = ERROR_SECTOR_NOT_FOUND;
        return r;
    }
    OVERLAPPED overlapped;
    const quint64 offset = quint64(lba) << 9;
    overlapped.Offset = DWORD(offset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = DWORD(offset >> 32);
    if (ReadFile(handle, buffer, bytes, nullptr, &overlapped))
        return r;
    r.error = GetLastError();
    if (r.error != ERROR_IO_PENDING)
        return r;
    if (WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0) {
        r.error = GetLastError();
        return r;
    }
    // The device did not answer: the block is skipped and this reader's
    // handle opened afresh (no other thread uses it).
    std::memset(buffer, 0, bytes);
    r.error = GetLastError();
    r.result = 0;
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = openHandle();
    return r;
}
