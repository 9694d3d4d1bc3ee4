// Ogg (default mode only): pages from the first, each checked by its CRC-32 (Ogg's own:
// polynomial 04C11DB7, not reflected, computed with the CRC field as zeros). The file ends
// after the page that closes the last open logical stream (end-of-stream flag), or where
// the next bytes are no valid page. A first page that is not a valid beginning-of-stream
// page, a file past 1 GiB, a read error or the scan-range end gives the whole file back.

#include <array>
#include <cstring>
#include <set>

#include "carvers/carver.h"
#include "carvers/media/av_walk.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

constexpr int64_t kPageHeaderSize = 27;  // "OggS", version, type, granule (8), serial, sequence, CRC, segments
constexpr int64_t kTypeField = 5;
constexpr int64_t kSerialField = 14;
constexpr int64_t kCrcField = 22;
constexpr int64_t kSegmentCount = 26;
constexpr uint8_t kBeginOfStream = 0x02;
constexpr uint8_t kEndOfStream = 0x04;
constexpr int64_t kMaxFileEnd = int64_t{1} << 30;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[i] = r;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t OggCrc(uint32_t crc, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ bytes[i]) & 0xFF];
  return crc;
}

/// The length of the valid page at pos, or 0 when there is none there.
int64_t PageAt(Walk& walk, int64_t pos) {
  if (pos + kPageHeaderSize > kMaxFileEnd) return 0;
  if (walk.buffered() < pos + kPageHeaderSize && !walk.ReadAhead(pos + kPageHeaderSize)) return 0;
  const uint8_t* header = walk.View(pos, kPageHeaderSize);
  if (header == nullptr || std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) return 0;
  const int64_t segments = header[kSegmentCount];
  if (walk.buffered() < pos + kPageHeaderSize + segments && !walk.ReadAhead(pos + kPageHeaderSize + segments))
    return 0;
  const uint8_t* table = walk.View(pos + kPageHeaderSize, static_cast<size_t>(segments));
  if (table == nullptr) return 0;
  int64_t body = 0;
  for (int64_t i = 0; i < segments; ++i) body += table[i];
  const int64_t length = kPageHeaderSize + segments + body;
  if (pos + length > kMaxFileEnd) return 0;
  if (walk.buffered() < pos + length && !walk.ReadAhead(pos + length)) return 0;
  const uint8_t* page = walk.View(pos, static_cast<size_t>(length));
  if (page == nullptr) return 0;
  static constexpr uint8_t kZeros[4] = {0, 0, 0, 0};
  uint32_t crc = OggCrc(0, page, kCrcField);
  crc = OggCrc(crc, kZeros, 4);
  crc = OggCrc(crc, page + kCrcField + 4, static_cast<size_t>(length - kCrcField - 4));
  return crc == walk.Le32(pos + kCrcField) ? length : 0;
}

}  // namespace

void CarveOgg(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  if (ctx.classic) return;
  Walk walk(ctx, start_offset);
  if (walk.StartTaken()) return;
  if (!walk.Start()) return;
  std::set<uint32_t> open_streams;
  int64_t pos = 0;
  for (;;) {
    const int64_t length = PageAt(walk, pos);
    if (length == 0) {
      if (pos == 0) return;  // not an Ogg page at all
      break;                 // the pages have ended
    }
    const auto type_byte = walk.U8(pos + kTypeField);
    const auto serial = walk.Le32(pos + kSerialField);
    if (!type_byte || !serial) return;
    const uint8_t type = *type_byte;
    if (pos == 0 && (type & kBeginOfStream) == 0) return;
    if ((type & kBeginOfStream) != 0) open_streams.insert(*serial);
    if ((type & kEndOfStream) != 0) open_streams.erase(*serial);
    pos += length;
    walk.DiscardBefore(pos);
    if (open_streams.empty()) break;  // every logical stream has ended
  }
  av::TrimToLength(walk, pos);
  walk.Accept();
}

}  // namespace quorvex
