// The read-ahead of the full scan: reader threads, each with its own disk
// handle and OVERLAPPED, fill a ring of block buffers owned by the reader
// while the worker examines the blocks already read, strictly in disk order.
// Several reads are in flight at once: out of the page cache a read is a
// copy, and several copies run faster than one.
#pragma once

#include "platform/Memory.h"
#include "platform/WinApi.h"
#include "scan/SectorClassifier.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What a reader thread noted of a block it has just read, while the bytes
// are still in its cache: the sectors worth a closer look. Made only when the
// inspection the reader was given says so (a block read without error).
struct BlockNotes {
    bool made = false;
    std::vector<scan::SectorHit> hits;   // scan::ClassifyBlockInto
    std::vector<qint32> carveSteps;      // FileTypeDetector::StartCandidates
};

class BlockReader {
public:
    struct Block {
        qint64 lba = -1;
        int sectors = 0;
        int result = 1;    // as the ReadDisk* family: 0 after a failed wait (handle re-opened)
        DWORD error = 0;   // the Windows code of the read
        uchar* data = nullptr;  // the worker's until its next call of next() or start()
        const BlockNotes* notes = nullptr;  // likewise
    };
    // Runs on a reader thread right after each read, on the block and the
    // notes of its buffer; it must only read the block and shared constants.
    using Inspect = std::function<void(const Block& block, BlockNotes& notes)>;

    // Readers for disk diskNum, blocks of blockSectors; threads readers (at
    // least 1) over twice as many buffers.
    BlockReader(int diskNum, int blockSectors, int threads, Inspect inspect = {});
    ~BlockReader();  // finishes the reads in flight, then ends the threads
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Reads the blocks from `from` up to `end` (the last one cut at end),
    // forgetting whatever was read or asked before. With reopen every reader
    // opens the disk afresh first (after the disk came back).
    void start(qint64 from, qint64 end, bool reopen = false);
    // The next block in disk order, after start(); waits until it is read.
    // Past the end it answers a block of 0 sectors.
    Block next();

    // Readers for a scan on this machine: a few, and never most of its cores.
    static int DefaultThreads();

private:
    struct Slot {
        std::atomic<qint64> readSeq{-1};  // the block number read into it, once read
        Block block;
        BlockNotes notes;
    };

    void readerLoop(int index);
    // Ends the reader threads after their reads in flight and closes the handles.
    void stopReaders();
    bool roomLocked() const;
    Slot& slotOf(qint64 seq) { return m_slots[std::size_t(seq % m_slotCount)]; }
    Block readNow(HANDLE& handle, qint64 lba, int sectors, uchar* buffer);
    HANDLE openHandle() const;

    const int m_diskNum;
    const int m_blockSectors;
    const Inspect m_inspect;
    std::size_t m_bufferBytes = 0;
    platform::HugePageVector<uchar> m_ring;
    int m_slotCount = 0;
    std::unique_ptr<Slot[]> m_slots;
    std::vector<HANDLE> m_handles;  // one per reader thread
    std::mutex m_lock;
    std::condition_variable m_work;  // readers wait for room in the ring
    std::condition_variable m_done;  // the worker waits for its block, start() for the reads in flight
    // Guarded by m_lock. Blocks are numbered from the start: block k lies at
    // m_from + k * m_blockSectors and is read into slot k % m_slotCount.
    bool m_quit = false;
    qint64 m_from = 0;
    qint64 m_end = 0;
    qint64 m_blockCount = 0;
    qint64 m_issueSeq = 0;         // the next block a reader takes
    qint64 m_consumed = 0;         // blocks the worker has given back
    int m_inFlight = 0;
    int m_readersSleeping = 0;
    qint64 m_workerWaitsFor = -1;
    // The worker's own.
    qint64 m_nextSeq = 0;
    bool m_holding = false;
    std::vector<std::thread> m_threads;
};
