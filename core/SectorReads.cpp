// Sized reads of the disk being recovered, through the one shared handle.
#include "core/Public.h"

#include <QDebug>
#include <cstring>

namespace {

// True when LBA × 512 plus the read still fits a 63-bit file offset.
bool LbaInRange(qint64 lba, DWORD bytes)
{
    return lba >= 0 && lba <= (INT64_MAX - static_cast<qint64>(bytes)) / 512;
}

int SizedRead(qint64 lba, void* buffer, DWORD bytes)
{
    if (bytes == 0 || bytes % 512 != 0) {
        if (buffer && bytes)
            std::memset(buffer, 0, bytes);
        SetLastError(ERROR_INVALID_PARAMETER);
        return 1;
    }
    if (!LbaInRange(lba, bytes)) {
        // An offset that cannot exist is a missing sector, not an overflowed seek.
        std::memset(buffer, 0, bytes);
        SetLastError(ERROR_SECTOR_NOT_FOUND);
        return 1;
    }
    const quint64 offset = static_cast<quint64>(lba) << 9;
    Public::overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    Public::overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (ReadFile(Public::diskHandle, buffer, bytes, nullptr, &Public::overlapped))
        return 1;
    if (GetLastError() != ERROR_IO_PENDING)
        return 1;
    if (WaitForSingleObject(Public::diskHandle, INFINITE) == WAIT_OBJECT_0)
        return 1;
    // Keep the wait's code: a successful re-open must not make the failed
    // read look like a good one to a caller that only reads the code.
    const DWORD waitError = GetLastError();
    Public pub;
    pub.ReopenDiskHandle(0);
    SetLastError(waitError != ERROR_SUCCESS ? waitError : ERROR_INVALID_HANDLE);
    return 0;
}

}  // namespace

int Public::ReadDiskSized(qint64 lba, void* buffer, int bytes)
{
    if (bytes <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 1;
    }
    return SizedRead(lba, buffer, static_cast<DWORD>(bytes));
}

int Public::ReadDiskSector(qint64 lba, void* buffer) { return SizedRead(lba, buffer, 512); }
int Public::ReadDisk1K(qint64 lba, void* buffer) { return SizedRead(lba, buffer, 1024); }
int Public::ReadDisk4K(qint64 lba, void* buffer) { return SizedRead(lba, buffer, 4096); }
int Public::ReadDisk16K(qint64 lba, void* buffer) { return SizedRead(lba, buffer, 16384); }
int Public::ReadDisk64K(qint64 lba, void* buffer) { return SizedRead(lba, buffer, 65536); }
int Public::ReadDisk1MB(qint64 lba, void* buffer) { return SizedRead(lba, buffer, 1048576); }
int Public::ReadDisk2M(qint64 lba, void* buffer) { return SizedRead(lba, buffer, 2097152); }

void Public::ReadDisk1MNoRetry(qint64 lba, void* buffer)
{
    constexpr DWORD kBytes = 1048576;
    if (!LbaInRange(lba, kBytes)) {
        std::memset(buffer, 0, kBytes);
        SetLastError(ERROR_SECTOR_NOT_FOUND);
        return;
    }
    const quint64 offset = static_cast<quint64>(lba) << 9;
    overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (ReadFile(diskHandle, buffer, kBytes, nullptr, &overlapped))
        return;
    if (GetLastError() != ERROR_IO_PENDING)
        return;
    WaitForSingleObject(diskHandle, INFINITE);
    DWORD transferred = 0;
    GetOverlappedResult(diskHandle, &overlapped, &transferred, FALSE);
}

int Public::ReopenDiskHandle(int attempt)
{
    // Bounded: at most three opens (attempts 0, 1 and 2), one after the other.
    // Only the caller's own open counts: a later attempt that succeeds returns 0.
    const int first = attempt;
    for (; attempt <= 2; ++attempt) {
        if (OpenDiskHandle(scanObject.diskNum))
            return attempt == first ? 1 : 0;
        qDebug() << "重新获取句柄失败" << attempt;
    }
    return 0;
}

bool Public::OpenDiskHandle(int diskNum)
{
    if (diskHandle && diskHandle != INVALID_HANDLE_VALUE)
        CloseHandle(diskHandle);
    const QByteArray path = QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(diskNum).toLocal8Bit();
    diskHandle = CreateFileA(path.constData(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    return diskHandle != INVALID_HANDLE_VALUE;
}
