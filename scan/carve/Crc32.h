// CRC-32 (IEEE 802.3, reflected, as zip, xz and 7z use it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace carve {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

}  // namespace carve
