// The "$I" recycle-bin companion parser over hostile bytes: the name it
// gives is a single component taken from the bytes, or nothing.
#include "recover/RecycleInfo.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString name = RecycleInfoName(bytes);
    if (name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        std::abort();
    if (size > 1024 && !name.isEmpty())
        std::abort();
    if (name.size() > 512)
        std::abort();  // never more units than the bytes hold
    return 0;
}
