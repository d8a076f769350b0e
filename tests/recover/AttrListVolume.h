// The committed ntfs-attrlist volume (tests/fixtures/ntfs-attrlist) as the
// NTFS extension record tests use it: where its files' records, list and
// extension records lie, read from the image itself; what a copy of it
// writes; what a copy lists.
#pragma once

#include "CopyFixture.h"

#include "fs/ntfs/MftParser.h"
#include "support/CopyScene.h"
#include "support/NtfsRecordSector.h"

#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace attrlist {

using namespace copytest;

// Where the parts of the two files lie, partition-relative sectors, read
// from the image itself.
struct Layout {
    qint32 fragBase = -1;       // alist/fraglist.bin
    qint64 listFirst = -1;      // its non-resident attribute list
    qint64 listSectors = 0;
    qint32 fragName = -1;       // the extension record holding its $FILE_NAME
    qint32 fragData = -1;       // an extension record holding later extents of its $DATA
    qint32 linksBase = -1;      // links/original.txt and its hard links
    qint32 linksName = -1;      // an extension record holding some of their names
    // Every extension record of links/original.txt, in record order: each
    // holds one of its names and nothing else.
    struct NameRecord {
        qint32 record = -1;
        QString name;
        qint32 parent = -1;
    };
    QList<NameRecord> linkNames;
    qint32 linksFolder = -1;    // links/, where the base record's own names lie
    QString linksBaseName;      // the last name the base record itself holds
};

struct Volume {
    QString part;
    QString disk;
    qint64 sectors = 0;
    Layout layout;
};

inline bool FindLayout(const QString& part, Layout& l)
{
    const QByteArray boot = fixture::ReadFileRange(part, 0, 512);
    if (boot.size() < 512)
        return false;
    const qint32 spc = quint8(boot[0x0D]);
    QList<QPair<qint32, MftRecordInfo>> extensions;
    QHash<qint32, QPair<qint64, qint64>> lists;  // base record -> its non-resident list's sectors
    for (qint32 r = ntfs::kFirstUserRecord; r < 8192; ++r) {
        const qint64 s = fixture::NtfsRecordSector(part, r);
        if (s < 0)
            break;
        QByteArray bytes = fixture::ReadFileRange(part, s * 512, ntfs::kRecordSize);
        MftRecordInfo info;
        ntfs::AttributeListRef list;
        if (!ntfs::ParseRecord(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info, {}, &list).ok()
            || !(info.recordFlags & 1))
            continue;
        if (info.baseMftIndex >= 0)
            extensions.append({r, info});
        else if (list.present && list.nonResident && !list.runs.isEmpty())
            lists.insert(r, {list.runs.first().lcn * spc, list.runs.first().clusterCount * spc});
    }
    // The extension records of fraglist.bin hold either its name or its data.
    for (const auto& e : extensions) {
        if (e.second.fileName == QLatin1String("fraglist.bin")) {
            l.fragBase = qint32(e.second.baseMftIndex);
            l.fragName = e.first;
        } else if (e.second.fileName.contains(QLatin1String("longname")) && l.linksName < 0) {
            l.linksName = e.first;
            l.linksBase = qint32(e.second.baseMftIndex);
        }
    }
    for (const auto& e : extensions) {
        if (e.second.baseMftIndex == l.fragBase && e.second.fileName.isEmpty() && l.fragData < 0)
            l.fragData = e.first;
        if (e.second.baseMftIndex == l.linksBase && l.linksBase >= 0)
            l.linkNames.append({e.first, e.second.fileName, e.second.parentIndexList.value(0, -1)});
    }
    if (l.linksBase >= 0) {
        QByteArray bytes = fixture::ReadFileRange(part, fixture::NtfsRecordSector(part, l.linksBase) * 512,
                                                  ntfs::kRecordSize);
        MftRecordInfo base;
        ntfs::ParseRecord(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), base);
        l.linksFolder = base.parentIndexList.value(0, -1);
        l.linksBaseName = base.fileName;
    }
    if (!lists.contains(l.fragBase))
        return false;
    l.listFirst = lists.value(l.fragBase).first;
    l.listSectors = lists.value(l.fragBase).second;
    return l.fragBase >= 0 && l.listSectors > 0 && l.fragName >= 0 && l.fragData >= 0 && l.linksBase >= 0;
}

inline bool MakeVolume(const fixture::TempDir& dir, Volume& v)
{
    const fixture::ToolResult xz = fixture::Run(
        QStringLiteral("xz"),
        {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs-attrlist/attrlist.img.xz")});
    v.part = dir.file(QStringLiteral("part.img"));
    if (xz.exitCode != 0 || !fixture::WriteWholeFile(v.part, xz.out) || !FindLayout(v.part, v.layout))
        return false;
    v.sectors = xz.out.size() / 512;
    v.disk = images::MakeDisk(dir, v.part, v.sectors, QStringLiteral("7"));
    return !v.disk.isEmpty();
}

// Every file below root, relative, "/" between folders -> its SHA-256; the
// deleted fillers left out.
inline QMap<QString, QByteArray> Written(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        // The deleted fillers hold what was written over them since.
        if (f.contains(QLatin1String("/fill/")))
            continue;
        out.insert(QDir(root).relativeFilePath(f), fixture::Sha256File(f));
    }
    return out;
}

// The paths whose bytes differ between two copies (or that only one holds).
inline QStringList Differ(const QMap<QString, QByteArray>& got, const QMap<QString, QByteArray>& want)
{
    QStringList out;
    for (auto it = got.begin(); it != got.end(); ++it)
        if (want.value(it.key()) != it.value())
            out << it.key();
    for (auto it = want.begin(); it != want.end(); ++it)
        if (!got.contains(it.key()))
            out << it.key();
    return out;
}

// What a copy of the healthy volume writes, everything ticked, how many
// files it counts copied and how many it counts to copy.
inline QMap<QString, QByteArray> HealthyCopy(qint64* copied = nullptr, qint64* counted = nullptr)
{
    fixture::TempDir dir;
    Volume v;
    if (!MakeVolume(dir, v))
        return {};
    const QString save = dir.file("save");
    QDir().mkpath(save);
    CopyScene scene(v.disk, v.sectors, save, NtfsVolumes);
    testmodel::CopyWindow window;
    if (!scene.scan() || !RunCopy(window) || !Public::badFileList.isEmpty())
        return {};
    if (copied)
        *copied = Public::checkListFileInfo.copiedFileNum.load();
    if (counted)
        *counted = Public::checkListFileInfo.copyFileNum.load();
    return Written(save);
}

// A deleted filler: the clusters of the list and of the runs were theirs.
inline bool IsFiller(const BadFileInfo& b)
{
    static const QRegularExpression filler(QStringLiteral("^\\d{4}\\.bin$"));
    return filler.match(b.fileName).hasMatch();
}

// The names of the entries listed and not copied, but for the fillers.
inline QStringList ListedNotCopied()
{
    QStringList out;
    for (const BadFileInfo& b : Public::badFileList)
        if (!b.copied && !IsFiller(b))
            out << b.fileName;
    out.sort();
    return out;
}

// How many fillers are listed as not copied: their data lay where the part
// that fails now lies, so they came out in part only.
inline int FillersListed()
{
    int out = 0;
    for (const BadFileInfo& b : Public::badFileList)
        out += !b.copied && IsFiller(b) ? 1 : 0;
    return out;
}

}  // namespace attrlist
