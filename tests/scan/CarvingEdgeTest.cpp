// The edge cases of the carving, one table: each row lays real files (or,
// where a small fixture shows the fault best, a few hand-made bytes) in an
// in-memory disk, scans it in blocks of the row's size and compares what was
// recorded.
#include "scan/CarveFixtures.h"
#include "scan/carve/Crc32.h"

#include <functional>

namespace {

// Used both as the block size of most rows and as a distance on the disk, for example the 22 MiB
// of zeros that push an unfinished JPEG past its limit.
constexpr qint64 kMiB = 1048576;

// One file a row requires: its type key in CarvedFiles, its first byte on the disk and its length.
// A size of -1 accepts any length for a matching start.
struct Expect {
    QString type;
    qint64 start;
    qint64 size;  // -1: any size
};

// The check counts every carved entry of every type against expect.size(), so an extra or
// duplicate carving fails a row as surely as a missing one.
struct Disk {
    QByteArray bytes;
    QList<Expect> expect;
};

// Feeds the disk to one detector in slices of `block` bytes, each with its absolute offset, then
// calls Finish with the disk size to settle what is still open. The last slice may be short:
// 3,000,000 bytes in 1 MiB blocks give 1,048,576, 1,048,576 and 902,848.
CarvedFiles Scan(const QByteArray& disk, qint64 block, FileTypeDetector& detector)
{
    CarvedFiles out;
    for (qint64 at = 0; at < disk.size(); at += block) {
        const qint64 n = std::min<qint64>(block, disk.size() - at);
        detector.ScanBuffer(bytes::ByteView(disk.constData() + at, static_cast<std::size_t>(n)), at, out);
    }
    detector.Finish(disk.size(), out);
    return out;
}

QByteArray Zeros(qint64 n) { return QByteArray(static_cast<int>(n), '\0'); }

// Grows the disk with zeros only when the file would run past its end, then overwrites in place.
// Putting a 10,000-byte file at 4096 on an empty disk appends 14,096 zeros first; an earlier file
// under the same bytes is overwritten.
void Put(QByteArray& disk, qint64 at, const QByteArray& file)
{
    if (disk.size() < at + file.size())
        disk.append(Zeros(at + file.size() - disk.size()));
    disk.replace(static_cast<int>(at), file.size(), file);
}

// A 7z signature header with the given next-header offset and size.
QByteArray SevenZipHeader(quint64 offset, quint64 size, bool goodCrc)
{
    // The 20 bytes after the 8 leading bytes hold the offset in bytes 0 to 7 and the size in bytes
    // 8 to 15, little-endian, with 4 zero bytes after. Their CRC-32 goes little-endian between the
    // two parts, 32 bytes in all. A bad CRC has only its low bit flipped.
    QByteArray h("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    QByteArray rest(20, '\0');
    for (int i = 0; i < 8; ++i) {
        rest[i] = static_cast<char>(offset >> (8 * i));
        rest[8 + i] = static_cast<char>(size >> (8 * i));
    }
    quint32 crc = carve::Crc32(reinterpret_cast<const std::uint8_t*>(rest.constData()), 20);
    if (!goodCrc)
        crc ^= 1;
    for (int i = 0; i < 4; ++i)
        h.append(static_cast<char>(crc >> (8 * i)));
    return h + rest;
}

// A PDF with an incremental update appended: a second trailer and "%%EOF".
QByteArray WithUpdate(const QByteArray& pdf)
{
    // The previous xref offset is the line after the last "startxref", skipping its 9 letters and
    // the newline. The new xref starts right after the appended object, at the old size plus the
    // object's length.
    const int startxref = pdf.lastIndexOf("startxref");
    const QByteArray prev = pdf.mid(startxref + 10).split('\n').value(0);
    QByteArray update = "1 0 obj\n<< /Title (Updated) >>\nendobj\n";
    const qint64 xref = pdf.size() + update.size();
    update += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 30 /Prev " + prev + " >>\nstartxref\n"
              + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf + update;
}

struct Row {
    const char* name;
    qint64 block;
    std::function<Disk(const fixture::TempDir&)> make;
};

TEST(CarvingEdges, Table)
{
    fixture::TempDir dir;
    // Built once and shared by the rows through the lambdas' captures; a missing tool leaves an
    // empty array.
    const QByteArray jpeg = carvefx::Jpeg(dir, QStringLiteral("j"), 320, 240, 11);
    const QByteArray thumbJpeg = carvefx::JpegWithThumbnail(dir);
    const QByteArray pdf30 = carvefx::Pdf(dir, QStringLiteral("p30"), 15, false);
    const QByteArray pdf60 = carvefx::Pdf(dir, QStringLiteral("p60"), 30, false);
    const QByteArray zip = carvefx::Zip(dir);
    const QByteArray moovFirst = carvefx::Mp4(dir, QStringLiteral("mf"), true, 320);
    const QByteArray mdatFirst = carvefx::Mp4(dir, QStringLiteral("df"), false, 320);
    const QByteArray doc = carvefx::Ole(dir, QStringLiteral("doc"));
    const QByteArray xls = carvefx::Ole(dir, QStringLiteral("xls"));
    // These bounds keep the rows' sizes honest: pdf30 must lie between 25,000 and 40,000 bytes,
    // and pdf60 must be at least 51,200 bytes.
    ASSERT_TRUE(pdf30.size() > 25000 && pdf30.size() < 40000) << pdf30.size();
    ASSERT_TRUE(pdf60.size() > 51199 && pdf60.size() < 80000) << pdf60.size();
    ASSERT_TRUE(pdf30.endsWith("%%EOF\n"));
    // The offset of the last end-of-central-directory signature in the zip, used to place and
    // patch that record.
    const int zipEnd = zip.lastIndexOf("PK\x05\x06");

    const QList<Row> rows = {
        {"jpeg inside one block, EXIF thumbnail in APP1", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             Put(d.bytes, 4096, thumbJpeg);
             // The second JPEG lies three sectors after the thumbnail file, and the row expects it
             // only when its start falls on a 512-byte boundary.
             Put(d.bytes, 4096 + thumbJpeg.size() + 512 * 3, jpeg);  // the next file's end must not be taken
             d.bytes.append(Zeros(kMiB * 2));
             d.expect = {{"jpg", 4096, thumbJpeg.size()}};
             const qint64 second = 4096 + thumbJpeg.size() + 512 * 3;
             if (second % 512 == 0)
                 d.expect << Expect{"jpg", second, jpeg.size()};
             return d;
         }},
        {"jpeg across blocks", 65536, [&](const fixture::TempDir&) {
             Disk d;
             Put(d.bytes, 65536 - 1024, jpeg);
             d.bytes.append(Zeros(65536));
             d.expect = {{"jpg", 65536 - 1024, jpeg.size()}};
             return d;
         }},
        {"jpeg without an end is dropped within 20 MiB", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             // Only the final two bytes are cut off, and no Expect is set, so nothing may be
             // carved and nothing may stay pending.
             Put(d.bytes, 0, jpeg.left(jpeg.size() - 2));
             d.bytes.append(Zeros(22 * kMiB));
             return d;
         }},
        {"pdf of 30,000 bytes ends at its own marker and line end", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             Put(d.bytes, 512, pdf30);
             // Rounds the PDF's end up to a sector, so the JPEG starts on a sector boundary right
             // after it: a size of 30,100 gives an offset of 512 + 30,208.
             Put(d.bytes, 512 + (pdf30.size() + 511) / 512 * 512, jpeg);  // the next start closes it
             d.bytes.append(Zeros(kMiB));
             d.expect = {{"pdf", 512, pdf30.size()}, {"jpg", 512 + (pdf30.size() + 511) / 512 * 512, jpeg.size()}};
             return d;
         }},
        {"pdf of 60,000 bytes at the end of the scan", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             Put(d.bytes, 0, pdf60);  // also a start at byte 0
             d.bytes.append(Zeros(512));
             d.expect = {{"pdf", 0, pdf60.size()}};
             return d;
         }},
        {"pdf with an incremental update ends at its last marker", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             const QByteArray updated = WithUpdate(pdf30);
             Put(d.bytes, 1024, updated);
             d.bytes.append(Zeros(kMiB));
             d.expect = {{"pdf", 1024, updated.size()}};
             return d;
         }},
        {"two pdf starts before any marker: only the second", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             Put(d.bytes, 0, pdf30.left(2000));
             Put(d.bytes, 4096, pdf30);
             d.bytes.append(Zeros(kMiB));
             d.expect = {{"pdf", 4096, pdf30.size()}};
             return d;
         }},
        {"zip end record in the last 20,480 bytes of its block", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             // Places the zip on a sector boundary so that its end record lands between 4,512 and
             // 4,000 bytes before the end of the first 1 MiB block.
             const qint64 at = (kMiB - 4000 - zipEnd) / 512 * 512;
             Put(d.bytes, at, zip);
             d.bytes.append(Zeros(kMiB));
             d.expect = {{"zip", at, zip.size()}};
             return d;
         }},
        {"zip end record with a comment", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             QByteArray commented = zip;
             // Byte 20 of the end record is the low byte of the comment length. Setting it to 5
             // and appending five bytes makes the expected size include the comment.
             commented[zipEnd + 20] = 5;
             commented += "hello";
             Put(d.bytes, 0, commented);
             d.bytes.append(Zeros(4096));
             d.expect = {{"zip", 0, commented.size()}};
             return d;
         }},
        {"moov-first and mdat-first mp4 across blocks", 65536, [&](const fixture::TempDir&) {
             Disk d;
             // 60000 / 512 * 512 is 58,880, so this file starts inside the first 64 KiB block and
             // crosses into the next. The second file starts between 3,585 and 4,096 bytes after
             // the first one ends, rounded down to a sector.
             Put(d.bytes, 60000 / 512 * 512, moovFirst);
             const qint64 second = (d.bytes.size() + 4096) / 512 * 512;
             Put(d.bytes, second, mdatFirst);
             d.bytes.append(Zeros(4096));
             d.expect = {{"mp4", 60000 / 512 * 512, moovFirst.size()}, {"mp4", second, mdatFirst.size()}};
             return d;
         }},
        {"two OLE headers before the directory: only the second", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             // Only the first 512-byte sector of the .doc file, its header, is present.
             Put(d.bytes, 0, doc.left(512));
             Put(d.bytes, 8192, xls);
             d.bytes.append(Zeros(65536));
             d.expect = {{"xls", 8192, -1}};
             return d;
         }},
        {"7z size in 64 bits, start header CRC checked", kMiB, [&](const fixture::TempDir&) {
             Disk d;
             const quint64 big = (quint64(5) << 32) + 100;  // more than 32 bits
             Put(d.bytes, 0, SevenZipHeader(big, 64, true));
             Put(d.bytes, 512, SevenZipHeader(100, 64, false));
             d.bytes.append(Zeros(4096));
             // The first ends 20 GiB on: past this disk, so not recorded; a
             // short one with a good CRC is.
             Put(d.bytes, 4096, SevenZipHeader(200, 0, true));
             // The expected size is the 32-byte header plus an offset of 200 plus a size of 0,
             // which gives 232.
             d.expect = {{"7z", 4096, 232}};
             return d;
         }},
        {"start in the last sector of a block", 65536, [&](const fixture::TempDir&) {
             Disk d;
             // 512 bytes before the first boundary, and the JPEG at 196,096 is the last sector of
             // the third block.
             Put(d.bytes, 65536 - 512, pdf30);
             d.bytes.append(Zeros(65536));
             Put(d.bytes, 3 * 65536 - 512, jpeg);
             d.bytes.append(Zeros(65536));
             d.expect = {{"pdf", 65536 - 512, pdf30.size()}, {"jpg", 3 * 65536 - 512, jpeg.size()}};
             return d;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Disk d = row.make(dir);
        // A fresh detector for each row, so pending starts from one row never reach the next.
        FileTypeDetector detector;
        const CarvedFiles out = Scan(d.bytes, row.block, detector);
        int carved = 0;
        for (const auto& list : out)
            carved += list.size();
        EXPECT_EQ(carved, d.expect.size());
        for (const Expect& e : d.expect) {
            const QList<CarvedFileInfo> list = out.value(e.type);
            EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const CarvedFileInfo& f) {
                return f.startByte == e.start && (e.size < 0 || f.byteSize == e.size);
            })) << e.type.toStdString() << " at " << e.start << " size " << e.size;
        }
        EXPECT_EQ(detector.PendingCount(), 0);
    }
}

// Pending starts expire: a run of JPEG and zip starts that never end leaves
// nothing waiting once the scan is 20 MiB past them, and a block that does
// not follow the previous one ends what was pending.
TEST(CarvingEdges, PendingStartsExpireAndGapsEndThem)
{
    // A zip start every 1,024 bytes with a JPEG start 512 bytes after it, giving 2,048 starts in
    // one block, none of which ends.
    QByteArray block = Zeros(kMiB);
    for (int at = 0; at < kMiB; at += 1024) {
        block.replace(at, 4, QByteArray("PK\x03\x04", 4));
        block.replace(at + 512, 4, QByteArray("\xFF\xD8\xFF\xE0", 4));
        block.replace(at + 516, 2, QByteArray("\x01\x00", 2));  // a segment that points on, not yet broken
    }
    FileTypeDetector detector;
    CarvedFiles out;
    detector.ScanBuffer(bytes::ByteView(block.constData(), std::size_t(block.size())), 0, out);
    EXPECT_GE(detector.PendingCount(), 1024);
    const QByteArray zeros = Zeros(kMiB);
    qint64 at = kMiB;
    // Twenty-two contiguous blocks of zeros, from 1 MiB up to 22 MiB, take the scan well past 20
    // MiB beyond every start.
    for (; at <= 22 * kMiB; at += kMiB)
        detector.ScanBuffer(bytes::ByteView(zeros.constData(), std::size_t(zeros.size())), at, out);
    EXPECT_EQ(detector.PendingCount(), 0);
    EXPECT_TRUE(out.isEmpty());

    // The loop leaves `at` at 23 MiB. The zeros then come 5 MiB further on, not right after this
    // block, and that gap must clear the pending starts.
    detector.ScanBuffer(bytes::ByteView(block.constData(), std::size_t(block.size())), at, out);
    EXPECT_GT(detector.PendingCount(), 0);
    detector.ScanBuffer(bytes::ByteView(zeros.constData(), std::size_t(zeros.size())), at + 5 * kMiB, out);
    EXPECT_EQ(detector.PendingCount(), 0);
}

TEST(CarvingEdges, FindBytesAndOfficeTitle)
{
    // FindBytes returns the offset of the first match, or -1 for an empty needle or one longer
    // than the haystack.
    EXPECT_EQ(FindBytes("abcabd", 6, "abd", 3), 3);
    EXPECT_EQ(FindBytes("abc", 3, "", 0), -1);
    EXPECT_EQ(FindBytes("ab", 2, "abc", 3), -1);
    // The expected title shows the attribute skipped, the entities decoded, and the control byte
    // and surrounding whitespace dropped.
    const QByteArray title = "<cp:coreProperties><dc:title xml:lang=\"en\">\n Q&amp;A &lt;1&gt;\x01 </dc:title>";
    EXPECT_EQ(FileTypeDetector::ReadOfficeTitle(bytes::ByteView(title.constData(), std::size_t(title.size())), {}),
              QStringLiteral("Q&A <1>"));
}

}  // namespace
