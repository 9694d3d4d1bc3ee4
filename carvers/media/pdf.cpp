// PDF documents (claim-only). From byte 20 the text is scanned for an end-of-file trailer:
// at a line start "startxref", line ends, a non-zero offset in digits, line ends, "%%EOF"
// and line ends. What follows decides: "xref" (an incremental update) goes on to a later
// trailer, anything else ends the document there. Past 300 MiB without an end, at the
// scan-range end or on a failed read the document is given up.
// The default mode follows incremental updates instead: after a trailer, an update section
// (an "xref" table or an object) whose own trailer's startxref points at a cross-reference
// table or stream inside that section extends the document to its %%EOF, and so on; the
// first place where no such update follows ends the document, so foreign data after a
// %%EOF (another file, a stray trailer) is never taken for an update.

#include <cstring>
#include <optional>
#include <string_view>

#include "carvers/carver.h"
#include "carvers/media/av_walk.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

constexpr int64_t kScanStart = 20;
constexpr int64_t kCopyLimit = 314572800;  // 300 MiB
constexpr std::string_view kMagic = "%PDF-";
constexpr std::string_view kStartXref = "startxref";
constexpr std::string_view kEof = "%%EOF";
constexpr std::string_view kXref = "xref";
constexpr std::string_view kObj = "obj";
constexpr std::string_view kXrefType = "/XRef";
constexpr std::string_view kStream = "stream";
constexpr std::string_view kEndObj = "endobj";
constexpr int64_t kMaxNumberDigits = 10;          // object and generation numbers
constexpr int64_t kXrefStreamDictLimit = 4096;    // bytes from "N G obj" to its "/XRef"

enum class State { kText, kLineStart, kAfterKeyword, kBeforeOffset, kInOffset, kAfterOffset, kAfterEof };

bool IsLineEnd(uint8_t b) { return b == '\r' || b == '\n'; }
bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }
bool IsBlank(uint8_t b) { return b == ' ' || b == '\t'; }

/// Byte-wise reading of the document text for the update walk: every read gathers what it
/// needs and fails (nullopt, false) past 300 MiB, at the scan-range end or on a failed read.
class PdfText {
 public:
  explicit PdfText(Walk& walk) : walk_(walk) {}

  std::optional<uint8_t> At(int64_t position) {
    if (position + 1 > walk_.buffered() && (position + 1 > kCopyLimit || !walk_.ReadAhead(position + 1)))
      return std::nullopt;
    return *walk_.View(position, 1);
  }

  bool Keyword(int64_t position, std::string_view keyword) {
    const auto n = static_cast<int64_t>(keyword.size());
    if (position + n > walk_.buffered() && (position + n > kCopyLimit || !walk_.ReadAhead(position + n)))
      return false;
    return std::memcmp(walk_.View(position, keyword.size()), keyword.data(), keyword.size()) == 0;
  }

  /// Position after the line ends from position on.
  int64_t SkipLineEnds(int64_t position) {
    for (;;) {
      const auto b = At(position);
      if (!b || !IsLineEnd(*b)) return position;
      ++position;
    }
  }

  /// Position after the digits (at least one, at most kMaxNumberDigits) at position.
  std::optional<int64_t> Digits(int64_t position) {
    int64_t n = 0;
    for (;;) {
      const auto b = At(position + n);
      if (!b || !IsDigit(*b)) break;
      if (++n > kMaxNumberDigits) return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    return position + n;
  }

  /// Whether an indirect object header "N G obj" starts at position.
  bool ObjectHeader(int64_t position) {
    const auto number_end = Digits(position);
    if (!number_end) return false;
    const auto blank = At(*number_end);
    if (!blank || !IsBlank(*blank)) return false;
    const auto generation_end = Digits(*number_end + 1);
    if (!generation_end) return false;
    const auto blank2 = At(*generation_end);
    return blank2 && IsBlank(*blank2) && Keyword(*generation_end + 1, kObj);
  }

  /// Whether an update section (a cross-reference table or an object) starts at position.
  bool UpdateStarts(int64_t position) { return Keyword(position, kXref) || ObjectHeader(position); }

  /// Whether a cross-reference table, or an object whose dictionary says /XRef before its
  /// stream (or its end) starts, is at position: what a startxref offset must point at.
  bool CrossReferenceAt(int64_t position) {
    if (Keyword(position, kXref)) return true;
    if (!ObjectHeader(position)) return false;
    for (int64_t at = position; at < position + kXrefStreamDictLimit; ++at) {
      if (!At(at)) return false;
      if (Keyword(at, kStream) || Keyword(at, kEndObj)) return false;
      if (Keyword(at, kXrefType)) {
        const auto after = At(at + static_cast<int64_t>(kXrefType.size()));
        return after && !((*after >= 'A' && *after <= 'Z') || (*after >= 'a' && *after <= 'z'));
      }
    }
    return false;
  }

  struct Trailer {
    int64_t keyword = 0;  // where "startxref" starts
    int64_t target = 0;   // the offset it gives
    int64_t end = 0;      // after "%%EOF" and its line ends
  };

  /// The first trailer (at a line start "startxref", line ends, digits, line ends, "%%EOF")
  /// from position on; nullopt when none is found before a read fails.
  std::optional<Trailer> NextTrailer(int64_t position) {
    bool line_start = false;
    for (;; ++position) {
      const auto b = At(position);
      if (!b) return std::nullopt;
      if (IsLineEnd(*b)) {
        line_start = true;
        continue;
      }
      if (!line_start) continue;
      line_start = false;
      if (!Keyword(position, kStartXref)) continue;
      const int64_t after_keyword = position + static_cast<int64_t>(kStartXref.size());
      const int64_t digits_at = SkipLineEnds(after_keyword);
      if (digits_at == after_keyword) continue;
      const auto digits_end = Digits(digits_at);
      if (!digits_end) continue;
      const int64_t eof_at = SkipLineEnds(*digits_end);
      if (eof_at == *digits_end || !Keyword(eof_at, kEof)) continue;
      int64_t target = 0;
      for (int64_t at = digits_at; at < *digits_end; ++at) target = target * 10 + (*At(at) - '0');
      return Trailer{position, target, SkipLineEnds(eof_at + static_cast<int64_t>(kEof.size()))};
    }
  }

  /// From the end of a trailer (after its line ends), follows update sections as long as
  /// each one's trailer points at a cross-reference inside that same section; returns where
  /// the document ends.
  int64_t FollowUpdates(int64_t end) {
    for (;;) {
      const int64_t section = end;
      if (!UpdateStarts(section)) return end;
      const auto trailer = NextTrailer(section);
      if (!trailer) return end;
      // The update's cross-reference is written with it: after the previous %%EOF (so beyond
      // the previous startxref's target) and before its own startxref.
      if (trailer->target < section || trailer->target >= trailer->keyword) return end;
      if (!CrossReferenceAt(trailer->target)) return end;
      end = trailer->end;
    }
  }

 private:
  Walk& walk_;
};

}  // namespace

void CarvePdf(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  Walk walk(ctx, start_offset, Walk::Width::k32);
  if (walk.StartTaken()) return;
  if (!walk.Start()) return;
  const uint8_t* magic = walk.View(0, kMagic.size());
  if (magic == nullptr || std::memcmp(magic, kMagic.data(), kMagic.size()) != 0) return;

  // Gathers up to position + n and tells whether the n bytes there are the keyword.
  bool gathered = true;
  auto keyword_at = [&walk, &gathered](int64_t position, std::string_view keyword) {
    const auto n = static_cast<int64_t>(keyword.size());
    if (position + n > walk.buffered() && !walk.ReadAhead(position + n)) {
      gathered = false;
      return false;
    }
    return std::memcmp(walk.View(position, keyword.size()), keyword.data(), keyword.size()) == 0;
  };

  int64_t position = kScanStart;
  State state = State::kText;
  // Only whether the offset is exactly "0" matters, so only that is kept of it.
  bool offset_is_zero = false;
  for (;;) {
    if (walk.buffered() > kCopyLimit) return;
    if (position + 1 > walk.buffered() && !walk.ReadAhead(position + 1)) return;
    const uint8_t b = *walk.View(position, 1);
    switch (state) {
      case State::kText:
        state = IsLineEnd(b) ? State::kLineStart : State::kText;
        ++position;
        break;
      case State::kLineStart:
        if (IsLineEnd(b)) {
          ++position;
        } else if (keyword_at(position, kStartXref)) {
          position += static_cast<int64_t>(kStartXref.size());
          state = State::kAfterKeyword;
        } else {
          if (!gathered) return;
          ++position;
          state = State::kText;
        }
        break;
      case State::kAfterKeyword:
        if (IsLineEnd(b)) {
          ++position;
          state = State::kBeforeOffset;
        } else {
          state = State::kText;  // the byte is looked at again in the text state
        }
        break;
      case State::kBeforeOffset:
        ++position;
        if (IsLineEnd(b)) break;
        if (IsDigit(b)) {
          offset_is_zero = b == '0';
          state = State::kInOffset;
        } else {
          state = State::kText;
        }
        break;
      case State::kInOffset:
        ++position;
        if (IsLineEnd(b)) {
          state = State::kAfterOffset;
        } else if (IsDigit(b)) {
          offset_is_zero = false;
        } else {
          state = State::kText;
        }
        break;
      case State::kAfterOffset:
        if (IsLineEnd(b)) {
          ++position;
        } else if (!offset_is_zero && keyword_at(position, kEof)) {
          position += static_cast<int64_t>(kEof.size());
          state = State::kAfterEof;
        } else {
          if (!gathered) return;
          ++position;
          state = State::kText;
        }
        break;
      case State::kAfterEof:
        if (IsLineEnd(b)) {
          ++position;
        } else if (!ctx.classic) {
          av::TrimToLength(walk, PdfText(walk).FollowUpdates(position));
          walk.Accept();
          return;
        } else if (keyword_at(position, kXref)) {
          position += static_cast<int64_t>(kXref.size());
          state = State::kText;
        } else {
          if (!gathered) return;
          av::TrimToLength(walk, position);  // the document ends before this byte
          walk.Accept();
          return;
        }
        break;
    }
  }
}

}  // namespace quorvex
