// The size text is built by the shared text helpers. Until those are in this
// branch, the tests link against this weak stand-in; the real definition
// replaces it as soon as it exists.
#include "core/Public.h"

__attribute__((weak)) QString Public::SectorsToSizeText(quint64 sectors)
{
    return QString::number(sectors / 2048) + QStringLiteral("MB");
}
