// The read-ahead of the full scan: a thread with its own disk handle and
// OVERLAPPED that reads the next block into a buffer the worker owns while
// the worker examines the block before it. One request at a time.
#pragma once

#include "platform/WinApi.h"

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

class BlockReader {
public:
    struct Result {
        qint64 lba = -1;
        int result = 1;    // as the ReadDisk* family: 0 after a failed wait (handle re-opened)
        DWORD error = 0;   // the Windows code of the read
    };

    explicit BlockReader(int diskNum);
    ~BlockReader();  // finishes a read in flight, then ends the thread
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Starts reading sectors × 512 bytes at lba into buffer (which the caller
    // keeps untouched until wait() returns).
    void request(qint64 lba, int sectors, unsigned char* buffer);
    // The result of the last request; waits for it.
    Result wait();
    // Opens the disk again (after it came back); no request may be in flight.
    void reopen();

private:
    void loop();
    Result readNow(qint64 lba, int sectors, unsigned char* buffer);
    void openHandle();

    const int m_diskNum;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    OVERLAPPED m_overlapped;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_pending = false;  // a request waits to be read
    bool m_busy = false;     // a request was taken and is not answered yet
    bool m_quit = false;
    qint64 m_lba = 0;
    int m_sectors = 0;
    unsigned char* m_buffer = nullptr;
    Result m_result;
    std::thread m_thread;
};
