/*
 * Appends a string's UTF-8 bytes; when every code unit is below 0x80, each one is written as a
 * single byte in place, with no temporary array.
 */
#include "core/Utf8Text.h"

namespace text {

void AppendUtf8(QByteArray& out, const QString& s)
{
    const QChar* c = s.constData();
    const int n = s.size();
    int i = 0;
    while (i < n && c[i].unicode() < 0x80)
        ++i;
    if (i == n) {
        const int at = out.size();
        out.resize(at + n);
        char* d = out.data() + at;
        for (int k = 0; k < n; ++k)
            d[k] = char(c[k].unicode());
        return;
    }
    out += s.toUtf8();
}

}  // namespace text
