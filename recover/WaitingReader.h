// Reads for the copy that wait out a lost disk: a failed read is handed to
// the copy's own judgement (which waits for the disk to come back), then made
// again, a bounded number of times and never after a stop.
#pragma once

#include "core/Public.h"
#include "core/SectorReader.h"

#include <functional>
#include <utility>

class WaitingReader : public SectorReader {
public:
    // waitForDisk: true when the read is worth making again (the disk is back).
    WaitingReader(SectorReader& inner, std::function<bool(const SectorReadResult&)> waitForDisk)
        : m_inner(inner), m_waitForDisk(std::move(waitForDisk))
    {
    }
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        for (int attempt = 0;; ++attempt) {
            const SectorReadResult r = m_inner.read(lba, buffer, bytes);
            if (r.ok() || attempt >= kMaxRetries || Public::stopCopy || !m_waitForDisk(r))
                return r;
        }
    }
    qint64 sectorCount() override { return m_inner.sectorCount(); }

private:
    static constexpr int kMaxRetries = 8;
    SectorReader& m_inner;
    std::function<bool(const SectorReadResult&)> m_waitForDisk;
};
