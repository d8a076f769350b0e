/*
 * Implements the LZ77 codec declared in its header. Compress walks the source once: at each
 * position FindMatchAt looks up the two-byte prefix in m_head and follows its ChainEntry list
 * through m_chain for the longest earlier match. WriteCode then emits either a literal or a flag,
 * a length code and an absolute offset, and GrowWindow adds each consumed byte to the window and
 * records the prefix it completes. Both directions share m_windowSize, m_windowBase and the output
 * bit cursor (m_outByte, m_outBit), and each call resets them at its start, so calls on one object
 * must not overlap.
 */
#include "core/Lz77.h"

#include <cstring>

// Entry 0 serves as the null link: a head or next of 0 ends a chain, so real entries are numbered
// from 1.
CCompressLZ77::CCompressLZ77() : m_chain(new ChainEntry[65536])
{
    std::memset(m_head, 0, sizeof m_head);
    std::memset(m_chain.get(), 0, sizeof(ChainEntry) * 65536);
}

CCompressLZ77::~CCompressLZ77() = default;

// The index of the highest set bit: 5 (binary 101) gives 2, and 1 gives 0; 0 also gives 0.
int CCompressLZ77::FloorLog2(quint32 v)
{
    int a = -1;
    while (v) {
        v >>= 1;
        ++a;
    }
    return a < 0 ? 0 : a;
}

// The bits needed for any value below v: 5 gives FloorLog2(4) + 1 = 3, enough for 0 to 4, and 4
// gives 2.
int CCompressLZ77::CeilLog2(quint32 v)
{
    if (v <= 1)
        return 0;
    return FloorLog2(v - 1) + 1;
}

// Bit 0 of the stream is the top bit of byte 0. The bit is set or cleared explicitly, so the
// output buffer need not be zeroed first.
void CCompressLZ77::WriteBit(quint8* buf, qint64 bitPos, bool bit)
{
    const quint8 mask = static_cast<quint8>(0x80u >> (bitPos & 7));
    if (bit)
        buf[bitPos >> 3] |= mask;
    else
        buf[bitPos >> 3] &= static_cast<quint8>(~mask);
}

void CCompressLZ77::CopyBits(quint8* dest, int destBit, const quint8* src, int srcBit, int count)
{
    for (int k = 0; k < count; ++k)
        WriteBit(dest, static_cast<qint64>(destBit) + k, ReadBit(src, static_cast<qint64>(srcBit) + k));
}

// At byte 3 bit 5, 9 more bits give a total of 14, so the cursor moves to byte 4 bit 6.
void CCompressLZ77::AdvanceBits(int bits)
{
    const int total = m_outBit + bits;
    m_outByte += total >> 3;
    m_outBit = total & 7;
}

void CCompressLZ77::ResetHashHeads()
{
    std::memset(m_head, 0, sizeof m_head);
    m_windowSize = 0;
    m_nextEntry = 1;
}

void CCompressLZ77::WriteCode(quint8* out, quint32 value, int width, bool isLength)
{
    if (isLength) {
        // c = L - 1 = 2^a + rest: a one-bits, a zero-bit, then rest in a bits.
        const quint32 c = value - 1;
        // Example L = 6: c = 5 and a = 2, so the bits 1, 1, 0 are written, then 5 - 4 = 1 as 01.
        // The code takes 2a + 1 bits, and matches are at least 2 long, so c is at least 1.
        const int a = FloorLog2(c);
        for (int k = 0; k < a; ++k)
            WriteCode(out, 1, 1, false);
        WriteCode(out, 0, 1, false);
        WriteCode(out, c - (1u << a), a, false);
        return;
    }
    if (width <= 0)
        return;
    // The value's low width bits are the last width bits of these 32, so they are copied from bit
    // 32 - width onward.
    const quint8 be[4] = {static_cast<quint8>(value >> 24), static_cast<quint8>(value >> 16),
                          static_cast<quint8>(value >> 8), static_cast<quint8>(value)};
    CopyBits(out, m_outByte * 8 + m_outBit, be, 32 - width, width);
    AdvanceBits(width);
}

void CCompressLZ77::GrowWindow()
{
    const int n = ++m_windowSize;
    if (n < 2)
        return;
    // p starts the byte pair that the new byte ends: with n = 6 the pair is bytes 4 and 5.
    const int p = n - 2;
    const quint8 b0 = m_windowBase[p];
    const quint8 b1 = m_windowBase[p + 1];
    if (b0 == b1) {
        // A run of one value keeps one entry whose last position grows.
        const int key = b0 * 257;
        const quint16 h = m_head[key];
        // Only a run that continues the newest entry extends it. For aaaa the single entry keeps
        // first 0 while last grows to 2, so a match from it starts at the run's start.
        if (h && m_chain[h].last == p - 1) {
            m_chain[h].last = static_cast<quint16>(p);
            return;
        }
        // After 65535 entries no further prefix is recorded until ResetHashHeads; the chains
        // already built stay usable.
        if (m_nextEntry > 65535)
            return;
        m_chain[m_nextEntry] = {static_cast<quint16>(p), static_cast<quint16>(p), h};
        m_head[key] = static_cast<quint16>(m_nextEntry++);
        return;
    }
    const int key = b0 * 256 + b1;
    if (m_nextEntry > 65535)
        return;
    // The new entry is pushed at the head, so each chain runs from newest to oldest.
    m_chain[m_nextEntry] = {static_cast<quint16>(p), 0, m_head[key]};
    m_head[key] = static_cast<quint16>(m_nextEntry++);
}

int CCompressLZ77::FindLongestMatch(const quint8* data, int len, int pos, int* offset,
                                    int* matchLen) const
{
    const quint16 head = m_head[data[pos] * 256 + data[pos + 1]];
    if (!head)
        return 0;
    // Every chained entry already shares the two-byte prefix, so the newest one is a valid match
    // of 2 even if none extends.
    int bestLen = 2;
    int bestOff = m_chain[head].first;
    // Newest entry first; a tie keeps the newer one. Chains only link earlier
    // entries, so the walk ends.
    for (quint16 e = head; e; e = m_chain[e].next) {
        const int q = m_chain[e].first;
        // m stops a match at the data's end and at the window's end. m_windowSize equals pos
        // during Compress, so the copied bytes never reach the bytes being coded.
        const int m = qMin(len - pos, m_windowSize - q);
        if (m > 2 && data[q + 2] == data[pos + 2]) {
            int k = 3;
            while (k < m && data[q + k] == data[pos + k])
                ++k;
            if (k > bestLen) {
                bestLen = k;
                bestOff = q;
            }
        }
    }
    *offset = bestOff;
    *matchLen = bestLen;
    return 1;
}

int CCompressLZ77::FindMatchAt(const quint8* data, int len, int pos, int* offset, int* matchLen) const
{
    // A prefix needs two bytes, so the last input byte is always written as a literal.
    if (pos >= len - 1)
        return 0;
    return FindLongestMatch(data, len, pos, offset, matchLen);
}

int CCompressLZ77::Compress(const quint8* src, int srcLen, quint8* dest)
{
    m_outByte = 0;
    m_outBit = 0;
    if (srcLen > kMaxBuffer)
        return -1;
    m_windowBase = src;
    ResetHashHeads();
    if (srcLen <= 0 || !src || !dest)
        return 0;
    int i = 0;
    while (i < srcLen) {
        // This test runs before each item: while the output is under srcLen bytes, one more item
        // still fits the srcLen + 6 buffer.
        if (m_outByte >= srcLen)
            return 0;  // no gain: give up before the output outgrows the source
        int off = 0;
        int len = 0;
        if (FindMatchAt(src, srcLen, i, &off, &len)) {
            WriteCode(dest, 1, 1, false);
            WriteCode(dest, static_cast<quint32>(len), 0, true);
            // The offset is the absolute start, written in CeilLog2(i) bits because the window
            // then holds i bytes (at i = 5, 3 bits). Decompress derives the same width from its
            // written count.
            WriteCode(dest, static_cast<quint32>(off), CeilLog2(static_cast<quint32>(m_windowSize)), false);
            // The matched bytes enter the window one at a time, so their prefixes also join the
            // chains.
            for (int k = 0; k < len; ++k)
                GrowWindow();
            i += len;
        } else {
            WriteCode(dest, 0, 1, false);
            WriteCode(dest, src[i], 8, false);
            GrowWindow();
            ++i;
        }
    }
    // A partly filled last byte counts as a whole one. A result not below srcLen reports 0,
    // meaning no gain.
    const int size = m_outByte + (m_outBit ? 1 : 0);
    return size < srcLen ? size : 0;
}

int CCompressLZ77::Decompress(quint8* dest, int destLen, const quint8* src, int srcLen)
{
    m_outByte = 0;
    m_outBit = 0;
    m_windowSize = 0;
    m_windowBase = dest;
    if (destLen > kMaxBuffer)
        return 0;
    if (destLen <= 0)
        return 1;
    if (!dest)
        return 0;
    // A null source is read as empty, so the first bit test fails and the stream is reported bad.
    if (!src || srcLen < 0)
        srcLen = 0;

    // Every read below is preceded by a have test, which keeps it within srcLen bytes.
    const qint64 totalBits = static_cast<qint64>(srcLen) * 8;
    qint64 bit = 0;
    auto have = [&](qint64 n) { return bit + n <= totalBits; };
    auto readBits = [&](int n) {
        quint32 v = 0;
        for (int k = 0; k < n; ++k)
            v = (v << 1) | (ReadBit(src, bit++) ? 1u : 0u);
        return v;
    };

    int written = 0;
    bool ok = true;
    while (written < destLen) {
        if (!have(1)) {
            ok = false;
            break;
        }
        if (!ReadBit(src, bit++)) {
            if (!have(8)) {
                ok = false;
                break;
            }
            dest[written++] = static_cast<quint8>(readBits(8));
            m_windowSize = written;
            continue;
        }
        // Length code: a one-bits up to a zero-bit, then a bits. 65,536 bytes
        // need at most a = 15.
        int a = 0;
        for (;;) {
            // A sixteenth one-bit fails, since a = 15 already reaches 2^15 + 2^15 - 1 + 1 = 65536.
            if (!have(1) || a > 15) {
                ok = false;
                break;
            }
            if (!ReadBit(src, bit++))
                break;
            ++a;
        }
        if (!ok || !have(a)) {
            ok = false;
            break;
        }
        // The inverse of WriteCode: bits 01 after a = 2 give 1 + 4 + 1 = 6.
        const qint64 length = static_cast<qint64>(readBits(a)) + (1LL << a) + 1;
        const int window = written;
        // The width comes from the bytes decoded so far, which matches Compress's window at the
        // same item. A window of 0 means a reference before any literal, and it is rejected.
        const int width = CeilLog2(static_cast<quint32>(window));
        if (window == 0 || length > destLen - written || !have(width)) {
            ok = false;
            break;
        }
        const quint32 o = readBits(width);
        if (o >= static_cast<quint32>(window)) {
            ok = false;
            break;
        }
        // Byte by byte: a source may run on into bytes this match writes.
        for (qint64 k = 0; k < length; ++k, ++written)
            dest[written] = dest[o + k];
        m_windowSize = written;
    }
    // Records how far the stream was read, even on failure.
    m_outByte = static_cast<int>(bit >> 3);
    m_outBit = static_cast<int>(bit & 7);
    if (!ok) {
        std::memset(dest, 0, static_cast<size_t>(destLen));
        return 0;
    }
    return 1;
}
