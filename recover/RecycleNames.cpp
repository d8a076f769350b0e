// The recycle-bin pass after an NTFS copy: every "$R" entry that this copy
// wrote gets back the name its "$I" companion recorded.
#include "recover/SaveFile.h"

#include "core/SafeName.h"
#include "platform/FilePaths.h"
#include "recover/RecycleInfo.h"

#include <QDebug>
#include <QDir>

namespace {

std::wstring Wide(const QString& path) { return platform::LocalPath(path).toStdWString(); }

// Entries of a folder, hidden ones included.
QStringList EntriesOf(const QString& full, QDir::Filters filters)
{
    return QDir(platform::LocalPath(full)).entryList(filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                       QDir::Name);
}

}  // namespace

// Reads a companion of at most kMaxRecycleInfoBytes in one go and returns the name RecycleInfoName
// finds in it. A file that fails to open, is too large or fails to read gives an empty name.
QString SaveFile::readRecycleInfoFile(const QString& path)
{
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        qDebug() << "打开文件失败" << path << GetLastError();
        return {};
    }
    QString name;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart <= kMaxRecycleInfoBytes) {
        QByteArray bytes(int(size.QuadPart), '\0');
        DWORD got = 0;
        // An empty file skips ReadFile and passes zero bytes on; truncate keeps only what a short
        // read delivered.
        if (bytes.isEmpty() || ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr)) {
            bytes.truncate(int(got));
            name = RecycleInfoName(bytes);
        }
    }
    CloseHandle(file);
    return name;
}

bool SaveFile::madeByThisCopy(const QString& relFolder) const
{
    // True only when the folder, compared as a local path, is among those this copy created.
    return m_createdFolders.contains(localFolder(relFolder));
}

void SaveFile::restoreRecycleBinNames(const QString& base)
{
    if (Public::stopCopy)
        return;
    // "$RECYCLE.BIN" in whatever letter case the disk has it, then the numbered ones.
    QStringList bins;
    for (const QString& entry : EntriesOf(fullPath(base), QDir::Dirs)) {
        if (entry.compare(QLatin1String("$RECYCLE.BIN"), Qt::CaseInsensitive) == 0) {
            bins << entry;
            break;
        }
    }
    if (bins.isEmpty())
        return;
    // Numbered bins 2 through 10 are added in order, stopping at the first that does not exist, so
    // a gap hides any later ones.
    for (int n = 2; n <= 10; ++n) {
        const QString numbered = QStringLiteral("回收站_%1").arg(n);
        if (!QDir(localFolder(base + numbered)).exists())
            break;
        bins << numbered;
    }
    for (const QString& bin : bins) {
        const QString binFolder = base + bin + QLatin1Char('\\');
        if (!madeByThisCopy(binFolder))
            continue;
        for (const QString& account : EntriesOf(fullPath(binFolder), QDir::Dirs)) {
            const QString folder = binFolder + account + QLatin1Char('\\');
            // Only what this copy wrote is renamed, never what the user had there.
            if (Public::stopCopy || !madeByThisCopy(folder))
                continue;
            for (const QString& entry : EntriesOf(fullPath(folder), QDir::Dirs | QDir::Files)) {
                // Only names longer than "$R" itself are renamed; the companion shares everything
                // after the first two characters.
                if (entry.size() <= 2 || !entry.startsWith(QLatin1String("$R"), Qt::CaseInsensitive))
                    continue;
                const QString companion = QStringLiteral("$I") + entry.mid(2);
                const QString companionPath = fullPath(folder + companion);
                // The companion is used only when its attributes are exactly
                // FILE_ATTRIBUTE_NORMAL. A missing one returns INVALID_FILE_ATTRIBUTES and is
                // skipped, as is a hidden or read-only one.
                if (GetFileAttributesW(Wide(companionPath).c_str()) != FILE_ATTRIBUTE_NORMAL)
                    continue;
                const QString former = readRecycleInfoFile(companionPath);
                if (former.isEmpty())
                    continue;
                // The former name is first made safe as a path component, then made unique within
                // the folder so the rename has a free target.
                const QString name = uniqueFileName(folder, safeComponent(former));
                // Renames never replace what is there.
                if (MoveFileW(Wide(fullPath(folder + entry)).c_str(), Wide(fullPath(folder + name)).c_str()))
                    MoveFileW(Wide(companionPath).c_str(), Wide(fullPath(folder + name + QStringLiteral("_config"))).c_str());
            }
        }
    }
}
