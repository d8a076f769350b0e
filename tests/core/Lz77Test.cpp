/*
 * Pins down the bit stream of CCompressLZ77 and its limits. Bits go most significant first: a
 * literal is a 0 bit and eight bits of byte, a match a 1 bit, a length code and an offset from the
 * start of the output in just enough bits to name every byte decoded so far. FromBits and Bits
 * build expected streams by hand, and Items reads a stream back as an independent oracle. Pack and
 * Unpack wrap Compress and Decompress, so the tests can check exact layouts, the sizes that give
 * -1 or 0, round trips, and streams that must be refused.
 */
#include "core/Lz77.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<quint8>;

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bits written MSB first from a text of '0' and '1' (other characters ignored).
Bytes FromBits(const std::string& bits, quint8 fill = 0)
{
    std::string clean;
    for (char c : bits)
        if (c == '0' || c == '1')
            clean += c;
    // fill only shows in the padding bits of the last byte, since every listed bit is set or
    // cleared; nine bits with fill 0xFF leave the last seven bits of the second byte set.
    Bytes out((clean.size() + 7) / 8, fill);
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const quint8 mask = static_cast<quint8>(0x80 >> (i % 8));
        if (clean[i] == '1')
            out[i / 8] |= mask;
        else
            out[i / 8] &= static_cast<quint8>(~mask);
    }
    return out;
}

std::string Bits(quint32 v, int width)
{
    std::string s;
    for (int i = width - 1; i >= 0; --i)
        s += ((v >> i) & 1) ? '1' : '0';
    return s;
}

struct Item {
    bool match;
    int value;   // the literal byte, or the match offset
    int length;  // match length
    int width;   // bits of the offset field
    bool operator==(const Item& o) const
    {
        return match == o.match && value == o.value && length == o.length && width == o.width;
    }
};

// Reads the item sequence of a stream that decodes to n bytes; the oracle for the stream shape.
std::vector<Item> Items(const Bytes& s, int n)
{
    std::vector<Item> items;
    std::size_t bit = 0;
    auto get = [&](int w) {
        int v = 0;
        for (int i = 0; i < w; ++i, ++bit)
            v = (v << 1) | ((s.at(bit / 8) >> (7 - bit % 8)) & 1);
        return v;
    };
    int done = 0;
    while (done < n) {
        if (!get(1)) {
            items.push_back({false, get(8), 1, 0});
            ++done;
            continue;
        }
        int a = 0;
        // Unary prefix: a one-bits ended by a 0, then a bits of value, and length = value + 2^a +
        // 1, so "0" is 2, "101" is 1 + 2 + 1 = 4 and "11000" is 0 + 4 + 1 = 5.
        while (get(1))
            ++a;
        const int length = get(a) + (1 << a) + 1;
        int width = 0;
        // The offset width is the smallest w with 2^w >= bytes decoded: 3 bytes give 2 bits, 6
        // give 3, a single byte gives 0.
        while ((1 << width) < done)
            ++width;
        items.push_back({true, get(width), length, width});
        done += length;
    }
    return items;
}

Item Lit(char c) { return {false, static_cast<quint8>(c), 1, 0}; }
Item Match(int offset, int length, int width) { return {true, offset, length, width}; }

// Compresses into a buffer of the documented size; returns the packed bytes (empty for 0).
Bytes Pack(CCompressLZ77& codec, const Bytes& src, int* result = nullptr)
{
    Bytes out(src.size() + 6, 0);
    const int n = codec.Compress(src.data(), static_cast<int>(src.size()), out.data());
    if (result)
        *result = n;
    out.resize(n > 0 ? n : 0);
    return out;
}

Bytes Unpack(CCompressLZ77& codec, const Bytes& packed, int length, int* result)
{
    // 0xEE marks bytes Decompress never wrote; rejected streams are checked to come back as zeros
    // instead.
    Bytes out(length, 0xEE);
    *result = codec.Decompress(out.data(), length, packed.data(), static_cast<int>(packed.size()));
    return out;
}

class Lz77 : public ::testing::Test {
protected:
    std::unique_ptr<CCompressLZ77> codec = std::make_unique<CCompressLZ77>();
};

}  // namespace

TEST_F(Lz77, AbcabcabcIsFortyBits)
{
    const Bytes src = FromText("abcabcabc");
    int n = 0;
    const Bytes packed = Pack(*codec, src, &n);
    ASSERT_EQ(n, 5);
    // Three 9-bit literals make 27 bits; "1 100 00" is a length-3 match at offset 0 in 2 bits
    // (window 3), and "1 100 011" one at offset 3 in 3 bits (window 6), 40 bits in all, exactly
    // five bytes.
    const Bytes want = FromBits("0" + Bits('a', 8) + "0" + Bits('b', 8) + "0" + Bits('c', 8)
                                + "1 100 00" + "1 100 011");
    EXPECT_EQ(packed, want);
    EXPECT_EQ(Items(packed, 9), (std::vector<Item>{Lit('a'), Lit('b'), Lit('c'), Match(0, 3, 2), Match(3, 3, 3)}));
    int r = 0;
    EXPECT_EQ(Unpack(*codec, packed, 9, &r), src);
    EXPECT_EQ(r, 1);
}

TEST_F(Lz77, LengthCodes)
{
    const struct {
        int length;
        std::string bits;
    } cases[] = {{2, "0"}, {3, "100"}, {4, "101"}, {5, "11000"}, {9, "1110000"}, {65536, std::string(15, '1') + "0" + std::string(15, '1')}};
    for (const auto& c : cases) {
        Bytes out(8, 0);
        codec->Compress(nullptr, 0, out.data());  // output position back to 0
        codec->WriteCode(out.data(), static_cast<quint32>(c.length), 0, true);
        const std::string bits = c.bits;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + (bits.size() + 7) / 8), FromBits(bits)) << c.length;
    }
}

TEST_F(Lz77, BitsAfterTheLastItemKeepWhatTheDestinationHeld)
{
    const Bytes src = FromText("abcabcabcx");  // 40 bits + a 9-bit literal = 49 bits
    Bytes out(src.size() + 6, 0xFF);
    ASSERT_EQ(codec->Compress(src.data(), static_cast<int>(src.size()), out.data()), 7);
    // 49 bits fill six bytes and one bit of the seventh; the seven bits after it keep the 0xFF the
    // buffer held, so Compress sets only the bits it emits.
    EXPECT_EQ(out[6] & 0x7F, 0x7F);
    EXPECT_EQ(out[6] & 0x80, 0x00);  // the last bit of 'x' (0x78) is 0
    int r = 0;
    EXPECT_EQ(Unpack(*codec, Bytes(out.begin(), out.begin() + 7), 10, &r), src);
    EXPECT_EQ(r, 1);
}

TEST_F(Lz77, ThousandZerosDoubleTheirMatches)
{
    const Bytes src(1000, 0);
    const Bytes packed = Pack(*codec, src);
    ASSERT_FALSE(packed.empty());
    // Each expected match is no longer than the window, so lengths double from 2 to 256; after 512
    // bytes the last match takes the remaining 488 with a 9-bit offset.
    const std::vector<Item> want = {Lit(0), Lit(0), Match(0, 2, 1), Match(0, 4, 2), Match(0, 8, 3),
                                    Match(0, 16, 4), Match(0, 32, 5), Match(0, 64, 6), Match(0, 128, 7),
                                    Match(0, 256, 8), Match(0, 488, 9)};
    EXPECT_EQ(Items(packed, 1000), want);
    int r = 0;
    EXPECT_EQ(Unpack(*codec, packed, 1000, &r), src);
    EXPECT_EQ(r, 1);
}

TEST_F(Lz77, OffsetWidthFollowsTheWindow)
{
    const Bytes src = FromText("xyzwvxyzwvxy");
    const Bytes packed = Pack(*codec, src);
    const std::vector<Item> items = Items(packed, static_cast<int>(src.size()));
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[5], Match(0, 5, 3)) << "a match at window size 5 has a 3-bit offset";
    EXPECT_EQ(items[6], Match(5, 2, 4)) << "the newer of two equal matches, at window size 10";
}

TEST_F(Lz77, SourceSizes)
{
    int n = 0;
    Pack(*codec, Bytes(65537, 'a'), &n);
    // 65537 bytes is one past the limit and gives -1; 65536 is still accepted and round-trips.
    EXPECT_EQ(n, -1);
    const Bytes big(65536, 'a');
    const Bytes packed = Pack(*codec, big, &n);
    EXPECT_GT(n, 0);
    int r = 0;
    EXPECT_EQ(Unpack(*codec, packed, 65536, &r), big);
    EXPECT_EQ(r, 1);
    Pack(*codec, Bytes(1, 'a'), &n);
    EXPECT_EQ(n, 0) << "9 bits need 2 bytes";
    Pack(*codec, Bytes(), &n);
    EXPECT_EQ(n, 0);
    // A negative source length gives 0 even with a null destination.
    EXPECT_EQ(codec->Compress(big.data(), -3, nullptr), 0);
}

TEST_F(Lz77, IncompressibleDataGivesZero)
{
    std::mt19937 rng(1);
    Bytes src(4096);
    for (quint8& b : src)
        b = static_cast<quint8>(rng());
    int n = 1;
    Pack(*codec, src, &n);
    // Literals cost 9 bits for each 8-bit byte, so without enough matches the output cannot be
    // shorter and Compress returns 0.
    EXPECT_EQ(n, 0);
}

TEST_F(Lz77, RoundTrips)
{
    std::mt19937 rng(20261214);
    std::vector<Bytes> inputs;
    // Six sizes times three patterns give 18 inputs; one codec packs them all, so state left by
    // one call must not spoil the next.
    for (int size : {2, 3, 17, 300, 4096, 65536}) {
        Bytes repetitive(size);
        for (int i = 0; i < size; ++i)
            repetitive[i] = static_cast<quint8>("hello, world! "[i % 14]);
        inputs.push_back(repetitive);
        Bytes skewed(size);  // few symbols: compressible but irregular
        for (quint8& b : skewed)
            b = static_cast<quint8>("aab"[rng() % 3]);
        inputs.push_back(skewed);
        Bytes runs(size);
        for (int i = 0; i < size;) {
            const int len = 1 + static_cast<int>(rng() % 40);
            const quint8 v = static_cast<quint8>(rng() % 4);
            for (int k = 0; k < len && i < size; ++k)
                runs[i++] = v;
        }
        inputs.push_back(runs);
    }
    for (const Bytes& src : inputs) {
        int n = 0;
        const Bytes packed = Pack(*codec, src, &n);  // the same object over and over
        if (n == 0)
            continue;  // no gain for tiny inputs
        ASSERT_LT(n, static_cast<int>(src.size()));
        int r = 0;
        ASSERT_EQ(Unpack(*codec, packed, static_cast<int>(src.size()), &r), src) << src.size();
        ASSERT_EQ(r, 1);
    }
    int compressedCount = 0;
    for (const Bytes& src : inputs)
        compressedCount += codec->Compress(src.data(), static_cast<int>(src.size()), Bytes(src.size() + 6).data()) > 0;
    // At least half of the 18 inputs must really compress, so the round-trip loop cannot pass by
    // skipping them all.
    EXPECT_GE(compressedCount, 9);
}

TEST_F(Lz77, DecompressLengthLimits)
{
    Bytes out(8, 0xEE);
    const Bytes any = {0};
    // Success is 1: a length of 0 or below succeeds even with a null, empty source, while an
    // oversize length fails with 0 and, unlike a bad stream, leaves the output untouched.
    EXPECT_EQ(codec->Decompress(out.data(), 0, any.data(), 1), 1);
    EXPECT_EQ(codec->Decompress(out.data(), -1, nullptr, 0), 1);
    EXPECT_EQ(codec->Decompress(out.data(), 65537, any.data(), 1), 0);
    EXPECT_EQ(out, Bytes(8, 0xEE)) << "nothing written for an oversize request";
}

TEST_F(Lz77, RejectsTruncatedStreams)
{
    const Bytes src = FromText("the rain in spain stays mainly in the plain, the rain in spain");
    const Bytes packed = Pack(*codec, src);
    ASSERT_FALSE(packed.empty());
    // Every proper prefix, down to an empty one, must be refused.
    for (std::size_t cut = 0; cut < packed.size(); ++cut) {
        const Bytes part(packed.begin(), packed.begin() + cut);
        // An exactly sized copy so that a read past the end would be caught by the sanitizers.
        std::unique_ptr<quint8[]> exact(new quint8[cut ? cut : 1]);
        std::copy(part.begin(), part.end(), exact.get());
        Bytes out(src.size(), 0xEE);
        EXPECT_EQ(codec->Decompress(out.data(), static_cast<int>(src.size()), exact.get(), static_cast<int>(cut)), 0)
            << cut;
        EXPECT_EQ(out, Bytes(src.size(), 0)) << "a rejected stream leaves zeros, cut " << cut;
    }
}

TEST_F(Lz77, RejectsHostileReferences)
{
    const struct {
        const char* what;
        std::string bits;
        int length;
    } cases[] = {
        {"match with an empty window", "1 0", 4},
        {"offset past the window", "0" + Bits('a', 8) + "0" + Bits('b', 8) + "0" + Bits('c', 8) + "1 0 11", 5},
        {"match longer than the output", "0" + Bits('a', 8) + "0" + Bits('b', 8) + "1 110 00 1", 4},
        {"length code of 16 one-bits", "0" + Bits('a', 8) + "0" + Bits('b', 8) + "1 1111111111111111 0" + std::string(40, '0'), 60000},
        {"all ones", std::string(400, '1'), 100},
    };
    // "1 0" is a length-2 match with nothing decoded; after "abc", offset 3 names no byte yet
    // written; after "ab", "1 110 00 1" asks for 5 bytes where 2 remain; sixteen one-bits are more
    // than the fifteen that 65536 needs; 400 ones never end a prefix.
    for (const auto& c : cases) {
        const Bytes stream = FromBits(c.bits);
        Bytes out(c.length, 0xEE);
        EXPECT_EQ(codec->Decompress(out.data(), c.length, stream.data(), static_cast<int>(stream.size())), 0) << c.what;
        EXPECT_EQ(out, Bytes(c.length, 0)) << c.what;
    }
    // A match of window 1 needs no offset bits and may run on into its own output.
    const Bytes run = FromBits("0" + Bits('z', 8) + "1 110 11");  // L = 8
    // "1 110 11" is length 3 + 4 + 1 = 8 at offset 0 with a window of 1, so the copy reads bytes
    // it has just written and yields nine 'z'.
    Bytes out(9, 0);
    EXPECT_EQ(codec->Decompress(out.data(), 9, run.data(), static_cast<int>(run.size())), 1);
    EXPECT_EQ(out, Bytes(9, 'z'));
}

TEST_F(Lz77, BitHelpers)
{
    EXPECT_EQ(CCompressLZ77::FloorLog2(1), 0);
    EXPECT_EQ(CCompressLZ77::FloorLog2(2), 1);
    EXPECT_EQ(CCompressLZ77::FloorLog2(65535), 15);
    // CeilLog2 gives 0 for both 0 and 1, matching the zero-width offset of an empty or one-byte
    // window.
    EXPECT_EQ(CCompressLZ77::CeilLog2(0), 0);
    EXPECT_EQ(CCompressLZ77::CeilLog2(1), 0);
    EXPECT_EQ(CCompressLZ77::CeilLog2(2), 1);
    EXPECT_EQ(CCompressLZ77::CeilLog2(5), 3);
    EXPECT_EQ(CCompressLZ77::CeilLog2(65536), 16);
    const Bytes src = {0b10110011, 0b01011100};
    Bytes dest = {0xFF, 0x00};
    CCompressLZ77::CopyBits(dest.data(), 5, src.data(), 2, 6);  // bits 110011 -> dest bits 5..10
    EXPECT_EQ(dest, (Bytes{0b11111110, 0b01100000}));
    int off = 0;
    int len = 0;
    const Bytes data = FromText("ab");
    // "ab" has no repeated byte, so no match exists and FindMatchAt returns 0.
    EXPECT_EQ(codec->FindMatchAt(data.data(), 2, 1, &off, &len), 0);
}
