// Files of every carved type, made at test time by the real tools (cjpeg,
// exiftool, ps2pdf, tar + xz, 7z, zip, gsf createole, ffmpeg), and the
// carving of a whole image through the program's own sector reads.
#pragma once

#include "core/Public.h"
#include "scan/FileTypeDetector.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace carvefx {

// The tools that make the files carved across lost sectors (cjpeg, ps2pdf,
// xz, zip): the first one missing, or empty.
inline QString MissingPackTool()
{
    for (const char* tool : {"cjpeg", "ps2pdf", "xz", "zip"})
        if (!fixture::HaveTool(QLatin1String(tool)))
            return QLatin1String(tool);
    return {};
}

inline QByteArray ReadAll(const QString& path) { return fixture::ReadWholeFile(path); }
inline bool WriteAll(const QString& path, const QByteArray& bytes) { return fixture::WriteWholeFile(path, bytes); }

inline QByteArray Noise(qint64 bytes, quint32 seed)
{
    QByteArray out(static_cast<int>(bytes), Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(out.data()), static_cast<qsizetype>(bytes / 4));
    return out;
}

// A picture of noise with some flat areas, so the scan data has many stuffed FF 00 bytes.
inline QByteArray Ppm(int w, int h, quint32 seed)
{
    QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(w).arg(h).toLatin1();
    const QByteArray pixels = Noise(qint64(w) * h * 3 + 4, seed).left(w * h * 3);
    QByteArray smooth = pixels;
    for (int i = 0; i < smooth.size(); ++i) {
        if ((i / (w * 3 * 8)) % 2 == 0)
            smooth[i] = static_cast<char>((i % (w * 3)) / 3);
    }
    return ppm + smooth;
}

// cjpeg of a noisy picture; extra arguments such as -progressive or -restart 1.
inline QByteArray Jpeg(const fixture::TempDir& dir, const QString& name, int w, int h, quint32 seed,
                       const QStringList& extra = {})
{
    const QString ppm = dir.file(name + QStringLiteral(".ppm"));
    const QString jpg = dir.file(name + QStringLiteral(".jpg"));
    if (!WriteAll(ppm, Ppm(w, h, seed)))
        return {};
    if (!fixture::RunOk(QStringLiteral("cjpeg"), extra + QStringList{QStringLiteral("-quality"), QStringLiteral("90"),
                                                                     QStringLiteral("-outfile"), jpg, ppm}))
        return {};
    return ReadAll(jpg);
}

// A JPEG with an EXIF thumbnail (a whole JPEG with its own FF D9) in APP1, written by exiftool.
inline QByteArray JpegWithThumbnail(const fixture::TempDir& dir)
{
    const QByteArray thumb = Jpeg(dir, QStringLiteral("thumb"), 64, 48, 7);
    const QByteArray main = Jpeg(dir, QStringLiteral("exif"), 400, 300, 8);
    if (thumb.isEmpty() || main.isEmpty())
        return {};
    if (!fixture::RunOk(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                     QStringLiteral("-ThumbnailImage<=") + dir.file(QStringLiteral("thumb.jpg")),
                                                     dir.file(QStringLiteral("exif.jpg"))}))
        return {};
    const QByteArray out = ReadAll(dir.file(QStringLiteral("exif.jpg")));
    // The fixture relies on the thumbnail's end marker lying inside the file.
    EXPECT_GE(out.indexOf(thumb.right(64)), 0) << "exiftool did not embed the thumbnail";
    return out;
}

// ps2pdf of a text of `pages` pages of numbers (about 2 KB a page).
inline QByteArray Pdf(const fixture::TempDir& dir, const QString& name, int pages, bool linearized)
{
    const QString ps = dir.file(name + QStringLiteral(".ps"));
    const QString pdf = dir.file(name + QStringLiteral(".pdf"));
    const QByteArray program = QStringLiteral(
        "%!PS\n/Courier findfont 9 scalefont setfont\n/rnd { rand 1000000 mod } def\n"
        "1 1 %1 { pop\n 1 1 80 { /y exch def 40 800 y 9 mul sub moveto\n"
        "  rnd 20 string cvs show ( ) show rnd 20 string cvs show ( ) show\n"
        "  rnd 20 string cvs show ( ) show rnd 20 string cvs show } for\n showpage } for\n").arg(pages).toLatin1();
    if (!WriteAll(ps, program))
        return {};
    QStringList args;
    if (linearized)
        args << QStringLiteral("-dFastWebView=true");
    if (!fixture::RunOk(QStringLiteral("ps2pdf"), args + QStringList{ps, pdf}))
        return {};
    return ReadAll(pdf);
}

// A folder of incompressible and text files for the archivers.
inline QString Payload(const fixture::TempDir& dir, const QString& name, quint32 seed)
{
    const QString folder = dir.file(name);
    QDir().mkpath(folder);
    WriteAll(folder + QStringLiteral("/noise.bin"), Noise(24000 + seed * 512, seed));
    QByteArray text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("line %1 of the payload %2\n").arg(i).arg(seed).toLatin1();
    WriteAll(folder + QStringLiteral("/text.txt"), text);
    return folder;
}

inline QByteArray TarXz(const fixture::TempDir& dir)
{
    Payload(dir, QStringLiteral("xzdata"), 3);
    const QString out = dir.file(QStringLiteral("a.tar.xz"));
    if (!fixture::RunOk(QStringLiteral("tar"), {QStringLiteral("-C"), dir.path(), QStringLiteral("-cJf"), out,
                                                QStringLiteral("xzdata")}))
        return {};
    return ReadAll(out);
}

inline QByteArray SevenZip(const fixture::TempDir& dir)
{
    const QString folder = Payload(dir, QStringLiteral("7zdata"), 4);
    const QString out = dir.file(QStringLiteral("a.7z"));
    if (!fixture::RunOk(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-y"), out,
                                               folder}))
        return {};
    return ReadAll(out);
}

// zip run inside folder (zip stores the paths it is given as they stand).
inline bool ZipIn(const QString& folder, const QString& out, const QString& items)
{
    return fixture::RunOk(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                 QStringLiteral("cd \"$1\" && zip -q -X -r \"$2\" ") + items,
                                                 QStringLiteral("sh"), folder, out});
}

inline QByteArray Zip(const fixture::TempDir& dir)
{
    Payload(dir, QStringLiteral("zipdata"), 5);
    const QString out = dir.file(QStringLiteral("a.zip"));
    return ZipIn(dir.path(), out, QStringLiteral("zipdata")) ? ReadAll(out) : QByteArray();
}

// A file of noise and text of about 190 KB, packed by xz (xz -k) or zip:
// big enough to span several blocks of a scan.
inline QByteArray PackedBig(const fixture::TempDir& dir, bool xz)
{
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("line %1 of the payload\n").arg(i).toLatin1();
    const QString big = dir.file(QStringLiteral("big.bin"));
    if (!WriteAll(big, Noise(150000, 31) + text))
        return {};
    if (xz)
        return fixture::RunOk(QStringLiteral("xz"), {QStringLiteral("-k"), QStringLiteral("-f"), big})
                   ? ReadAll(big + QStringLiteral(".xz"))
                   : QByteArray();
    const QString out = dir.file(QStringLiteral("big.zip"));
    return ZipIn(dir.path(), out, QStringLiteral("big.bin")) ? ReadAll(out) : QByteArray();
}

// A zip of the minimal parts of a Word, Excel or PowerPoint document.
inline QByteArray Ooxml(const fixture::TempDir& dir, const QString& kind)
{
    const QString root = dir.file(QStringLiteral("ooxml-") + kind);
    const QString folder = kind == QLatin1String("docx") ? QStringLiteral("word")
                           : kind == QLatin1String("xlsx") ? QStringLiteral("xl") : QStringLiteral("ppt");
    const QString main = kind == QLatin1String("docx") ? QStringLiteral("document.xml")
                         : kind == QLatin1String("xlsx") ? QStringLiteral("workbook.xml")
                                                        : QStringLiteral("presentation.xml");
    QDir().mkpath(root + QStringLiteral("/_rels"));
    QDir().mkpath(root + QStringLiteral("/") + folder);
    QDir().mkpath(root + QStringLiteral("/docProps"));
    WriteAll(root + QStringLiteral("/[Content_Types].xml"),
             "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
    WriteAll(root + QStringLiteral("/_rels/.rels"),
             QStringLiteral("<?xml version=\"1.0\"?><Relationships><Relationship Id=\"rId1\" Target=\"%1/%2\"/>"
                            "</Relationships>").arg(folder, main).toUtf8());
    WriteAll(root + QStringLiteral("/docProps/core.xml"),
             "<?xml version=\"1.0\"?><cp:coreProperties><dc:title>Quarterly figures</dc:title></cp:coreProperties>");
    WriteAll(root + QStringLiteral("/") + folder + QStringLiteral("/") + main,
             "<?xml version=\"1.0\"?><root>" + Noise(6000, 9).toHex() + "</root>");
    const QString out = dir.file(QStringLiteral("a.") + kind);
    const QString items = QStringLiteral("'[Content_Types].xml' _rels docProps ") + folder;
    return ZipIn(root, out, items) ? ReadAll(out) : QByteArray();
}

// An OLE compound file made by gsf createole (libgsf) from streams named as
// Word, Excel or PowerPoint name theirs.
inline QByteArray Ole(const fixture::TempDir& dir, const QString& kind)
{
    const QString folder = dir.file(QStringLiteral("ole-") + kind);
    QDir().mkpath(folder);
    QStringList streams;
    if (kind == QLatin1String("doc"))
        streams << QStringLiteral("WordDocument") << QStringLiteral("1Table");
    else if (kind == QLatin1String("xls"))
        streams << QStringLiteral("Workbook");
    else
        streams << QStringLiteral("PowerPoint Document") << QStringLiteral("Pictures");
    QStringList paths;
    for (int i = 0; i < streams.size(); ++i) {
        const QString p = folder + QStringLiteral("/") + streams[i];
        WriteAll(p, Noise(4500 + 1024 * i, 20 + i));
        paths << p;
    }
    const QString out = dir.file(QStringLiteral("a.") + kind);
    if (!fixture::RunOk(QStringLiteral("gsf"), QStringList{QStringLiteral("createole"), out} + paths))
        return {};
    return ReadAll(out);
}

// ffmpeg: a second of noise video; faststart puts "moov" before "mdat".
inline QByteArray Mp4(const fixture::TempDir& dir, const QString& name, bool faststart, int width)
{
    const QString out = dir.file(name + QStringLiteral(".mp4"));
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("nullsrc=s=%1x240:r=10,geq=random(1)*255:128:128").arg(width),
                     QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                     QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-y")};
    if (faststart)
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    if (!fixture::RunOk(QStringLiteral("ffmpeg"), args << out))
        return {};
    const QByteArray bytes = ReadAll(out);
    // The fixture relies on the box order it asked for.
    const int moov = bytes.indexOf("moov");
    const int mdat = bytes.indexOf("mdat");
    EXPECT_EQ(faststart, moov >= 0 && moov < mdat) << "ffmpeg box order";
    return bytes;
}

// Carves a whole image as disk 0, 1 MiB at a time through the full scan's
// own buffer and sector reads.
inline CarvedFiles CarveImage(const QString& image)
{
    CarvedFiles out;
    fixture::DiskTableScope table({image});
    if (!Public::OpenDiskHandle(0)) {
        ADD_FAILURE() << "cannot open the image";
        return out;
    }
    const qint64 bytes = QFileInfo(image).size();
    FileTypeDetector detector;
    Public pub;
    for (qint64 at = 0; at < bytes; at += Public::kScanBufferSize) {
        pub.ReadDisk1MB(at / 512, Public::scanBuffer);
        EXPECT_EQ(GetLastError(), 0u);
        const qint64 n = std::min<qint64>(Public::kScanBufferSize, bytes - at);
        detector.ScanBuffer(bytes::ByteView(Public::scanBuffer, static_cast<std::size_t>(n)), at, out);
    }
    detector.Finish(bytes, out);
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
    return out;
}

}  // namespace carvefx
