// The checksum an Ext volume keeps in each group descriptor: CRC-16 over the
// UUID, the group number and the descriptor (gdt_csum), or the low half of
// CRC-32C seeded from the UUID (metadata_csum). Either covers the group
// number, so a descriptor verifies only at its own group's place. Pure.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The raw CRC-16 (polynomial 0x8005, reflected) and CRC-32C (0x1EDC6F41,
// reflected) the Ext checksums use: no final inversion, crc the running value.
quint16 ExtCrc16(quint16 crc, const std::uint8_t* data, std::size_t size);
quint32 ExtCrc32c(quint32 crc, const std::uint8_t* data, std::size_t size);

// The descriptor checksum a volume keeps, from its superblock's features
// (ro_compat, incompat), its UUID and s_checksum_seed.
ExtDescriptorChecksum ExtDescriptorChecksumOf(quint32 featureRoCompat, quint32 featureIncompat,
                                              const std::array<std::uint8_t, 16>& uuid, quint32 checksumSeed);

// The checksum sum gives the descriptor of descSize bytes (at least 32) at
// desc for group, its own checksum field aside; 0 for a volume that keeps none.
quint16 ExtDescriptorChecksumFor(const std::uint8_t* desc, int descSize, qint64 group, const ExtDescriptorChecksum& sum);

// True when the descriptor of descSize bytes at desc carries the checksum
// sum gives for group, or when the volume keeps none.
bool ExtDescriptorChecksumHolds(const std::uint8_t* desc, std::size_t size, int descSize, qint64 group,
                                const ExtDescriptorChecksum& sum);

// Whether inode n's own checksum holds (metadata_csum): CRC-32C seeded with
// the volume's seed, over n, i_generation and the inode's inodeSize bytes
// with its checksum fields as zeros; the high half only where i_extra_isize
// covers it (never in a 128-byte inode), else the low 16 bits alone. An
// i_extra_isize the kernel refuses fails. raw: size bytes from the inode's
// start. True when the volume keeps no inode checksum (sum is not CRC-32C).
bool ExtInodeChecksumHolds(const std::uint8_t* raw, std::size_t size, int inodeSize, quint32 n,
                           const ExtDescriptorChecksum& sum);
