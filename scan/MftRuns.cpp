/*
 * Builds the MFT run list one record at a time as the scan meets them: each record extends the
 * last run, opens a new one, replaces a stray last run or is dropped. A run counts two sectors per
 * record, so a record continues it only when its sector distance from the run's end is exactly
 * twice its number distance. FoundRecordPlace applies the same rule to number a record that
 * carries no number.
 */
#include "scan/MftRuns.h"

#include "fs/ntfs/MftPlace.h"

namespace scan {

namespace {
// The largest jump in record numbers that still continues a run.
constexpr qint32 kMaxGap = 1023;
// A sample within this many records of the run's last sample replaces that sample, so a run keeps
// about one sample per thousand records.
constexpr qint32 kSampleSpacing = 999;

// The sector a record after run f is counted from: after a record that
// straddles two runs, the next begins right after its second half.
qint64 CountFrom(const MftFragment& f) { return ntfs::IsStraddlingFragment(f) ? f.lastSec - 1 : f.lastSec; }

// A run of fewer than 4 record numbers was a stray find, which a new run
// replaces; a run from record 0 (the $MFT's own record) never is: the
// $MFT's first run may hold fewer records than that, and the build places
// the rest from record 0's runs.
bool IsStray(const MftFragment& f)
{
    return qint64(f.lastMftIndex) - f.firstMftIndex < 4 && f.firstMftIndex != 0;
}
}  // namespace

QString MftSampleTag(const QString& fileName, qint32 mftIndex, quint16 recordFlags)
{
    if (recordFlags != 1)
        return QString();
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? fileName : fileName.mid(dot + 1);
    static const char* const kTypes[] = {"jpg", "bmp", "ico", "png", "rar", "zip", "xls", "doc", "gif"};
    for (const char* t : kTypes) {
        // Only records whose flags are exactly 1 get here. The tag is the extension as written, so
        // "a.JPG2" gives "JPG2", while a name without a dot that starts with a type, such as
        // "zipper", gives empty.
        if (ext.startsWith(QLatin1String(t), Qt::CaseInsensitive))
            return dot < 0 ? QString() : ext;
    }
    if (mftIndex <= 14 && fileName.startsWith(QLatin1String("$LogFile"), Qt::CaseInsensitive))
        return QStringLiteral("LogFile");
    if (mftIndex <= 14 && fileName.startsWith(QLatin1String("$UpCase"), Qt::CaseInsensitive))
        return QStringLiteral("UpCase");
    return QString();
}

qint64 FoundRecordPlace(const QList<MftFragment>& runs, qint64 s)
{
    if (runs.isEmpty() || runs.last().lastMftIndex < 0)
        return -1;
    const qint64 step = s - CountFrom(runs.last());
    // Example: a run ending at record 100 with CountFrom 5000 and s 5010 gives step 10, so record
    // 105; an odd step, or one above 2046 sectors, gives -1.
    if (step <= 0 || step % 2 != 0 || step / 2 > kMaxGap)
        return -1;
    return runs.last().lastMftIndex + step / 2;
}

void AddFoundMftRecord(QList<MftFragment>& runs, qint32 r, qint64 s, const QString& fileName,
                       const QString& tag, bool hasDataRun, qint64 firstLcn)
{
    if (runs.isEmpty()) {
        MftFragment f;
        f.firstMftIndex = f.lastMftIndex = r;
        f.firstSec = f.lastSec = s;
        runs.append(f);
        return;
    }
    MftFragment& last = runs.last();
    const qint64 gap = qint64(r) - last.lastMftIndex;
    const bool sample = !tag.isEmpty() && hasDataRun;
    MftSampleFile file;
    file.mftIndex = r;
    file.suffix = tag;
    file.dataLcn = firstLcn;
    MftFragment f;
    f.firstMftIndex = f.lastMftIndex = r;
    f.firstSec = f.lastSec = s;
    if (sample)
        f.sampleList.append(file);
    const bool afterStraddle = ntfs::IsStraddlingFragment(last);
    // After a straddling run the next record always opens a run of its own rather than extending
    // it.
    if (afterStraddle && gap > 0 && gap <= kMaxGap && s - CountFrom(last) == 2 * gap) {
        runs.append(f);
        return;
    }
    // Example: a run ending at record 40 in sector 900 takes record 43 at sector 906.
    if (!afterStraddle && gap <= kMaxGap && s - last.lastSec == 2 * gap) {
        last.lastMftIndex = r;
        last.lastSec = s;
        if (sample) {
            if (last.sampleList.isEmpty() || qint64(r) - last.sampleList.last().mftIndex > kSampleSpacing)
                last.sampleList.append(file);
            else
                last.sampleList.last() = file;
        }
        return;
    }
    // A record that continues nothing is dropped when it has no number, or when it is record 0
    // without "MFT" in its name.
    if (r == -1)
        return;
    if (r == 0 && !fileName.contains(QLatin1String("MFT"), Qt::CaseInsensitive))
        return;
    if (IsStray(last))
        last = f;
    else
        runs.append(f);
}

void AddStraddlingRecordZero(QList<MftFragment>& runs, qint64 headSec, qint64 tailSec)
{
    MftFragment f;
    f.firstSec = headSec;
    f.lastSec = tailSec;
    if (!runs.isEmpty() && IsStray(runs.last()))
        runs.last() = f;
    else
        runs.append(f);
}

void AddScannedMftRecord(QList<MftFragment>& runs, const MftRecordInfo& info)
{
    const QString tag = info.compressed || info.encrypted
                            ? QString()
                            : MftSampleTag(info.fileName, info.mftIndex, info.recordFlags);
    const bool hasRun = !info.dataRunList.isEmpty();
    AddFoundMftRecord(runs, info.mftIndex, info.recordSec, info.fileName, tag, hasRun,
                      hasRun ? qint64(info.dataRunList.first().lcn) : 0);
}

}  // namespace scan
