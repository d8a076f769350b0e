/*
 * Builds whole-disk images around an exFAT partition image for full-scan tests, and hashes what a
 * copy wrote. PlaceOnDisk makes a sparse disk and has sfdisk write a dos or gpt table with one
 * partition at sector 2048. It then writes the partition in with dd. WrittenFiles maps each file
 * below a root to its SHA-256.
 */
#include "support/ExFatDisks.h"

#include <QDirIterator>

namespace exfatdisk {

namespace {
constexpr qint64 kPartStart = 2048;
}

QString PlaceOnDisk(const fixture::TempDir& dir, const QString& part, qint64 partSectors, const QString& label)
{
    const QString disk = dir.file(QStringLiteral("disk.img"));
    // Size is 2048 lead sectors, plus the partition, plus 2048 spare, times 512; for example,
    // 65536 partition sectors give 69632 × 512 = 35651584 bytes.
    if (!fixture::MakeSparseImage(disk, (kPartStart + partSectors + 2048) * 512))
        return QString();
    // Any label other than "gpt" gets the dos type.
    const QString type = label == QLatin1String("gpt") ? QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")
                                                       : QStringLiteral("7");
    const QByteArray table = QStringLiteral("label: %1\nstart=%2, size=%3, type=%4\n")
                                 .arg(label)
                                 .arg(kPartStart)
                                 .arg(partSectors)
                                 .arg(type)
                                 .toLatin1();
    if (!fixture::RunOk(QStringLiteral("sfdisk"), {QStringLiteral("--no-reread"), QStringLiteral("-q"), disk}, {}, table))
        return QString();
    // bs=1M with seek=1 starts the write at 1 MiB, which is sector 2048 at 512 bytes; notrunc
    // keeps the spare sectors after it.
    if (!fixture::RunOk(QStringLiteral("dd"), {QStringLiteral("if=") + part, QStringLiteral("of=") + disk,
                                               QStringLiteral("bs=1M"), QStringLiteral("seek=1"),
                                               QStringLiteral("conv=notrunc,sparse"), QStringLiteral("status=none")}))
        return QString();
    return disk;
}

QMap<QString, QString> WrittenFiles(const QString& root)
{
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        // The key drops root and the slash that follows it.
        out.insert(f.mid(root.size() + 1), QString::fromLatin1(fixture::Sha256File(f)));
    }
    return out;
}

}  // namespace exfatdisk
