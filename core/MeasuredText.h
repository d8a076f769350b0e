// A text made in one allocation of its own size: the walk that writes it
// runs twice, first without a buffer to count its characters.
#pragma once

#include <QString>

namespace text {

// fill(QChar* out) writes the characters to out (nothing when out is null)
// and returns how many there are; a text of none is the null QString.
template <typename Fill>
QString MeasuredText(Fill fill)
{
    const int n = fill(nullptr);
    if (n <= 0)
        return QString();
    QString s(n, Qt::Uninitialized);
    fill(s.data());
    return s;
}

}  // namespace text
