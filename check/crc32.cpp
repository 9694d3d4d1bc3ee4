// The CRC-32 of zlib's interface (crc32, crc32_z), defined in the program itself, so that it
// takes the place of zlib's for every library the program loads: libarchive sums every byte
// of every archive it checks with it, and the walks and searches use it too. With the
// processor's carry-less multiplication (PCLMULQDQ, on x86-64 since 2010) it sums 64 bytes
// a step, several times faster than zlib's tables; elsewhere, and for short runs, eight
// bytes a step from tables. The results are zlib's to the bit (tests/check/crc32_test.cpp).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include "source/disk_bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVEX_CRC_CLMUL 1
#endif

namespace {

using quorvex::Le32;

// The reflected polynomial of CRC-32 (ISO 3309, ZIP, PNG, RAR, 7z, cabinets' headers).
constexpr uint32_t kPolynomial = 0xEDB88320u;

struct Tables {
  uint32_t t[8][256];
  bool clmul = false;
  Tables() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
#if defined(QUORVEX_CRC_CLMUL)
    __builtin_cpu_init();
    clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif
  }
};

const Tables& TablesOnce() {
  static const Tables tables;
  return tables;
}

// c is the running remainder (the CRC inverted).
uint32_t BySlices(const Tables& tables, uint32_t c, const uint8_t* p, size_t n) {
  const auto& t = tables.t;
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t lo = Le32(p) ^ c;
    const uint32_t hi = Le32(p + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(QUORVEX_CRC_CLMUL)
// Folding by carry-less multiplication (Gopal, Ozturk et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", Intel, 2009), with the bit-reflected constants for
// this polynomial: four 128-bit lanes folded 64 bytes at a time, folded into one, then 16
// bytes at a time, then reduced to 32 bits (Barrett). n is at least 64 and a multiple of 16.
#define QUORVEX_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

QUORVEX_CLMUL_TARGET inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One 128-bit lane folded forward by the distance k holds, and the next bytes added in.
QUORVEX_CLMUL_TARGET inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

QUORVEX_CLMUL_TARGET uint32_t ByFolding(uint32_t c, const uint8_t* p, size_t n) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[2] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; n >= 64; p += 64, n -= 64) {
    x1 = Fold(x1, k, Load(p));
    x2 = Fold(x2, k, Load(p + 16));
    x3 = Fold(x3, k, Load(p + 32));
    x4 = Fold(x4, k, Load(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k, Load(p));

  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_clmulepi64_si128(x1, k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  // Barrett reduction to 32.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2b = _mm_and_si128(x1, mask32);
  x2b = _mm_clmulepi64_si128(x2b, k, 0x10);
  x2b = _mm_and_si128(x2b, mask32);
  x2b = _mm_clmulepi64_si128(x2b, k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
#endif

uint32_t Sum(uint32_t crc, const uint8_t* p, size_t n) {
  const Tables& tables = TablesOnce();
  uint32_t c = ~crc;
#if defined(QUORVEX_CRC_CLMUL)
  if (tables.clmul && n >= 64) {
    const size_t whole = n & ~static_cast<size_t>(15);
    c = ByFolding(c, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  return ~BySlices(tables, c, p, n);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uLong crc32_z(uLong crc, const Bytef* buf, z_size_t len) {
  if (buf == Z_NULL) return 0;
  return Sum(static_cast<uint32_t>(crc), buf, len);
}

__attribute__((visibility("default"))) uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (buf == Z_NULL) return 0;
  return Sum(static_cast<uint32_t>(crc), buf, len);
}

}  // extern "C"
