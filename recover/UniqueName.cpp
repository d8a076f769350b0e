#include "recover/UniqueName.h"

#include "platform/FilePaths.h"
#include "platform/WinApi.h"

namespace {

constexpr int kMaxNameBytes = 255;
constexpr int kMaxCounter = 10000;

bool Exists(const QString& path)
{
    return GetFileAttributesW(platform::LocalPath(path).toStdWString().c_str()) != INVALID_FILE_ATTRIBUTES;
}

// base + middle + extension, the base cut so the whole stays a legal name.
QString Candidate(QString base, const QString& middle, const QString& extension)
{
    while (!base.isEmpty() && (base + middle + extension).toUtf8().size() > kMaxNameBytes) {
        base.chop(1);
        if (!base.isEmpty() && base.at(base.size() - 1).isHighSurrogate())
            base.chop(1);
    }
    return base + middle + extension;
}

}  // namespace

QString UniqueNameIn(const QString& folder, const QString& name)
{
    if (!Exists(folder + name))
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    auto candidate = [&](int n) {
        return dot < 0 ? Candidate(base, QStringLiteral("_%1").arg(n), QString())
                       : Candidate(base, QStringLiteral("(%1)").arg(n), extension);
    };
    for (int n = 1; n < kMaxCounter; ++n) {
        const QString c = candidate(n);
        if (!Exists(folder + c))
            return c;
    }
    return candidate(kMaxCounter);
}
