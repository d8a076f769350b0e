/*
 * Extracts the last component of the UTF-16 path in a recycle-bin companion, choosing where it
 * starts and stops by the little-endian version in its first 8 bytes.
 */
#include "recover/RecycleInfo.h"

#include "core/ByteView.h"

namespace {

constexpr int kVersion = 0;
constexpr int kV1Path = 24;
constexpr int kV1PathBytes = 520;
constexpr int kV2Length = 24;
constexpr int kV2Path = 28;

}  // namespace

QString RecycleInfoName(const QByteArray& bytes)
{
    if (bytes.size() > kMaxRecycleInfoBytes)
        return {};
    const bytes::ByteView v = bytes::ByteView::Of(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                 bytes.size());
    const quint64 version = bytes.size() >= 8 ? v.le64(kVersion) : 0;
    int at = kV2Path;
    int end = bytes.size();
    if (version == 1) {
        at = kV1Path;
        end = qMin(end, kV1Path + kV1PathBytes);
    } else if (version == 2 && bytes.size() >= kV2Path) {
        const quint32 units = v.le32(kV2Length);
        // A length of 1024 units or more is ignored and the path runs to the end of the bytes;
        // below that, 2 * units cannot overflow an int.
        if (units < quint32(kMaxRecycleInfoBytes))
            end = qMin(end, kV2Path + 2 * int(units));
    }
    QString path;
    for (int p = at; p + 2 <= end; p += 2) {
        const quint16 unit = v.le16(std::size_t(p));
        if (unit == 0)
            break;
        path.append(QChar(unit));
    }
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    // Example: "C:\Docs\a.txt" yields "a.txt".
    if (slash < 0)
        return {};
    return path.mid(slash + 1);
}
