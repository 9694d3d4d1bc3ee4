/*
 * Finds every position where four bytes read little-endian equal kDescriptorSignature.
 * FindDescriptorSignatures searches one buffer: an AVX2 or SSE2 pass picks the places where 'P' is
 * followed by 'K', each candidate is confirmed whole, and a byte loop finishes the rest.
 * DescriptorSignatures::Find walks a range of the source block by block through Scan. It keeps the
 * fully searched blocks in a bitset and every hit in an ordered set, so a later search over the
 * same blocks reads nothing again. It stops at the first block that cannot be read in full.
 */
#include "engine/descriptor_signatures.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "source/disk_bytes.h"

namespace quorvex {

namespace {

// Confirms a 'P','K' candidate; an `at` past `last` would read beyond the buffer's end, so it is
// dropped.
void AppendIfSignature(const uint8_t* p, size_t at, size_t last, int64_t base, std::vector<int64_t>* out) {
  if (at <= last && Le32(p + at) == kDescriptorSignature) out->push_back(base + static_cast<int64_t>(at));
}

#if defined(__x86_64__)
/// Thirty-two places at a time: 'P' there and 'K' after it, then the whole signature. Returns
/// where it stopped.
__attribute__((target("avx2"))) size_t FindWide(const uint8_t* p, size_t n, int64_t base, std::vector<int64_t>* out) {
  const size_t last = n - 4;
  const __m256i p_byte = _mm256_set1_epi8('P');
  const __m256i k_byte = _mm256_set1_epi8('K');
  size_t i = 0;
  // The second load reads p[i+1..i+32], so 33 bytes must remain; with n = 64 only i = 0 runs and
  // 32 is returned to the byte loop.
  for (; i + 33 <= n; i += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    auto mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(here, p_byte), _mm256_cmpeq_epi8(next, k_byte))));
    while (mask != 0) {
      // Candidates can lie as far as n - 2, so the check against `last` keeps the four-byte read
      // inside the buffer.
      AppendIfSignature(p, i + static_cast<size_t>(__builtin_ctz(mask)), last, base, out);
      mask &= mask - 1;
    }
  }
  return i;
}

/// The same, sixteen places at a time, on every x86-64 processor.
size_t FindNarrow(const uint8_t* p, size_t n, int64_t base, std::vector<int64_t>* out) {
  const size_t last = n - 4;
  const __m128i p_byte = _mm_set1_epi8('P');
  const __m128i k_byte = _mm_set1_epi8('K');
  size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, p_byte), _mm_cmpeq_epi8(next, k_byte))));
    while (mask != 0) {
      AppendIfSignature(p, i + static_cast<size_t>(__builtin_ctz(mask)), last, base, out);
      mask &= mask - 1;
    }
  }
  return i;
}

const bool kWide = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void FindDescriptorSignatures(const uint8_t* p, size_t n, int64_t base, std::vector<int64_t>* out) {
  // This also keeps n - 4 from wrapping below zero in the size_t arithmetic.
  if (n < 4) return;
  size_t i = 0;
#if defined(__x86_64__)
  i = kWide ? FindWide(p, n, base, out) : FindNarrow(p, n, base, out);
#endif
  for (; i + 4 <= n; ++i)
    if (p[i] == 'P') AppendIfSignature(p, i, n - 4, base, out);
}

int64_t DescriptorSignatures::Find(SectorReader& reader, int64_t limit, int64_t from, int64_t to,
                                   std::vector<int64_t>* out) {
  int64_t readable = to;
  for (int64_t block = std::max<int64_t>(0, from) / kBlock; block * kBlock < to; ++block) {
    if (Scanned(block)) continue;
    const int64_t got = Scan(reader, limit, block, from);
    // A scan that ends before the block's end (or before `to`) met bytes it could not read; the
    // search stops there and reports how far it got.
    if (got < std::min((block + 1) * kBlock, to)) {
      readable = std::max(from, got);
      break;
    }
  }
  // From the ordered set, starting at `from`, only hits whose four bytes lie wholly before the
  // readable end are given out.
  for (auto it = hits_.lower_bound(from); it != hits_.end() && *it + 4 <= readable; ++it) out->push_back(*it);
  return readable;
}

bool DescriptorSignatures::Scanned(int64_t block) const {
  const auto word = static_cast<size_t>(block / 64);
  return word < scanned_.size() && (scanned_[word] >> (block % 64) & 1) != 0;
}

int64_t DescriptorSignatures::Scan(SectorReader& reader, int64_t limit, int64_t block, int64_t from) {
  // From the block's start, or where the search begins when that is later (a block with a
  // sector that cannot be read is never looked through whole).
  const int64_t start = std::max(block * kBlock, from);
  const int64_t length = std::min((block + 1) * kBlock, limit) - start;
  // At or past `limit` nothing is read; returning `start` makes Find treat the block as cut short.
  if (length <= 0) return start;
  std::vector<int64_t> found;
  const uint8_t* bytes = reader.View(start, static_cast<int32_t>(length));
  int64_t readable = length;
  std::vector<uint8_t> copy;
  if (bytes == nullptr) {  // a bad sector in it, or the window cannot show it: the bytes that can be read
    copy.resize(static_cast<size_t>(length));
    // ReadSource's result is taken as the count of bytes it could not read, and only the bytes
    // before them are searched.
    readable = length - reader.ReadSource(copy.data(), static_cast<int32_t>(length), start);
    bytes = copy.data();
  }
  FindDescriptorSignatures(bytes, static_cast<size_t>(readable), start, &found);
  if (readable == length) {
    // A signature begun in the block's last three bytes ends in the next.
    uint8_t across[6];
    const int64_t carried = std::min<int64_t>(3, length);
    const int64_t more = std::min<int64_t>(3, limit - (start + length));
    std::memcpy(across, bytes + (length - carried), static_cast<size_t>(carried));
    // Up to three bytes past the block are read; if they cannot all be read, the search across the
    // edge is skipped. A signature starting two bytes before the end is found at offset 1 of
    // `across` and mapped back through the base start + length - 3.
    if (more > 0 && reader.ReadSource(across + carried, static_cast<int32_t>(more), start + length) == 0)
      FindDescriptorSignatures(across, static_cast<size_t>(carried + more), start + length - carried, &found);
  }
  // A block searched from a later `from`, or one cut short, is left unmarked, so the next search
  // looks through it again.
  if (readable == length && start == block * kBlock) {
    const auto word = static_cast<size_t>(block / 64);
    if (scanned_.size() <= word) scanned_.resize(word + 1);
    scanned_[word] |= uint64_t{1} << (block % 64);
  }
  hits_.insert(found.begin(), found.end());
  return start + readable;
}

}  // namespace quorvex
