#include <gtest/gtest.h>

#include "support/param_name.h"

#include "engine/avail_map.h"

namespace quorvex {
namespace {

TEST(AvailMap, ClaimSectorSetsOneBit) {
  AvailMap map(100);
  map.ClaimSector(13);
  EXPECT_EQ(map.bytes()[1], 0x20);
  EXPECT_TRUE(map.IsTaken(13));
  EXPECT_FALSE(map.IsTaken(12));
  EXPECT_FALSE(map.IsTaken(14));
  map.ReleaseSector(13);
  EXPECT_FALSE(map.IsTaken(13));
}

TEST(AvailMap, SizeCoversLastSector) {
  EXPECT_EQ(AvailMap(0).bytes().size(), 1u);
  EXPECT_EQ(AvailMap(7).bytes().size(), 1u);
  EXPECT_EQ(AvailMap(8).bytes().size(), 2u);
}

struct RunCase {
  const char* name;
  int64_t start, count;
  std::vector<uint8_t> bytes;
};

class ClaimRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ClaimRunTest, SetsExactlyTheRun) {
  const RunCase& c = GetParam();
  AvailMap map(39);
  map.ClaimRun(c.start, c.count);
  EXPECT_EQ(map.bytes(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ClaimRunTest,
    ::testing::Values(RunCase{"unaligned_both_ends", 5, 20, {0xE0, 0xFF, 0xFF, 0x01, 0x00}},
                      RunCase{"aligned_whole_bytes", 8, 16, {0x00, 0xFF, 0xFF, 0x00, 0x00}},
                      RunCase{"inside_one_byte", 2, 3, {0x1C, 0x00, 0x00, 0x00, 0x00}},
                      RunCase{"zero_count", 3, 0, {0x00, 0x00, 0x00, 0x00, 0x00}},
                      RunCase{"negative_count", 3, -5, {0x00, 0x00, 0x00, 0x00, 0x00}},
                      RunCase{"to_the_last_sector", 32, 8, {0x00, 0x00, 0x00, 0x00, 0xFF}}),
    testing::RowName());

// A journaled stretch of claims and releases is undone to any point of it: the map's bytes
// are then what they were there, bits set before the journal included.
TEST(AvailMapJournal, UndoesToAnyPoint) {
  AvailMap map(63);
  map.ClaimRun(0, 4);  // before the journal: never undone
  std::vector<int64_t> journal;
  map.SetJournal(&journal);
  std::vector<std::vector<uint8_t>> seen{map.bytes()};
  std::vector<size_t> marks{journal.size()};
  const auto step = [&](const auto& change) {
    change();
    seen.push_back(map.bytes());
    marks.push_back(journal.size());
  };
  step([&] { map.ClaimRun(2, 30); });      // partly claimed already; whole bytes in the middle
  step([&] { map.ReleaseSector(3); });     // a bit set before the journal
  step([&] { map.ReleaseSector(40); });    // never set: no change
  step([&] { map.ClaimSector(3); });
  step([&] { map.ClaimSector(50); map.ReleaseSector(50); map.ClaimSector(51); });
  for (size_t m = marks.size(); m-- > 0;) {
    SCOPED_TRACE(m);
    map.UndoTo(marks[m]);
    EXPECT_EQ(map.bytes(), seen[m]);
    EXPECT_EQ(journal.size(), marks[m]);
  }
  // Without a journal nothing is recorded.
  map.SetJournal(nullptr);
  map.ClaimRun(8, 16);
  EXPECT_TRUE(journal.empty());
}

}  // namespace
}  // namespace quorvex
