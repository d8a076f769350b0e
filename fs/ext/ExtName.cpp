#include "fs/ext/ExtName.h"

#include "platform/Memory.h"

#include <algorithm>
#include <new>
#include <cstdlib>
#include <cstring>

ExtName& ExtName::operator=(const ExtName& other)
{
    if (this != &other) {
        release();
        copyFrom(other);
    }
    return *this;
}

ExtName& ExtName::operator=(ExtName&& other) noexcept
{
    if (this != &other) {
        release();
        m_tagged = other.m_tagged;
        other.m_tagged = 0;
    }
    return *this;
}

ExtName& ExtName::operator=(const QString& text)
{
    release();
    assignOwned(text.toUtf8());
    return *this;
}

const char* ExtName::utf8() const
{
    if (m_tagged == 0)
        return "";
    const char* p = reinterpret_cast<const char*>(m_tagged & ~std::uintptr_t(1));
    return owned() ? p + sizeof(int) : p + sizeof(quint16);
}

int ExtName::utf8Size() const
{
    if (m_tagged == 0)
        return 0;
    const char* p = reinterpret_cast<const char*>(m_tagged & ~std::uintptr_t(1));
    if (!owned()) {
        quint16 stored = 0;
        std::memcpy(&stored, p, sizeof stored);
        return stored;
    }
    int n = 0;
    std::memcpy(&n, p, sizeof n);
    return n;
}

int ExtName::size() const
{
    const char* p = utf8();
    const int n = utf8Size();
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return toString().size();
    return n;
}

bool operator==(const ExtName& a, const ExtName& b)
{
    const int n = a.utf8Size();
    return n == b.utf8Size() && std::memcmp(a.utf8(), b.utf8(), std::size_t(n)) == 0;
}

void ExtName::assignOwned(const QByteArray& utf8)
{
    m_tagged = 0;
    const int n = utf8.size();
    if (n == 0)
        return;
    // malloc returns addresses aligned to at least 8: the tag bit is free.
    char* block = static_cast<char*>(std::malloc(sizeof(int) + std::size_t(n)));
    if (!block)
        return;
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof(int), utf8.constData(), std::size_t(n));
    m_tagged = reinterpret_cast<std::uintptr_t>(block) | 1;
}

void ExtName::copyFrom(const ExtName& other)
{
    if (!other.owned()) {
        m_tagged = other.m_tagged;
        return;
    }
    assignOwned(QByteArray(other.utf8(), other.utf8Size()));
}

void ExtName::release()
{
    if (owned())
        std::free(reinterpret_cast<void*>(m_tagged & ~std::uintptr_t(1)));
    m_tagged = 0;
}

ExtName ExtNameStore::add(const QByteArray& raw)
{
    // Plain ASCII without NUL, nearly every name, is stored as it is.
    bool plain = true;
    for (const char c : raw)
        if (c == 0 || static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    const QByteArray utf8 = plain ? raw : QString::fromUtf8(raw).toUtf8();
    // 255 raw bytes make at most 765 once each is replaced: the 16-bit length holds it.
    const std::size_t n = std::size_t(qBound(0, utf8.size(), 0xFFFF));
    // The length, the bytes, and a pad to keep the next name even.
    const std::size_t need = (sizeof(quint16) + n + 1) & ~std::size_t(1);
    if (m_blocks.empty() || m_used + need > m_blocks.back().bytes)
        grow(need);
    char* at = m_blocks.back().data + m_used;
    const quint16 stored = static_cast<quint16>(n);
    std::memcpy(at, &stored, sizeof stored);
    if (n)
        std::memcpy(at + sizeof stored, utf8.constData(), n);
    m_used += need;
    ExtName name;
    name.m_tagged = reinterpret_cast<std::uintptr_t>(at);
    return name;
}

void ExtNameStore::grow(std::size_t need)
{
    std::size_t bytes = kFirstBlockBytes;
    if (!m_blocks.empty())
        bytes = m_blocks.back().huge ? kHugeBlockBytes : m_blocks.back().bytes * 2;
    // A long name may skip sizes; a name is at most 0xFFFF + 2 bytes, so a
    // huge block always holds it.
    while (bytes < need)
        bytes *= 2;
    const bool huge = bytes > kLastSmallBlockBytes;
    if (huge)
        bytes = kHugeBlockBytes;
    m_blocks.reserve(m_blocks.size() + 1);
    // malloc returns addresses aligned to at least 8, huge pages to 2 MiB:
    // the names start even either way.
    void* block = huge ? platform::AllocateHugePages(bytes) : std::malloc(bytes);
    if (!block)
        throw std::bad_alloc();
    m_blocks.push_back(Block{static_cast<char*>(block), bytes, huge});
    m_capacity += bytes;
    m_used = 0;
}

ExtNameStore::~ExtNameStore()
{
    for (const Block& b : m_blocks) {
        if (b.huge)
            platform::FreeHugePages(b.data, b.bytes);
        else
            std::free(b.data);
    }
}
