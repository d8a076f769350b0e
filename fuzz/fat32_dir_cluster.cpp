// Fuzzes the FAT32 directory-cluster parser: byte 0 picks the carried part,
// the rest is the cluster.
#include "fs/fat32/Fat32Parse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Fat32Carry carry;
    // An odd byte 0 sets up a run carried in before this cluster: bit 1 marks it deleted, bits 5
    // and 6 give expect (0 to 3), bit 2 asks to verify it.
    if (data[0] & 1) {
        carry.active = true;
        carry.text = QStringLiteral("carried");
        // The checksum is byte 0 itself, so it is odd whenever a run is carried.
        carry.run.checksum = data[0];
        carry.run.deleted = (data[0] & 2) != 0;
        carry.run.expect = (data[0] >> 5) & 3;
        carry.run.count = 1;
        carry.verify = (data[0] & 4) != 0;
    }
    // Bit 3 sets afterHole whether or not a run is carried.
    carry.afterHole = (data[0] & 8) != 0;
    const uchar* cluster = data + 1;
    const qsizetype bytes = static_cast<qsizetype>(size - 1);
    const Fat32DirClusterParse parsed = ParseFat32DirCluster(cluster, bytes, carry);
    for (const Fat32DirItem& item : parsed.items) {
        // Every item must leave a whole entry inside the cluster before its short entry and name
        // are read at its offset.
        if (item.offset < 0 || item.offset + kFat32EntryBytes > bytes)
            __builtin_trap();
        const Fat32ShortEntry e = ParseFat32ShortEntry(cluster + item.offset);
        (void)e;
        (void)Fat32EntryName(cluster + item.offset, item);
    }
    (void)Fat32IsDotCluster(cluster, bytes, 5);
    (void)Fat32LooksLikeDirCluster(cluster, bytes);
    return 0;
}
