/*
 * Builds the Ext fixtures: WriteTree fills a source folder with Pattern data, MakeImage runs
 * mke2fs -d over it into a sparse image, and the debugfs helpers read or edit that image.
 * BuildOver clears the shared Ext lists, registers the partition and runs the builder of its kind,
 * then copies the first record out of Public::DbrList_Ext4 or DbrList_Ext3. EntryPaths, ReadRuns
 * and RunBlocks only read such a copy, so it stays usable after the next BuildOver clears the
 * shared lists again.
 */
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace exttest {

QByteArray Pattern(qint64 size, quint32 seed)
{
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The byte is ((x >> 16) % 255) + 1, so it lies in 1..255 and is never zero; a file of
        // these bytes has no all-zero block that mke2fs would store as a hole.
        out[static_cast<int>(i)] = static_cast<char>(((x >> 16) % 255) + 1);
    }
    return out;
}

bool WriteTree(const QString& root, const std::vector<SourceEntry>& entries)
{
    // The seed advances only for files, so each file gets its own pattern by its place among the
    // files, and directories do not shift it.
    quint32 seed = 1;
    for (const SourceEntry& e : entries) {
        const QString full = root + '/' + e.path;
        if (e.size < 0) {
            if (!QDir().mkpath(full))
                return false;
            continue;
        }
        // Makes the parent so a file may be listed before its folder; the result is not checked,
        // and a failed mkpath shows up as the open below failing.
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile f(full);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        if (f.write(Pattern(e.size, seed++)) != e.size)
            return false;
    }
    return true;
}

QMap<QString, QByteArray> ReadTree(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi(p);
        if (fi.isDir()) {
            out.insert(base.relativeFilePath(p), QByteArray());
        } else {
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            QByteArray data = f.readAll();
            // An empty file can read back as a null array; it is made empty but not null, so only
            // folders map to a null array.
            if (data.isNull())
                data = QByteArray("");
            out.insert(base.relativeFilePath(p), data);
        }
    }
    return out;
}

bool MakeImage(const QString& image, qint64 mib, const QStringList& mkfsArgs, const QString& src)
{
    if (!fixture::MakeSparseImage(image, mib * 1048576))
        return false;
    // -F lets mke2fs write into a regular file; lazy inode table and journal init skip zeroing
    // them, which keeps the sparse image small and quick to make.
    QStringList args = {"-q", "-F", "-E", "lazy_itable_init=1,lazy_journal_init=1"};
    args += mkfsArgs;
    if (!src.isEmpty())
        args += {"-d", src};
    args += image;
    // E2FSPROGS_FAKE_TIME pins the time mke2fs stamps into the image, so repeated runs give the
    // same timestamps.
    return fixture::RunOk("mke2fs", args, {"E2FSPROGS_FAKE_TIME=1600000000"});
}

QString Debugfs(const QString& image, const QString& request, bool write)
{
    QStringList args;
    if (write)
        args << "-w";
    args << "-R" << request << image;
    // The exit code is not checked; callers get stdout only and must read the text.
    const fixture::ToolResult r = fixture::Run("debugfs", args);
    return QString::fromUtf8(r.out);
}

bool DebugfsScript(const QString& image, const QStringList& commands)
{
    QTemporaryFile script;
    if (!script.open())
        return false;
    // The trailing newline ends the last command as well.
    script.write(commands.join('\n').toUtf8() + '\n');
    // Flushed so debugfs, reading the file by name, sees the whole script.
    script.flush();
    const fixture::ToolResult r = fixture::Run("debugfs", {"-w", "-f", script.fileName(), image});
    return r.exitCode == 0;
}

QList<qint64> DebugfsBlocks(const QString& image, const QString& path)
{
    QList<qint64> out;
    const QString text = Debugfs(image, "blocks " + path);
    // Each whitespace-separated token becomes a number; a token that is not a number becomes 0.
    for (const QString& t : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        out.append(t.toLongLong());
    return out;
}

void ClearExtLists()
{
    Public::DbrList_Ext3.clear();
    Public::DbrList_Ext4.clear();
    Public::scanFileName.clear();
}

bool BuildOver(SectorReader& reader, qint64 start, DbrInfoExt* out, ExtKind* kind)
{
    // Clearing first makes the just-registered partition the only record, so value(0) below is it;
    // value(0) on an empty list yields a default record.
    ClearExtLists();
    ExtKind k = ExtKind::Ext3;
    QString why;
    if (!ExtRegisterPartition(reader, start, 0, &k, &why)) {
        ADD_FAILURE() << "no ext file system: " << why.toStdString();
        return false;
    }
    if (k == ExtKind::Ext4) {
        BuildTree_Ext4 b;
        b.setReader(&reader);
        b.BuildExt4Tree();
        *out = Public::DbrList_Ext4.value(0);
    } else {
        BuildTree_Ext3 b;
        b.setReader(&reader);
        b.BuildExt3Tree();
        *out = Public::DbrList_Ext3.value(0);
    }
    if (kind)
        *kind = k;
    return true;
}

QMap<QString, int> EntryPaths(const DbrInfoExt& rec)
{
    QMap<QString, int> out;
    if (rec.fileInfoList.isEmpty())
        return out;
    // Walks depth first from record 0 with an empty prefix, so root children get bare names; a
    // deleted folder puts "~" into every path below it, and a repeated path keeps the index
    // inserted last.
    std::vector<std::pair<int, QString>> stack{{0, QString()}};
    while (!stack.empty()) {
        const auto [index, prefix] = stack.back();
        stack.pop_back();
        for (int c : rec.fileInfoList[index].childFileIndexList) {
            const ExtFileInfo& e = rec.fileInfoList[c];
            const QString name = (e.deleted ? "~" : "") + e.fileName;
            const QString path = prefix.isEmpty() ? name : prefix + '/' + name;
            out.insert(path, c);
            stack.push_back({c, path});
        }
    }
    return out;
}

QByteArray ReadRuns(SectorReader& reader, const DbrInfoExt& rec, const ExtFileInfo& e)
{
    QByteArray out;
    for (const FileFragment& f : ExtEntryRuns(reader, rec, e)) {
        if (out.size() >= e.fileSize)
            break;
        // A hole run carries its length in endSec; a data run spans startSec..endSec inclusive, so
        // startSec 100, endSec 107 gives 8 sectors, 4096 bytes.
        const qint64 bytes = (f.isHole() ? f.endSec : f.endSec - f.startSec + 1) * 512;
        QByteArray buf(static_cast<int>(bytes), 0);
        if (!f.isHole())
            reader.read(f.startSec, buf.data(), static_cast<int>(bytes));
        out += buf;
    }
    // The last run may reach past the file's end; only fileSize bytes are kept.
    return out.left(static_cast<int>(e.fileSize));
}

QList<qint64> RunBlocks(SectorReader& reader, const DbrInfoExt& rec, const ExtFileInfo& e)
{
    QList<qint64> out;
    for (const FileFragment& f : ExtEntryRuns(reader, rec, e)) {
        if (f.isHole()) {
            // One -1 per started block of the hole: endSec 16 with 8 sectors per block gives s = 0
            // and 8, two entries.
            for (qint64 s = 0; s < f.endSec; s += rec.secPerBlock)
                out.append(-1);
            continue;
        }
        for (qint64 s = f.startSec; s <= f.endSec; s += rec.secPerBlock)
            out.append((s - rec.partitionStartSector) / rec.secPerBlock);
    }
    return out;
}

}  // namespace exttest
