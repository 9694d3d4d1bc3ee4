// MPEG program streams, MPEG-1 and MPEG-2 (default mode only; claim-only). From a pack
// header the walk steps over pack headers (MPEG-2: 14 bytes and the stuffing they state;
// MPEG-1: 12 bytes) and every other unit by its 16-bit length, zero bytes before a start
// code taken as stuffing. The stream ends at the program end code 00 00 01 B9 (4 bytes), or
// where the framing breaks: then only what is proven stays, the packs up to the last pack
// header found, or up to the break when the last pack's units end the file (on a sector
// boundary, or zeros fill the rest of the sector). A pack of the other MPEG version ends the
// stream before it; nothing proven gives it back. The walk may start at any pack that
// carries a system header, so it never steps over sectors taken already: a later part of
// the same stream has been claimed from there.

#include "carvers/carver.h"
#include "carvers/media/av_walk.h"
#include "engine/identify.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

constexpr int64_t kMpeg1PackSize = 12;
constexpr int64_t kMpeg2PackSize = 14;  // before its stuffing bytes
constexpr int64_t kMpeg2StuffingField = 13;
constexpr uint8_t kStuffingMask = 0x07;
constexpr int64_t kMpeg2MuxMarkerField = 12;  // two marker bits end the mux rate
constexpr int64_t kMpeg1MuxFirstField = 9;    // marker bit 7, then bit 0 of byte 11
constexpr int64_t kMpeg1MuxLastField = 11;
constexpr int64_t kUnitHeadBytes = 6;  // start code, stream byte, 16-bit length
constexpr int64_t kEndCodeBytes = 4;
constexpr uint8_t kPackCode = 0xBA;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kFirstUnitCode = 0xBB;  // system header; BC..FF are the PES stream ids
constexpr int64_t kMaxZeroRun = 4096;     // zero bytes between units, at most

enum class Form { kUnknown, kMpeg1, kMpeg2 };

/// The length of the pack header at pos of the given form (kUnknown: either), or 0.
int64_t PackAt(Walk& walk, int64_t pos, Form* form) {
  if (!av::GatherAdjacent(walk, pos + kMpeg2PackSize)) return 0;
  const uint8_t* p = walk.View(pos, kMpeg2PackSize);
  if (p == nullptr || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != kPackCode) return 0;
  if ((p[4] & 0xC0) == 0x40 && *form != Form::kMpeg1) {
    if (Mpeg2PackScr(p) < 0 || (p[kMpeg2MuxMarkerField] & 0x03) != 0x03) return 0;
    *form = Form::kMpeg2;
    return kMpeg2PackSize + (p[kMpeg2StuffingField] & kStuffingMask);
  }
  if ((p[4] & 0xF0) == 0x20 && *form != Form::kMpeg2) {
    if (Mpeg1PackScr(p) < 0 || (p[kMpeg1MuxFirstField] & 0x80) == 0 || (p[kMpeg1MuxLastField] & 0x01) == 0) return 0;
    *form = Form::kMpeg1;
    return kMpeg1PackSize;
  }
  return 0;
}

/// The zero bytes at pos that stand before a start code (the zeros a VCD pack ends with;
/// decoders look for the next start code through them), or 0 when no start code follows.
int64_t ZerosBeforeStartCode(Walk& walk, int64_t pos) {
  for (int64_t at = pos; at - pos <= kMaxZeroRun; ++at) {
    if (!av::GatherAdjacent(walk, at + 1)) return 0;
    const auto byte = walk.U8(at);
    if (!byte) return 0;
    if (*byte == 0) continue;
    // The start code's own two zeros are the last of the run.
    return *byte == 1 && at - pos >= 3 ? at - 2 - pos : 0;
  }
  return 0;
}

}  // namespace

void CarveProgramStream(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  if (ctx.classic) return;
  Walk walk(ctx, start_offset);
  if (walk.StartTaken()) return;
  if (!walk.Start()) return;
  Form form = Form::kUnknown;
  av::Cursor at;
  int64_t proven = 0;  // the stream's bytes known to belong to it
  av::Cursor whole;    // the end of the last whole unit
  bool ended = false;  // the end code came
  while (!ended) {
    const int64_t pack = PackAt(walk, at.position, &form);
    if (pack == 0) break;
    proven = at.length;  // a pack header here closes the pack before it
    if (!av::AdjacentFree(walk, at.position + pack - walk.buffered()) ||
        av::StepOver(walk, at, pack) != av::StepResult::kDone)
      break;
    whole = at;
    bool next_pack = false;
    while (!next_pack && !ended) {
      // The end code has no length field: four bytes are read first.
      if (!av::GatherAdjacent(walk, at.position + kEndCodeBytes)) break;
      const uint8_t* unit = walk.View(at.position, kEndCodeBytes);
      if (unit == nullptr) break;
      if (unit[0] != 0 || unit[1] != 0 || unit[2] != 1) {
        const int64_t zeros = unit[0] == 0 ? ZerosBeforeStartCode(walk, at.position) : 0;
        if (zeros == 0) break;
        at.position += zeros;
        at.length += zeros;
        continue;
      }
      if (unit[3] == kPackCode) {
        next_pack = true;
      } else if (unit[3] == kEndCode) {
        proven = at.length + kEndCodeBytes;
        ended = true;
      } else {
        if (unit[3] < kFirstUnitCode) break;
        if (!av::GatherAdjacent(walk, at.position + kUnitHeadBytes)) break;
        const auto length = walk.Be16(at.position + kUnitHeadBytes - 2);
        if (!length) break;
        const int64_t size = kUnitHeadBytes + *length;
        if (!av::AdjacentFree(walk, at.position + size - walk.buffered()) ||
            av::StepOver(walk, at, size) != av::StepResult::kDone)
          break;
        whole = at;
        av::CompactBefore(walk, at.position);
      }
    }
    if (!next_pack) break;
  }
  // Where the framing broke, a last pack whose units end the file (on a sector boundary,
  // or the rest of the sector is zeros) is whole: what follows is another file's.
  if (!ended && whole.length > proven && av::EndsInSlack(walk, whole.position)) proven = whole.length;
  if (proven == 0) return;
  av::TrimToLength(walk, proven);
  walk.Accept();
}

}  // namespace quorvex
