#pragma once
// A RAR 4 block header as the hole search and the checks during the search read it: the
// 7-byte start (CRC-16, type, flags, header size), then the header's CRC checked and the
// sizes it gives. The walk itself (carvers/archive/rar.cpp) follows the blocks as designed.

#include <zlib.h>

#include <cstdint>
#include <optional>

#include "source/disk_bytes.h"

namespace quorvex {

constexpr int64_t kRar4BlockStart = 7;
constexpr uint8_t kRar4MarkerType = 0x72;
constexpr uint8_t kRar4FileType = 0x74;
constexpr uint8_t kRar4EndType = 0x7B;

struct Rar4Block {
  uint8_t type = 0;
  uint16_t size = 0;       ///< the header's bytes
  uint64_t data_size = 0;  ///< the data area after the header (ADD_SIZE, with HIGH_PACK_SIZE)
  bool stored = false;     ///< a file stored as it is, whole (not split across volumes), not encrypted
  uint32_t file_crc = 0;   ///< a file's CRC-32
  uint64_t unpacked = 0;   ///< a file's size (UNP_SIZE, with HIGH_UNP_SIZE)
};

/// The header size the block's first 7 bytes give; 0 when they are no block's start (a type
/// outside the marker to the end block, or a size below 7).
inline uint16_t Rar4HeaderSize(const uint8_t* start) {
  const uint8_t type = start[2];
  const uint16_t size = Le16(start + 5);
  return type < kRar4MarkerType || type > kRar4EndType || size < kRar4BlockStart ? 0 : size;
}

/// The block whose whole header (Rar4HeaderSize bytes) is h; nullopt when its CRC does not
/// hold (the marker block carries a fixed value there and is not checked).
inline std::optional<Rar4Block> ParseRar4Block(const uint8_t* h, uint16_t size) {
  Rar4Block b;
  b.type = h[2];
  b.size = size;
  const uint16_t flags = Le16(h + 3);
  if (b.type != kRar4MarkerType && (crc32(0L, h + 2, static_cast<uInt>(size - 2)) & 0xFFFF) != Le16(h))
    return std::nullopt;
  if ((flags & 0x8000) != 0) {  // a long block: its data area's size follows
    if (size < 11) return std::nullopt;
    b.data_size = Le32(h + 7);
  }
  if (b.type == kRar4FileType) {
    const bool large = (flags & 0x0100) != 0;
    if (large && size >= 36) b.data_size |= static_cast<uint64_t>(Le32(h + 32)) << 32;
    if (size > 19) {
      b.unpacked = Le32(h + 11);
      b.file_crc = Le32(h + 16);
    }
    if (large && size >= 40) b.unpacked |= static_cast<uint64_t>(Le32(h + 36)) << 32;
    b.stored = size > 25 && h[25] == 0x30 && (flags & 0x07) == 0;
  }
  return b;
}

}  // namespace quorvex
