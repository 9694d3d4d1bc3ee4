// GIF (default mode only; the classic design never walks it): the header and logical
// screen descriptor, the global colour table, then block by block: an image descriptor
// (with its local colour table and its LZW data in sub-blocks) or an extension (label and
// sub-blocks), up to the trailer 3B, which ends the file. Any other block byte, a file
// past 100 MiB, a read error or the scan-range end gives the whole picture back.

#include <cstring>
#include <optional>

#include "carvers/carver.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

constexpr int64_t kScreenDescriptorEnd = 13;    // "GIF89a", width, height, flags, background, aspect
constexpr int64_t kScreenFlags = 10;
constexpr uint8_t kColourTableFlag = 0x80;
constexpr uint8_t kColourTableSizeMask = 0x07;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr int64_t kImageDescriptorSize = 10;    // separator, left, top, width, height, flags
constexpr int64_t kImageFlags = 9;
constexpr int64_t kMaxFileEnd = 104857600;

/// The byte at pos, gathering sectors as needed; nullopt past what can be gathered.
std::optional<uint8_t> ByteAt(Walk& walk, int64_t pos) {
  if (pos >= kMaxFileEnd) return std::nullopt;
  if (walk.buffered() <= pos && !walk.ReadAhead(pos + 1)) return std::nullopt;
  return walk.U8(pos);
}

int64_t ColourTableSize(uint8_t flags) {
  return (flags & kColourTableFlag) != 0 ? 3 * (int64_t{2} << (flags & kColourTableSizeMask)) : 0;
}

/// Steps over sub-blocks (a size byte, that many bytes) to the zero block; the position
/// after it, or nullopt.
std::optional<int64_t> SkipSubBlocks(Walk& walk, int64_t pos) {
  for (;;) {
    const auto size = ByteAt(walk, pos);
    if (!size) return std::nullopt;
    pos += 1 + *size;
    if (*size == 0) return pos;
    walk.DiscardBefore(pos - 1);  // what is stepped over is not needed again
  }
}

}  // namespace

void CarveGif(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  if (ctx.classic) return;
  Walk walk(ctx, start_offset);
  if (walk.StartTaken()) return;
  if (!walk.Start()) return;
  const uint8_t* head = walk.View(0, kScreenDescriptorEnd);
  if (head == nullptr || (std::memcmp(head, "GIF89a", 6) != 0 && std::memcmp(head, "GIF87a", 6) != 0)) return;
  int64_t pos = kScreenDescriptorEnd + ColourTableSize(head[kScreenFlags]);
  for (;;) {
    const auto block = ByteAt(walk, pos);
    if (!block) return;
    if (*block == kTrailer) break;
    if (*block == kImageSeparator) {
      const auto flags = ByteAt(walk, pos + kImageFlags);
      if (!flags) return;
      pos += kImageDescriptorSize + ColourTableSize(*flags);
      pos += 1;  // the LZW minimum code size
      const auto after = SkipSubBlocks(walk, pos);
      if (!after) return;
      pos = *after;
    } else if (*block == kExtensionIntroducer) {
      const auto after = SkipSubBlocks(walk, pos + 2);  // introducer and label
      if (!after) return;
      pos = *after;
    } else {
      return;  // not a GIF block: this is no picture the walk can follow
    }
  }
  walk.Accept();
}

}  // namespace quorvex
