// UTF-8 appended straight into a byte buffer: names are mostly ASCII, which
// needs no conversion buffer of its own.
#pragma once

#include <QByteArray>
#include <QString>

namespace text {

// Appends the UTF-8 form of s (the bytes QString::toUtf8 gives).
void AppendUtf8(QByteArray& out, const QString& s);

}  // namespace text
