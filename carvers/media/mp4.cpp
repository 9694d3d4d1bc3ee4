// ISO base media files: MP4, 3GP, QuickTime, HEIF/HEIC and AVIF with an "ftyp" box
// (claim-only). The "ftyp" box (under 256 bytes) is passed by its size; then the top-level
// boxes are stepped over by their sizes ("mdat" middles are claimed unread). Running out of
// range or a failed read gives the whole file up.
//
// --classic: only seven box types are walked, by their 32-bit sizes; a box of another type
// or of size 0 ends the file, and the sectors read ahead for that header are given back.
//
// Default mode: every box type that stands at the top level of these files is walked
// (fragments "moof", "mfra", "styp", "sidx", "emsg", "meta", ...), with the 64-bit size
// form. Another type ends the file before it: that is another file's first bytes (or
// zeros), and its sector is given back. A walked type whose size cannot be followed (0,
// "to the end of the file", or too small to hold its own header, or past the scan range)
// gives the whole file up. The "mfra" box ends a fragmented file: its last box "mfro"
// repeats its size, and when it does not the file is given up.

#include <array>
#include <cstring>
#include <limits>

#include "carvers/carver.h"
#include "carvers/media/av_walk.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

constexpr int64_t kBoxHeaderSize = 8;  // 32-bit big-endian size, 4-character type
constexpr int64_t kBoxTypeOffset = 4;
constexpr int64_t kLargeHeaderSize = 16;  // size 1, type, 64-bit big-endian size
constexpr int64_t kLargeSizeOffset = 8;
constexpr uint32_t kLargeSizeMark = 1;
constexpr uint32_t kFirstBoxLimit = 256;
constexpr int64_t kMfroSize = 16;  // header, version and flags, the size of "mfra"
// Far beyond any disk, and small enough that adding it to a position cannot overflow.
constexpr uint64_t kLargeSizeLimit = uint64_t{1} << 56;
constexpr std::array<const char*, 7> kWalkedBoxes = {"isom", "free", "uuid", "mdat", "moov", "wide", "skip"};
// Default mode: the boxes that stand at the top level of MP4, QuickTime, 3GP, fragmented
// and segmented MP4 and HEIF/AVIF files after "ftyp". "ftyp" itself is not among them: it
// opens the next file.
constexpr std::array<const char*, 20> kTopLevelBoxes = {
    "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "moof", "mfra", "styp",
    "sidx", "ssix", "prft", "emsg", "pdin", "imda", "meco", "pnot", "isom", "bloc"};

template <size_t N>
bool IsOneOf(const uint8_t* type, const std::array<const char*, N>& list) {
  for (const char* known : list)
    if (std::memcmp(type, known, 4) == 0) return true;
  return false;
}

// What the default mode does with the header at the cursor.
enum class Header {
  kBox,      ///< a walked box of `size` bytes
  kNotOurs,  ///< not a top-level box: the file ended before it
  kBroken    ///< a walked type whose size cannot be followed: the file is given up
};

Header ReadHeader(Walk& walk, const av::Cursor& at, const uint8_t* type, uint32_t size32, int64_t& size) {
  if (!IsOneOf(type, kTopLevelBoxes)) return Header::kNotOurs;
  if (size32 == kLargeSizeMark) {
    if (at.position + kLargeHeaderSize > walk.buffered() && !walk.ReadAhead(at.position + kLargeHeaderSize))
      return Header::kBroken;
    const auto large = walk.Be64(at.position + kLargeSizeOffset);
    if (!large || *large < static_cast<uint64_t>(kLargeHeaderSize) || *large > kLargeSizeLimit) return Header::kBroken;
    size = static_cast<int64_t>(*large);
  } else {
    if (size32 < kBoxHeaderSize) return Header::kBroken;
    size = size32;
  }
  // The file goes on at least `size` bytes from here (sectors of other files only add to
  // that): a box reaching past the scan range is not followed sector by sector.
  const ScanContext& ctx = walk.context();
  const int64_t range_bytes = (ctx.range_end + 1) * int64_t{walk.sector_size()};
  if (walk.start_offset() + at.length + size > range_bytes) return Header::kBroken;
  return Header::kBox;
}

// The last 16 bytes of an "mfra" box that ends at the cursor: an "mfro" box holding its size.
bool EndsWithMfro(const Walk& walk, const av::Cursor& at, int64_t mfra_size) {
  if (mfra_size < kBoxHeaderSize + kMfroSize) return false;
  const int64_t mfro = at.position - kMfroSize;
  const auto size = walk.Be32(mfro);
  const uint8_t* type = walk.View(mfro + kBoxTypeOffset, 4);
  const auto stated = walk.Be32(mfro + kMfroSize - 4);
  return size && type != nullptr && stated && *size == kMfroSize && std::memcmp(type, "mfro", 4) == 0 &&
         int64_t{*stated} == mfra_size;
}

}  // namespace

void CarveMp4(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  Walk walk(ctx, start_offset);
  if (walk.StartTaken()) return;
  if (!walk.Start()) return;
  const auto first_word = walk.Be16(0);
  const uint8_t* first_type = walk.View(kBoxTypeOffset, 4);
  if (!first_word || *first_word != 0 || first_type == nullptr || std::memcmp(first_type, "ftyp", 4) != 0) return;
  const uint32_t first_size = *walk.Be32(0);  // below 65,536: its top two bytes are 0
  if (first_size >= kFirstBoxLimit) return;
  // A first box of size 0 would leave a file of no bytes: nothing to claim.
  if (first_size == 0) return;

  av::Cursor at{first_size, first_size};  // the first box is passed over whatever it holds
  for (;;) {
    if (at.position + kBoxHeaderSize > walk.buffered() && !walk.ReadAhead(at.position + kBoxHeaderSize)) return;
    const auto size = walk.Be32(at.position);
    const uint8_t* type = walk.View(at.position + kBoxTypeOffset, 4);
    if (!size || type == nullptr) return;
    if (ctx.classic) {
      // No 64-bit size form: a size of 1 counts as one byte and the next header is misread.
      if (!IsOneOf(type, kWalkedBoxes) || *size == 0) break;
      if (av::StepOver(walk, at, *size) != av::StepResult::kDone) return;
      av::CompactBefore(walk, at.position);
      continue;
    }
    const bool mfra = std::memcmp(type, "mfra", 4) == 0;
    int64_t box_size = 0;
    const Header header = ReadHeader(walk, at, type, *size, box_size);
    if (header == Header::kNotOurs) break;
    if (header == Header::kBroken) return;
    if (av::StepOver(walk, at, box_size) != av::StepResult::kDone) return;
    if (mfra) {
      if (!EndsWithMfro(walk, at, box_size)) return;
      break;  // the random access index closes a fragmented file
    }
    av::CompactBefore(walk, at.position);
  }
  av::TrimToLength(walk, at.length);
  walk.Accept();
}

}  // namespace quorvex
