// Carving of real files laid at sector boundaries in a raw image, over zeros
// and over noise, and inside real FAT32 and ext4 images: every carved range
// is compared with where each file went in, and its bytes with the file's
// SHA-256.
#include "scan/CarveFixtures.h"

#include <QFileInfo>

#include <vector>

namespace {

struct Sample {
    QString type;
    QByteArray bytes;
    bool estimate = false;  // OLE: the recorded size is an estimate, at least the file's
};

struct Placed {
    Sample sample;
    qint64 offset = 0;
};

// Every kind of file the detector knows, made by the real tools.
QList<Sample> AllSamples(const fixture::TempDir& dir)
{
    QList<Sample> s;
    s << Sample{QStringLiteral("jpg"), carvefx::Jpeg(dir, QStringLiteral("small"), 160, 120, 1)};
    s << Sample{QStringLiteral("jpg"), carvefx::JpegWithThumbnail(dir)};
    s << Sample{QStringLiteral("jpg"), carvefx::Jpeg(dir, QStringLiteral("progressive"), 320, 240, 2,
                                                     {QStringLiteral("-progressive")})};
    s << Sample{QStringLiteral("jpg"), carvefx::Jpeg(dir, QStringLiteral("restart"), 320, 240, 3,
                                                     {QStringLiteral("-restart"), QStringLiteral("1")})};
    s << Sample{QStringLiteral("jpg"), carvefx::Jpeg(dir, QStringLiteral("large"), 1200, 900, 4)};
    s << Sample{QStringLiteral("pdf"), carvefx::Pdf(dir, QStringLiteral("p30"), 15, false)};
    s << Sample{QStringLiteral("pdf"), carvefx::Pdf(dir, QStringLiteral("p60"), 30, false)};
    s << Sample{QStringLiteral("pdf"), carvefx::Pdf(dir, QStringLiteral("lin"), 20, true)};
    s << Sample{QStringLiteral("tar.xz"), carvefx::TarXz(dir)};
    s << Sample{QStringLiteral("7z"), carvefx::SevenZip(dir)};
    s << Sample{QStringLiteral("zip"), carvefx::Zip(dir)};
    for (const char* k : {"docx", "xlsx", "pptx"})
        s << Sample{QLatin1String(k), carvefx::Ooxml(dir, QLatin1String(k))};
    for (const char* k : {"doc", "xls", "ppt"})
        s << Sample{QLatin1String(k), carvefx::Ole(dir, QLatin1String(k)), true};
    s << Sample{QStringLiteral("mp4"), carvefx::Mp4(dir, QStringLiteral("moovfirst"), true, 320)};
    s << Sample{QStringLiteral("mp4"), carvefx::Mp4(dir, QStringLiteral("mdatfirst"), false, 640)};
    for (const Sample& x : s)
        EXPECT_FALSE(x.bytes.isEmpty()) << "no " << x.type.toStdString() << " sample";
    return s;
}

// Checks that out holds exactly the placed files.
void ExpectCarved(const CarvedFiles& out, const QList<Placed>& placed, const QByteArray& image)
{
    QHash<QString, int> expected;
    for (const Placed& p : placed) {
        ++expected[p.sample.type];
        const QList<CarvedFileInfo> list = out.value(p.sample.type);
        const auto hit = std::find_if(list.begin(), list.end(), [&](const CarvedFileInfo& f) {
            return f.startByte == p.offset
                   && (p.sample.estimate ? f.byteSize >= p.sample.bytes.size() : f.byteSize == p.sample.bytes.size());
        });
        ASSERT_NE(hit, list.end()) << p.sample.type.toStdString() << " at " << p.offset << " of "
                                   << p.sample.bytes.size() << " bytes not carved";
        EXPECT_EQ(hit->type, p.sample.type);
        const QByteArray carved = image.mid(static_cast<int>(hit->startByte),
                                            static_cast<int>(p.sample.estimate ? p.sample.bytes.size() : hit->byteSize));
        EXPECT_EQ(fixture::Sha256(carved), fixture::Sha256(p.sample.bytes)) << p.sample.type.toStdString();
    }
    for (auto it = out.begin(); it != out.end(); ++it)
        EXPECT_EQ(it.value().size(), expected.value(it.key())) << "carved " << it.key().toStdString();
}

constexpr qint64 kMiB = 1048576;

// Lays the samples out with the edge cases the detector must meet: a file at
// byte 0, files across block boundaries, a file starting in the last sector
// of a block, a zip whose end record lies in the last 20 KiB of its block.
QList<Placed> Layout(const QList<Sample>& samples, qint64* imageSize)
{
    QList<Placed> placed;
    qint64 at = 0;
    QRandomGenerator gen(42);
    auto put = [&](const Sample& s, qint64 wanted) {
        at = std::max(at, wanted);
        placed << Placed{s, at};
        at += (s.bytes.size() + 511) / 512 * 512 + 512 * qint64(gen.bounded(1, 6));
    };
    const auto byType = [&](const QString& t, int nth = 0) {
        for (const Sample& s : samples) {
            if (s.type == t && nth-- == 0)
                return s;
        }
        return Sample{};
    };
    put(byType(QStringLiteral("jpg"), 0), 0);                      // start at byte 0
    put(byType(QStringLiteral("jpg"), 1), 0);                      // thumbnail, inside one block
    put(byType(QStringLiteral("jpg"), 4), kMiB - 64 * 1024);       // across the first boundary
    put(byType(QStringLiteral("pdf"), 0), 2 * kMiB - 512);         // starts in the last sector
    const Sample zip = byType(QStringLiteral("zip"));
    put(zip, (3 * kMiB - 8000 - zip.bytes.size()) / 512 * 512);  // end record near the block end
    put(byType(QStringLiteral("mp4"), 1), 0);                      // mdat first, across blocks
    put(byType(QStringLiteral("mp4"), 0), 5 * kMiB - 4096);        // moov first, across blocks
    for (int i = 0; i < samples.size(); ++i) {
        const bool done = std::any_of(placed.begin(), placed.end(), [&](const Placed& p) {
            return p.sample.bytes == samples[i].bytes;
        });
        if (!done)
            put(samples[i], 0);
    }
    *imageSize = (at + kMiB + kMiB - 1) / kMiB * kMiB;
    return placed;
}

QByteArray BuildImage(const QList<Placed>& placed, qint64 size, bool noise)
{
    QByteArray image = noise ? carvefx::Noise(size, 77) : QByteArray(static_cast<int>(size), '\0');
    for (const Placed& p : placed)
        image.replace(static_cast<int>(p.offset), p.sample.bytes.size(), p.sample.bytes);
    return image;
}

class CarvingImage : public ::testing::TestWithParam<bool> {};

TEST_P(CarvingImage, EveryFileComesOutAtItsOffsetAndLength)
{
    fixture::TempDir dir;
    const QList<Sample> samples = AllSamples(dir);
    qint64 size = 0;
    const QList<Placed> placed = Layout(samples, &size);
    const QByteArray image = BuildImage(placed, size, GetParam());
    const QString path = dir.file(QStringLiteral("raw.img"));
    ASSERT_TRUE(carvefx::WriteAll(path, image));

    // Through the program's own reads, 1 MiB at a time.
    ExpectCarved(carvefx::CarveImage(path), placed, image);

    // The same image in other block sizes, so other files straddle blocks;
    // and with the start candidates picked beforehand, as the full scan's
    // readers pick them.
    for (const qint64 block : {qint64(65536), qint64(kMiB), qint64(2 * kMiB), qint64(4096 + 512)}) {
        for (const bool picked : {false, true}) {
            SCOPED_TRACE(block);
            SCOPED_TRACE(picked ? "picked" : "every step");
            CarvedFiles out;
            FileTypeDetector detector;
            std::vector<qint32> candidates;
            for (qint64 at = 0; at < image.size(); at += block) {
                const qint64 n = std::min<qint64>(block, image.size() - at);
                const bytes::ByteView b(image.constData() + at, static_cast<std::size_t>(n));
                if (picked) {
                    detector.StartCandidates(b, candidates);
                    detector.ScanBuffer(b, at, out, candidates);
                } else {
                    detector.ScanBuffer(b, at, out);
                }
            }
            detector.Finish(image.size(), out);
            ExpectCarved(out, placed, image);
            EXPECT_EQ(detector.PendingCount(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Background, CarvingImage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "Noise" : "Zeros");
                         });

// The files copied into a real file system by its own tools, found in the
// image by their bytes (the fixture checks each lies there in one piece).
void CarveFileSystem(const fixture::TempDir& dir, const QString& image, const QList<Sample>& samples)
{
    const QByteArray bytes = carvefx::ReadAll(image);
    QList<Placed> placed;
    for (const Sample& s : samples) {
        const int at = bytes.indexOf(s.bytes);
        ASSERT_GE(at, 0) << s.type.toStdString() << " is not stored in one piece";
        ASSERT_EQ(at % 512, 0);
        placed << Placed{s, at};
    }
    const CarvedFiles out = carvefx::CarveImage(image);
    for (const Placed& p : placed) {
        const QList<CarvedFileInfo> list = out.value(p.sample.type);
        const bool found = std::any_of(list.begin(), list.end(), [&](const CarvedFileInfo& f) {
            return f.startByte == p.offset
                   && (p.sample.estimate ? f.byteSize >= p.sample.bytes.size() : f.byteSize == p.sample.bytes.size());
        });
        EXPECT_TRUE(found) << p.sample.type.toStdString() << " at " << p.offset;
    }
    Q_UNUSED(dir);
}

QStringList WriteSamples(const fixture::TempDir& dir, const QList<Sample>& samples, const QString& folder)
{
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < samples.size(); ++i) {
        const QString f = folder + QStringLiteral("/f%1.%2").arg(i).arg(samples[i].type);
        carvefx::WriteAll(f, samples[i].bytes);
        files << f;
    }
    Q_UNUSED(dir);
    return files;
}

TEST(CarvingFileSystems, Fat32)
{
    fixture::TempDir dir;
    const QList<Sample> samples = AllSamples(dir);
    const QString image = dir.file(QStringLiteral("fat32.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(image, 48 * kMiB));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"),
                                                             QStringLiteral("-s"), QStringLiteral("1"), image}));
    const QStringList files = WriteSamples(dir, samples, dir.file(QStringLiteral("in")));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), QStringList{QStringLiteral("-i"), image} + files
                                                            + QStringList{QStringLiteral("::/")}));
    CarveFileSystem(dir, image, samples);
}

TEST(CarvingFileSystems, Ext4)
{
    fixture::TempDir dir;
    const QList<Sample> samples = AllSamples(dir);
    const QString folder = dir.file(QStringLiteral("in"));
    WriteSamples(dir, samples, folder);
    const QString image = dir.file(QStringLiteral("ext4.img"));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-t"),
                                                           QStringLiteral("ext4"), QStringLiteral("-d"), folder, image,
                                                           QStringLiteral("48M")}));
    CarveFileSystem(dir, image, samples);
}

}  // namespace
