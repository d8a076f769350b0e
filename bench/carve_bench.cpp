// Google Benchmark of the file-type detector's ScanBuffer on 1 MiB blocks:
// zeros, noise, blocks packed with JPEG files (written by Qt's JPEG writer)
// and with small stored zip files, and zeros or noise while 100,000 starts
// wait (MP4 files behind a large "mdat" and 7z files whose end lies far on).
// Rates are bytes of block per second.
#include "scan/FileTypeDetector.h"
#include "scan/carve/Crc32.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include <cstring>
#include <vector>

#ifdef RECOVER_HAVE_BENCHMARK
#include <benchmark/benchmark.h>

namespace {

// One block of 1 MiB, 2048 sectors of 512 bytes; every benchmark hands the detector blocks of this
// size and reports its rate per block byte.
constexpr int kBlock = 1048576;

// The seed makes each input the same in every run; fillRange writes n / 4 whole words, so when n
// is not a multiple of 4 the last n % 4 bytes stay zero.
std::vector<unsigned char> Noise(int n, quint32 seed)
{
    std::vector<unsigned char> v(static_cast<std::size_t>(n));
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(v.data()), n / 4);
    return v;
}

// Writes the low `bytes` bytes of x at v[at], lowest first, as the little-endian header fields
// need: x = 0x0A0B with bytes 2 gives 0B 0A.
void PutLE(std::vector<unsigned char>& v, std::size_t at, quint64 x, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        v[at + std::size_t(i)] = static_cast<unsigned char>(x >> (8 * i));
}

// Packs copies of file at every free sector boundary of one block.
std::vector<unsigned char> Packed(const QByteArray& file)
{
    std::vector<unsigned char> v(kBlock, 0);
    // Each copy takes whole sectors: the zip file of 3188 bytes rounds up to 3584, so 292 copies
    // fit and the last 2048 bytes of the block stay zero.
    const std::size_t step = (std::size_t(file.size()) + 511) / 512 * 512;
    for (std::size_t at = 0; at + step <= v.size(); at += step)
        std::memcpy(v.data() + at, file.constData(), std::size_t(file.size()));
    return v;
}

QByteArray JpegFile()
{
    QImage image(160, 120, QImage::Format_RGB32);
    // Noise pixels keep the JPEG from shrinking to a trivial file; its length sets how many copies
    // Packed fits in a block.
    const std::vector<unsigned char> n = Noise(160 * 120 * 4, 3);
    std::memcpy(image.bits(), n.data(), n.size());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// One stored member of 3 KiB of noise: local header, data, central directory, end record.
QByteArray ZipFile()
{
    const std::vector<unsigned char> data = Noise(3072, 5);
    const quint32 crc = carve::Crc32(data.data(), data.size());
    const QByteArray name("noise.bin");
    // With the 9-byte name: 30 + 9 + 3072 + 46 + 9 + 22 = 3188 bytes, all zero before the fields
    // are written.
    std::vector<unsigned char> v(30 + std::size_t(name.size()) + data.size() + 46 + std::size_t(name.size()) + 22, 0);
    std::size_t at = 0;
    std::memcpy(v.data(), "PK\x03\x04", 4);
    PutLE(v, 4, 10, 2);
    PutLE(v, 14, crc, 4);
    PutLE(v, 18, data.size(), 4);
    PutLE(v, 22, data.size(), 4);
    PutLE(v, 26, std::size_t(name.size()), 2);
    std::memcpy(v.data() + 30, name.constData(), std::size_t(name.size()));
    at = 30 + std::size_t(name.size());
    std::memcpy(v.data() + at, data.data(), data.size());
    at += data.size();
    // cd keeps where the central directory starts; the end record stores that offset and, as at -
    // cd, the directory's length.
    const std::size_t cd = at;
    std::memcpy(v.data() + at, "PK\x01\x02", 4);
    PutLE(v, at + 4, 20, 2);
    PutLE(v, at + 6, 10, 2);
    PutLE(v, at + 16, crc, 4);
    PutLE(v, at + 20, data.size(), 4);
    PutLE(v, at + 24, data.size(), 4);
    PutLE(v, at + 28, std::size_t(name.size()), 2);
    std::memcpy(v.data() + at + 46, name.constData(), std::size_t(name.size()));
    at += 46 + std::size_t(name.size());
    std::memcpy(v.data() + at, "PK\x05\x06", 4);
    PutLE(v, at + 8, 1, 2);
    PutLE(v, at + 10, 1, 2);
    PutLE(v, at + 12, at - cd, 4);
    PutLE(v, at + 16, cd, 4);
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

// A block whose every sector starts a file that ends far beyond: MP4 files
// with a 64 GiB "mdat" in even sectors, 7z files of 64 GiB in odd ones.
std::vector<unsigned char> WaitingStarts()
{
    std::vector<unsigned char> v(kBlock, 0);
    // 2048 sectors alternating MP4 and 7z, so each block holds 1024 starts of each kind.
    for (std::size_t at = 0; at < v.size(); at += 512) {
        unsigned char* s = v.data() + at;
        if ((at / 512) % 2 == 0) {
            const unsigned char ftyp[] = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                                          'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
            std::memcpy(s, ftyp, sizeof ftyp);
            const unsigned char mdat[] = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0x10, 0, 0, 0, 0};
            // The mdat box follows the 24-byte ftyp box directly.
            std::memcpy(s + sizeof ftyp, mdat, sizeof mdat);
        } else {
            std::memcpy(s, "7z\xBC\xAF\x27\x1C\x00\x04", 8);
            std::vector<unsigned char> h(20, 0);
            PutLE(h, 0, quint64(64) << 30, 8);  // next header offset
            PutLE(h, 8, 100, 8);
            std::memcpy(s + 12, h.data(), h.size());
            // The CRC of these 20 bytes goes into bytes 8 to 11 of the sector, little-endian, just
            // ahead of the bytes it covers at offset 12.
            const quint32 crc = carve::Crc32(h.data(), h.size());
            for (int i = 0; i < 4; ++i)
                s[8 + i] = static_cast<unsigned char>(crc >> (8 * i));
        }
    }
    return v;
}

void Run(benchmark::State& state, const std::vector<unsigned char>& block, qint64 pendingStarts)
{
    FileTypeDetector detector;
    CarvedFiles out;
    qint64 at = 0;
    const std::vector<unsigned char> waiting = WaitingStarts();
    // Feeds waiting blocks until the detector reports at least pendingStarts; with 0 the loop does
    // not run, and none of it is timed.
    while (detector.PendingCount() < pendingStarts) {
        detector.ScanBuffer(bytes::ByteView(waiting.data(), waiting.size()), at, out);
        at += kBlock;
    }
    const qint64 pending = detector.PendingCount();
    // at keeps growing past the fill, so the measured blocks lie after the waiting starts, as in a
    // disk read in order.
    for (auto _ : state) {
        detector.ScanBuffer(bytes::ByteView(block.data(), block.size()), at, out);
        at += kBlock;
        // Found files are dropped every 64 rounds, so out does not grow without bound over a long
        // run.
        if (out.size() > 0 && state.iterations() % 64 == 0)
            out.clear();
    }
    state.SetBytesProcessed(state.iterations() * qint64(kBlock));
    // The pending count reached before timing began, shown beside the rate.
    state.counters["pending"] = double(pending);
}

const std::vector<unsigned char>& Zeros()
{
    // Built on first use, outside the timed loop, and shared by both benchmarks that measure this
    // block.
    static const std::vector<unsigned char> v(kBlock, 0);
    return v;
}
const std::vector<unsigned char>& NoiseBlock()
{
    static const std::vector<unsigned char> v = Noise(kBlock, 1);
    return v;
}

void BM_Zeros(benchmark::State& s) { Run(s, Zeros(), 0); }
void BM_Noise(benchmark::State& s) { Run(s, NoiseBlock(), 0); }
void BM_JpegDense(benchmark::State& s)
{
    static const std::vector<unsigned char> v = Packed(JpegFile());
    Run(s, v, 0);
}
void BM_ZipDense(benchmark::State& s)
{
    static const std::vector<unsigned char> v = Packed(ZipFile());
    Run(s, v, 0);
}
void BM_ZerosPending100k(benchmark::State& s) { Run(s, Zeros(), 100000); }
void BM_NoisePending100k(benchmark::State& s) { Run(s, NoiseBlock(), 100000); }

BENCHMARK(BM_Zeros);
BENCHMARK(BM_Noise);
BENCHMARK(BM_JpegDense);
BENCHMARK(BM_ZipDense);
BENCHMARK(BM_ZerosPending100k);
BENCHMARK(BM_NoisePending100k);

}  // namespace

int main(int argc, char** argv)
{
    // The JPEG input goes through Qt's image writer, so a QGuiApplication is made first; the
    // offscreen platform lets it start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
#else
// Without Google Benchmark the tool builds to a program that does nothing and exits 0.
int main() { return 0; }
#endif
