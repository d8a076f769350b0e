/*
 * Copy engines that write recovered data to an output file. PlainCopyEngine writes synchronously
 * and tracks its own offset. IocpCopyEngine reads the physical disk with overlapped I/O and writes
 * the output the same way, both through one completion port, and waits for each operation's packet
 * with a timeout. begin must come before the reads and writes of each output file. A read timeout
 * sets m_gaveUp, so every later read fails until the next begin. A drop-class error reopens the
 * disk handle on the next read.
 */
#include "recover/IocpCopy.h"

#include "core/DiskDrop.h"

#include <QDebug>

#include <cstring>

bool PlainCopyEngine::write(const void* data, quint32 bytes, quint32& written, quint32& error)
{
    // The count is reset so a failed WriteFile reports 0 written and adds nothing to m_offset.
    m_counter = 0;
    const BOOL ok = WriteFile(m_output, data, bytes, &m_counter, nullptr);
    written = m_counter;
    m_offset += m_counter;
    error = ok ? 0 : GetLastError();
    return ok != FALSE;
}

bool PlainCopyEngine::skip(quint64 bytes, quint32& error)
{
    error = 0;
    // Without sparse support this returns false with error 0, leaving the gap to the caller.
    return m_sparse && grow(bytes, error);
}

bool PlainCopyEngine::grow(quint64 bytes, quint32& error)
{
    if (!ExtendOutputTo(m_output, m_offset + bytes, error))
        return false;
    m_offset += bytes;
    return true;
}

IocpCopyEngine::IocpCopyEngine(int diskNum) : m_diskName(QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(diskNum)) {}

IocpCopyEngine::~IocpCopyEngine() { end(); }

bool IocpCopyEngine::openSource()
{
    closeSource();
    // Opened with FILE_FLAG_OVERLAPPED, so every ReadFile on it must complete through the port.
    m_source = CreateFileA(m_diskName.toLatin1().constData(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (m_source == INVALID_HANDLE_VALUE) {
        qDebug() << "ReadWrite NTFS文件打开失败！" << GetLastError();
        return false;
    }
    // The handle is useless without the port, so a missing port or failed association closes it
    // again.
    if (!m_port || !CreateIoCompletionPort(m_source, m_port, kReadKey, 4)) {
        closeSource();
        return false;
    }
    return true;
}

void IocpCopyEngine::closeSource()
{
    if (m_source != INVALID_HANDLE_VALUE)
        CloseHandle(m_source);
    m_source = INVALID_HANDLE_VALUE;
}

void IocpCopyEngine::begin(HANDLE output)
{
    m_output = output;
    m_writeOffset = 0;
    m_gaveUp = false;
    // Also resets m_writeOffset and m_gaveUp, so a timeout on one file does not carry over to the
    // next.
    m_sparse = MarkOutputSparse(output);
    if (!m_port) {
        // Created once and reused until end(); end() clears it, so the next begin() makes a new
        // one.
        m_port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 4);
        if (!m_port)
            qDebug() << "完成端口创建失败！";
    }
    if (m_port && output != INVALID_HANDLE_VALUE)
        CreateIoCompletionPort(output, m_port, kWriteKey, 4);
    if (m_source == INVALID_HANDLE_VALUE)
        m_reopen = true;  // opened by the first read, where a failure is judged as a lost disk
}

void IocpCopyEngine::end()
{
    closeSource();
    if (m_port)
        CloseHandle(m_port);
    m_port = nullptr;
    m_output = INVALID_HANDLE_VALUE;
}

bool IocpCopyEngine::waitFor(OVERLAPPED* overlapped, DWORD& bytes, DWORD& error)
{
    // Packets of an earlier, cancelled operation may still come: they are passed over.
    for (int stale = 0; stale < 4; ++stale) {
        ULONG_PTR key = 0;
        LPOVERLAPPED done = nullptr;
        bytes = 0;
        const BOOL ok = GetQueuedCompletionStatus(m_port, &bytes, &key, &done, kPacketWaitMs);
        // A dequeued packet of a failed I/O comes back as true with its error set, so the caller
        // must check error as well as the result.
        error = ok ? ERROR_SUCCESS : GetLastError();
        if (!done)
            return false;  // no packet within the time, or the wait itself failed
        if (done == overlapped)
            return true;
    }
    return false;
}

SectorReadResult IocpCopyEngine::read(qint64 lba, void* buffer, int bytes)
{
    SectorReadResult r;
    // Every failure returns a zeroed buffer, so a failed sector is copied as zeros.
    auto fail = [&](DWORD code) {
        std::memset(buffer, 0, size_t(bytes));
        r.error = code;
        return r;
    };
    if (m_gaveUp)
        return fail(WAIT_TIMEOUT);
    if (m_reopen || m_source == INVALID_HANDLE_VALUE) {
        m_reopen = false;
        if (!openSource()) {
            m_reopen = true;
            return fail(ERROR_INVALID_HANDLE);
        }
    }
    // Keeps lba * 512 + bytes within qint64. For example, lba 8388609 gives offset 0x100000200,
    // split into Offset 0x200 and OffsetHigh 1.
    if (lba < 0 || lba > (INT64_MAX - bytes) / 512)
        return fail(ERROR_SECTOR_NOT_FOUND);
    const quint64 offset = quint64(lba) * 512;
    std::memset(&m_readOv, 0, sizeof m_readOv);
    m_readOv.Offset = DWORD(offset & 0xFFFFFFFFu);
    m_readOv.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(m_source, buffer, DWORD(bytes), nullptr, &m_readOv)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING) {
            // A device that is gone leaves this handle dead: the next read opens a new one.
            m_reopen = diskdrop::IsDropCode(code);
            return fail(code);
        }
    }
    DWORD error = ERROR_SUCCESS;
    // Even a ReadFile that finishes at once is waited for here, as its packet still arrives on the
    // port.
    if (!waitFor(&m_readOv, got, error)) {
        // The read never answered: it is cancelled and the file is given up.
        CancelIoEx(m_source, &m_readOv);
        DWORD ignored = 0;
        // Waits once more so the cancelled packet is drained and does not match a later read.
        waitFor(&m_readOv, ignored, error);
        m_gaveUp = true;
        qDebug() << "读写超时" << lba;
        return fail(WAIT_TIMEOUT);
    }
    if (error != ERROR_SUCCESS) {
        m_reopen = diskdrop::IsDropCode(error);
        return fail(error);
    }
    return r;
}

bool IocpCopyEngine::write(const void* data, quint32 bytes, quint32& written, quint32& error)
{
    written = 0;
    error = ERROR_SUCCESS;
    if (!m_port) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    std::memset(&m_writeOv, 0, sizeof m_writeOv);
    m_writeOv.Offset = DWORD(m_writeOffset & 0xFFFFFFFFu);
    m_writeOv.OffsetHigh = DWORD(m_writeOffset >> 32);
    DWORD done = 0;
    if (!WriteFile(m_output, data, bytes, &done, &m_writeOv)) {
        error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            written = done;
            // Only an immediate failure advances the offset by what was written; a failure after
            // pending leaves written at 0 and the offset unchanged.
            m_writeOffset += done;
            return false;
        }
    }
    DWORD waitError = ERROR_SUCCESS;
    if (!waitFor(&m_writeOv, done, waitError) || waitError != ERROR_SUCCESS) {
        error = waitError != ERROR_SUCCESS ? waitError : WAIT_TIMEOUT;
        return false;
    }
    written = done;
    m_writeOffset += done;
    // A short write returns false with error still ERROR_SUCCESS, although the offset moves by
    // what was written.
    return done == bytes;
}

bool IocpCopyEngine::skip(quint64 bytes, quint32& error)
{
    error = 0;
    // As in PlainCopyEngine: a gap is skipped only on a sparse output, by extending the file from
    // m_writeOffset.
    return m_sparse && grow(bytes, error);
}

bool IocpCopyEngine::grow(quint64 bytes, quint32& error)
{
    if (!ExtendOutputTo(m_output, m_writeOffset + bytes, error))
        return false;
    m_writeOffset += bytes;
    return true;
}
