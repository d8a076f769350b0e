/*
 * Parses 1024-byte NTFS file records and their run lists into MftRecordInfo, then follows a base
 * record's attribute list to its extension records through a SectorReader. ParseRecord checks the
 * signature, restores the update sequence tails, validates the header and walks the attributes by
 * their own lengths, and a type-specific reader fills info from each attribute whose header passes
 * ReadAttributeHeader. ParseRecordWithExtensions parses the base record with an AttributeListRef,
 * reads the list it names, and FollowExtensions runs ParseRecord again in extension mode on each
 * record, which adds to info instead of resetting it. Run lists keep each run's cluster as a
 * signed delta from the previous run, and AbsoluteClusters and AppendExtent work from that chain.
 * Read failures are reported through partsUnread, unreadNameRecords and unreadBeyondNames, which
 * OnlyNamesUnread and KnownOnlyInPart interpret.
 */
#include "fs/ntfs/MftParser.h"

#include "core/ByteView.h"
#include "core/SectorReader.h"
#include "fs/ntfs/MftPlace.h"

#include <QSet>

#include <cstring>
#include <limits>

namespace ntfs {
using bytes::ByteView;

namespace {

// File record header.
constexpr int kHdrUsaOffset = 0x04;
constexpr int kHdrUsaCount = 0x06;
constexpr int kHdrFirstAttr = 0x14;
constexpr int kHdrFlags = 0x16;
constexpr int kHdrBaseRef = 0x20;
constexpr int kHdrRecordNumber = 0x2C;
// An update sequence array below this offset leaves no room for the number.
constexpr int kHdrLongUsaOffset = 0x30;
// The last two bytes of each of the record's two 512-byte sectors, which hold the sequence number
// on disk until ApplyFixups puts the saved bytes back.
constexpr int kSectorTail1 = 0x1FE;
constexpr int kSectorTail2 = 0x3FE;

// Attribute header.
constexpr int kAttrType = 0x00;
constexpr int kAttrLength = 0x04;
constexpr int kAttrNonResident = 0x08;
constexpr int kAttrNameLength = 0x09;
constexpr int kAttrNameOffset = 0x0A;
constexpr int kAttrFlags = 0x0C;
constexpr int kResValueLength = 0x10;
constexpr int kResValueOffset = 0x14;
constexpr int kResHeaderSize = 0x18;
constexpr int kNonResStartVcn = 0x10;
constexpr int kNonResRunOffset = 0x20;
constexpr int kNonResCompressionUnit = 0x22;
constexpr int kNonResRealSize = 0x30;
constexpr int kNonResInitSize = 0x38;
constexpr int kNonResCompressedSize = 0x40;
constexpr int kNonResHeaderSize = 0x40;
constexpr int kNonResCompressedHeaderSize = 0x48;
// Only the low byte of the attribute flags is tested, and any non-zero value counts as compressed.
constexpr quint16 kAttrFlagCompressionMask = 0x00FF;

// Attribute types.
constexpr quint32 kStandardInformation = 0x10;
constexpr quint32 kAttributeList = 0x20;
constexpr quint32 kFileName = 0x30;
constexpr quint32 kVolumeName = 0x60;
constexpr quint32 kData = 0x80;
constexpr quint32 kIndexAllocation = 0xA0;
// ParseRecord stops its walk at the first attribute type above this, so no attribute after
// $INDEX_ALLOCATION is read.
constexpr quint32 kLastTypeOfInterest = 0xAF;
constexpr quint32 kEndMarker = 0xFFFFFFFFu;

// $STANDARD_INFORMATION value.
constexpr int kSiCreate = 0x00;
constexpr int kSiModify = 0x08;
constexpr int kSiAccess = 0x18;
constexpr int kSiDosFlags = 0x20;
constexpr int kSiMinSize = 0x24;
constexpr quint32 kDosHidden = 0x2;
constexpr quint32 kDosCompressed = 0x800;
constexpr quint32 kDosEncrypted = 0x4000;

// $FILE_NAME value.
constexpr int kFnParent = 0x00;
constexpr int kFnNameLength = 0x40;
constexpr int kFnNamespace = 0x41;
constexpr int kFnName = 0x42;
constexpr quint8 kNamespaceDos = 2;
constexpr quint8 kNamespaceWin32AndDos = 3;

// $ATTRIBUTE_LIST entry.
constexpr int kAlType = 0x00;
constexpr int kAlLength = 0x04;
constexpr int kAlReference = 0x10;
constexpr int kAlMinEntry = 0x1A;

// Bounds of what a run list may describe.
constexpr qint64 kMaxClusterCount = 1LL << 40;
constexpr qint64 kMaxCluster = 1LL << 48;
constexpr int kMaxRuns = 65536;
// A valid attribute is at least 16 bytes, so a 1024-byte record holds at most 1024 / 16 = 64 of
// them, which caps the walk in ParseRecord.
constexpr int kMaxAttributes = kRecordSize / 16;
constexpr qint64 kMaxAttributeListBytes = 256 * 1024;
constexpr int kMaxExtensionRecords = 4096;

// File references keep the record number in the low 48 bits and a sequence number in the high 16;
// sizes are also masked to 48 bits so they stay non-negative as qint64.
constexpr quint64 kLow48 = 0xFFFFFFFFFFFFULL;


// Tests that [off, off + len) lies in [0, size) without computing off + len, so large values
// cannot overflow; Fits(1020, 8, 1024) is false because 8 > 1024 - 1020.
bool Fits(qint64 off, qint64 len, qint64 size) { return off >= 0 && len >= 0 && off <= size && len <= size - off; }

// Every other field keeps its default, so a failure carries no unread flags.
ParseResult Fail(ParseStatus status, const char* reason)
{
    ParseResult r;
    r.status = status;
    r.reason = QString::fromLatin1(reason);
    return r;
}

// UTF-16LE units cut at the first NUL.
QString Utf16Text(const ByteView& b, int off, int units)
{
    // Measured first, so the text is made in one allocation of its own size.
    int n = 0;
    // The caller must ensure that off + 2 * units lies inside b; units is an upper bound, not a
    // length.
    while (n < units && b.le16(std::size_t(off) + 2 * std::size_t(n)) != 0)
        ++n;
    QString s(n, Qt::Uninitialized);
    QChar* out = s.data();
    for (int i = 0; i < n; ++i)
        out[i] = QChar(b.le16(std::size_t(off) + 2 * std::size_t(i)));
    return s;
}

// One attribute of the record, its header checked against its own length.
struct Attribute {
    // Offsets below are from the start of the record, not the attribute, so rec + valueOffset or
    // rec + runOffset addresses the data directly.
    const quint8* rec = nullptr;
    int at = 0;          // offset in the record
    int length = 0;
    quint32 type = 0;
    bool nonResident = false;
    int nameLength = 0;
    quint16 flags = 0;
    // resident
    int valueOffset = 0; // in the record
    int valueLength = 0;
    // non-resident
    quint64 startVcn = 0;
    int runOffset = 0;   // in the record
    int runLength = 0;
    qint64 realSize = 0;
    qint64 initSize = 0;
    int compressionUnit = 0;
    bool hasCompressedSize = false;
    qint64 compressedSize = 0;
};

// Returns false when the header is too short for its kind or a name, value or run list falls
// outside the attribute's own length; type is set even then, and a false return makes ParseRecord
// skip the attribute while the walk goes on.
bool ReadAttributeHeader(const quint8* rec, int at, int length, Attribute& a)
{
    a.rec = rec;
    a.at = at;
    a.length = length;
    // The caller has checked that the attribute lies in the record.
    const ByteView h(rec + at, std::size_t(length));
    a.type = h.le32(kAttrType);
    // A resident header is 0x18 bytes; anything shorter cannot hold the value offset and length.
    if (length < kResHeaderSize)
        return false;
    a.nonResident = h.u8(kAttrNonResident) != 0;
    a.nameLength = h.u8(kAttrNameLength);
    a.flags = h.le16(kAttrFlags);
    if (a.nameLength > 0 && !Fits(h.le16(kAttrNameOffset), 2LL * a.nameLength, length))
        return false;
    if (!a.nonResident) {
        const quint32 vlen = h.le32(kResValueLength);
        const quint16 voff = h.le16(kResValueOffset);
        // vlen is 32-bit and the check runs in qint64, so a huge length is rejected instead of
        // wrapping; for example voff 0x18 and vlen 0x20 fit a 0x38-byte attribute exactly.
        if (!Fits(voff, vlen, length))
            return false;
        a.valueOffset = at + voff;
        a.valueLength = static_cast<int>(vlen);
        return true;
    }
    if (length < kNonResHeaderSize)
        return false;
    const quint16 roff = h.le16(kNonResRunOffset);
    // The run list must start after the 0x40-byte header and before the end of the attribute, so
    // runLength is at least 1.
    if (roff < kNonResHeaderSize || roff >= length)
        return false;
    a.startVcn = h.le64(kNonResStartVcn);
    a.runOffset = at + roff;
    a.runLength = length - roff;
    a.realSize = static_cast<qint64>(h.le64(kNonResRealSize) & kLow48);
    a.initSize = static_cast<qint64>(h.le64(kNonResInitSize) & kLow48);
    a.compressionUnit = h.le16(kNonResCompressionUnit);
    // The compressed size at 0x40 exists only in the 0x48-byte header; requiring the run list to
    // start at or after 0x48 keeps the two from overlapping.
    if (roff >= kNonResCompressedHeaderSize && length >= kNonResCompressedHeaderSize) {
        a.hasCompressedSize = true;
        a.compressedSize = static_cast<qint64>(h.le64(kNonResCompressedSize) & kLow48);
    }
    return true;
}

void ReadStandardInformation(const Attribute& a, MftRecordInfo& info)
{
    // 0x24 bytes reach the end of the DOS flags field at 0x20, the last field read here.
    if (a.nonResident || a.valueLength < kSiMinSize)
        return;
    const ByteView v(a.rec + a.valueOffset, std::size_t(a.valueLength));
    const quint32 dos = v.le32(kSiDosFlags);
    info.compressed = (dos & kDosCompressed) ? 1 : 0;
    info.hidden = (dos & kDosHidden) ? 1 : 0;
    info.encrypted = (dos & kDosEncrypted) ? 1 : 0;
    // Stored times carry the fixed offset the time texts expect; wrap rather
    // than overflow on a hostile value.
    auto shifted = [](quint64 t) { return static_cast<qint64>(t + static_cast<quint64>(kNtfsTimeOffset)); };
    info.createTime = shifted(v.le64(kSiCreate));
    info.modifyTime = shifted(v.le64(kSiModify));
    info.accessTime = shifted(v.le64(kSiAccess));
}

// A DOS-only short name (namespace 2) or an unknown namespace above 3 is skipped, so fileName ends
// as the last other name seen, while each distinct parent is kept once.
void ReadFileName(const Attribute& a, MftRecordInfo& info)
{
    if (a.nonResident || a.valueLength < kFnName)
        return;
    const ByteView v(a.rec + a.valueOffset, std::size_t(a.valueLength));
    const int units = v.u8(kFnNameLength);
    const quint8 ns = v.u8(kFnNamespace);
    // The name needs 0x42 + 2 * units bytes; for example 10 units need 0x56 bytes of value.
    if (kFnName + 2 * units > a.valueLength)
        return;
    if (ns == kNamespaceDos || ns > kNamespaceWin32AndDos)
        return;
    // Only the low 32 bits of the parent reference are kept as the parent index.
    const qint32 parent = static_cast<qint32>(v.le32(kFnParent));
    if (!info.parentIndexList.contains(parent))
        info.parentIndexList.append(parent);
    info.fileName = Utf16Text(v, kFnName, units);
}

void ReadVolumeName(const Attribute& a, MftRecordInfo& info)
{
    // A non-resident or empty value clears the name; a value whose first unit is 0 gets the fixed
    // fallback text below instead.
    if (a.nonResident || a.valueLength == 0) {
        info.volumeName.clear();
        return;
    }
    const ByteView v(a.rec + a.valueOffset, std::size_t(a.valueLength));
    const int units = a.valueLength / 2;
    if (units == 0 || v.le16(0) == 0) {
        info.volumeName = QStringLiteral("Ntfs分区");
        return;
    }
    info.volumeName = Utf16Text(v, 0, units);
}

// Joins a later extent (startVcn above 0) of the unnamed $DATA, read from an extension record,
// onto the runs already known. An extent that starts before the end of those runs is dropped; a
// gap becomes one sparse run.
void AppendExtent(QList<DataRun> runs, quint64 startVcn, MftRecordInfo& info)
{
    const qint64 have = TotalClusters(info.dataRunList);
    // startVcn is unsigned, so the cast to qint64 happens only after it is bounded by kMaxCluster.
    if (startVcn > static_cast<quint64>(kMaxCluster) || static_cast<qint64>(startVcn) < have)
        return;  // overlaps what is already known: this extent loses only itself
    // The + 1 leaves room for a hole run.
    if (info.dataRunList.size() + runs.size() + 1 > kMaxRuns)
        return;
    QList<DataRun> merged = info.dataRunList;
    const qint64 gap = static_cast<qint64>(startVcn) - have;
    if (gap > 0) {
        DataRun hole;
        hole.sparse = true;
        hole.clusterCount = gap;
        merged.append(hole);
    }
    // The new extent's first real run holds an offset from cluster 0; subtracting the sum of the
    // deltas already present rebases it onto the existing chain. For example, known runs with lcn
    // 100 and +50 sum to 150, so a first run with lcn 300 becomes +150 and AbsoluteClusters still
    // yields 300.
    qint64 lastAbsolute = 0;
    for (const DataRun& r : merged)
        lastAbsolute += r.lcn;
    bool first = true;
    for (DataRun r : runs) {
        if (first && !r.sparse) {
            r.lcn -= lastAbsolute;
            first = false;
        }
        merged.append(r);
    }
    info.dataRunList = merged;
}

void ReadData(const Attribute& a, const RecordParseOptions& options, MftRecordInfo& info)
{
    if (a.nameLength != 0)
        return;  // a named stream, not the file's content
    if (!a.nonResident) {
        // The offset is into whichever record holds the attribute; only an extension record's
        // value is copied out, since the base record's bytes stay with the caller.
        info.residentOffset = a.valueOffset;
        // The attribute lies inside the record: the value is at most a record.
        if (options.residentValue)
            *options.residentValue = options.extension ? QByteArray(reinterpret_cast<const char*>(a.rec + a.valueOffset),
                                                                    a.valueLength)
                                                       : QByteArray();
        info.nonResident = 0;
        info.fileSize = a.valueLength;
        info.dataRealSize = a.valueLength;
        info.dataInitSize = a.valueLength;
        return;
    }
    info.nonResident = 1;
    const QList<DataRun> runs = DecodeRunList(a.rec + a.runOffset, a.runLength);
    // Only the first extent carries the sizes and the start of the run list; later extents are
    // appended by AppendExtent.
    if (a.startVcn == 0) {
        if (options.residentValue)
            options.residentValue->clear();
        // A compressed file is copied as the clusters it occupies; a sparse
        // one keeps its real size, its holes read as zeros.
        const bool compressedData = (a.flags & kAttrFlagCompressionMask) != 0 && a.hasCompressedSize;
        info.fileSize = compressedData ? a.compressedSize : a.realSize;
        info.dataRunList = runs;
        info.dataRealSize = a.realSize;
        // The initialized size is clamped so it never exceeds the real size.
        info.dataInitSize = qMin(a.initSize, a.realSize);
        // Units of 2^4 clusters are what NTFS writes; other values cannot be decoded.
        info.compressionUnit = (a.flags & kAttrFlagCompressionMask) && a.compressionUnit > 0 && a.compressionUnit <= 8
                                   ? quint8(a.compressionUnit)
                                   : 0;
        return;
    }
    AppendExtent(runs, a.startVcn, info);
}

// Records the first cluster of the first extent; the first run's delta is taken from cluster 0, so
// it is absolute.
void ReadIndexAllocation(const Attribute& a, MftRecordInfo& info)
{
    if (!a.nonResident || a.startVcn != 0)
        return;
    const QList<DataRun> runs = DecodeRunList(a.rec + a.runOffset, a.runLength);
    if (!runs.isEmpty() && !runs.first().sparse)
        info.indexAllocLcn = runs.first().lcn;
}

// Only the first extent of a non-resident list is kept, and its size is capped at 256 KiB, which
// bounds what ReadAttributeList reserves and reads.
void ReadAttributeListRef(const Attribute& a, AttributeListRef* out)
{
    if (!out)
        return;
    out->present = true;
    out->nonResident = a.nonResident;
    if (!a.nonResident) {
        out->residentValue = QByteArray(reinterpret_cast<const char*>(a.rec + a.valueOffset), a.valueLength);
        return;
    }
    if (a.startVcn != 0)
        return;
    out->runs = DecodeRunList(a.rec + a.runOffset, a.runLength);
    out->size = qMin<qint64>(a.realSize, kMaxAttributeListBytes);
}

}  // namespace

// With 1024-byte records usaCount must be 3: the sequence number and one saved pair for each
// sector. The array must be even-aligned, start at or after 0x28 and end before the first tail;
// for example offset 0x30 with count 3 ends at 0x36.
ParseResult ApplyFixups(quint8* rec, int size)
{
    if (!rec || size < kRecordSize)
        return Fail(ParseStatus::Corrupt, "short record");
    const ByteView r(rec, std::size_t(size));
    const quint16 usaOffset = r.le16(kHdrUsaOffset);
    const quint16 usaCount = r.le16(kHdrUsaCount);
    // One sequence number and one saved pair per 512-byte sector.
    if (usaCount != kRecordSize / 512 + 1 || (usaOffset & 1) || usaOffset < 0x28 ||
        usaOffset + 2 * usaCount > kSectorTail1)
        return Fail(ParseStatus::Corrupt, "bad update sequence array");
    const quint8* usa = rec + usaOffset;
    // Both sector tails must still equal the sequence number, otherwise one of the sectors is not
    // from the same write of the record.
    if (std::memcmp(usa, rec + kSectorTail1, 2) != 0 || std::memcmp(usa, rec + kSectorTail2, 2) != 0)
        return Fail(ParseStatus::Corrupt, "fix-up mismatch");
    // The buffer is changed in place, so each buffer read from disk goes through this once.
    std::memcpy(rec + kSectorTail1, usa + 2, 2);
    std::memcpy(rec + kSectorTail2, usa + 4, 2);
    return {};
}

// The low nibble of a run header is the size of the cluster count, the high nibble the size of the
// signed cluster delta. For example header 0x21 then 18 34 12 gives a run of 0x18 = 24 clusters at
// delta +0x1234. Each run keeps its delta; the running absolute cluster only checks that the chain
// stays in 0..2^48.
QList<DataRun> DecodeRunList(const quint8* bytes, int size, ParseResult* status)
{
    QList<DataRun> runs;
    ParseResult result;
    qint64 absolute = 0;
    int p = 0;
    while (bytes && p < size) {
        const quint8 header = bytes[p];
        if (header == 0)
            break;
        const int lenSize = header & 0x0F;
        const int offSize = header >> 4;
        // An offset size of 0 is a hole; a count size of 0 cannot describe any run.
        if (lenSize == 0 || lenSize > 8 || offSize > 8) {
            result = Fail(ParseStatus::Corrupt, "bad run header");
            break;
        }
        if (!Fits(p + 1, lenSize + offSize, size)) {
            result = Fail(ParseStatus::Corrupt, "run past the end of the list");
            break;
        }
        const quint64 count = ByteView::Of(bytes, size).le(std::size_t(p) + 1, lenSize);
        if (count == 0 || count > static_cast<quint64>(kMaxClusterCount)) {
            result = Fail(ParseStatus::Corrupt, "bad run length");
            break;
        }
        DataRun run;
        run.clusterCount = static_cast<qint64>(count);
        if (offSize == 0) {
            run.sparse = true;
        } else {
            quint64 raw = ByteView::Of(bytes, size).le(std::size_t(p) + 1 + std::size_t(lenSize), offSize);
            // A one-byte delta of 0xF0 becomes -16; an 8-byte field already fills 64 bits, and
            // shifting by 64 would be undefined.
            if (offSize < 8 && (raw >> (8 * offSize - 1)) & 1)
                raw |= ~0ULL << (8 * offSize);  // sign-extend from the field's width
            const qint64 delta = static_cast<qint64>(raw);
            qint64 next = 0;
            // Adding the delta must not overflow and must land in the partition range, or the rest
            // of the list is rejected.
            if (__builtin_add_overflow(absolute, delta, &next) || next < 0 || next > kMaxCluster) {
                result = Fail(ParseStatus::Corrupt, "run cluster out of range");
                break;
            }
            absolute = next;
            run.lcn = delta;
        }
        if (runs.size() >= kMaxRuns) {
            result = Fail(ParseStatus::Corrupt, "too many runs");
            break;
        }
        runs.append(run);
        p += 1 + lenSize + offSize;
    }
    if (status)
        *status = result;
    return runs;
}

// The running sum goes on through holes, so the run after a hole is still measured from the last
// real cluster.
QList<qint64> AbsoluteClusters(const QList<DataRun>& runs)
{
    QList<qint64> out;
    qint64 absolute = 0;
    for (const DataRun& r : runs) {
        absolute += r.lcn;
        out.append(r.sparse ? -1 : absolute);
    }
    return out;
}

// Saturates at the qint64 maximum instead of overflowing.
qint64 TotalClusters(const QList<DataRun>& runs)
{
    qint64 total = 0;
    for (const DataRun& r : runs) {
        if (__builtin_add_overflow(total, r.clusterCount, &total))
            return std::numeric_limits<qint64>::max();
    }
    return total;
}

// Walks entries by their own lengths, stopping at the end marker, at an entry shorter than 0x1A
// bytes, or at one that overruns the bytes. Only $STANDARD_INFORMATION, $FILE_NAME and $DATA
// entries add records, each record once, at most 4096.
QList<qint64> ParseAttributeListEntries(const quint8* bytes, int size, QList<qint64>* nameOnly)
{
    QList<qint64> refs;
    QSet<qint64> holdsMore;  // records an entry of another type names
    bool cut = false;        // entries past the cap were not seen
    const ByteView v = ByteView::Of(bytes, size);
    int p = 0;
    while (bytes && Fits(p, kAlMinEntry, size)) {
        const quint32 type = v.le32(p + kAlType);
        const quint16 length = v.le16(p + kAlLength);
        if (type == kEndMarker || length < kAlMinEntry || !Fits(p, length, size))
            break;
        const qint64 ref = static_cast<qint64>(v.le64(p + kAlReference) & kLow48);
        // Any entry that is not $FILE_NAME marks its record as holding more than names. For
        // example entries (0x10 to 5), (0x30 to 9) give refs [5, 9] and nameOnly [9]; one more
        // (0x80 to 9) would leave nameOnly empty.
        if (type != kFileName && nameOnly)
            holdsMore.insert(ref);
        if (type == kStandardInformation || type == kFileName || type == kData) {
            if (!refs.contains(ref)) {
                if (refs.size() >= kMaxExtensionRecords) {
                    cut = true;
                    break;
                }
                refs.append(ref);
            }
        }
        p += length;
    }
    if (nameOnly) {
        nameOnly->clear();
        // What the unseen entries hold is not known: no record is of names alone.
        if (cut)
            return refs;
        for (qint64 ref : refs)
            if (!holdsMore.contains(ref))
                nameOnly->append(ref);
    }
    return refs;
}

// An update sequence array below 0x30 is the short header, so the record number is its place;
// otherwise it is read at 0x2C. Either way a value outside 0..INT32_MAX gives -1.
qint64 RecordNumberOf(const quint8* rec, int size, qint64 place)
{
    if (!rec || size < kRecordSize)
        return -1;
    const ByteView r(rec, std::size_t(size));
    const qint64 number = r.le16(kHdrUsaOffset) < kHdrLongUsaOffset ? place : qint64(r.le32(kHdrRecordNumber));
    return number >= 0 && number <= std::numeric_limits<qint32>::max() ? number : -1;
}

ParseResult ParseRecord(quint8* bytes, int size, MftRecordInfo& info, const RecordParseOptions& options,
                        AttributeListRef* attrList)
{
    // Extension mode keeps info untouched so the extension's attributes add to the base record's.
    if (!options.extension)
        info = MftRecordInfo();
    if (attrList)
        *attrList = AttributeListRef();
    if (!bytes || size < kRecordSize)
        return Fail(ParseStatus::Corrupt, "short record");
    // A buffer without the signature is reported as NotPresent, not Corrupt.
    if (std::memcmp(bytes, "FILE", 4) != 0)
        return Fail(ParseStatus::NotPresent, "no FILE signature");
    const ParseResult fix = ApplyFixups(bytes, size);
    if (!fix.ok())
        return fix;
    const ByteView r(bytes, std::size_t(size));

    const quint16 firstAttr = r.le16(kHdrFirstAttr);
    // A whole reference of 0 marks a base record; $MFT's own extensions name
    // record 0 with a non-zero sequence number.
    const quint64 baseRefRaw = r.le64(kHdrBaseRef);
    const qint64 baseRef = static_cast<qint64>(baseRefRaw & kLow48);
    const qint64 number = RecordNumberOf(bytes, size, options.place);
    const int usaEnd = r.le16(kHdrUsaOffset) + 2 * r.le16(kHdrUsaCount);
    // The first attribute must start after the update sequence array and leave room for its 8-byte
    // type and length.
    if (firstAttr < usaEnd || firstAttr > kRecordSize - 8)
        return Fail(ParseStatus::Corrupt, "bad first-attribute offset");
    // A short header with no known place yields -1 and passes; mftIndex is then -1, and
    // FollowExtensions does nothing for such a record.
    if (number < 0 && r.le16(kHdrUsaOffset) >= kHdrLongUsaOffset)
        return Fail(ParseStatus::Corrupt, "bad record number");
    if (options.extension) {
        // Only an extension record that names this base record belongs to it.
        if (baseRefRaw == 0 || baseRef != options.baseIndex)
            return Fail(ParseStatus::Corrupt, "extension of another record");
    } else {
        // Only the low byte of the flags word is kept.
        info.recordFlags = bytes[kHdrFlags];
        info.mftIndex = static_cast<qint32>(number);
        info.baseMftIndex = baseRefRaw == 0 ? -1 : baseRef;
    }

    ParseResult result;
    int at = firstAttr;
    // The walk stays inside the 1024 bytes of the record, whatever size says.
    for (int n = 0; n < kMaxAttributes && Fits(at, 8, kRecordSize); ++n) {
        const quint32 type = r.le32(at + kAttrType);
        if (type == kEndMarker || type > kLastTypeOfInterest)
            break;
        const quint32 length = r.le32(at + kAttrLength);
        // A bad length ends the walk but the result stays Ok, with a reason; what was read before
        // it is kept.
        if (length < 16 || !Fits(at, length, kRecordSize)) {
            result.reason = QStringLiteral("attribute walk cut short");
            break;
        }
        Attribute a;
        if (ReadAttributeHeader(bytes, at, static_cast<int>(length), a)) {
            switch (type) {
            // $STANDARD_INFORMATION and the attribute list are taken only from the base record.
            case kStandardInformation:
                if (!options.extension)
                    ReadStandardInformation(a, info);
                break;
            case kAttributeList:
                if (!options.extension)
                    ReadAttributeListRef(a, attrList);
                break;
            case kFileName: ReadFileName(a, info); break;
            case kVolumeName: ReadVolumeName(a, info); break;
            case kData: ReadData(a, options, info); break;
            case kIndexAllocation: ReadIndexAllocation(a, info); break;
            default: break;
            }
        }
        at += static_cast<int>(length);
    }
    return result;
}

// Each record spans two 512-byte sectors; for example a fragment starting at record 100 on sector
// 8000 puts record 103 at sector 8006. The first covering fragment wins.
qint64 RecordSectorFromFragments(const QList<MftFragment>& fragments, qint64 record)
{
    if (record < 0)
        return -1;
    for (const MftFragment& f : fragments) {
        if (f.firstMftIndex <= record && record <= f.lastMftIndex)
            return f.firstSec + 2 * (record - f.firstMftIndex);
    }
    return -1;
}

qint64 RecordAtSector(const QList<MftFragment>& fragments, qint64 sector)
{
    for (const MftFragment& f : fragments) {
        // Only an even offset from a fragment's first sector starts a record; qMax lets a fragment
        // whose lastSec is below firstSec still match its first sector.
        if (f.firstSec <= sector && sector <= qMax(f.firstSec, f.lastSec) && (sector - f.firstSec) % 2 == 0) {
            const qint64 record = f.firstMftIndex + (sector - f.firstSec) / 2;
            // The round trip rejects a record that an earlier fragment places elsewhere.
            if (record <= f.lastMftIndex && RecordSectorFromFragments(fragments, record) == sector)
                return record;
        }
    }
    return -1;
}

qint64 RecordSectorFromMftRuns(const QList<DataRun>& mftRuns, qint64 partitionStart, qint32 secPerCluster,
                               qint64 record)
{
    // The first run's delta is from cluster 0, so it gives the $MFT's start; sectors per cluster
    // must be 1 to 128.
    if (mftRuns.isEmpty() || mftRuns.first().sparse || secPerCluster <= 0 || secPerCluster > 128)
        return -1;
    const qint64 mftStartSec = partitionStart + mftRuns.first().lcn * secPerCluster;
    return RecordSectorFromFragments(FragmentsFromMftRuns(mftRuns, mftStartSec, secPerCluster), record);
}

QList<qint64> ReadAttributeList(SectorReader& reader, const MftGeometry& geometry, const AttributeListRef& ref,
                                bool* unread, QList<qint64>* nameOnly)
{
    if (nameOnly)
        nameOnly->clear();
    if (!ref.present)
        return {};
    if (!ref.nonResident)
        return ParseAttributeListEntries(reinterpret_cast<const quint8*>(ref.residentValue.constData()),
                                         ref.residentValue.size(), nameOnly);
    // Clusters are read as spc sectors of 512 bytes each.
    const qint32 spc = geometry.secPerCluster;
    if (spc <= 0 || spc > 128 || ref.size <= 0)
        return {};
    QByteArray list;
    list.reserve(static_cast<int>(ref.size));
    const qint64 clusterBytes = 512LL * spc;
    qint64 absolute = 0;
    QByteArray cluster(static_cast<int>(clusterBytes), 0);
    for (const DataRun& r : ref.runs) {
        absolute += r.lcn;
        // Reading stops at the list's size; for example a 1500-byte list with 1 sector per cluster
        // takes 512, 512 and then 476 bytes.
        for (qint64 c = 0; c < r.clusterCount && list.size() < ref.size; ++c) {
            if (r.sparse) {
                // A hole in the list reads as zeros, which usually stops ParseAttributeListEntries
                // at a zero-length entry.
                cluster.fill(0);
            } else {
                const qint64 lba = geometry.partitionStartSector + (absolute + c) * spc;
                // Zero-filled on failure: the entries before it still name their records.
                if (!reader.read(lba, cluster.data(), static_cast<int>(clusterBytes)).ok() && unread)
                    *unread = true;
            }
            list.append(cluster.left(static_cast<int>(qMin<qint64>(clusterBytes, ref.size - list.size()))));
        }
        if (list.size() >= ref.size)
            break;
    }
    return ParseAttributeListEntries(reinterpret_cast<const quint8*>(list.constData()), list.size(), nameOnly);
}

// Reads each named record other than the base itself into info; a record that reads but fails
// ParseRecord's checks is skipped without marking anything unread, since those checks come before
// any field of info is touched.
void FollowExtensions(SectorReader& reader, const MftGeometry& geometry, const QList<qint64>& refs,
                      MftRecordInfo& info, QByteArray* residentValue, bool* unread, QList<qint64>* failed)
{
    if (info.mftIndex < 0)
        return;
    // $MFT's extension records may lie beyond the known fragments, so for record 0 its own runs
    // are turned into fragments, once, on first need.
    const bool isMft = info.mftIndex == 0 && info.fileName == QLatin1String("$MFT");
    QList<MftFragment> mftRunFragments;  // record 0's own runs, when the fragments miss an extension
    quint8 buffer[kRecordSize];
    RecordParseOptions options;
    options.extension = true;
    options.baseIndex = info.mftIndex;
    options.residentValue = residentValue;
    for (qint64 r : refs) {
        if (r == info.mftIndex)
            continue;
        const QList<MftFragment>* fragments = &geometry.fragments;
        qint64 sector = RecordSectorFromFragments(*fragments, r);
        if (sector < 0 && isMft) {
            if (mftRunFragments.isEmpty() && !info.dataRunList.isEmpty() && !info.dataRunList.first().sparse)
                mftRunFragments = FragmentsFromMftRuns(
                    info.dataRunList,
                    geometry.partitionStartSector + info.dataRunList.first().lcn * geometry.secPerCluster,
                    geometry.secPerCluster);
            fragments = &mftRunFragments;
            sector = RecordSectorFromFragments(*fragments, r);
        }
        if (sector < 0)
            continue;
        // A read error or a failure of MendStraddlingRecords counts the record as unread and lists
        // it in failed.
        if (!reader.read(sector, buffer, kRecordSize).ok()
            || !MendStraddlingRecords(reader, *fragments, sector, 1, buffer).ok()) {
            if (unread)
                *unread = true;
            if (failed)
                failed->append(r);
            continue;
        }
        ParseRecord(buffer, kRecordSize, info, options);
    }
}

// The base record is parsed first; only when it is Ok and names an attribute list are the list and
// its extension records read through the reader.
ParseResult ParseRecordWithExtensions(SectorReader& reader, const MftGeometry& geometry, quint8* bytes, int size,
                                      MftRecordInfo& info, QList<qint64>* refsOut, qint64 place,
                                      QByteArray* residentValue)
{
    if (residentValue)
        residentValue->clear();
    AttributeListRef list;
    RecordParseOptions options;
    options.place = place;
    options.residentValue = residentValue;
    ParseResult result = ParseRecord(bytes, size, info, options, &list);
    if (refsOut)
        refsOut->clear();
    if (!result.ok() || !list.present)
        return result;
    bool listUnread = false;
    QList<qint64> nameOnly;
    const QList<qint64> refs = ReadAttributeList(reader, geometry, list, &listUnread, &nameOnly);
    if (refsOut)
        *refsOut = refs;
    QList<qint64> failed;
    // Passing &result.partsUnread lets a failed extension record mark the result directly.
    FollowExtensions(reader, geometry, refs, info, residentValue, &result.partsUnread, &failed);
    result.partsUnread = result.partsUnread || listUnread;
    // A list that failed may hide any record: nothing is known whole then.
    result.unreadBeyondNames = listUnread;
    // A failed record that holds only names goes to unreadNameRecords; any other failed record
    // means more than names is missing.
    for (qint64 r : failed) {
        if (nameOnly.contains(r))
            result.unreadNameRecords.append(r);
        else
            result.unreadBeyondNames = true;
    }
    return result;
}

// True only when something failed, everything that failed was a record of names alone, and both a
// name and a parent were read.
bool OnlyNamesUnread(const ParseResult& parsed, const MftRecordInfo& info)
{
    return parsed.partsUnread && !parsed.unreadBeyondNames && !info.fileName.isEmpty()
        && !info.parentIndexList.isEmpty();
}

// Records below kFirstUserRecord are never counted, and a record with no name or parent always is;
// otherwise a folder (flag 0x2) is not counted, and a file is counted unless only names are
// missing.
bool KnownOnlyInPart(const ParseResult& parsed, const MftRecordInfo& info)
{
    if (!parsed.partsUnread || info.mftIndex < kFirstUserRecord)
        return false;
    const bool folder = (info.recordFlags & 2) != 0;
    if (info.fileName.isEmpty() || info.parentIndexList.isEmpty())
        return true;
    return !folder && !OnlyNamesUnread(parsed, info);
}

}  // namespace ntfs
