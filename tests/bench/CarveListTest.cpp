// `recovery_bench carve` over a raw image: one line per carved file,
// "carved<TAB>type<TAB>start<TAB>size", in start order, from the real reads.
#include "scan/CarveFixtures.h"

#ifdef RECOVERY_BENCH_EXE
namespace {

TEST(CarveList, OneLinePerFileInStartOrder)
{
    fixture::TempDir dir;
    const QByteArray jpeg = carvefx::Jpeg(dir, QStringLiteral("a"), 200, 150, 3);
    const QByteArray zip = carvefx::Zip(dir);
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(zip.isEmpty());
    const qint64 zipAt = 3 * 1048576 - 1024;  // across a read boundary
    QByteArray image = carvefx::Noise(5 * 1048576, 9);
    image.replace(0, jpeg.size(), jpeg);
    image.replace(static_cast<int>(zipAt), zip.size(), zip);
    const QString path = dir.file(QStringLiteral("raw.img"));
    ASSERT_TRUE(carvefx::WriteAll(path, image));

    const fixture::ToolResult r = fixture::Run(QStringLiteral(RECOVERY_BENCH_EXE), {QStringLiteral("carve"), path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QByteArray expected = QStringLiteral("carved\tjpg\t0\t%1\ncarved\tzip\t%2\t%3\n")
                                    .arg(jpeg.size()).arg(zipAt).arg(zip.size()).toUtf8();
    EXPECT_EQ(r.out, expected);
}

}  // namespace
#endif
