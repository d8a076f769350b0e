#include "scan/SectorClassifier.h"

#include "core/ByteView.h"

#include <cstring>

namespace scan {

namespace {

bool HasBootMark(const uchar* b) { return b[510] == 0x55 && b[511] == 0xAA; }

bool Jump(const uchar* b, uchar second) { return b[0] == 0xEB && b[1] == second && b[2] == 0x90; }

bool Blanks(const uchar* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] != ' ')
            return false;
    return true;
}

// The directory bit, whatever else is set (other systems mark their own
// folders hidden), and not a long-name entry.
bool IsDirAttr(uchar attr) { return attr != 0x0F && (attr & 0x10) != 0; }

bool IsFat32DotCluster(const uchar* b)
{
    return b[0] == '.' && Blanks(b + 1, 10) && IsDirAttr(b[11]) && b[32] == '.' && b[33] == '.'
        && Blanks(b + 34, 9) && IsDirAttr(b[43]);
}

bool IsExFatRootStart(const uchar* b)
{
    return (b[0] & 0x7F) == 0x03 && b[32] == 0x81 && b[64] == 0x82 && (b[96] & 0x7F) == 0x05
        && (b[128] & 0x7F) == 0x40 && (b[160] & 0x7F) == 0x41;
}

SectorKind ExtKindOf(const uchar* b)
{
    const bytes::ByteView v = bytes::ByteView::Of(b, kScanSector);
    if (v.le32(24) > 6 || v.le32(32) != v.le32(36))
        return SectorKind::ExtRejected;
    switch (v.le16(88)) {
    case 128:
        return SectorKind::Ext3Superblock;
    case 256:
        return SectorKind::Ext4Superblock;
    default:
        return SectorKind::None;
    }
}

// The update sequence number repeated at the sector's end: the number at
// 0x30, or at 0x2A in the short header (update sequence array offset below
// 0x30) of NTFS 3.0 and the Linux ntfs3 driver.
bool RepeatsUpdateSequence(const uchar* b)
{
    const bool shortHeader = (b[4] | b[5] << 8) < 0x30;
    const int usn = shortHeader ? 0x2A : 0x30;
    return (b[0x30] == b[510] && b[0x31] == b[511]) || (b[usn] == b[510] && b[usn + 1] == b[511]);
}

}  // namespace

SectorKind ClassifySector(const uchar* b)
{
    if (HasBootMark(b)) {
        if (Jump(b, 0x52))
            return SectorKind::NtfsBoot;
        if (Jump(b, 0x3C) || Jump(b, 0x58) || std::memcmp(b + 82, "FAT32", 5) == 0)
            return SectorKind::Fat32Boot;
        if (Jump(b, 0x76))
            return SectorKind::ExFatBoot;
    }
    if (b[0] == 'F' && std::memcmp(b, "FILE", 4) == 0 && RepeatsUpdateSequence(b))
        return SectorKind::MftRecord;
    if (b[0] == '.' && IsFat32DotCluster(b))
        return SectorKind::Fat32Dir;
    if ((b[0] & 0x7F) == 0x03 && IsExFatRootStart(b))
        return SectorKind::ExFatRoot;
    if (b[56] == 0x53 && b[57] == 0xEF)
        return ExtKindOf(b);
    return SectorKind::None;
}

bool BeginsExFatEntrySet(const uchar* b)
{
    if (b[0] == 0x85) {
        if (b[32] != 0xC0 || b[64] != 0xC1)
            return false;
    } else if (b[0] == 0x05) {
        if (b[32] != 0x40 || b[64] != 0x41)
            return false;
    } else {
        return false;
    }
    return b[1] >= 2 && b[1] <= 18;
}

void ClassifyBlockInto(const uchar* block, int sectors, std::vector<SectorHit>& hits)
{
    hits.clear();
    for (int i = 0; i < sectors; ++i) {
        const uchar* b = block + qsizetype(i) * kScanSector;
        // Most sectors are ruled out by their first byte, the boot mark and
        // the Ext magic before any of the longer tests runs.
        const uchar first = b[0];
        const bool maybe = first == 0xEB || first == 'F' || first == '.' || (first & 0x7F) == 0x03
            || first == 0x85 || first == 0x05 || HasBootMark(b) || (b[56] == 0x53 && b[57] == 0xEF);
        if (!maybe)
            continue;
        SectorHit hit;
        hit.index = i;
        hit.kind = ClassifySector(b);
        hit.entrySet = hit.kind != SectorKind::ExtRejected && BeginsExFatEntrySet(b);
        if (hit.kind != SectorKind::None || hit.entrySet)
            hits.push_back(hit);
    }
}

QList<SectorHit> ClassifyBlock(const uchar* block, int sectors)
{
    std::vector<SectorHit> hits;
    ClassifyBlockInto(block, sectors, hits);
    return QList<SectorHit>(hits.begin(), hits.end());
}

}  // namespace scan
