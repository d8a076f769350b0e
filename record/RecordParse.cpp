#include "record/RecordParse.h"

#include "fs/ntfs/NtfsTypes.h"
#include "record/RecordChecks.h"
#include "record/RecordPartitions.h"

#include <QDebug>
#include <QSet>
#include <QVarLengthArray>

#include <cstring>
#include <limits>
#include <set>
#include <tuple>

namespace record {

namespace {

struct Span {
    int pos = 0;
    int len = 0;
};
using Fields = QVarLengthArray<Span, 32>;

// Any line of the format has at most 27 "|"-parts (the new exFAT line with
// its sector list); a line with more is not one of ours and is not split.
constexpr int kMaxParts = 32;

struct Tags {
    QByteArray simpleId = ToRecordBytes(SimpleIdentityTag());
    QByteArray fullId = ToRecordBytes(FullIdentityTag());
    QByteArray partition = ToRecordBytes(PartitionTag());
    QByteArray mft = ToRecordBytes(MftFragmentTag());
    QByteArray fullMft = ToRecordBytes(FullMftFragmentTag());
    QByteArray node = ToRecordBytes(NodeTag());
    QByteArray lost = ToRecordBytes(LostDirTag());
    QByteArray unread = ToRecordBytes(UnreadRecordsTag());
    QByteArray tempDbr = ToRecordBytes(TempDbrTag());
};

const Tags& TagBytes()
{
    static const Tags tags;
    return tags;
}

bool StartsWith(const char* p, int n, const QByteArray& tag)
{
    return n >= tag.size() && std::memcmp(p, tag.constData(), std::size_t(tag.size())) == 0;
}

// Splits p[0..n) at sep, keeping empty parts. False when there would be more
// than maxParts parts (nothing is kept then).
bool Split(const char* p, int n, const char* sep, int maxParts, Fields& out)
{
    const int sepLen = int(std::strlen(sep));
    out.clear();
    int start = 0;
    for (int i = 0; i + sepLen <= n;) {
        if (std::memcmp(p + i, sep, std::size_t(sepLen)) == 0) {
            if (out.size() + 1 >= maxParts)
                return false;
            out.append({start, i - start});
            i += sepLen;
            start = i;
        } else {
            ++i;
        }
    }
    out.append({start, n - start});
    return true;
}

// A decimal number, optionally negative: digits only, no blanks, no "+",
// no overflow.
bool ToInt64(const char* p, int n, qint64* out)
{
    if (n <= 0)
        return false;
    bool negative = p[0] == '-';
    int i = negative ? 1 : 0;
    if (i >= n)
        return false;
    quint64 v = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        const unsigned d = unsigned(p[i] - '0');
        if (v > (limit - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = negative ? qint64(0 - v) : qint64(v);
    return true;
}

class Parser {
public:
    Parser(RecordKind kind, const ParseOptions& options)
        : m_tags(TagBytes()), m_options(options), m_kept(options.diskSectors)
    {
        m_content.kind = kind;
    }

    RecordContent run(const QByteArray& bytes);

private:
    struct NtfsState {
        qint64 firstNodeLine = 0;
        bool broken = false;
        QString reason;
        qint64 brokenLine = 0;
        qint64 bound = -1;  // nodes the fragments allow; -1 until the first node line
        // Unread-record lines met before the node lines fixed the bound:
        // judged once every fragment line is read.
        QVector<QPair<ntfs::RecordRun, qint64>> pendingUnread;  // run, its line
        // Records the lost-folder lines named: the builder copies each child
        // it lists, so a record named again would be written again.
        QSet<qint32> lostChildren;
    };

    void note(RecordDiagnostic::Severity severity, const QString& reason)
    {
        ++m_content.diagnosticCount;
        if (severity == RecordDiagnostic::Severity::Error)
            ++m_content.errorCount;
        if (m_content.diagnostics.size() < kMaxDiagnostics)
            m_content.diagnostics.append({m_line, severity, reason});
    }
    void skip(const QString& reason) { note(RecordDiagnostic::Severity::Skipped, reason); }

    // Field access over the current line.
    QByteArray text(int k) const { return QByteArray(m_p + m_fields[k].pos, m_fields[k].len); }
    bool is(int k, const char* literal) const
    {
        const int len = int(std::strlen(literal));
        return m_fields[k].len == len && std::memcmp(m_p + m_fields[k].pos, literal, std::size_t(len)) == 0;
    }
    bool i64(int k, qint64* v) { return ToInt64(m_p + m_fields[k].pos, m_fields[k].len, v) || bad(k); }
    bool i32(int k, qint32* v)
    {
        qint64 x = 0;
        if (!ToInt64(m_p + m_fields[k].pos, m_fields[k].len, &x) || x < std::numeric_limits<qint32>::min()
            || x > std::numeric_limits<qint32>::max())
            return bad(k);
        *v = qint32(x);
        return true;
    }
    template <class T>
    bool unsignedField(int k, T* v)
    {
        qint64 x = 0;
        if (!ToInt64(m_p + m_fields[k].pos, m_fields[k].len, &x) || x < 0 || x > std::numeric_limits<T>::max())
            return bad(k);
        *v = T(x);
        return true;
    }
    bool bad(int k)
    {
        m_badField = k;
        return false;
    }
    QString badNumber() const { return QStringLiteral("第%1个字段不是有效的数").arg(m_badField); }

    void line(const char* p, int n);
    void partitionLine();
    void ntfsPartition();
    void fat32Partition();
    void exFatOld();
    // Appends the partition of the line, or finds the one it repeats (*at, else -1).
    bool exFatPartition(int* at = nullptr);
    void exFatNew();
    void extPartition(bool ext4);
    bool fragment(int k0, bool sectorFirst, MftFragment* f);
    // False (noted) for a fragment line already read for that partition: the
    // scan finds each run of records once.
    bool newFragment(int partition, const MftFragment& f)
    {
        if (m_fragments.insert({partition, f.firstSec, f.firstMftIndex, f.lastSec, f.lastMftIndex}).second)
            return true;
        skip(QStringLiteral("重复的MFT片段行，已忽略"));
        return false;
    }
    // A fragment line of the last NTFS partition, of `parts` fields.
    void partitionFragment(int parts, int k0, bool sectorFirst, const QString& what);
    void nodeLine();
    void lostLine();
    void unreadLine();
    void untagged();
    // Whether the partition of the current line is kept. A dropped one is
    // noted; the lines under it go nowhere without a word of their own,
    // unless it repeats a partition (`*repeats`, else -1) they may complete.
    template <class... Args>
    bool keep(int* repeats, const Args&... partition)
    {
        const RecordPartitions::Verdict v = m_kept.admit(partition...);
        *repeats = v.repeats;
        if (v.dropped.isEmpty())
            return true;
        skip(v.dropped);
        m_droppedPartition = true;
        return false;
    }
    // The record numbers of field k. With `named`, a record it holds or the
    // line names twice is left out and counted in *repeats, so only records
    // named for the first time count against maxCount.
    bool childList(int k, qint64 maxCount, QList<qint32>* out, const QSet<qint32>* named = nullptr,
                   qint64* repeats = nullptr);
    // The nodes the partition's fragments allow, fixed at its first node line.
    qint64 nodeBound(int partition);
    // The same before the first node line, from the fragments read so far;
    // never kept, since fragment lines may still follow.
    qint64 boundSoFar(int partition) const;
    // Adds an unread-record run that the node bound allows; false (noted)
    // for one it does not.
    bool addUnreadRun(int partition, const ntfs::RecordRun& run, qint64 bound);
    void finishNtfs();
    void breakNodes(int partition, const QString& reason);

    const Tags& m_tags;
    const ParseOptions& m_options;
    RecordContent m_content;
    QList<NtfsState> m_ntfsState;
    const char* m_p = nullptr;
    int m_n = 0;
    Fields m_fields;
    int m_badField = 0;
    qint64 m_line = 0;
    QByteArray m_curFs;
    int m_ntfsTarget = -1;  // the NTFS partition node and fragment lines go to
    int m_fatTarget = -1;   // the FAT32 partition directory references go to
    RecordPartitions m_kept;
    bool m_droppedPartition = false;  // the last partition line was kept out by m_kept
    // What the full scan finds once per sector is read once per record too.
    std::set<std::pair<int, qint64>> m_dirRefs;   // FAT32 partition, directory sector
    std::set<qint64> m_exFatDirSectors;
    std::set<std::pair<int, qint64>> m_ownExFatDirSectors;  // (partition, sector)
    // NTFS partition (-1: the simple record's own "【MFT片段】" lines), fragment.
    std::set<std::tuple<int, qint64, qint32, qint64, qint32>> m_fragments;
    std::set<std::tuple<qint32, qint32, qint64, qint64, qint64>> m_tempDbr;
    // The tree builder makes one lost folder per missing parent number.
    std::set<std::pair<int, qint32>> m_lostDirs;  // NTFS partition, parent number
};

RecordContent Parser::run(const QByteArray& bytes)
{
    const bool full = m_content.kind == RecordKind::Full;
    if (bytes.isEmpty()) {
        m_content.fatal = QStringLiteral("文件是空的，不是扫描记录");
        return m_content;
    }
    if (bytes.size() > kMaxRecordBytes) {
        m_content.fatal = QStringLiteral("文件过大，不是扫描记录");
        return m_content;
    }
    // Every line the writer makes ends with a line feed: a last line without
    // one was cut off, and with it an unknown part of the record.
    if (!bytes.endsWith('\n')) {
        m_content.fatal = QStringLiteral("扫描记录不完整：最后一行被截断");
        return m_content;
    }
    const QByteArray& id = full ? m_tags.fullId : m_tags.simpleId;
    if (!StartsWith(bytes.constData(), bytes.size(), id)) {
        const QByteArray& other = full ? m_tags.simpleId : m_tags.fullId;
        m_content.fatal = StartsWith(bytes.constData(), bytes.size(), other)
            ? QStringLiteral("扫描记录的种类不符")
            : QStringLiteral("不是扫描记录：第一行不是GBK编码的磁盘标识行");
        return m_content;
    }
    const char* data = bytes.constData();
    const int size = bytes.size();
    for (int pos = 0; pos < size;) {
        const char* nl = static_cast<const char*>(std::memchr(data + pos, '\n', std::size_t(size - pos)));
        const int end = int(nl - data);
        int len = end - pos;
        if (len > 0 && data[pos + len - 1] == '\r')
            --len;
        ++m_line;
        if (m_options.onLine)
            m_options.onLine(m_line);
        if (m_line == 1) {
            const int l = len - id.size();
            m_content.identity = FromRecordBytes(QByteArray(data + pos + id.size(), l > 0 ? l : 0));
        } else {
            line(data + pos, len);
        }
        pos = end + 1;
    }
    m_content.lines = m_line;
    finishNtfs();
    return m_content;
}

void Parser::line(const char* p, int n)
{
    m_p = p;
    m_n = n;
    if (n == 0)
        return;
    const bool full = m_content.kind == RecordKind::Full;
    if (StartsWith(p, n, m_tags.partition)) {
        partitionLine();
        return;
    }
    if (StartsWith(p, n, m_tags.mft) || StartsWith(p, n, m_tags.tempDbr)) {
        if (full)
            return;  // a full record's own lines say the same
        if (!Split(p, n, kFieldSeparator, kMaxParts, m_fields)) {
            skip(QStringLiteral("字段过多"));
            return;
        }
        if (StartsWith(p, n, m_tags.mft)) {
            MftFragment f;
            if (m_fields.size() != 5) {
                skip(QStringLiteral("【MFT片段】行应有5个字段"));
                return;
            }
            if (fragment(1, true, &f) && newFragment(-1, f))
                m_content.mftFragments.append(f);
            return;
        }
        NtfsPartitionInfo t;
        QString reason;
        if (m_fields.size() != 6) {
            skip(QStringLiteral("【临时DBR】行应有6个字段"));
            return;
        }
        if (!i32(1, &t.secPerCluster) || !i32(2, &t.diskNum) || !i64(3, &t.mftStartSec)
            || !i64(4, &t.partitionStartSector) || !i64(5, &t.partitionSizeSec)) {
            skip(badNumber());
            return;
        }
        t.fsType = NtfsText();
        if (!CheckNtfsPartition(t, 0, &reason)) {
            skip(reason);
            return;
        }
        // Each is a boot sector the full scan met once.
        if (!m_tempDbr.insert({t.secPerCluster, t.diskNum, t.mftStartSec, t.partitionStartSector, t.partitionSizeSec})
                 .second) {
            skip(QStringLiteral("重复的【临时DBR】行，已忽略"));
            return;
        }
        m_content.tempDbr.append(t);
        return;
    }
    if (StartsWith(p, n, m_tags.fullMft) || StartsWith(p, n, m_tags.node) || StartsWith(p, n, m_tags.lost)
        || StartsWith(p, n, m_tags.unread)) {
        if (!full)
            return;  // the simple reader reads the MFT again instead
        if (StartsWith(p, n, m_tags.node)) {
            nodeLine();
        } else if (StartsWith(p, n, m_tags.lost)) {
            lostLine();
        } else if (StartsWith(p, n, m_tags.unread)) {
            unreadLine();
        } else if (Split(p, n, kFieldSeparator, kMaxParts, m_fields)) {
            partitionFragment(5, 1, false, QStringLiteral("【F-MFT片段】行"));
        } else {
            skip(QStringLiteral("字段过多"));
        }
        return;
    }
    untagged();
}

void Parser::partitionLine()
{
    m_droppedPartition = false;
    if (!Split(m_p, m_n, kFieldSeparator, kMaxParts, m_fields)) {
        skip(QStringLiteral("字段过多"));
        return;
    }
    if (m_fields.size() <= 5) {
        skip(QStringLiteral("分区行的字段太少"));
        return;
    }
    m_curFs = text(1);
    if (is(1, "NTFS")) {
        ntfsPartition();
    } else if (is(1, "FAT32")) {
        fat32Partition();
    } else if (is(1, "ExFat")) {
        if (m_content.kind == RecordKind::Full)
            qDebug() << "ExFat==========";
        exFatOld();
    } else if (is(1, "") && is(2, "ExFat")) {
        if (m_content.kind == RecordKind::Full) {
            qDebug() << "找到新版的ExFat扫描记录";
            exFatNew();
        }
    } else if (is(1, "Ext3") || is(1, "Ext4")) {
        extPartition(is(1, "Ext4"));
    } else {
        skip(QStringLiteral("未知的文件系统"));
    }
}

void Parser::ntfsPartition()
{
    m_ntfsTarget = -1;
    if (m_fields.size() != 6) {
        skip(QStringLiteral("NTFS分区行应有6个字段"));
        return;
    }
    NtfsPartitionInfo p;
    p.fsType = NtfsText();
    if (!i64(2, &p.partitionStartSector) || !i64(3, &p.partitionSizeSec) || !i32(4, &p.secPerCluster)
        || !i64(5, &p.mftStartSec)) {
        skip(badNumber());
        return;
    }
    QString reason;
    if (!CheckNtfsPartition(p, m_options.diskSectors, &reason)) {
        skip(reason);
        return;
    }
    // The scan lists a volume cut to the disk; a line written before it did
    // opens cut too.
    ntfs::CutNtfsRecordToDisk(&p, m_options.diskSectors);
    int repeats = -1;
    if (!keep(&repeats, p, m_content.ntfs.size())) {
        // A line repeated before the lines of its partition: they complete the first copy.
        if (repeats >= 0 && m_content.ntfs[repeats].mftFragmentList.isEmpty()
            && m_ntfsState[repeats].firstNodeLine == 0)
            m_ntfsTarget = repeats;
        return;
    }
    m_ntfsTarget = m_content.ntfs.size();
    m_content.ntfs.append(p);
    m_ntfsState.append(NtfsState());
}

void Parser::fat32Partition()
{
    m_fatTarget = -1;
    if (m_fields.size() < 15 || m_fields.size() > 16) {
        skip(QStringLiteral("FAT32分区行应有15或16个字段"));
        return;
    }
    DbrInfoFat32 p;
    qint64 index = 0;
    if (!i64(2, &index) || !i32(3, &p.diskNum) || !i32(4, &p.secPerCluster) || !i32(6, &p.fatCount)
        || !i32(7, &p.fatSize) || !i64(8, &p.fatStartSec) || !i32(10, &p.clusterCount) || !i64(11, &p.totalSec)
        || !i64(12, &p.partitionStartSector) || !i32(13, &p.rootCluster) || !i64(14, &p.cluster0Sec)) {
        skip(badNumber());
        return;
    }
    p.driveLetter = FromRecordBytes(text(5));
    p.extraValue = -1;
    p.fatMark = m_fields.size() > 15 && !is(15, "0") ? 1 : 0;
    QString reason;
    if (!CheckFat32Partition(p, m_options.diskSectors, &reason)) {
        skip(reason);
        return;
    }
    int repeats = -1;
    if (!keep(&repeats, p, m_content.fat32.size())) {
        if (repeats >= 0 && m_content.fat32[repeats].dirList.isEmpty())
            m_fatTarget = repeats;
        return;
    }
    m_fatTarget = m_content.fat32.size();
    m_content.fat32.append(p);
}

void Parser::exFatOld()
{
    if (m_fields.size() != 13) {
        skip(QStringLiteral("ExFat分区行应有13个字段"));
        return;
    }
    exFatPartition();
}

bool Parser::exFatPartition(int* at)
{
    DbrInfoExFat p;
    qint64 index = 0;
    if (!i64(2, &index) || !i32(3, &p.diskNum) || !i32(4, &p.secPerCluster) || !i32(6, &p.fatLength)
        || !i64(7, &p.fatStartSec) || !i32(8, &p.clusterCount) || !i64(9, &p.volumeLength)
        || !i64(10, &p.partitionStartSector) || !i32(11, &p.rootCluster) || !i64(12, &p.cluster0Sec)) {
        skip(badNumber());
        return false;
    }
    p.volumeLabel = FromRecordBytes(text(5));
    QString reason;
    if (!CheckExFatPartition(p, m_options.diskSectors, &reason)) {
        skip(reason);
        return false;
    }
    // A repeated line still gives its folder sectors (each taken once).
    int repeats = -1;
    if (!keep(&repeats, p, m_content.exFat.size())) {
        if (at)
            *at = repeats;
        return repeats >= 0;
    }
    if (at)
        *at = m_content.exFat.size();
    m_content.exFat.append(p);
    return true;
}

void Parser::exFatNew()
{
    // The same fields, split at "||"; field 13 is the directory-sector list.
    if (!Split(m_p, m_n, kExFatSeparator, 15, m_fields) || m_fields.size() < 13 || m_fields.size() > 14) {
        skip(QStringLiteral("新版ExFat分区行应有13或14个字段"));
        return;
    }
    int at = -1;
    if (!exFatPartition(&at) || m_fields.size() != 14)
        return;
    // Sectors of the folders the partition was rebuilt from; one that no
    // disk holds loses only itself.
    const char* list = m_p + m_fields[13].pos;
    const int n = m_fields[13].len;
    const int sepLen = int(std::strlen(kDirSectorSeparator));
    int start = 0;
    for (int i = 0; i <= n;) {
        const bool atEnd = i == n;
        if (!atEnd && !(i + sepLen <= n && std::memcmp(list + i, kDirSectorSeparator, std::size_t(sepLen)) == 0)) {
            ++i;
            continue;
        }
        if (i > start) {
            qint64 sector = 0;
            if (!ToInt64(list + start, i - start, &sector) || !IsSectorNumber(sector, m_options.diskSectors))
                skip(QStringLiteral("目录扇区不在磁盘上"));
            else {
                if (m_exFatDirSectors.insert(sector).second)
                    m_content.exFatDirSectors.append(sector);
                // The partition's own folders: other heaps' found sectors
                // may begin its clusters too.
                if (at >= 0 && at < m_content.exFat.size() && m_content.exFat[at].rootCluster == -1
                    && m_ownExFatDirSectors.insert({at, sector}).second)
                    m_content.exFat[at].folderSectors.append(sector);
            }
        }
        if (atEnd)
            break;
        i += sepLen;
        start = i;
    }
}

void Parser::extPartition(bool ext4)
{
    if (m_fields.size() != 17) {
        skip(QStringLiteral("Ext分区行应有17个字段"));
        return;
    }
    DbrInfoExt p;
    qint64 index = 0;
    if (!i64(2, &index) || !i32(4, &p.blocksPerGroup) || !i32(5, &p.inodesPerGroup) || !i64(6, &p.secPerGroup)
        || !i32(7, &p.blockSize) || !i32(8, &p.secPerBlock) || !i32(9, &p.firstDataBlock)
        || !i32(10, &p.inodeSize) || !i64(11, &p.endSec) || !i32(12, &p.inodeCount) || !i32(13, &p.groupCount)
        || !i64(14, &p.blockCount) || !i64(15, &p.totalSec) || !i64(16, &p.partitionStartSector)) {
        skip(badNumber());
        return;
    }
    DbrInfoExt checked;
    QString reason;
    if (!CheckExtPartition(p, ext4, m_options.diskSectors, &checked, &reason)) {
        skip(reason);
        return;
    }
    int repeats = -1;
    if (!keep(&repeats, checked, ext4, ext4 ? m_content.ext4 : m_content.ext3))
        return;
    (ext4 ? m_content.ext4 : m_content.ext3).append(checked);
}

bool Parser::fragment(int k0, bool sectorFirst, MftFragment* f)
{
    const bool ok = sectorFirst
        ? i64(k0, &f->firstSec) && i32(k0 + 1, &f->firstMftIndex) && i64(k0 + 2, &f->lastSec)
            && i32(k0 + 3, &f->lastMftIndex)
        : i32(k0, &f->firstMftIndex) && i64(k0 + 1, &f->firstSec) && i32(k0 + 2, &f->lastMftIndex)
            && i64(k0 + 3, &f->lastSec);
    if (!ok) {
        skip(badNumber());
        return false;
    }
    QString reason;
    if (!CheckMftFragment(*f, &reason)) {
        skip(reason);
        return false;
    }
    return true;
}

void Parser::partitionFragment(int parts, int k0, bool sectorFirst, const QString& what)
{
    if (m_fields.size() != parts) {
        skip(QStringLiteral("%1应有%2个字段").arg(what).arg(parts));
        return;
    }
    if (m_ntfsTarget < 0) {
        if (!m_droppedPartition)
            skip(QStringLiteral("%1前没有可用的NTFS分区行").arg(what));
        return;
    }
    MftFragment f;
    if (fragment(k0, sectorFirst, &f) && newFragment(m_ntfsTarget, f))
        m_content.ntfs[m_ntfsTarget].mftFragmentList.append(f);
}

bool Parser::childList(int k, qint64 maxCount, QList<qint32>* out, const QSet<qint32>* named, qint64* repeats)
{
    const char* p = m_p + m_fields[k].pos;
    const int n = m_fields[k].len;
    QSet<qint32> line;
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && p[i] != ',')
            continue;
        if (i > start) {
            qint64 v = 0;
            if (!ToInt64(p + start, i - start, &v) || v < 0 || v > std::numeric_limits<qint32>::max())
                return false;
            if (named && (named->contains(qint32(v)) || line.contains(qint32(v)))) {
                ++*repeats;
                start = i + 1;
                continue;
            }
            // A record is one node of the array: no list names more of them.
            if (out->size() >= maxCount)
                return false;
            if (named)
                line.insert(qint32(v));
            out->append(qint32(v));
        }
        start = i + 1;
    }
    return true;
}

void Parser::breakNodes(int partition, const QString& reason)
{
    NtfsState& s = m_ntfsState[partition];
    if (s.broken)
        return;
    s.broken = true;
    s.reason = reason;
    s.brokenLine = m_line;
    // Nodes behind a broken line would carry the wrong record numbers.
    m_content.ntfs[partition].fileNodeList.clear();
    m_content.ntfs[partition].fileNodeList.squeeze();
}

qint64 Parser::nodeBound(int partition)
{
    NtfsState& s = m_ntfsState[partition];
    if (s.bound < 0)
        s.bound = boundSoFar(partition);
    return s.bound;
}

qint64 Parser::boundSoFar(int partition) const
{
    const NtfsState& s = m_ntfsState[partition];
    if (s.bound >= 0)
        return s.bound;
    const NtfsPartitionInfo& p = m_content.ntfs[partition];
    const qint32 last = ntfs::LastNodeRecord(p, ntfs::RecordCapacityOnDisk(p, m_options.diskSectors));
    return last < 0 ? 0 : qint64(last) + 3;
}

void Parser::nodeLine()
{
    if (m_ntfsTarget < 0) {
        if (!m_droppedPartition)
            skip(QStringLiteral("【F-NTFS】行前没有可用的NTFS分区行"));
        return;
    }
    NtfsState& s = m_ntfsState[m_ntfsTarget];
    if (s.broken)
        return;
    NtfsPartitionInfo& p = m_content.ntfs[m_ntfsTarget];
    if (s.firstNodeLine == 0)
        s.firstNodeLine = m_line;
    if (p.fileNodeList.size() >= nodeBound(m_ntfsTarget)) {
        breakNodes(m_ntfsTarget, QStringLiteral("【F-NTFS】行多于MFT片段应有的%1行").arg(s.bound));
        return;
    }
    NtfsFileNode node;
    if (!Split(m_p, m_n, kFieldSeparator, 6, m_fields) || m_fields.size() != 5) {
        breakNodes(m_ntfsTarget, QStringLiteral("【F-NTFS】行应有5个字段"));
        return;
    }
    if (!i64(1, &node.fileSize) || !unsignedField(2, &node.nameLength) || !unsignedField(3, &node.flags)
        || !childList(4, s.bound, &node.childIndexList)) {
        breakNodes(m_ntfsTarget, QStringLiteral("【F-NTFS】行的数值无效"));
        return;
    }
    p.fileNodeList.append(node);
}

void Parser::lostLine()
{
    if (m_ntfsTarget < 0) {
        if (!m_droppedPartition)
            skip(QStringLiteral("【F-NTFS-lost】行前没有可用的NTFS分区行"));
        return;
    }
    NtfsState& s = m_ntfsState[m_ntfsTarget];
    NtfsLostDir dir;
    // Before the node lines the fragments may not all be read: the list is
    // only capped here, and its numbers are checked against the nodes at the end.
    const qint64 cap = s.bound >= 0 ? s.bound : ntfs::kMaxRecords + 3;
    qint64 repeats = 0;
    if (!Split(m_p, m_n, kFieldSeparator, 4, m_fields) || m_fields.size() != 3 || !i32(1, &dir.mftIndex)
        || !childList(2, cap, &dir.childIndexList, &s.lostChildren, &repeats)) {
        breakNodes(m_ntfsTarget, QStringLiteral("【F-NTFS-lost】行无效"));
        return;
    }
    if (s.firstNodeLine == 0)
        s.firstNodeLine = m_line;
    if (m_lostDirs.count({m_ntfsTarget, dir.mftIndex}) > 0) {
        skip(QStringLiteral("重复的丢失目录行，已忽略"));
        return;
    }
    // A lost folder stands for its records: with none left (each named by
    // an earlier line, or none named) it would be an empty folder row.
    if (dir.childIndexList.isEmpty()) {
        skip(QStringLiteral("【F-NTFS-lost】行没有未列出的子记录，已忽略"));
        return;
    }
    m_lostDirs.insert({m_ntfsTarget, dir.mftIndex});
    // Each record is copied once, into the first lost folder that names it.
    if (repeats > 0)
        skip(QStringLiteral("【F-NTFS-lost】行重复的子记录%1个，已忽略").arg(repeats));
    for (const qint32 c : dir.childIndexList)
        s.lostChildren.insert(c);
    m_content.ntfs[m_ntfsTarget].lostDirList.append(dir);
}

void Parser::unreadLine()
{
    if (m_ntfsTarget < 0) {
        if (!m_droppedPartition)
            skip(QStringLiteral("【F-NTFS-unread】行前没有可用的NTFS分区行"));
        return;
    }
    ntfs::RecordRun run;
    if (!Split(m_p, m_n, kFieldSeparator, 4, m_fields) || m_fields.size() != 3 || !i32(1, &run.first)
        || !i32(2, &run.count) || run.first < 0 || run.count <= 0) {
        skip(QStringLiteral("【F-NTFS-unread】行无效"));
        return;
    }
    NtfsState& s = m_ntfsState[m_ntfsTarget];
    if (s.bound >= 0) {
        addUnreadRun(m_ntfsTarget, run, s.bound);
        return;
    }
    // Fragment lines may still follow: the bound is known only at the end.
    // The waiting lines stay as few as the runs the volume keeps.
    if (s.pendingUnread.size() >= ntfs::kMaxRecordRuns) {
        skip(QStringLiteral("【F-NTFS-unread】行过多"));
        return;
    }
    s.pendingUnread.append({run, m_line});
}

bool Parser::addUnreadRun(int partition, const ntfs::RecordRun& run, qint64 bound)
{
    // Only records the partition's nodes can hold; the list stays bounded however many lines come.
    if (run.end() > bound) {
        skip(QStringLiteral("【F-NTFS-unread】行无效"));
        return false;
    }
    ntfs::AddRecordRun(m_content.ntfs[partition].unreadRecords, run.first, run.count);
    return true;
}

void Parser::untagged()
{
    const bool ntfs = m_curFs == "NTFS";
    const bool fat32 = m_curFs == "FAT32";
    if (!ntfs && !fat32)
        return;
    if (ntfs && m_content.kind == RecordKind::Full)
        return;  // the "【F-MFT片段】" lines give a full record's fragments
    if (!Split(m_p, m_n, kFieldSeparator, 5, m_fields)) {
        skip(QStringLiteral("字段过多"));
        return;
    }
    if (ntfs) {
        partitionFragment(4, 0, true, QStringLiteral("NTFS片段行"));
        return;
    }
    if (m_fields.size() != 3) {
        skip(QStringLiteral("目录行应有3个字段"));
        return;
    }
    if (m_fatTarget < 0) {
        if (!m_droppedPartition)
            skip(QStringLiteral("目录行前没有可用的FAT32分区行"));
        return;
    }
    Fat32DirRef ref;
    if (!i64(0, &ref.dirSec) || !i32(1, &ref.parentCluster) || !i32(2, &ref.cluster)) {
        skip(badNumber());
        return;
    }
    if (!IsSectorNumber(ref.dirSec, m_options.diskSectors)) {
        skip(QStringLiteral("目录扇区不在磁盘上"));
        return;
    }
    if (!m_dirRefs.insert({m_fatTarget, ref.dirSec}).second) {
        skip(QStringLiteral("重复的目录行，已忽略"));
        return;
    }
    m_content.fat32[m_fatTarget].dirList.append(ref);
}

void Parser::finishNtfs()
{
    for (int i = 0; i < m_content.ntfs.size(); ++i) {
        NtfsState& s = m_ntfsState[i];
        NtfsPartitionInfo& p = m_content.ntfs[i];
        if (!s.pendingUnread.isEmpty()) {
            const qint64 bound = boundSoFar(i);
            const qint64 keep = m_line;
            for (const auto& pending : s.pendingUnread) {
                m_line = pending.second;
                addUnreadRun(i, pending.first, bound);
            }
            m_line = keep;
            s.pendingUnread.clear();
        }
        if (!s.broken && s.firstNodeLine > 0) {
            QString reason;
            if (!CheckNodeArray(p, m_options.diskSectors, &reason)) {
                s.broken = true;
                s.reason = reason;
                s.brokenLine = s.firstNodeLine;
            }
        }
        if (!s.broken)
            continue;
        p.fileNodeList.clear();
        p.lostDirList.clear();
        const qint64 keep = m_line;
        m_line = s.brokenLine;
        note(RecordDiagnostic::Severity::Error,
             QStringLiteral("NTFS分区%1的目录结构无法使用：%2").arg(p.partitionStartSector).arg(s.reason));
        m_line = keep;
    }
}

}  // namespace

RecordContent parse(const QByteArray& bytes, RecordKind kind, const ParseOptions& options)
{
    Parser parser(kind, options);
    return parser.run(bytes);
}

std::optional<RecordKind> RecordKindOf(const QByteArray& bytes)
{
    const Tags& tags = TagBytes();
    if (StartsWith(bytes.constData(), bytes.size(), tags.simpleId))
        return RecordKind::Simple;
    if (StartsWith(bytes.constData(), bytes.size(), tags.fullId))
        return RecordKind::Full;
    return std::nullopt;
}

}  // namespace record
