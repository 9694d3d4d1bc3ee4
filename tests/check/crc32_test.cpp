// The program's own CRC-32, which takes the place of zlib's for every library it loads: the
// same sums as the polynomial computed bit by bit, for every length around the steps it takes
// (8, 16 and 64 bytes) and every start within them, summed in one piece or in parts; and it is
// the crc32 the program's libraries find.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace quorvex {
namespace {

uint32_t BitByBit(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

TEST(Crc32, SumsAsThePolynomialAtEveryLengthAndStart) {
  std::vector<uint8_t> bytes(1 << 20);
  std::mt19937 rng(11);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>("123456789"), 9), 0xCBF43926u);  // the check value
  EXPECT_EQ(crc32(0, Z_NULL, 0), 0u);
  EXPECT_EQ(crc32_z(0x12345678u, bytes.data(), 0), 0x12345678u);
  for (size_t start = 0; start < 17; ++start) {
    for (size_t n = 0; n < 300; ++n) {
      ASSERT_EQ(crc32(0, bytes.data() + start, static_cast<uInt>(n)), BitByBit(bytes.data() + start, n))
          << "start " << start << ", " << n << " bytes";
    }
  }
  for (const size_t n : {size_t{4095}, size_t{65536}, size_t{65536 + 80}, bytes.size() - 3}) {
    const uint32_t whole = BitByBit(bytes.data() + 3, n);
    EXPECT_EQ(crc32_z(0, bytes.data() + 3, n), whole) << n;
    // In parts, as a stream is summed: each part continues the sum of the ones before.
    uLong parts = crc32(0, Z_NULL, 0);
    for (size_t at = 0; at < n;) {
      const size_t piece = std::min<size_t>(n - at, 1 + rng() % 5000);
      parts = crc32(parts, bytes.data() + 3 + at, static_cast<uInt>(piece));
      at += piece;
    }
    EXPECT_EQ(parts, whole) << n;
  }
}

TEST(Crc32, IsTheOneTheLibrariesFind) {
  // libarchive and zlib look crc32 up in the program first.
  EXPECT_EQ(reinterpret_cast<void*>(dlsym(RTLD_DEFAULT, "crc32")), reinterpret_cast<void*>(&crc32));
  EXPECT_EQ(reinterpret_cast<void*>(dlsym(RTLD_DEFAULT, "crc32_z")), reinterpret_cast<void*>(&crc32_z));
}

}  // namespace
}  // namespace quorvex
