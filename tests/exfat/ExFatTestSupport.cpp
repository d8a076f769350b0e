#include "ExFatTestSupport.h"

#include "support/Fixture.h"

#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace exfattest {

const QByteArray& Image(const QString& name)
{
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        const QString path = QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.img.xz").arg(name);
        const fixture::ToolResult r = fixture::Run(QStringLiteral("xz"), {QStringLiteral("-dc"), path});
        EXPECT_EQ(r.exitCode, 0) << "xz failed on " << path.toStdString();
        it = cache.insert(name, r.out);
    }
    return it.value();
}

Oracle LoadOracle(const QString& name)
{
    Oracle o;
    QFile f(QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.oracle.tsv").arg(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        const QStringList cols = QString::fromUtf8(raw).split(QLatin1Char('\t'));
        if (cols[0] == QLatin1String("meta")) {
            o.meta.insert(cols[1], cols.value(2));
            continue;
        }
        OracleEntry e;
        e.isDir = cols[0] == QLatin1String("D");
        e.path = cols[1];
        e.size = e.isDir ? 0 : cols[2].toLongLong();
        e.mtime = QDateTime::fromString(cols[3], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        e.mtime.setTimeSpec(Qt::UTC);
        e.deleted = cols[4] == QLatin1String("1");
        e.sha256 = cols[5].toLatin1();
        o.entries.append(e);
    }
    return o;
}

void ResetState()
{
    Public::DbrList_ExFat.clear();
    Public::exFatDirSectorList.clear();
    Public::stopBuildTree = false;
    Public::buildProgress = 0;
    Public::scanFileName.clear();
    Public::hiddenRowList.clear();
    Public::deletedRowList.clear();
    Public::ignoreDroppedTips = false;
}

DbrInfoExFat RecordFromImage(const QByteArray& image)
{
    const auto parsed = exfat::ParseBootSector(reinterpret_cast<const std::uint8_t*>(image.constData()),
                                               std::size_t(qMin(image.size(), 512)), 0, image.size() / 512);
    EXPECT_EQ(parsed.status, exfat::ParseStatus::Ok) << parsed.reason;
    return parsed.record;
}

QMultiHash<QString, int> PathIndex(const DbrInfoExFat& p)
{
    QMultiHash<QString, int> out;
    QList<QPair<int, QString>> todo{{0, QString()}};
    while (!todo.isEmpty()) {
        const auto cur = todo.takeLast();
        for (int c : p.fileInfoList[cur.first].childFileIndexList) {
            const QString path = cur.second.isEmpty() ? p.fileInfoList[c].fileName
                                                      : cur.second + QLatin1Char('/') + p.fileInfoList[c].fileName;
            out.insert(path, c);
            todo.append({c, path});
        }
    }
    return out;
}

QByteArray FileBytes(const QByteArray& image, const ExFatFileInfo& f)
{
    QByteArray out;
    for (const FileFragment& r : f.fragmentList)
        out += image.mid(int(r.startSec * 512), int((r.endSec - r.startSec + 1) * 512));
    out.truncate(int(f.fileSize));
    return out;
}

quint16 DosDate(const QDateTime& t)
{
    const QDate d = t.toUTC().date();
    return quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
}

quint16 DosTime(const QDateTime& t)
{
    const QTime x = t.toUTC().time();
    return quint16((x.hour() << 11) | (x.minute() << 5) | (x.second() / 2));
}

QDateTime FromDos(quint16 date, quint16 time)
{
    const QDate d((date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F);
    const QTime t(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return QDateTime(d, t, Qt::UTC);
}

QList<qint64> FoundDirSectors(const QByteArray& image)
{
    QList<qint64> out;
    qint64 last = -10;
    const auto* b = reinterpret_cast<const std::uint8_t*>(image.constData());
    for (qint64 n = 0; n < image.size() / 512; ++n) {
        const std::uint8_t* s = b + n * 512;
        const bool live = s[0] == 0x85 && s[32] == 0xC0 && s[64] == 0xC1;
        const bool gone = s[0] == 0x05 && s[32] == 0x40 && s[64] == 0x41;
        if ((!live && !gone) || s[1] < 2 || s[1] > 18)
            continue;
        if (n != last + 1)
            out.append(n);
        last = n;
    }
    return out;
}

}  // namespace exfattest
