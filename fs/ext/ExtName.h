// The name of an Ext entry, kept as its UTF-8 bytes. A scan stores the names
// of a partition one after another in blocks (ExtNameStore) and each
// entry keeps only a pointer into them: a QString an entry cost an
// allocation and about 64 bytes. A name set from a QString (entries made by
// hand) owns a copy of its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <vector>

class ExtNameStore;

class ExtName {
public:
    ExtName() = default;
    ExtName(const QString& text) { assignOwned(text.toUtf8()); }  // NOLINT: reads as a QString field
    ExtName(const ExtName& other) { copyFrom(other); }
    ExtName(ExtName&& other) noexcept : m_tagged(other.m_tagged) { other.m_tagged = 0; }
    ExtName& operator=(const ExtName& other);
    ExtName& operator=(ExtName&& other) noexcept;
    ExtName& operator=(const QString& text);
    ~ExtName() { release(); }

    const char* utf8() const;
    int utf8Size() const;
    bool isEmpty() const { return utf8Size() == 0; }
    QString toString() const { return QString::fromUtf8(utf8(), utf8Size()); }
    operator QString() const { return toString(); }  // NOLINT: read where a QString name is
    // UTF-16 code units, as QString::size() counts them.
    int size() const;

    friend bool operator==(const ExtName& a, const ExtName& b);
    friend bool operator!=(const ExtName& a, const ExtName& b) { return !(a == b); }
    friend bool operator==(const ExtName& a, const QString& b) { return a.toString() == b; }
    friend bool operator==(const QString& a, const ExtName& b) { return b == a; }
    friend bool operator!=(const ExtName& a, const QString& b) { return !(a == b); }
    friend bool operator!=(const QString& a, const ExtName& b) { return !(b == a); }

private:
    friend class ExtNameStore;
    // Low bit 0: a name in a store, [16-bit length][bytes] (stored names
    // start at even addresses). Low bit 1: an owned block, [int length][bytes].
    std::uintptr_t m_tagged = 0;

    bool owned() const { return (m_tagged & 1) != 0; }
    void assignOwned(const QByteArray& utf8);
    void copyFrom(const ExtName& other);
    void release();
};

// The names of one partition, in blocks that never move, so a name's
// pointer stays valid as long as the store lives (the partition record
// holds it, and copies of the record share it). A disk may hold thousands of
// small volumes of a few names each, so the blocks start small and double;
// once a store is big its blocks are whole huge pages, as a big volume's
// tens of thousands of names fill them.
class ExtNameStore {
public:
    ExtNameStore() = default;
    ExtNameStore(const ExtNameStore&) = delete;
    ExtNameStore& operator=(const ExtNameStore&) = delete;
    ~ExtNameStore();

    // The name of raw directory-entry bytes, as QString::fromUtf8 reads them
    // (stopping at a NUL, malformed bytes replaced): what a QString name held.
    ExtName add(const QByteArray& raw);

    // Bytes of the blocks taken so far, used or not.
    std::size_t capacity() const { return m_capacity; }

    // The first block; blocks double up to kLastSmallBlockBytes, and every
    // later block is kHugeBlockBytes on huge pages.
    static constexpr std::size_t kFirstBlockBytes = 256;
    static constexpr std::size_t kLastSmallBlockBytes = 64 * 1024;
    // One huge page: a fault for 2 MiB of names, not one for 4 KiB.
    static constexpr std::size_t kHugeBlockBytes = 2 * 1024 * 1024;

private:
    struct Block {
        char* data;
        std::size_t bytes;
        bool huge;
    };
    // A fresh block of at least need bytes, the next in the growth.
    void grow(std::size_t need);

    std::vector<Block> m_blocks;
    std::size_t m_used = 0;       // bytes taken in the last block
    std::size_t m_capacity = 0;
};
