// The title of an office document from part of its zip file, used to tell
// docx, xlsx and pptx apart.
#include "scan/FileTypeDetector.h"

#include <QRegularExpression>
#include <QStringList>

// Walks the central directory entries ("PK\x01\x02", name length at offset 28, name at 46): a main
// part matching kind returns a fixed word at once. Otherwise the dc:title text is tried, then the
// first .xml or .rels name with its prefixes cut; with none of these it returns an empty string.
QString FileTypeDetector::ReadOfficeTitle(bytes::ByteView part, const QString& kind)
{
    const qint64 size = static_cast<qint64>(part.size());
    QStringList names;
    qint64 from = 0;
    for (;;) {
        const qint64 hit = FindBytes(part.data() + from, size - from, "PK\x01\x02", 4);
        if (hit < 0)
            break;
        const qint64 o = from + hit;
        // An entry needs its 46 header bytes inside the part before the name length can be read.
        if (o + 45 >= size)
            break;
        // Moved on before the name check, so an entry whose name runs past the part is skipped and
        // the search goes on.
        from = o + 4;
        const qint64 k = part.le16(static_cast<std::size_t>(o + 28));
        if (o + 46 + k > size)
            continue;
        const char* raw = reinterpret_cast<const char*>(part.at(static_cast<std::size_t>(o + 46)));
        const QString name = QString::fromUtf8(raw, static_cast<int>(qstrnlen(raw, static_cast<uint>(k))));
        if ((kind == QLatin1String("docx") && name == QLatin1String("word/document.xml")))
            return QStringLiteral("document");
        if ((kind == QLatin1String("xlsx") && name == QLatin1String("xl/workbook.xml")))
            return QStringLiteral("workbook");
        if ((kind == QLatin1String("pptx") && name == QLatin1String("ppt/presentation.xml")))
            return QStringLiteral("presentation");
        if (name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels")))
            names.append(name);
    }
    const char* text = reinterpret_cast<const char*>(part.data());
    // Text stops at the first zero byte, so the title is looked for only before it.
    const QString whole = text ? QString::fromUtf8(text, static_cast<int>(qstrnlen(text, static_cast<uint>(size))))
                               : QString();
    // One compiled pattern per thread: each scan worker has its own.
    thread_local const QRegularExpression titleRe(QStringLiteral("<dc:title[^>]*>(.*?)</dc:title>"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    thread_local const QRegularExpression controls(QStringLiteral("[\\x00-\\x1F\\x7F]"));
    const QRegularExpressionMatch m = titleRe.match(whole);
    if (m.hasMatch()) {
        QString title = m.captured(1);
        title.replace(QLatin1String("&amp;"), QLatin1String("&"));
        title.replace(QLatin1String("&lt;"), QLatin1String("<"));
        title.replace(QLatin1String("&gt;"), QLatin1String(">"));
        title.remove(controls);
        title = title.trimmed();
        if (!title.isEmpty())
            return title;
    }
    if (names.isEmpty())
        return QString();
    QString first = names.first();
    // For example "word/styles.xml" becomes "styles".
    for (const char* cut : {"ppt/", "word/", "xl/", ".rels", ".xml"})
        first.remove(QLatin1String(cut));
    return first;
}
