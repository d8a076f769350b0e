/*
 * Turns names read from a disk or record into single path components that are usable as file
 * names, and checks that a built path stays inside its folder. safeComponent replaces separators
 * and control characters, then cuts the result to 255 UTF-8 bytes through CutToBytes, keeping the
 * extension where it fits. isPathUnder resolves both paths through Resolve and compares them as
 * prefixes ending at a slash.
 */
#include "core/SafeName.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr int kMaxComponentBytes = 255;

// Example: U+4E2D needs 3 bytes; a code point from a surrogate pair, at or above 0x10000, needs 4.
int Utf8Bytes(uint ucs4) { return ucs4 < 0x80 ? 1 : ucs4 < 0x800 ? 2 : ucs4 < 0x10000 ? 3 : 4; }

// The longest prefix of whole code points that fits in maxBytes of UTF-8.
QString CutToBytes(const QString& s, int maxBytes)
{
    int bytes = 0;
    int i = 0;
    while (i < s.size()) {
        // A valid pair is counted and kept as one unit, so the cut never splits it; a lone
        // surrogate is counted as its own 3-byte value.
        const bool pair = s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate();
        const uint ucs4 = pair ? QChar::surrogateToUcs4(s.at(i), s.at(i + 1)) : s.at(i).unicode();
        const int n = Utf8Bytes(ucs4);
        if (bytes + n > maxBytes)
            break;
        bytes += n;
        i += pair ? 2 : 1;
    }
    return s.left(i);
}

// An absolute, cleaned path whose longest existing ancestor is resolved
// through symlinks, so ".." and links cannot lead out unnoticed.
QString Resolve(const QString& path)
{
    QString cleaned = QDir::cleanPath(QDir(path).absolutePath());
    QString rest;
    QString head = cleaned;
    // Walks up from the full path, moving trailing names into rest until an ancestor exists; e.g.
    // "/a/b/c" with only "/a" existing gives the canonical "/a" plus "/b/c".
    while (!head.isEmpty()) {
        const QFileInfo fi(head);
        if (fi.exists()) {
            const QString canonical = fi.canonicalFilePath();
            if (canonical.isEmpty())
                break;
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        }
        const int slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        const QString name = head.mid(slash + 1);
        rest = rest.isEmpty() ? name : name + QLatin1Char('/') + rest;
        head = slash == 0 ? QStringLiteral("/") : head.left(slash);
        if (head == QLatin1String("/") && !QFileInfo(head).exists())
            break;
    }
    return cleaned;
}

}  // namespace

QString safeComponent(const QString& name)
{
    QString s;
    s.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const ushort u = c.unicode();
        // A valid pair is copied intact; a lone surrogate half becomes U+FFFD.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            s.append(c);
            s.append(name.at(++i));
        } else if (c.isSurrogate()) {
            s.append(QChar(0xFFFD));
        } else if (u == '/' || u == '\\' || u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) {
            s.append(QLatin1Char('_'));
        } else {
            s.append(c);
        }
    }
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
        return QStringLiteral("_");
    if (s.toUtf8().size() <= kMaxComponentBytes)
        return s;

    // dot > 0 means a name starting with its only dot, such as ".profile", has no extension.
    // Example: a 300-byte "name.txt" keeps ".txt" (4 bytes) and cuts the stem to 251 bytes, 255 in
    // all.
    const int dot = s.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString ext = s.mid(dot);
        const int extBytes = ext.toUtf8().size();
        if (extBytes < kMaxComponentBytes) {
            const QString stem = CutToBytes(s.left(dot), kMaxComponentBytes - extBytes);
            if (!stem.isEmpty())
                return stem + ext;
        }
    }
    // Reached also when the cut stem is empty, so then the extension may be lost.
    return CutToBytes(s, kMaxComponentBytes);
}

bool isPathUnder(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QString base = Resolve(folder);
    const QString target = Resolve(path);
    // With "/" as the folder, every resolved path other than "/" itself counts as under it.
    if (base == QLatin1String("/"))
        return target.size() > 1 && target.startsWith(base);
    // The added slash keeps "/data2/x" from matching folder "/data", and the size test excludes
    // the folder itself.
    return target.size() > base.size() + 1 && target.startsWith(base + QLatin1Char('/'));
}
