// A self-contained LZ77 codec for buffers of up to 64 KiB: an MSB-first bit
// stream of literals (flag 0, 8 bits) and back-references (flag 1, a length
// code, then the absolute source position in ceil(log2(window)) bits).
#pragma once

#include <QtGlobal>

#include <memory>

class CCompress {
public:
    virtual ~CCompress() = default;
    virtual int Compress(const quint8* src, int srcLen, quint8* dest) = 0;
    virtual int Decompress(quint8* dest, int destLen, const quint8* src, int srcLen) = 0;
};

class CCompressLZ77 : public CCompress {
public:
    static constexpr int kMaxBuffer = 65536;

    CCompressLZ77();
    ~CCompressLZ77() override;
    CCompressLZ77(const CCompressLZ77&) = delete;
    CCompressLZ77& operator=(const CCompressLZ77&) = delete;

    // The number of output bytes when smaller than srcLen; 0 when srcLen <= 0
    // or the output would not be smaller; -1 when srcLen > 65536. dest must
    // hold srcLen + 6 bytes (the give-up test runs before each item, and one
    // item is at most 48 bits).
    int Compress(const quint8* src, int srcLen, quint8* dest) override;

    // Decodes exactly destLen bytes from srcLen bytes of stream. 1 on success
    // (also for destLen <= 0); 0 when destLen > 65536 (dest untouched) or the
    // stream is bad: truncated, a reference outside the window, or a match
    // longer than what is left of destLen (dest zero-filled, so no
    // half-decoded bytes are taken for data). Reads never pass src + srcLen
    // and writes never pass dest + destLen.
    int Decompress(quint8* dest, int destLen, const quint8* src, int srcLen) override;

    // The longest earlier match for the bytes at pos (the window holds the pos
    // bytes before it): 1 with its start and length (at least 2), 0 when the
    // two-byte prefix at pos has no chain.
    int FindLongestMatch(const quint8* data, int len, int pos, int* offset, int* matchLen) const;
    // The same, guarded by pos < len - 1.
    int FindMatchAt(const quint8* data, int len, int pos, int* offset, int* matchLen) const;
    // Clears the prefix heads, empties the window and restarts the chain entries.
    void ResetHashHeads();
    // Appends a fixed-width field (isLength false) or the length code of the
    // value (isLength true) at the output position.
    void WriteCode(quint8* out, quint32 value, int width, bool isLength);

    // Copies count bits MSB-first from src at srcBit to dest at destBit,
    // bit by bit, leaving the other destination bits as they were.
    static void CopyBits(quint8* dest, int destBit, const quint8* src, int srcBit, int count);

    static int FloorLog2(quint32 v);  // v >= 1
    static int CeilLog2(quint32 v);   // 0 for v <= 1

private:
    struct ChainEntry {
        quint16 first;
        quint16 last;
        quint16 next;
    };

    static bool ReadBit(const quint8* buf, qint64 bitPos) { return (buf[bitPos >> 3] >> (7 - (bitPos & 7))) & 1; }
    static void WriteBit(quint8* buf, qint64 bitPos, bool bit);
    void AdvanceBits(int bits);
    // Window size + 1, and the prefix that the new byte completes enters its chain.
    void GrowWindow();

    const quint8* m_windowBase = nullptr;
    int m_windowSize = 0;
    quint16 m_head[65536];
    std::unique_ptr<ChainEntry[]> m_chain;  // 65536 entries, entry 0 unused
    int m_nextEntry = 1;
    int m_outByte = 0;
    int m_outBit = 0;
};
