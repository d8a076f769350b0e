// What a file copy reads from and writes through: the plain engine reads the
// shared disk reader and writes the output synchronously; the NTFS copy uses
// the completion-port engine (IocpCopy.h).
#pragma once

#include "core/SectorReader.h"
#include "platform/WinApi.h"
#include "recover/CopyRuns.h"

class CopyEngine {
public:
    virtual ~CopyEngine() = default;
    // Flags the output file is created with.
    virtual DWORD createFlags() const { return FILE_ATTRIBUTE_NORMAL; }
    // Called once the output file is open (again after a full-target pause).
    virtual void begin(HANDLE output) = 0;
    virtual SectorReader& reader() = 0;
    virtual ByteSink& sink() = 0;
    // True once a read never answered: the rest of the file is not read.
    virtual bool gaveUp() const { return false; }
    // Called before the output is closed.
    virtual void end() {}
};

// Synchronous writes to the output, reads through the given reader.
class PlainCopyEngine : public CopyEngine, public ByteSink {
public:
    PlainCopyEngine(SectorReader& reader, DWORD& counter) : m_reader(reader), m_counter(counter) {}
    void begin(HANDLE output) override
    {
        m_output = output;
        m_offset = 0;
        m_sparse = MarkOutputSparse(output);
    }
    SectorReader& reader() override { return m_reader; }
    ByteSink& sink() override { return *this; }
    bool write(const void* data, quint32 bytes, quint32& written, quint32& error) override;
    bool skip(quint64 bytes, quint32& error) override;
    bool grow(quint64 bytes, quint32& error) override;

private:
    SectorReader& m_reader;
    DWORD& m_counter;
    HANDLE m_output = INVALID_HANDLE_VALUE;
    quint64 m_offset = 0;
    bool m_sparse = false;
};
