/*
 * Loads a compressed fixture image and its JSON oracle, then finds $MFT record 0 through the boot
 * sector and turns the record's data runs into the fragment table that maps MFT indices to
 * sectors. parse() and content() depend on that table, so load() must succeed first. parse() reads
 * one record and its extensions through the in-memory sector reader, and content() rebuilds a
 * file's bytes from the resident value or the cluster runs.
 */
#include "NtfsImage.h"

#include "support/Fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
// Little-endian unsigned read of len bytes at off, built from the highest byte down; the bytes 00
// 02 at 0x0B give 512.
quint64 Le(const QByteArray& b, int off, int len)
{
    quint64 v = 0;
    for (int i = len - 1; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(b.at(off + i));
    return v;
}
}  // namespace

bool NtfsImage::load(const QString& imageName)
{
    name = imageName;
    const QString base = QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/") + imageName;
    const fixture::ToolResult xz = fixture::Run("xz", {"-dc", base + ".img.xz"});
    // Output under 1 MiB counts as a failed decompression even when xz exits with 0.
    if (xz.exitCode != 0 || xz.out.size() < 1024 * 1024) {
        ADD_FAILURE() << "cannot decompress " << base.toStdString() << ": " << xz.err.toStdString();
        return false;
    }
    bytes = xz.out;
    QFile json(base + ".img.json");
    if (!json.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no oracle for " << imageName.toStdString();
        return false;
    }
    // Invalid JSON gives an empty object here, not a load failure; later lookups then find no
    // entries.
    oracle = QJsonDocument::fromJson(json.readAll()).object();

    // Boot sector: bytes per sector, sectors per cluster, MFT cluster.
    if (bytes.mid(3, 8) != "NTFS    " || Le(bytes, 0x0B, 2) != 512) {
        ADD_FAILURE() << "not an NTFS image with 512-byte sectors";
        return false;
    }
    secPerCluster = static_cast<quint8>(bytes.at(0x0D));
    // The 8-byte cluster number at 0x30 times sectors per cluster gives the first sector of $MFT.
    const qint64 mftSector = static_cast<qint64>(Le(bytes, 0x30, 8)) * secPerCluster;
    geometry.partitionStartSector = 0;
    geometry.secPerCluster = secPerCluster;

    // Record 0 describes the whole MFT; its runs become the fragments.
    MftRecordInfo mft;
    MemorySectorReader rd = reader();
    QByteArray rec = bytes.mid(static_cast<int>(mftSector * 512), ntfs::kRecordSize);
    // The returned status is ignored; the checks below on index, name and runs decide whether
    // record 0 is usable.
    ntfs::ParseRecordWithExtensions(rd, geometry, reinterpret_cast<quint8*>(rec.data()), rec.size(), mft);
    if (mft.mftIndex != 0 || mft.fileName != QLatin1String("$MFT") || mft.dataRunList.isEmpty()) {
        ADD_FAILURE() << "record 0 is not $MFT";
        return false;
    }
    mftRuns = mft.dataRunList;
    qint64 first = 0;
    const QList<qint64> abs = ntfs::AbsoluteClusters(mftRuns);
    for (int i = 0; i < mftRuns.size(); ++i) {
        // Each record spans two sectors, so a run of 16 clusters at 8 sectors per cluster holds 64
        // records.
        const qint64 records = mftRuns[i].clusterCount * secPerCluster / 2;
        MftFragment f;
        f.firstMftIndex = static_cast<qint32>(first);
        f.lastMftIndex = static_cast<qint32>(first + records - 1);
        f.firstSec = abs[i] * secPerCluster;
        // In that example the fragment covers indices 0 to 63, and lastSec is the first sector of
        // record 63, 126 sectors after firstSec.
        f.lastSec = f.firstSec + 2 * (records - 1);
        geometry.fragments.append(f);
        first += records;
    }
    return true;
}

ntfs::ParseResult NtfsImage::parse(qint64 record, MftRecordInfo& info, QByteArray* recordBytes) const
{
    const qint64 sector = ntfs::RecordSectorFromFragments(geometry.fragments, record);
    // An index that no fragment covers returns NotPresent without reading any bytes.
    if (sector < 0) {
        ntfs::ParseResult r;
        r.status = ntfs::ParseStatus::NotPresent;
        r.reason = "no fragment";
        return r;
    }
    MemorySectorReader rd = reader();
    QByteArray rec = bytes.mid(static_cast<int>(sector * 512), ntfs::kRecordSize);
    const ntfs::ParseResult r =
        ntfs::ParseRecordWithExtensions(rd, geometry, reinterpret_cast<quint8*>(rec.data()), rec.size(), info);
    // recordSec is set even when parsing fails, so a caller can still see where the record lay.
    info.recordSec = sector;
    if (recordBytes)
        *recordBytes = rec;
    return r;
}

QByteArray NtfsImage::content(const MftRecordInfo& info, const QByteArray& recordBytes) const
{
    if (info.nonResident == 0)
        return recordBytes.mid(info.residentOffset, static_cast<int>(info.fileSize));
    QByteArray out;
    const qint64 clusterBytes = 512LL * secPerCluster;
    const QList<qint64> abs = ntfs::AbsoluteClusters(info.dataRunList);
    // Stops once enough bytes are gathered; a negative absolute cluster is read as a hole and
    // filled with zeros.
    for (int i = 0; i < info.dataRunList.size() && out.size() < info.fileSize; ++i) {
        const qint64 len = info.dataRunList[i].clusterCount * clusterBytes;
        if (abs[i] < 0)
            out.append(QByteArray(static_cast<int>(len), '\0'));
        else
            out.append(bytes.mid(static_cast<int>(abs[i] * clusterBytes), static_cast<int>(len)));
    }
    // Cuts off the slack of the last cluster: runs of one cluster each with 4096-byte clusters
    // give 8192 bytes, and a fileSize of 5000 leaves 5000.
    return out.left(static_cast<int>(info.fileSize));
}
