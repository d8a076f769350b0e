#include "scan/BlockReader.h"

#include <QByteArray>
#include <QString>

#include <cstring>

namespace {
bool LbaInRange(qint64 lba, qint64 bytes) { return lba >= 0 && lba <= (INT64_MAX - bytes) / 512; }
}  // namespace

BlockReader::BlockReader(int diskNum) : m_diskNum(diskNum)
{
    openHandle();
    m_thread = std::thread([this] { loop(); });
}

BlockReader::~BlockReader()
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return !m_pending && !m_busy; });
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
}

void BlockReader::openHandle()
{
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
    const QByteArray path = QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(m_diskNum).toLocal8Bit();
    m_handle = CreateFileA(path.constData(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

void BlockReader::reopen()
{
    std::lock_guard<std::mutex> lock(m_lock);
    openHandle();
}

void BlockReader::request(qint64 lba, int sectors, unsigned char* buffer)
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return !m_pending && !m_busy; });
        m_lba = lba;
        m_sectors = sectors;
        m_buffer = buffer;
        m_pending = true;
    }
    m_changed.notify_all();
}

BlockReader::Result BlockReader::wait()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return !m_pending && !m_busy; });
    return m_result;
}

void BlockReader::loop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_quit; });
        if (!m_pending)
            return;
        m_pending = false;
        m_busy = true;
        const qint64 lba = m_lba;
        const int sectors = m_sectors;
        unsigned char* buffer = m_buffer;
        lock.unlock();
        const Result r = readNow(lba, sectors, buffer);
        lock.lock();
        m_result = r;
        m_busy = false;
        m_changed.notify_all();
    }
}

BlockReader::Result BlockReader::readNow(qint64 lba, int sectors, unsigned char* buffer)
{
    Result r;
    r.lba = lba;
    const DWORD bytes = DWORD(sectors) * 512;
    if (sectors <= 0 || !LbaInRange(lba, bytes)) {
        if (sectors > 0)
            std::memset(buffer, 0, bytes);
        r.error = ERROR_SECTOR_NOT_FOUND;
        return r;
    }
    const quint64 offset = quint64(lba) << 9;
    m_overlapped.Offset = DWORD(offset & 0xFFFFFFFFu);
    m_overlapped.OffsetHigh = DWORD(offset >> 32);
    if (ReadFile(m_handle, buffer, bytes, nullptr, &m_overlapped))
        return r;
    r.error = GetLastError();
    if (r.error != ERROR_IO_PENDING)
        return r;
    if (WaitForSingleObject(m_handle, INFINITE) == WAIT_OBJECT_0) {
        r.error = GetLastError();
        return r;
    }
    // The device did not answer: the block is skipped and the handle opened afresh.
    std::memset(buffer, 0, bytes);
    r.error = GetLastError();
    r.result = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        openHandle();
    }
    return r;
}
