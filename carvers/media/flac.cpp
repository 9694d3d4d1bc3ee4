// FLAC (default mode only; claim-only): "fLaC", the metadata blocks by their 24-bit lengths
// to the one flagged last (STREAMINFO first), then the audio frames one after the other. A
// frame's header is checked by its CRC-8, its length found by reading its subframes (the
// residual's Rice codes), and the whole frame by its CRC-16. Each frame must carry the next
// frame or sample number. The file ends after the frame that completes STREAMINFO's sample
// count, or (no count, or the count not reached) after the last good frame. A bad first
// block, no good frame at all, a read error or the scan-range end in the metadata gives it back.
// The MP3 walk hands over a FLAC stream that some taggers put after an ID3v2 tag.

#include <array>
#include <cstring>
#include <optional>

#include "carvers/carver.h"
#include "carvers/media/av_walk.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

constexpr int64_t kMarkerSize = 4;
constexpr int64_t kBlockHeaderSize = 4;
constexpr uint8_t kLastBlockFlag = 0x80;
constexpr uint8_t kBlockTypeMask = 0x7F;
constexpr uint8_t kInvalidBlockType = 0x7F;
constexpr int64_t kStreamInfoSize = 34;
constexpr int64_t kMaxFrameHeader = 16;
constexpr int64_t kMaxFrameSize = int64_t{16} << 20;
constexpr int64_t kGatherStep = 65536;

constexpr std::array<uint8_t, 256> MakeCrc8() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    for (int k = 0; k < 8; ++k) r = (r & 0x80) != 0 ? (r << 1) ^ 0x07 : r << 1;
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<uint16_t, 256> MakeCrc16() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    for (int k = 0; k < 8; ++k) r = (r & 0x8000) != 0 ? (r << 1) ^ 0x8005 : r << 1;
    t[i] = static_cast<uint16_t>(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kCrc8 = MakeCrc8();
constexpr std::array<uint16_t, 256> kCrc16 = MakeCrc16();

struct StreamInfo {
  uint32_t sample_rate;
  int bits;
  uint64_t total_samples;  // 0: not known
};

struct FrameHeader {
  int64_t length;  // header bytes, CRC-8 included
  uint32_t block_size;
  int channels;
  int assignment;  // 0..7 independent, 8 left/side, 9 right/side, 10 mid/side
  int bits;
  bool variable;  // the number is a sample number, not a frame number
  uint64_t number;
};

/// Reads bits MSB first from the working copy, gathering sectors as it goes.
class BitReader {
 public:
  BitReader(Walk& walk, int64_t pos, int64_t limit) : walk_(walk), pos_(pos), limit_(limit) {}
  bool Read(int n, uint64_t* out) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (!Bit()) return false;
      v = v << 1 | bit_;
    }
    *out = v;
    return true;
  }
  /// A unary count: zeros up to a one.
  bool Unary(uint64_t* out) {
    uint64_t zeros = 0;
    for (;;) {
      if (used_ == 8 && !Load()) return false;
      // A whole zero byte at once.
      if (used_ == 0 && byte_ == 0) {
        zeros += 8;
        used_ = 8;
        continue;
      }
      if (!Bit()) return false;
      if (bit_ != 0) break;
      ++zeros;
    }
    *out = zeros;
    return true;
  }
  bool Skip(uint64_t n) {
    while (n > 0 && used_ < 8) {
      if (!Bit()) return false;
      --n;
    }
    pos_ += static_cast<int64_t>(n / 8);
    for (n %= 8; n > 0; --n)
      if (!Bit()) return false;
    return pos_ <= limit_;
  }
  /// The position after the byte being read: a frame's padding bits are skipped.
  int64_t ByteEnd() const { return pos_; }

 private:
  bool Load() {
    if (pos_ >= limit_) return false;
    if (walk_.buffered() <= pos_ && !walk_.ReadAhead(std::min(pos_ + kGatherStep, limit_))) {
      if (walk_.buffered() <= pos_) return false;
    }
    const auto b = walk_.U8(pos_);
    if (!b) return false;
    byte_ = *b;
    ++pos_;
    used_ = 0;
    return true;
  }
  bool Bit() {
    if (used_ == 8 && !Load()) return false;
    bit_ = static_cast<uint8_t>((byte_ >> (7 - used_)) & 1);
    ++used_;
    return true;
  }
  Walk& walk_;
  int64_t pos_;  // the next byte to load
  int64_t limit_;
  uint8_t byte_ = 0;
  uint8_t bit_ = 0;
  int used_ = 8;  // bits of byte_ used
};

/// n bytes at pos, gathered; null when they cannot be had.
const uint8_t* BytesAt(Walk& walk, int64_t pos, int64_t n) {
  if (walk.buffered() < pos + n && !walk.ReadAhead(pos + n)) return nullptr;
  return walk.View(pos, static_cast<size_t>(n));
}

std::optional<FrameHeader> ParseFrameHeader(Walk& walk, int64_t pos, const StreamInfo& info) {
  const uint8_t* h = BytesAt(walk, pos, kMaxFrameHeader);
  if (h == nullptr) {
    // A short last frame near the scan-range end: what is gathered is all there is.
    h = walk.View(pos, static_cast<size_t>(std::max<int64_t>(0, walk.buffered() - pos)));
    if (h == nullptr || walk.buffered() - pos < 6) return std::nullopt;
  }
  const int64_t available = std::min<int64_t>(kMaxFrameHeader, walk.buffered() - pos);
  if (h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return std::nullopt;
  FrameHeader f{};
  f.variable = (h[1] & 1) != 0;
  const int size_code = h[2] >> 4;
  const int rate_code = h[2] & 0x0F;
  f.assignment = h[3] >> 4;
  const int bits_code = (h[3] >> 1) & 7;
  if (size_code == 0 || rate_code == 15 || f.assignment > 10 || bits_code == 3 || (h[3] & 1) != 0) return std::nullopt;
  f.channels = f.assignment <= 7 ? f.assignment + 1 : 2;
  static constexpr std::array<int, 8> kBits = {0, 8, 12, 0, 16, 20, 24, 32};
  f.bits = bits_code == 0 ? info.bits : kBits[static_cast<size_t>(bits_code)];
  // The coded number: one to seven bytes, as UTF-8 writes a character.
  int64_t at = 4;
  const uint8_t first = h[at];
  int extra = 0;
  uint64_t number = first;
  if ((first & 0x80) == 0) {
    extra = 0;
  } else if ((first & 0xE0) == 0xC0) {
    extra = 1, number = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    extra = 2, number = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    extra = 3, number = first & 0x07;
  } else if ((first & 0xFC) == 0xF8) {
    extra = 4, number = first & 0x03;
  } else if ((first & 0xFE) == 0xFC) {
    extra = 5, number = first & 0x01;
  } else if (first == 0xFE) {
    extra = 6, number = 0;
  } else {
    return std::nullopt;
  }
  if (!f.variable && extra > 5) return std::nullopt;
  ++at;
  for (int i = 0; i < extra; ++i, ++at) {
    if (at >= available || (h[at] & 0xC0) != 0x80) return std::nullopt;
    number = number << 6 | (h[at] & 0x3F);
  }
  f.number = number;
  if (size_code == 1) {
    f.block_size = 192;
  } else if (size_code <= 5) {
    f.block_size = 576u << (size_code - 2);
  } else if (size_code == 6) {
    if (at + 1 > available) return std::nullopt;
    f.block_size = h[at] + 1u;
    at += 1;
  } else if (size_code == 7) {
    if (at + 2 > available) return std::nullopt;
    f.block_size = (uint32_t{h[at]} << 8 | h[at + 1]) + 1u;
    at += 2;
  } else {
    f.block_size = 256u << (size_code - 8);
  }
  if (rate_code == 12) at += 1;
  if (rate_code == 13 || rate_code == 14) at += 2;
  if (at + 1 > available || f.bits == 0) return std::nullopt;
  uint8_t crc = 0;
  for (int64_t i = 0; i < at; ++i) crc = kCrc8[crc ^ h[i]];
  if (crc != h[at]) return std::nullopt;
  f.length = at + 1;
  return f;
}

/// Reads the residual of one subframe; false when it is malformed or cut.
bool SkipResidual(BitReader& bits, uint32_t block_size, int order) {
  uint64_t method = 0;
  uint64_t partition_order = 0;
  if (!bits.Read(2, &method) || method > 1 || !bits.Read(4, &partition_order)) return false;
  const int param_bits = method == 0 ? 4 : 5;
  const uint64_t escape = method == 0 ? 15 : 31;
  const uint64_t partitions = uint64_t{1} << partition_order;
  if ((block_size >> partition_order) << partition_order != block_size) return false;
  const uint64_t per_partition = block_size >> partition_order;
  if (per_partition < static_cast<uint64_t>(order)) return false;
  for (uint64_t p = 0; p < partitions; ++p) {
    const uint64_t samples = p == 0 ? per_partition - static_cast<uint64_t>(order) : per_partition;
    uint64_t param = 0;
    if (!bits.Read(param_bits, &param)) return false;
    if (param == escape) {
      uint64_t raw = 0;
      if (!bits.Read(5, &raw) || !bits.Skip(raw * samples)) return false;
      continue;
    }
    for (uint64_t i = 0; i < samples; ++i) {
      uint64_t quotient = 0;
      if (!bits.Unary(&quotient) || !bits.Skip(param)) return false;
    }
  }
  return true;
}

/// Reads the subframes of a frame whose header ends at pos; returns the frame's byte end
/// (its CRC-16 included) or 0.
int64_t FrameEnd(Walk& walk, int64_t frame_start, const FrameHeader& f) {
  BitReader bits(walk, frame_start + f.length, frame_start + kMaxFrameSize);
  for (int channel = 0; channel < f.channels; ++channel) {
    int sample_bits = f.bits;
    // The side channel of a stereo pair carries one bit more.
    if ((f.assignment == 8 && channel == 1) || (f.assignment == 9 && channel == 0) ||
        (f.assignment == 10 && channel == 1))
      ++sample_bits;
    uint64_t zero = 0;
    uint64_t type = 0;
    uint64_t wasted_flag = 0;
    if (!bits.Read(1, &zero) || zero != 0 || !bits.Read(6, &type) || !bits.Read(1, &wasted_flag)) return 0;
    if (wasted_flag != 0) {
      uint64_t wasted = 0;
      if (!bits.Unary(&wasted)) return 0;
      sample_bits -= static_cast<int>(wasted) + 1;
      if (sample_bits <= 0) return 0;
    }
    const auto width = static_cast<uint64_t>(sample_bits);
    if (type == 0) {  // constant
      if (!bits.Skip(width)) return 0;
    } else if (type == 1) {  // verbatim
      if (!bits.Skip(width * f.block_size)) return 0;
    } else if (type >= 8 && type <= 12) {  // fixed predictor of order type - 8
      const int order = static_cast<int>(type - 8);
      if (!bits.Skip(width * static_cast<uint64_t>(order)) || !SkipResidual(bits, f.block_size, order)) return 0;
    } else if (type >= 32) {  // linear predictor of order type - 31
      const int order = static_cast<int>(type - 31);
      uint64_t precision = 0;
      if (!bits.Skip(width * static_cast<uint64_t>(order)) || !bits.Read(4, &precision) || precision == 15 ||
          !bits.Skip(5 + (precision + 1) * static_cast<uint64_t>(order)) || !SkipResidual(bits, f.block_size, order))
        return 0;
    } else {
      return 0;  // reserved subframe type
    }
  }
  const int64_t end = bits.ByteEnd() + 2;
  if (end - frame_start > kMaxFrameSize) return 0;
  const uint8_t* frame = BytesAt(walk, frame_start, end - frame_start);
  if (frame == nullptr) return 0;
  uint16_t crc = 0;
  for (int64_t i = 0; i < end - frame_start; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ frame[i]) & 0xFF]);
  return crc == 0 ? end : 0;  // the CRC over the frame and its own CRC field is zero
}

}  // namespace

void CarveFlac(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  if (ctx.classic) return;
  Walk walk(ctx, start_offset);
  if (walk.StartTaken()) return;
  if (!walk.Start()) return;
  WalkFlacStream(walk, 0);
}

void WalkFlacStream(Walk& walk, int64_t marker_at) {
  const uint8_t* marker = BytesAt(walk, marker_at, kMarkerSize + kBlockHeaderSize + kStreamInfoSize);
  if (marker == nullptr || std::memcmp(marker, "fLaC", 4) != 0) return;
  StreamInfo info{};
  av::Cursor at{marker_at + kMarkerSize, marker_at + kMarkerSize};
  for (bool first = true, last = false; !last; first = false) {
    if (walk.buffered() < at.position + kBlockHeaderSize && !walk.ReadAhead(at.position + kBlockHeaderSize)) return;
    const auto header = walk.Be32(at.position);
    if (!header) return;
    const uint8_t type = static_cast<uint8_t>((*header >> 24) & kBlockTypeMask);
    const int64_t length = *header & 0xFFFFFF;
    last = (*header >> 24 & kLastBlockFlag) != 0;
    if (type == kInvalidBlockType || (first != (type == 0))) return;
    if (first) {
      if (length != kStreamInfoSize) return;
      const uint8_t* s = walk.View(at.position + kBlockHeaderSize, kStreamInfoSize);
      if (s == nullptr) return;
      info.sample_rate = uint32_t{s[10]} << 12 | uint32_t{s[11]} << 4 | s[12] >> 4;
      info.bits = ((s[12] & 1) << 4 | s[13] >> 4) + 1;
      info.total_samples =
          uint64_t{s[13] & 0x0Fu} << 32 | uint64_t{s[14]} << 24 | uint64_t{s[15]} << 16 | uint64_t{s[16]} << 8 | s[17];
    }
    if (av::StepOver(walk, at, kBlockHeaderSize + length) != av::StepResult::kDone) return;
    av::CompactBefore(walk, at.position);
  }
  uint64_t samples = 0;
  uint64_t frames = 0;
  while (info.total_samples == 0 || samples < info.total_samples) {
    const auto f = ParseFrameHeader(walk, at.position, info);
    if (!f || f->number != (f->variable ? samples : frames)) break;
    const int64_t end = FrameEnd(walk, at.position, *f);
    if (end == 0) break;
    at.length += end - at.position;
    at.position = end;
    samples += f->block_size;
    ++frames;
    av::CompactBefore(walk, at.position);
  }
  if (frames == 0 && info.total_samples != 0) return;
  av::TrimToLength(walk, at.length);
  walk.Accept();
}

}  // namespace quorvex
