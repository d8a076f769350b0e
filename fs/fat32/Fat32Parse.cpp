#include "fs/fat32/Fat32Parse.h"

#include "core/BootSectors.h"
#include "core/ByteView.h"
#include "core/MeasuredText.h"
#include "core/VisitedRuns.h"

#include <QTextCodec>

#include <cstring>
#include <limits>

namespace {

// Boot-sector offsets.
constexpr int kBootSecPerCluster = 0x0D;
constexpr int kBootReserved = 0x0E;
constexpr int kBootFatCount = 0x10;
constexpr int kBootTotalSec32 = 0x20;
constexpr int kBootFatSize32 = 0x24;
constexpr int kBootRootCluster = 0x2C;
constexpr int kBootFat32Text = 0x52;

// Directory-entry offsets.
constexpr int kEntName = 0;
constexpr int kEntExt = 8;
constexpr int kEntAttr = 11;
constexpr int kEntCase = 12;
constexpr int kEntLongChecksum = 13;
constexpr int kEntCreateTime = 14;
constexpr int kEntCreateDate = 16;
constexpr int kEntAccessDate = 18;
constexpr int kEntClusterHigh = 20;
constexpr int kEntWriteTime = 22;
constexpr int kEntWriteDate = 24;
constexpr int kEntClusterLow = 26;
constexpr int kEntSize = 28;

constexpr quint8 kAttrLongName = 0x0F;
constexpr quint8 kAttrDir = 0x10;
constexpr quint8 kAttrLabel = 0x08;

bool IsDirAttr(quint8 attr) { return attr != kAttrLongName && (attr & kAttrDir) != 0; }
// A volume label: bit 0x08 without the directory bit, not a long-name entry.
bool IsLabelAttr(quint8 attr) { return attr != kAttrLongName && !(attr & kAttrDir) && (attr & kAttrLabel); }
constexpr quint8 kAttrHidden = 0x02;
constexpr quint8 kDeletedMark = 0xE5;
constexpr quint8 kBlank = 0x20;

// Offsets of the 13 UTF-16 units of a long-name entry.
constexpr int kLongUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

QTextCodec* Gbk()
{
    static QTextCodec* codec = QTextCodec::codecForName("GBK");
    return codec;
}

QString DecodeGbk(const QByteArray& bytes)
{
    QTextCodec* codec = Gbk();
    return codec ? codec->toUnicode(bytes) : QString::fromLatin1(bytes);
}

constexpr quint8 kLastLongSlot = 0x40;

// A live slot marked last: the first slot on the disk of a live long name.
bool IsLiveRunStart(quint8 b0) { return b0 >= kLastLongSlot + 1 && b0 <= kLastLongSlot + kFat32MaxLongEntries; }

bool IsLongRunStart(quint8 b0) { return IsLiveRunStart(b0) || b0 == kDeletedMark; }

const uchar* Entry(const uchar* data, int i) { return data + static_cast<qsizetype>(i) * kFat32EntryBytes; }

}  // namespace

Fat32BootParse ParseFat32BootSector(const uchar* data, qsizetype size, qint64 partitionStartSector,
                                    qint64 diskSectors)
{
    Fat32BootParse r;
    if (!data || size < 512) {
        r.reason = QStringLiteral("short boot sector");
        return r;
    }
    const bool jump = data[0] == 0xEB && (data[1] == 0x58 || data[1] == 0x3C) && data[2] == 0x90;
    r.fat32Text = std::memcmp(data + kBootFat32Text, "FAT32", 5) == 0;
    if (!(jump || r.fat32Text) || data[510] != 0x55 || data[511] != 0xAA) {
        r.reason = QStringLiteral("no FAT32 signature");
        return r;
    }
    r.status = Fat32Status::Corrupt;
    // The bytes-per-sector field is not checked: every value here counts
    // 512-byte sectors, and the scans take boot sectors whatever it says.
    const int spc = bytes::ByteView::Of(data, size).u8(kBootSecPerCluster);
    if (!disks::IsValidSecPerCluster(spc)) {
        r.reason = QStringLiteral("bad sectors per cluster");
        return r;
    }
    const quint16 reserved = bytes::ByteView::Of(data, size).le16(kBootReserved);
    r.reservedSectors = reserved;
    const quint8 fatCount = bytes::ByteView::Of(data, size).u8(kBootFatCount);
    const quint32 totalSec = bytes::ByteView::Of(data, size).le32(kBootTotalSec32);
    const quint32 fatSize = bytes::ByteView::Of(data, size).le32(kBootFatSize32);
    const quint32 rootCluster = bytes::ByteView::Of(data, size).le32(kBootRootCluster);
    if (reserved == 0 || fatCount == 0 || fatSize == 0 || totalSec == 0) {
        r.reason = QStringLiteral("zero geometry field");
        return r;
    }
    if (fatSize > 0x7FFFFFFFu) {
        r.reason = QStringLiteral("field out of range");
        return r;
    }
    if (partitionStartSector < 0 || partitionStartSector > (Q_INT64_C(1) << 48)) {
        r.reason = QStringLiteral("partition start out of range");
        return r;
    }
    // All derived values in 64 bits; the inputs are at most 32 bits each.
    const qint64 fatStart = partitionStartSector + reserved;
    const qint64 dataStart = fatStart + static_cast<qint64>(fatSize) * fatCount;
    const qint64 partEnd = partitionStartSector + totalSec;
    if (dataStart >= partEnd) {
        r.reason = QStringLiteral("FATs fill the partition");
        return r;
    }
    // Clusters counted from cluster 0: the data area must hold a cluster,
    // and the count must fit the signed 32-bit cluster numbers.
    const qint64 cluster0 = dataStart - 2 * static_cast<qint64>(spc);
    const qint64 clusters = (partEnd - cluster0) / spc;
    if (clusters <= 2 || clusters > 0x7FFFFFFF) {
        r.reason = QStringLiteral("cluster count out of range");
        return r;
    }
    if (diskSectors > 0 && partEnd > diskSectors) {
        r.reason = QStringLiteral("partition past the disk end");
        return r;
    }
    DbrInfoFat32& p = r.record;
    p.partitionStartSector = partitionStartSector;
    p.totalSec = totalSec;
    p.secPerCluster = spc;
    p.fatStartSec = fatStart;
    p.fatMark = 1;
    p.fatSize = static_cast<qint32>(fatSize);
    p.fatCount = fatCount;
    p.cluster0Sec = cluster0;
    p.clusterCount = Fat32ClusterCountTo(cluster0, spc, partEnd);
    // A root cluster outside the volume falls back to the usual first one.
    p.rootCluster = rootCluster < 2 || rootCluster >= static_cast<quint32>(p.clusterCount)
        ? 2
        : static_cast<qint32>(rootCluster);
    p.minDirCount = 1;
    r.status = Fat32Status::Ok;
    return r;
}

qint32 Fat32ClusterCountTo(qint64 cluster0Sec, qint32 secPerCluster, qint64 endSec)
{
    constexpr qint64 kMaxCount = 0x0FFFFFF7;
    if (secPerCluster <= 0 || endSec <= cluster0Sec)
        return 0;
    if (cluster0Sec < 0 && endSec > std::numeric_limits<qint64>::max() + cluster0Sec)
        return static_cast<qint32>(kMaxCount);  // a span past 64 bits holds every cluster number
    return static_cast<qint32>(qMin<qint64>((endSec - cluster0Sec) / secPerCluster, kMaxCount));
}

bool Fat32IsFatStart(const uchar* data, qsizetype size)
{
    return data && size >= 4 && data[0] == 0xF8 && data[1] == 0xFF && data[2] == 0xFF && data[3] == 0x0F;
}

Fat32FatSector ParseFat32FatSector(const uchar* data, qsizetype size)
{
    Fat32FatSector r;
    if (!data || size < 512) {
        r.reason = QStringLiteral("short FAT sector");
        return r;
    }
    for (int i = 0; i < 128; ++i)
        r.entries[i] = bytes::ByteView::Of(data, size).le32(i * 4) & 0x0FFFFFFFu;  // the top four bits are reserved
    r.status = Fat32Status::Ok;
    return r;
}

qint64 Fat32LinkTarget(quint32 value, qint32 clusterCount)
{
    const quint32 v = value & 0x0FFFFFFFu;
    if (v < 3 || static_cast<qint64>(v) >= clusterCount)
        return -1;
    return v;
}

Fat32ShortEntry ParseFat32ShortEntry(const uchar* e)
{
    Fat32ShortEntry s;
    const qsizetype n = kFat32EntryBytes;
    s.firstByte = bytes::ByteView::Of(e, n).u8(kEntName);
    s.attr = bytes::ByteView::Of(e, n).u8(kEntAttr);
    s.caseFlags = bytes::ByteView::Of(e, n).u8(kEntCase);
    s.createTime = bytes::ByteView::Of(e, n).le16(kEntCreateTime);
    s.createDate = bytes::ByteView::Of(e, n).le16(kEntCreateDate);
    s.accessDate = bytes::ByteView::Of(e, n).le16(kEntAccessDate);
    s.writeTime = bytes::ByteView::Of(e, n).le16(kEntWriteTime);
    s.writeDate = bytes::ByteView::Of(e, n).le16(kEntWriteDate);
    s.firstCluster = static_cast<qint32>((static_cast<quint32>(bytes::ByteView::Of(e, n).le16(kEntClusterHigh)) << 16)
                                         | bytes::ByteView::Of(e, n).le16(kEntClusterLow));
    s.fileSize = bytes::ByteView::Of(e, n).le32(kEntSize);
    s.deleted = s.firstByte == kDeletedMark;
    s.hidden = (s.attr & kAttrHidden) != 0;
    s.isDir = (s.attr & kAttrDir) != 0;
    return s;
}

QString Fat32ShortName(const uchar* e)
{
    QByteArray base;
    int from = 0;
    if (e[0] == kDeletedMark) {
        base.append('_');
        from = 1;
    } else if (e[0] == 0x05) {
        // 0x05 stands for a first byte 0xE5, a common GBK lead byte.
        base.append(static_cast<char>(0xE5));
        from = 1;
    }
    for (int i = from; i < 8 && e[i] != kBlank; ++i)
        base.append(static_cast<char>(e[i]));
    QString name = DecodeGbk(base);
    const quint8 flags = e[kEntCase];
    if (flags & 0x08)
        name = name.toLower();
    if (e[kEntExt] == kBlank || e[kEntAttr] == kAttrDir)
        return name;
    QByteArray extBytes;
    for (int i = kEntExt; i < 11 && e[i] != kBlank; ++i)
        extBytes.append(static_cast<char>(e[i]));
    QString ext = DecodeGbk(extBytes);
    if (flags & 0x10)
        ext = ext.toLower();
    return QStringLiteral("%1.%2").arg(name, ext);
}

QString Fat32LongNameText(const uchar* first, int count)
{
    if (!first || count <= 0)
        return QString();
    const int take = qMin(count, kFat32MaxLongEntries);
    // The entry nearest the short entry (the last one on the disk) holds the start.
    return text::MeasuredText([&](QChar* out) {
        int n = 0;
        for (int k = count - 1; k >= count - take; --k) {
            const bytes::ByteView e(Entry(first, k), kFat32EntryBytes);
            for (int off : kLongUnitOffsets) {
                const quint16 unit = e.le16(std::size_t(off));
                if (unit == 0 || n == kFat32MaxNameUnits)
                    return n;
                if (out)
                    out[n] = QChar(unit);
                ++n;
            }
        }
        return n;
    });
}

quint8 Fat32ShortNameChecksum(const uchar* e)
{
    quint8 sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<quint8>(((sum & 1) << 7) + (sum >> 1) + e[i]);
    return sum;
}

QString Fat32LabelText(const uchar* e)
{
    QByteArray bytes(reinterpret_cast<const char*>(e), 11);
    while (!bytes.isEmpty() && (bytes.endsWith(' ') || bytes.endsWith('\0')))
        bytes.chop(1);
    return DecodeGbk(bytes);
}

bool Fat32IsDotCluster(const uchar* data, qsizetype size, qint64 ownCluster)
{
    if (!data || size < 2 * kFat32EntryBytes)
        return false;
    // The directory bit, as every entry is judged: other systems set more
    // bits on their own folders' dot entries (hidden, archive).
    if (data[0] != '.' || !IsDirAttr(data[11]))
        return false;
    for (int i = 1; i <= 10; ++i)
        if (data[i] != kBlank)
            return false;
    const uchar* dd = data + kFat32EntryBytes;
    if (dd[0] != '.' || dd[1] != '.' || !IsDirAttr(dd[11]))
        return false;
    for (int i = 2; i <= 10; ++i)
        if (dd[i] != kBlank)
            return false;
    if (ownCluster >= 0 && ParseFat32ShortEntry(data).firstCluster != ownCluster)
        return false;
    return true;
}

bool Fat32LooksLikeDirCluster(const uchar* data, qsizetype size)
{
    if (!data || size < kFat32EntryBytes)
        return false;
    if (Fat32IsDotCluster(data, size, -1))
        return false;  // the first cluster of another directory
    static const QByteArray kForbidden = QByteArrayLiteral("\"*+,./:;<=>?[\\]|");
    const int m = static_cast<int>(size / kFat32EntryBytes);
    for (int i = 0; i < m; ++i) {
        const uchar* e = Entry(data, i);
        const quint8 b0 = e[0];
        if (b0 == 0)
            return i > 0;
        const quint8 attr = e[kEntAttr];
        if (attr == kAttrLongName) {
            const quint8 ord = b0 & 0x3F;
            if (b0 != kDeletedMark && (ord == 0 || ord > kFat32MaxLongEntries || (b0 & 0x80)))
                return false;
            if (bytes::ByteView::Of(e, kFat32EntryBytes).le16(kEntClusterLow) != 0)
                return false;
            continue;
        }
        if (attr & 0xC0)
            return false;
        // Name and extension separately; a GBK lead byte takes the next byte
        // as its trail, which may be any of 0x40 to 0xFE.
        for (const auto& field : {std::make_pair(0, 8), std::make_pair(8, 11)}) {
            for (int k = field.first; k < field.second; ++k) {
                const quint8 c = e[k];
                if (k == 0 && (c == kDeletedMark || c == 0x05))
                    continue;
                if (c >= 0x81 && c <= 0xFE && k + 1 < field.second && e[k + 1] >= 0x40 && e[k + 1] <= 0xFE
                    && e[k + 1] != 0x7F) {
                    ++k;
                    continue;
                }
                if (c < 0x20 || (c >= 'a' && c <= 'z') || kForbidden.contains(static_cast<char>(c)))
                    return false;
            }
        }
    }
    return true;
}

Fat32LongRun Fat32LongRunBegin(const uchar* slot)
{
    Fat32LongRun run;
    run.count = 1;
    run.checksum = slot[kEntLongChecksum];
    if (slot[0] == kDeletedMark) {
        run.deleted = true;
        return run;
    }
    const int ordinal = slot[0] & ~kLastLongSlot;
    run.whole = IsLiveRunStart(slot[0]);
    run.expect = ordinal - 1;
    return run;
}

Fat32LongRun Fat32LongRunAdd(Fat32LongRun run, const uchar* slot)
{
    ++run.count;
    if (slot[kEntLongChecksum] != run.checksum || run.count > kFat32MaxLongEntries)
        run.whole = false;
    if (run.deleted) {
        if (slot[0] != kDeletedMark)
            run.whole = false;
        return run;
    }
    // The next slot down, never marked last, never below slot 1.
    if (run.expect <= 0 || slot[0] != run.expect)
        run.whole = false;
    --run.expect;
    return run;
}

bool Fat32LongRunNames(const Fat32LongRun& run, const uchar* shortEntry)
{
    if (!run.whole || run.count <= 0)
        return false;
    const quint8 b0 = shortEntry[0];
    // A deleted or free short entry lost the byte the checksum covers.
    const bool shortLive = b0 != kDeletedMark && b0 != 0;
    if (run.deleted)
        return !shortLive;  // a live short entry takes only a live run made for it
    if (run.expect != 0)
        return false;  // slot 1 was never reached
    return !shortLive || run.checksum == Fat32ShortNameChecksum(shortEntry);
}

bool Fat32LongNameWhole(const uchar* run, int count, const uchar* shortEntry)
{
    if (!run || !shortEntry || count <= 0 || count > kFat32MaxLongEntries)
        return false;
    Fat32LongRun state = Fat32LongRunBegin(run);
    for (int k = 1; k < count; ++k)
        state = Fat32LongRunAdd(state, Entry(run, k));
    return Fat32LongRunNames(state, shortEntry);
}

bool Fat32NameUnusable(const QString& name)
{
    return name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
}

QString Fat32EntryName(const uchar* entry, const Fat32DirItem& item)
{
    if (!item.useShortName)
        return item.name;
    const QString shortName = Fat32ShortName(entry);
    if (shortName == QLatin1String(".") || shortName == QLatin1String(".."))
        return QString();  // a folder's own dot entries
    if (!shortName.trimmed().isEmpty() || !item.longNameUnusable)
        return shortName;
    const Fat32ShortEntry s = ParseFat32ShortEntry(entry);
    return s.isDir ? Fat32FoundFolderName(s.firstCluster) : QStringLiteral("文件_%1").arg(s.firstCluster);
}

Fat32DirClusterParse ParseFat32DirCluster(const uchar* data, qsizetype size, const Fat32Carry& carryIn)
{
    Fat32DirClusterParse r;
    const int m = data ? static_cast<int>(qMin<qsizetype>(size, 65536) / kFat32EntryBytes) : 0;
    if (m <= 0) {
        r.status = Fat32Status::Corrupt;
        r.reason = QStringLiteral("cluster shorter than one entry");
        return r;
    }
    Fat32Carry carry = carryIn;
    // Names the item with a long name that fits its short entry; one that
    // fits but cannot stand as a name leaves the 8.3 name.
    auto name = [](Fat32DirItem& item, const QString& longName, bool fits) {
        if (!fits || longName.isEmpty())
            return;
        if (Fat32NameUnusable(longName)) {
            item.longNameUnusable = true;
            return;
        }
        item.name = longName;
        item.useShortName = false;
    };
    // True while nothing but long-name slots came before in this cluster:
    // the entry met next may have begun in the cluster before.
    bool leading = true;
    // After a hole only a live name begun in this cluster is known whole: a
    // deleted run carries no ordinals that would tell.
    auto judgeLeading = [&](Fat32DirItem& item, bool deletedRun) {
        if (!carryIn.afterHole || !leading)
            return;
        if (deletedRun && !item.useShortName) {
            item.useShortName = true;
            item.name.clear();
        }
        if (item.useShortName)
            item.nameUnsure = true;
    };

    int i = 0;
    if (Entry(data, 0)[0] == 0) {
        r.end = Fat32DirEnd::EndMark;
        return r;
    }
    for (;;) {
        const uchar* e = Entry(data, i);
        const quint8 attr = e[kEntAttr];
        bool endAfter = false;
        if (attr == kAttrLongName) {
            const bool continues = i == 0 && carry.active && !IsLiveRunStart(e[0])
                && !(e[0] == kDeletedMark && !carry.run.deleted);
            if (continues || IsLongRunStart(e[0])) {
                // The run: every long-name slot up to the next other entry;
                // a slot marked last, or a deleted slot after live ones,
                // begins a new one, and what came before it named nothing.
                int start = i;
                bool carried = continues;
                Fat32LongRun run = continues ? Fat32LongRunAdd(carry.run, e) : Fat32LongRunBegin(e);
                int j = i + 1;
                for (; j < m && Entry(data, j)[kEntAttr] == kAttrLongName; ++j) {
                    const uchar* slot = Entry(data, j);
                    if (IsLiveRunStart(slot[0]) || (slot[0] == kDeletedMark && !run.deleted)) {
                        start = j;
                        carried = false;
                        run = Fat32LongRunBegin(slot);
                    } else {
                        run = Fat32LongRunAdd(run, slot);
                    }
                }
                const QString text = Fat32LongNameText(Entry(data, start), j - start);
                const QString before = carried ? carry.text : QString();
                const bool verify = carried ? carry.verify : true;
                if (j == m) {
                    r.carry.active = true;
                    r.carry.text = (text + before).left(kFat32MaxNameUnits);
                    r.carry.run = run;
                    r.carry.verify = verify;
                    r.end = Fat32DirEnd::Crossing;
                    return r;
                }
                const QString joined = (text.isEmpty() ? QString() : text + before).left(kFat32MaxNameUnits);
                carry = Fat32Carry();
                const uchar* s = Entry(data, j);
                if (IsLabelAttr(s[kEntAttr])) {
                    // A volume label ends the run and is nobody's short entry:
                    // it is met on its own as the next entry.
                    i = j - 1;
                } else {
                    Fat32DirItem item;
                    item.offset = j * kFat32EntryBytes;
                    name(item, joined, !verify || Fat32LongRunNames(run, s));
                    judgeLeading(item, run.deleted);
                    r.items.append(item);
                    endAfter = s[0] == 0;  // a free entry used as the short entry ends the directory
                    i = j;
                    leading = false;
                }
            }
            // Any other long-name slot names nothing and is passed over by itself.
        } else if (!IsLabelAttr(attr)) {
            Fat32DirItem item;
            item.offset = i * kFat32EntryBytes;
            if (carry.active && i == 0)
                name(item, carry.text, !carry.verify || Fat32LongRunNames(carry.run, e));
            judgeLeading(item, i == 0 && carry.active && carry.run.deleted);
            carry = Fat32Carry();
            r.items.append(item);
            leading = false;
        } else {
            // A label ends any long name carried in from the cluster before.
            carry = Fat32Carry();
            leading = false;
            if (e[0] != kDeletedMark) {
                Fat32DirItem item;
                item.kind = Fat32DirItem::Kind::Label;
                item.offset = i * kFat32EntryBytes;
                item.name = Fat32LabelText(e);
                item.useShortName = false;
                r.items.append(item);
            }
        }
        if (endAfter) {
            r.end = Fat32DirEnd::EndMark;
            return r;
        }
        if (i >= m - 1) {
            r.end = Fat32DirEnd::ClusterEnd;
            return r;
        }
        ++i;
        if (Entry(data, i)[0] == 0) {
            r.end = Fat32DirEnd::EndMark;
            return r;
        }
    }
}

QList<FileFragment> Fat32FragmentsFor(quint32 fileSize, qint32 firstCluster, const Fat32Geometry& geo,
                                      const std::function<qint64(qint32)>& nextOf,
                                      const std::function<bool()>& stopRequested, bool* stopped, bool* unread)
{
    QList<FileFragment> runs;
    if (stopped)
        *stopped = false;
    if (unread)
        *unread = false;
    if (fileSize == 0 || geo.secPerCluster <= 0 || geo.secPerCluster > 128)
        return runs;
    // A file needs a first cluster inside the data area and no more clusters
    // than the partition holds.
    if (firstCluster < 2 || firstCluster >= geo.clusterCount)
        return runs;
    const qint64 clusterBytes = static_cast<qint64>(geo.secPerCluster) * 512;
    const qint64 n = (static_cast<qint64>(fileSize) + clusterBytes - 1) / clusterBytes;
    const qint64 r = static_cast<qint64>(fileSize) % clusterBytes;
    if (n > static_cast<qint64>(geo.clusterCount) - 2)
        return runs;
    auto sectorOf = [&](qint64 c) { return geo.cluster0Sec + c * geo.secPerCluster; };
    auto lastEnd = [&](qint64 c) { return r > 0 ? sectorOf(c) + r / 512 : sectorOf(c) + geo.secPerCluster; };

    FileFragment run{sectorOf(firstCluster), sectorOf(firstCluster) + geo.secPerCluster - 1};
    qint64 prev = firstCluster;
    // The clusters of the runs closed so far and of the open one: a chain
    // that comes back to one of them loops, and the list ends there.
    VisitedRuns closed;
    qint64 runFirst = firstCluster;
    bool whole = true;
    for (qint64 k = 2; k <= n; ++k) {
        if (stopRequested && stopRequested()) {
            if (stopped)
                *stopped = true;
            return {};  // a partial list must not be taken for the file
        }
        qint64 next = nextOf ? nextOf(static_cast<qint32>(qMin<qint64>(prev, INT32_MAX))) : -1;
        if (next == kFatLinkUnread) {
            if (unread)
                *unread = true;
            whole = false;
            break;
        }
        if (next < 3 || next >= geo.clusterCount)
            next = prev + 1;
        if (next >= geo.clusterCount || (next >= runFirst && next <= prev) || closed.contains(next)) {
            whole = false;
            break;
        }
        if (next == prev + 1) {
            run.endSec = sectorOf(next) + geo.secPerCluster - 1;
        } else {
            runs.append(run);
            closed.add(runFirst, prev);
            runFirst = next;
            run = FileFragment{sectorOf(next), sectorOf(next) + geo.secPerCluster - 1};
        }
        prev = next;
    }
    // A list cut at a loop keeps whole clusters: the copy sees it ends short.
    if (whole)
        run.endSec = lastEnd(prev);
    runs.append(run);
    return runs;
}
