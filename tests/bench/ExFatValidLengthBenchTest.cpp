// exFAT files whose ValidDataLength lies below their DataLength (a
// preallocated file): Windows shows DataLength bytes, the first
// ValidDataLength from the clusters and zeros after them. The committed
// mkfs.exfat volume (filled through exfat-fuse) with the Stream Extension
// entries of a few files, live and deleted, rewritten to a lower valid
// length and their set checksums written again; `recovery_bench tree
// --list` and `copy` must give what that makes of what went in.
#include "BenchProcess.h"
#include "fs/exfat/ExFatParse.h"
#include "support/Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>

#ifdef RECOVERY_BENCH_EXE

namespace {

constexpr int kStreamValidLength = 8;  // within the Stream Extension entry

// Byte offset of the entry set of the file named name (live or deleted); -1 when none.
qint64 FindEntrySet(const QByteArray& image, const QString& name, bool deleted)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(image.constData());
    for (qint64 at = 0; at + 96 <= image.size(); at += 32) {
        if (data[at] != (deleted ? 0x05 : 0x85) || data[at + 32] != (deleted ? 0x40 : 0xC0))
            continue;
        const exfat::EntrySetParse set = exfat::ParseEntrySet(data + at, std::size_t(image.size() - at));
        if (set.status == exfat::ParseStatus::Ok && set.set.name == name)
            return at;
    }
    return -1;
}

quint16 SetChecksum(const QByteArray& image, qint64 at)
{
    const int bytes = (quint8(image[int(at + 1)]) + 1) * 32;
    quint16 sum = 0;
    for (int i = 0; i < bytes; ++i)
        if (i != 2 && i != 3)
            sum = quint16(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + quint8(image[int(at + i)]));
    return sum;
}

void SetValidLength(QByteArray& image, qint64 at, quint64 valid)
{
    for (int i = 0; i < 8; ++i)
        image[int(at + 32 + kStreamValidLength + i)] = char((valid >> (8 * i)) & 0xFF);
    const quint16 sum = SetChecksum(image, at);
    image[int(at + 2)] = char(sum & 0xFF);
    image[int(at + 3)] = char(sum >> 8);
}

QByteArray Sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// "path" -> (size, deleted) of `tree --list`, partition 0.
// viaRecord: after a round trip through a scan record (saved, results cleared, opened).
QMap<QString, QPair<qint64, bool>> Listing(const QString& disk, bool viaRecord)
{
    QMap<QString, QPair<qint64, bool>> out;
    QStringList args{"tree", disk, "--list", "--timeout", "120"};
    if (viaRecord)
        args << "--via-record";
    const benchproc::Output run = benchproc::Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    for (const QString& line : run.out.split('\n')) {
        const QStringList c = line.split('\t');
        if (c.size() == 6 && c[0] == "0")
            out.insert(c[2], {c[3].toLongLong(), c[4] == "1"});
    }
    return out;
}

}  // namespace

TEST(ExFatValidLength, BytesPastTheValidLengthAreZerosAndCount)
{
    fixture::TempDir dir;
    const fixture::ToolResult xz =
        fixture::Run("xz", {"-dc", QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/exfat4k.img.xz")});
    ASSERT_EQ(xz.exitCode, 0);
    const QString before = dir.file("before.img");
    ASSERT_TRUE(fixture::WriteWholeFile(before, xz.out));
    const benchproc::Output first = benchproc::Copy(before, dir.file("before"));
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString();

    struct Case {
        const char* path;
        bool deleted;
        qint64 size;    // DataLength, as it went in
        qint64 valid;   // the ValidDataLength written
    };
    const Case cases[] = {
        {"中文文件名.txt", false, 3000, 0},  // nothing written, as a new preallocated file
        {"frag.bin", false, 32288, 5000},    // a fragmented chain, cut inside its second cluster
        {"spacer1.bin", false, 4096, 512},   // cut at a sector's end
        {"todelete.txt", true, 6000, 1000},  // a deleted entry follows the same rule
    };
    QByteArray image = xz.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString name = QString::fromUtf8(c.path);
        const qint64 at = FindEntrySet(image, name, c.deleted);
        ASSERT_GE(at, 0);
        SetValidLength(image, at, quint64(c.valid));
        // The state the test relies on: the set is whole and says so.
        const exfat::EntrySetParse set = exfat::ParseEntrySet(
            reinterpret_cast<const std::uint8_t*>(image.constData()) + at, std::size_t(image.size() - at));
        ASSERT_EQ(set.status, exfat::ParseStatus::Ok);
        ASSERT_EQ(qint64(set.set.validDataLength), c.valid);
        ASSERT_EQ(qint64(set.set.dataLength), c.size);
        ASSERT_EQ(quint16(quint8(image[int(at + 2)]) | quint8(image[int(at + 3)]) << 8), SetChecksum(image, at));
    }
    const QString after = dir.file("after.img");
    ASSERT_TRUE(fixture::WriteWholeFile(after, image));

    // A record keeps only the partition; opened, it reads the entry sets again.
    const QMap<QString, QPair<qint64, bool>> listed = Listing(after, false);
    EXPECT_EQ(Listing(after, true), listed);
    const QString out = dir.file("after");
    const benchproc::Output run = benchproc::Copy(after, out);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("bad\t")) << run.out.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        ASSERT_TRUE(listed.contains(path));
        EXPECT_EQ(listed.value(path).first, c.size);
        EXPECT_EQ(listed.value(path).second, c.deleted);
        const QByteArray went = fixture::ReadWholeFile(dir.file("before") + '/' + path);
        ASSERT_EQ(went.size(), c.size);
        const QByteArray want = went.left(int(c.valid)) + QByteArray(int(c.size - c.valid), '\0');
        EXPECT_EQ(fixture::Sha256File(out + '/' + path), Sha256(want));
    }
    // Every other file comes out as before.
    int others = 0;
    for (QDirIterator it(dir.file("before"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        const QString rel = QDir(dir.file("before")).relativeFilePath(file);
        bool patched = false;
        for (const Case& c : cases)
            patched = patched || rel == QString::fromUtf8(c.path);
        if (patched)
            continue;
        ++others;
        EXPECT_EQ(fixture::Sha256File(out + '/' + rel), fixture::Sha256File(file)) << rel.toStdString();
    }
    EXPECT_GT(others, 10);
}

#endif
