/*
 * Picks output names that never replace what a folder holds. NumberedName builds the counted
 * variant of a name within 255 UTF-8 bytes, and UniqueNameIn and FolderName try the name and then
 * variants 1, 2, … through it.
 */
#include "recover/UniqueName.h"

#include "platform/FilePaths.h"
#include "platform/WinApi.h"

namespace {

constexpr int kMaxNameBytes = 255;

DWORD Attributes(const QString& path)
{
    return GetFileAttributesW(platform::LocalPath(path).toStdWString().c_str());
}

bool Exists(const QString& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

NameHolder HolderAt(const QString& path)
{
    const DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES)
        return NameHolder::Nothing;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? NameHolder::Folder : NameHolder::File;
}

// base + middle + extension, the base cut so the whole stays a legal name.
QString Candidate(QString base, const QString& middle, const QString& extension)
{
    // Only the base is cut, never the counter or the extension; an empty base ends the loop even
    // if the whole is still too long.
    while (!base.isEmpty() && (base + middle + extension).toUtf8().size() > kMaxNameBytes) {
        base.chop(1);
        // Dropping a lone high surrogate keeps a character outside the BMP from being split in
        // half.
        if (!base.isEmpty() && base.at(base.size() - 1).isHighSurrogate())
            base.chop(1);
    }
    return base + middle + extension;
}

}  // namespace

QString NumberedName(const QString& name, qint64 n)
{
    // Example: "report.txt" with n 2 gives "report(2).txt", "README" gives "README_2", and
    // ".profile" (dot at 0) gives "(2).profile".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return Candidate(name, QStringLiteral("_%1").arg(n), QString());
    return Candidate(name.left(dot), QStringLiteral("(%1)").arg(n), name.mid(dot));
}

QString UniqueNameIn(const QString& folder, const QString& name)
{
    // There is always a free number: the files present bound the search.
    QString candidate = name;
    // The first test is of the name itself; numbered variants follow only while each one exists.
    for (qint64 n = 1; Exists(folder + candidate); ++n)
        candidate = NumberedName(name, n);
    return candidate;
}

QString FolderName(const QString& name, const std::function<NameHolder(const QString&)>& holder)
{
    // Only files move it on: the files present bound the search.
    QString candidate = name;
    // A folder, or nothing at all, ends the search, so a folder counted earlier is found again
    // under the same number.
    for (qint64 n = 1; holder(candidate) == NameHolder::File; ++n)
        candidate = NumberedName(name, n);
    return candidate;
}

QString FolderNameIn(const QString& folder, const QString& name)
{
    return FolderName(name, [&folder](const QString& candidate) { return HolderAt(folder + candidate); });
}

