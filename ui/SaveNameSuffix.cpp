/*
 * Derives a file suffix from a save-dialog filter and appends it to a typed name.
 * NameWithFilterSuffix asks FilterSuffix, and an empty suffix means nothing is added.
 */
#include "ui/SaveNameSuffix.h"

#include <QRegularExpression>

namespace ui {

QString FilterSuffix(const QString& filter)
{
    // The patterns stand in parentheses after the filter's name, or alone.
    const int open = filter.indexOf(QLatin1Char('('));
    // With no '(' open is -1 and the search starts at 0; a ')' before any '(' fails close > open,
    // so the whole filter is taken.
    const int close = filter.indexOf(QLatin1Char(')'), open + 1);
    const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    const QString first = patterns.split(QRegularExpression(QStringLiteral("[\\s;]+")), Qt::SkipEmptyParts).value(0);
    // Only a plain "*.ext" yields a suffix, so "*.*" and "*.tar.gz" give none.
    static const QRegularExpression plain(QStringLiteral("^\\*\\.([^*?\\[\\]./\\\\]+)$"));
    const QRegularExpressionMatch m = plain.match(first);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString NameWithFilterSuffix(const QString& name, const QString& filter)
{
    const QString suffix = FilterSuffix(filter);
    if (name.isEmpty() || suffix.isEmpty() || name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')))
        return name;
    const QString dotted = QLatin1Char('.') + suffix;
    if (name.endsWith(dotted, Qt::CaseInsensitive))
        return name;
    return name + dotted;
}

}  // namespace ui
