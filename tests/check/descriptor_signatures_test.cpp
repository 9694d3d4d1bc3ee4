// The descriptor signatures a hole search in a ZIP entry written to a pipe looks for: found
// the same as by looking byte by byte, across the blocks the source is looked through in,
// the second time from what was kept, and only up to a sector that cannot be read.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/descriptor_signatures.h"
#include "platform/memory_device.h"
#include "support/walk_env.h"

namespace quorvex {
namespace {

constexpr uint8_t kSignature[4] = {'P', 'K', 7, 8};

std::vector<int64_t> ByteByByte(const std::vector<uint8_t>& bytes, int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t i = std::max<int64_t>(0, from); i + 4 <= to; ++i)
    if (std::memcmp(bytes.data() + i, kSignature, 4) == 0) out.push_back(i);
  return out;
}

// 320 KiB of bytes rich in 'P' and 'K', with signatures across each 64 KiB block's end, at
// the source's very start and end, and next to each other.
std::vector<uint8_t> Source() {
  std::vector<uint8_t> bytes(320 * 1024);
  std::mt19937 rng(5);
  for (auto& b : bytes) b = "PK\x07\x08xy"[rng() % 6];
  for (const int64_t at : {int64_t{0}, int64_t{65533}, int64_t{65534}, int64_t{131069}, int64_t{196604},
                           int64_t{200000}, int64_t{200004}, int64_t{320 * 1024 - 4}})
    std::memcpy(bytes.data() + at, kSignature, 4);
  return bytes;
}

// Every length up to a few wide steps, with one signature at every place and another cut
// by the end: the wide steps and the byte-by-byte tail each find theirs, and no more.
TEST(DescriptorSignatures, FoundAtEveryPlaceOfShortRuns) {
  for (size_t n = 0; n <= 100; ++n) {
    for (size_t at = 0; at + 4 <= n; ++at) {
      std::vector<uint8_t> bytes(n, 'P');
      std::memcpy(bytes.data() + at, kSignature, 4);
      if (at + 7 < n) std::memcpy(bytes.data() + n - 3, kSignature, 3);
      std::vector<int64_t> found;
      FindDescriptorSignatures(bytes.data(), n, 1000, &found);
      EXPECT_EQ(found, std::vector<int64_t>{1000 + static_cast<int64_t>(at)}) << "n " << n << ", at " << at;
    }
  }
}

TEST(DescriptorSignatures, FoundAsByteByByteWhereverTheyStandAndAgainFromWhatWasKept) {
  const std::vector<uint8_t> bytes = Source();
  ASSERT_GT(ByteByByte(bytes, 0, static_cast<int64_t>(bytes.size())).size(), 20u);
  testing::WalkEnv env(bytes);
  DescriptorSignatures signatures;
  const auto limit = static_cast<int64_t>(bytes.size());
  struct Range {
    int64_t from, to;
  };
  // Twice over: the second round from the blocks already looked through.
  for (int round = 0; round < 2; ++round) {
    for (const Range r : {Range{65530, 65540}, Range{0, 4}, Range{1, 65538}, Range{131000, 200008},
                          Range{200001, 200008}, Range{100, 327680}, Range{327676, 327680}, Range{327677, 327680}}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " [" << r.from << ", " << r.to << ")");
      std::vector<int64_t> found;
      EXPECT_EQ(signatures.Find(env.reader, limit, r.from, r.to, &found), r.to);
      EXPECT_EQ(found, ByteByByte(bytes, r.from, r.to));
    }
  }
}

TEST(DescriptorSignatures, StopAtASectorThatCannotBeReadAndFindItsNeighboursLater) {
  const std::vector<uint8_t> bytes = Source();
  auto faulty = std::make_shared<FaultyDevice>(std::make_shared<MemoryDevice>(bytes, 512), std::set<int64_t>{300});
  testing::WalkEnv env(faulty, 512, 1, 0);
  DescriptorSignatures signatures;
  const auto limit = static_cast<int64_t>(bytes.size());
  std::vector<int64_t> found;
  EXPECT_EQ(signatures.Find(env.reader, limit, 140000, 250000, &found), 300 * 512);
  EXPECT_EQ(found, ByteByByte(bytes, 140000, 300 * 512));
  // The bytes before the bad sector were all seen; after it, a later search looks on.
  found.clear();
  EXPECT_EQ(signatures.Find(env.reader, limit, 301 * 512, 250000, &found), 250000);
  EXPECT_EQ(found, ByteByByte(bytes, 301 * 512, 250000));
}

}  // namespace
}  // namespace quorvex
