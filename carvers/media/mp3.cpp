// MP3 (default mode only; the classic design never walks it): the ID3v2 tag by its
// syncsafe size, then MPEG audio frames by the lengths their headers give, as long as each
// next header has the same version, layer and sample rate; an ID3v1 tag ("TAG", 128 bytes)
// right after the last frame belongs to the file. Fewer than four frames, a tag or frame
// past 100 MiB, a read error or the scan-range end gives the whole file back. A tag followed by
// "fLaC" belongs to a FLAC file: the FLAC walk takes it from there.

#include <array>
#include <cstring>
#include <optional>

#include "carvers/carver.h"
#include "carvers/media/av_walk.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

constexpr int64_t kId3HeaderSize = 10;       // "ID3", version (2), flags, syncsafe size (4)
constexpr int64_t kId3Flags = 5;
constexpr int64_t kId3SizeField = 6;
constexpr uint8_t kId3FooterFlag = 0x10;
constexpr int64_t kId3FooterSize = 10;
constexpr int64_t kId3v1Size = 128;
constexpr int64_t kFrameHeaderSize = 4;
constexpr int kMinFrames = 4;
constexpr int64_t kMaxFileEnd = 104857600;

struct FrameHeader {
  int version;   // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer;     // 3 layer I, 2 layer II, 1 layer III (the header's own bits)
  int rate;      // sample-rate index
  int64_t length;
};

// Bit rates in kbit/s by [MPEG-1 or not][layer bits][index].
constexpr std::array<std::array<std::array<int, 16>, 4>, 2> kBitRates = {{
    {{{},  // MPEG-2 and 2.5
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // layer III
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // layer II
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}}},  // layer I
    {{{},  // MPEG-1
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}}},
}};
constexpr std::array<std::array<int, 3>, 4> kSampleRates = {{
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}}};

std::optional<FrameHeader> ParseFrameHeader(const uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (h[1] >> 3) & 3;
  const int layer = (h[1] >> 1) & 3;
  const int bitrate_index = h[2] >> 4;
  const int rate = (h[2] >> 2) & 3;
  const int padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate == 3) return std::nullopt;
  const int64_t bitrate = int64_t{1000} * kBitRates[version == 3 ? 1 : 0][static_cast<size_t>(layer)]
                                                   [static_cast<size_t>(bitrate_index)];
  const int64_t sample_rate = kSampleRates[static_cast<size_t>(version)][static_cast<size_t>(rate)];
  int64_t length;
  if (layer == 3) {
    length = (12 * bitrate / sample_rate + padding) * 4;
  } else {
    const int64_t factor = (layer == 1 && version != 3) ? 72 : 144;
    length = factor * bitrate / sample_rate + padding;
  }
  if (length < kFrameHeaderSize) return std::nullopt;
  return FrameHeader{version, layer, rate, length};
}

/// n bytes at pos, gathering sectors as needed; null when they cannot be had.
const uint8_t* BytesAt(Walk& walk, int64_t pos, int64_t n) {
  if (pos + n > kMaxFileEnd) return nullptr;
  if (walk.buffered() < pos + n && !walk.ReadAhead(pos + n)) return nullptr;
  return walk.View(pos, static_cast<size_t>(n));
}

}  // namespace

void CarveMp3(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  if (ctx.classic) return;
  Walk walk(ctx, start_offset);
  if (walk.StartTaken()) return;
  if (!walk.Start()) return;
  const uint8_t* tag = walk.View(0, kId3HeaderSize);
  if (tag == nullptr || std::memcmp(tag, "ID3", 3) != 0) return;
  int64_t size = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = tag[kId3SizeField + i];
    if (b & 0x80) return;  // not syncsafe: no ID3v2 tag
    size = (size << 7) | b;
  }
  int64_t pos = kId3HeaderSize + size + ((tag[kId3Flags] & kId3FooterFlag) != 0 ? kId3FooterSize : 0);
  // Some taggers put an ID3v2 tag before a FLAC stream: that file is walked as FLAC.
  if (walk.buffered() >= pos + 4 || walk.ReadAhead(pos + 4)) {
    const uint8_t* marker = walk.View(pos, 4);
    if (marker != nullptr && std::memcmp(marker, "fLaC", 4) == 0) {
      WalkFlacStream(walk, pos);
      return;
    }
  }

  std::optional<FrameHeader> first;
  int frames = 0;
  for (;;) {
    // A next header exactly at the end of what the source holds is the end of the chain.
    if (walk.buffered() < pos + kFrameHeaderSize && !walk.ReadAhead(pos + kFrameHeaderSize)) {
      const int64_t range_bytes = (ctx.range_end + 1) * static_cast<int64_t>(walk.sector_size()) - start_offset;
      if (frames >= kMinFrames && pos + kFrameHeaderSize > range_bytes) break;
      return;
    }
    const uint8_t* h = walk.View(pos, kFrameHeaderSize);
    if (h == nullptr) return;
    const auto frame = ParseFrameHeader(h);
    if (!frame || (first && (frame->version != first->version || frame->layer != first->layer ||
                             frame->rate != first->rate))) {
      if (frames < kMinFrames) return;
      break;  // the chain of frames has ended
    }
    if (!first) first = frame;
    if (pos + frame->length > kMaxFileEnd) return;
    pos += frame->length;
    ++frames;
    walk.DiscardBefore(pos - kFrameHeaderSize);
  }
  // An ID3v1 tag right after the last frame is the file's too.
  if (const uint8_t* v1 = BytesAt(walk, pos, 3); v1 != nullptr && std::memcmp(v1, "TAG", 3) == 0) {
    if (BytesAt(walk, pos, kId3v1Size) == nullptr) return;
    pos += kId3v1Size;
  }
  // The file is gathered up to its last byte; the look past its end (the header that
  // did not follow, the tag that was not there) is given back.
  if (walk.buffered() < pos && !walk.ReadAhead(pos)) return;
  av::TrimToLength(walk, pos);
  walk.Accept();
}

}  // namespace quorvex
