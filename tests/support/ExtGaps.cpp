/*
 * Builds the gapped Ext image in three tool steps, then asks debugfs where the file's metadata
 * landed. mke2fs -d copies twenty one-block fillers into a fresh sparse image. One writing debugfs
 * script, fed on standard input, removes the even-numbered fillers and writes the file. Two
 * read-only debugfs queries then give the map block (stat) and the inode's block and offset
 * (imap), which fill GappedExt.
 */
#include "support/ExtGaps.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace fixture {

namespace {

// Removing every other filler out of twenty leaves ten one-block holes between the remaining
// fillers.
constexpr int kFillers = 20;

// The number after label in a debugfs report; -1 when none.
qint64 NumberAfter(const QString& report, const QString& label)
{
    // The label is escaped so that text such as "(IND):" matches literally; only the first match
    // counts.
    const QRegularExpressionMatch m = QRegularExpression(QRegularExpression::escape(label) + "(\\d+)").match(report);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

}  // namespace

bool MakeGappedExt(const TempDir& dir, const QString& fs, qint64 sectors, const QString& name, const QByteArray& data,
                   GappedExt& out)
{
    const QString src = dir.file("gapped-src");
    QDir().mkpath(src);
    QStringList script;
    for (int i = 0; i < kFillers; ++i) {
        // Names run f00 to f19, each filled with the single byte 'A' + i.
        const QString filler = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        if (!WriteWholeFile(src + "/" + filler, QByteArray(GappedExt::kBlockBytes, char('A' + i))))
            return false;
        // Only even-indexed fillers are removed: f00, f02, …, f18.
        if (i % 2 == 0)
            script << "rm /" + filler;
    }
    const QString local = dir.file("gapped-file");
    if (!WriteWholeFile(local, data))
        return false;
    script << "write " + local + " /" + name;
    out.image = dir.file("gapped.img");
    // The steps stop at the first failure; a failed mke2fs or the failed writing debugfs also
    // fails the test through RunOk.
    if (!MakeSparseImage(out.image, sectors * 512)
        || !RunOk("mke2fs", {"-q", "-F", "-t", fs, "-b", QString::number(GappedExt::kBlockBytes), "-d", src, out.image})
        || !RunOk("debugfs", {"-w", "-f", "-", out.image}, {}, script.join('\n').toUtf8()))
        return false;
    // The stat output is parsed whatever debugfs's exit code is; a missing label leaves the field
    // at -1.
    const QString stat = QString::fromUtf8(Run("debugfs", {"-R", "stat /" + name, out.image}).out);
    out.indirectBlock = NumberAfter(stat, "(IND):");
    out.extentLeaf = NumberAfter(stat, "(ETB0):");
    // Only "ext3" and "ext4" are checked; any other fs value skips both checks.
    if (fs == QLatin1String("ext3") && out.indirectBlock <= 0) {
        ADD_FAILURE() << "the file has no indirect block:\n" << stat.toStdString();
        return false;
    }
    if (fs == QLatin1String("ext4") && out.extentLeaf <= 0) {
        ADD_FAILURE() << "the file's extents all fit in its inode:\n" << stat.toStdString();
        return false;
    }
    const QString place = QString::fromUtf8(Run("debugfs", {"-R", "imap /" + name, out.image}).out);
    const QRegularExpressionMatch m = QRegularExpression("located at block (\\d+), offset 0x([0-9a-fA-F]+)").match(place);
    if (!m.hasMatch()) {
        ADD_FAILURE() << "debugfs gives no inode place: " << place.toStdString();
        return false;
    }
    // Block times block size plus the hex offset: block 35 at offset 0x100 gives 35 × 4096 + 256 =
    // 143616.
    out.inodeByte = m.captured(1).toLongLong() * GappedExt::kBlockBytes + m.captured(2).toLongLong(nullptr, 16);
    return true;
}

}  // namespace fixture
