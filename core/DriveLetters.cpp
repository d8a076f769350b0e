/*
 * Decides whether a mounted-device record belongs to a partition, and turns record names and texts
 * into drive letters.
 */
#include "core/DriveLetters.h"

#include "core/ByteView.h"

namespace disks {

bool MountedDeviceMatches(const QByteArray& partitionId, qint64 startSector,
                          const QByteArray& valueName, const QByteArray& data)
{
    if (!valueName.contains("DosDevices"))
        return false;
    if (partitionId.size() == 4) {
        // Ten bytes are needed: four for the id and six for the offset. A start above 2^48/512 is
        // rejected, so startSector*512 stays within 48 bits.
        if (data.size() < 10 || startSector < 0 || startSector > (qint64(1) << 48) / 512)
            return false;
        if (data.left(4) != partitionId)
            return false;
        // Reads six little-endian bytes from byte 4. For example, start sector 2048 matches an
        // offset of 1048576.
        const quint64 offset = bytes::ByteView(data.constData(), std::size_t(data.size())).le(4, 6);
        return offset == static_cast<quint64>(startSector) * 512;
    }
    if (partitionId.size() == 16)
        return data.size() >= 24 && data.mid(8, 16) == partitionId;
    return false;
}

QString LetterTextFromValueName(const QByteArray& valueName)
{
    return QStringLiteral("(") + QString::fromLocal8Bit(valueName.mid(12)) + QStringLiteral(")");
}

QChar DriveLetterChar(const QString& text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')')))
        t = t.mid(1, t.size() - 2);
    if (t.endsWith(QLatin1Char(':')))
        t.chop(1);
    if (t.size() != 1)
        return QChar();
    // ASCII lower case is shifted to upper case by arithmetic, so 'c' minus 'a' plus 'A' gives
    // 'C'.
    const char16_t c = t.at(0).unicode();
    if (c >= 'a' && c <= 'z')
        return QChar(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return QChar(c);
    return QChar();
}

}  // namespace disks
