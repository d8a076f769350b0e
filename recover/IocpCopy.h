// The completion-port copy engine of NTFS files: a handle of its own on the
// disk and the output file bound to one port under the keys 0 (reads) and 1
// (writes); exactly one operation in flight, so one buffer serves both, and
// no packet is waited for longer than a second.
#pragma once

#include "recover/CopyEngine.h"

#include <QString>

class IocpCopyEngine : public CopyEngine, public SectorReader, public ByteSink {
public:
    static constexpr DWORD kPacketWaitMs = 1000;
    static constexpr ULONG_PTR kReadKey = 0;
    static constexpr ULONG_PTR kWriteKey = 1;

    explicit IocpCopyEngine(int diskNum);
    ~IocpCopyEngine() override;

    DWORD createFlags() const override { return FILE_FLAG_OVERLAPPED; }
    void begin(HANDLE output) override;
    SectorReader& reader() override { return *this; }
    ByteSink& sink() override { return *this; }
    bool gaveUp() const override { return m_gaveUp; }
    void end() override;

    // The source is read through the port; after a read that reported a
    // lost device the handle is opened afresh. An open that fails reads as
    // ERROR_INVALID_HANDLE, which the copy treats as a lost disk.
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override;
    // Writes at the output's next offset through the port.
    bool write(const void* data, quint32 bytes, quint32& written, quint32& error) override;
    // A hole: the next offset moves on and the output grows to it.
    bool skip(quint64 bytes, quint32& error) override;
    bool grow(quint64 bytes, quint32& error) override;

private:
    bool openSource();
    void closeSource();
    // Waits for the packet of overlapped; false on timeout or a failed wait.
    bool waitFor(OVERLAPPED* overlapped, DWORD& bytes, DWORD& error);

    QString m_diskName;
    HANDLE m_source = INVALID_HANDLE_VALUE;
    HANDLE m_port = nullptr;
    HANDLE m_output = INVALID_HANDLE_VALUE;
    OVERLAPPED m_readOv;
    OVERLAPPED m_writeOv;
    quint64 m_writeOffset = 0;
    bool m_reopen = false;
    bool m_gaveUp = false;
    bool m_sparse = false;
};
