// Disks that hold many copies of one NTFS volume's structures, made at test
// time by tests/fixtures/ntfs-copies/make.sh (mkntfs + ntfscp, then a writer
// of bytes): hundreds of boot sectors naming the volume's own record 0 each
// from a start of its own (the volume's own boot sectors kept or zeroed, its
// record 0 whole or straddling two runs),
// boot sectors sized to the disk's end or to 2^48-1 naming a copy of the
// $MFT, thousands of copies of records 1-25 beside thousands of boot
// sectors, of record 0, of records 0-3 (each record 0 naming runs of its own,
// or the volume's), boot sectors each with a record 0 (or its first half) of
// its own. The full scan lists
// the volume as it lists it on the plain disk, at most one more beside it
// and none past the disk's end, a clone of it beside it,
// and ends within the bound its scan is given (a tenth of a second here,
// tens of seconds when the placing work grows with copies times copies).
#include "BenchProcess.h"
#include "support/Fixture.h"

#include <QList>
#include <QPair>
#include <gtest/gtest.h>

#ifdef RECOVERY_BENCH_EXE

namespace {

using Volumes = QList<QPair<qint64, qint64>>;

// {start, sectors} of each NTFS volume `recovery_bench scan` lists; nothing
// when the scan did not end within its bound.
Volumes ScannedNtfsVolumes(const QString& disk)
{
    const benchproc::Output run =
        benchproc::Run({QStringLiteral("scan"), disk, QStringLiteral("--timeout"), QStringLiteral("15")}, 60000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    Volumes out;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() == 4 && c[0] == QLatin1String("found") && c[1] == QLatin1String("NTFS"))
            out.append({c[2].section(QLatin1Char(' '), 1).toLongLong(), c[3].section(QLatin1Char(' '), 1).toLongLong()});
    }
    return out;
}

}  // namespace

TEST(NtfsCopies, ManyCopiesOfOneVolumesStructuresListItOnce)
{
    for (const char* tool : {"mkntfs", "ntfscp", "sfdisk", "python3"})
        if (!fixture::HaveTool(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is missing";
    fixture::TempDir dir;
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("bash"),
                               {QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs-copies/make.sh"), dir.path()}));
    const Volumes plain = ScannedNtfsVolumes(dir.file(QStringLiteral("plain.img")));
    ASSERT_EQ(plain.size(), 1);
    ASSERT_EQ(plain.first().first, 2048);

    enum class Want {
        Alone,      // the plain disk's volume alone
        AloneHere,  // alone at its start, its size from its records (no boot sector there)
        OneMore,    // the plain disk's volume first, at most one more
        Clone,      // the plain disk's volume and its clone at sector 150,000, to the disk's end
    };
    struct Case {
        const char* image;
        Want want;
    };
    const Case cases[] = {
        // Each boot sector names the volume's own record 0: the one whose
        // place record 0 bears out gives the volume, the rest are copies.
        {"boots-rec0.img", Want::Alone},
        // Without it, the place its records bear out; also when they name
        // the first half of a record 0 that straddles two runs.
        {"boots-rec0-zb.img", Want::AloneHere},
        {"boots-straddle-zb.img", Want::AloneHere},
        // None of them at the place the $MFT copy bears out.
        {"boots-end.img", Want::OneMore},
        {"boots-max.img", Want::OneMore},
        // No boot sector names a record 0: one read each, not one a copy.
        {"runs-copies.img", Want::Alone},
        {"rec0-copies.img", Want::Alone},
        {"rec03-copies.img", Want::Alone},
        // Each record 0 names runs of its own: each copy is tried, by lookup.
        {"rec03-own-runs.img", Want::Alone},
        {"rec07-own-runs.img", Want::Alone},
        // Each boot sector borne out by a record 0 of its own whose runs put
        // the volume's records where they lie: one volume is its records,
        // kept at the place most of its structures bear out.
        {"boots-own-rec0.img", Want::Alone},
        // First halves of record 0 of their own, the sector after each
        // another one's first half, beside copies of records 1-25: no record
        // 0 for the update sequence number alone, no volume at a start its
        // records do not bear out.
        {"boots-own-heads.img", Want::Alone},
        // A clone holds records of its own: a volume of its own, cut to the
        // disk's end where its boot sector claims 2^48-1 sectors.
        {"clone.img", Want::Clone},
    };
    constexpr qint64 kDiskSectors = 262144;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const Volumes found = ScannedNtfsVolumes(dir.file(QString::fromLatin1(c.image)));
        // No volume is listed past the disk's end, whatever its boot sector says.
        for (const auto& v : found)
            EXPECT_LE(v.first + v.second, kDiskSectors) << v.first;
        if (c.want == Want::Clone) {
            EXPECT_EQ(found, Volumes({plain.first(), {150000, kDiskSectors - 150000}}));
            continue;
        }
        if (c.want == Want::Alone) {
            EXPECT_EQ(found, plain);
            continue;
        }
        ASSERT_FALSE(found.isEmpty());
        if (c.want == Want::AloneHere) {
            EXPECT_EQ(found.size(), 1);
            EXPECT_EQ(found.first().first, plain.first().first);
            continue;
        }
        EXPECT_EQ(found.first(), plain.first());
        EXPECT_LE(found.size(), 2);
    }
}

#endif
