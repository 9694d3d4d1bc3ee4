// Bad sectors in the read window: the record of known bad sectors, a forward pass over
// layouts of bad sectors (every good sector delivered, each bad one costing at most two
// failing device reads, known bad ones never read again), reads past the cache near bad
// sectors, and a source that stops answering.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/memory_device.h"
#include "source/bad_sectors.h"
#include "source/sector_reader.h"
#include "support/param_name.h"

namespace quorvex {
namespace {

constexpr uint32_t kSector = 512;

uint8_t PatternByte(int64_t offset) { return static_cast<uint8_t>((offset * 7 + offset / 512) & 0xFF); }

std::vector<uint8_t> Pattern(int64_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (int64_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = PatternByte(i);
  return bytes;
}

bool SectorIsPattern(const uint8_t* bytes, int64_t sector) {
  for (int64_t i = 0; i < kSector; ++i)
    if (bytes[i] != PatternByte(sector * kSector + i)) return false;
  return true;
}

/// A large source without the memory: the pattern computed on every read.
class PatternDevice : public SectorDevice {
 public:
  explicit PatternDevice(int64_t length) : length_(length) {}
  int64_t ReadAt(int64_t byte_offset, void* dest, size_t count) override {
    if (byte_offset >= length_) return 0;
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(count), length_ - byte_offset);
    auto* out = static_cast<uint8_t*>(dest);
    for (int64_t i = 0; i < n; ++i) out[i] = PatternByte(byte_offset + i);
    return n;
  }
  int64_t Length() const override { return length_; }
  uint32_t SectorSize() const override { return kSector; }

 private:
  int64_t length_;
};

void Prepare(SectorReader& reader, SectorDevice* device) {
  reader.SetDevice(device);
  reader.SetBytesPerSector(kSector);
  reader.SetRangeLastSector(device->Length() / kSector - 1);
}

// ---------------------------------------------------------------------------------------
// The record.

struct RecordRow {
  const char* name;
  std::vector<int64_t> added;
  std::vector<SectorRange> ranges;
};

class BadSectorRecord : public ::testing::TestWithParam<RecordRow> {};

TEST_P(BadSectorRecord, KeepsSortedMergedRanges) {
  const RecordRow& row = GetParam();
  BadSectors bad;
  std::set<int64_t> truth;
  for (int64_t s : row.added) {
    bad.Add(s);
    truth.insert(s);
  }
  EXPECT_EQ(bad.Ranges(), row.ranges);
  EXPECT_EQ(bad.Count(), static_cast<int64_t>(truth.size()));
  EXPECT_EQ(bad.range_count(), row.ranges.size());
  for (int64_t s = 0; s < 64; ++s) {
    EXPECT_EQ(bad.Contains(s), truth.count(s) != 0) << "sector " << s;
    auto next = truth.lower_bound(s);
    EXPECT_EQ(bad.FirstAtOrAfter(s), next == truth.end() ? BadSectors::kNone : *next) << "sector " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadSectorRecord,
    ::testing::Values(RecordRow{"empty", {}, {}},
                      RecordRow{"one", {7}, {{7, 7}}},
                      RecordRow{"forward_run", {3, 4, 5, 6}, {{3, 6}}},
                      RecordRow{"backward_run", {6, 5, 4, 3}, {{3, 6}}},
                      RecordRow{"gap_filled_joins_two", {10, 11, 13, 14, 12}, {{10, 14}}},
                      RecordRow{"repeats_count_once", {9, 9, 9, 10, 9}, {{9, 10}}},
                      RecordRow{"apart", {40, 1, 20, 0, 63}, {{0, 1}, {20, 20}, {40, 40}, {63, 63}}}),
    testing::RowName());

// ---------------------------------------------------------------------------------------
// A forward pass over bad sectors.

struct LayoutRow {
  const char* name;
  std::vector<SectorRange> bad;
  bool short_reads = false;
};

constexpr int64_t kLayoutSectors = 8192;  // 4 MiB

class BadSectorLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(BadSectorLayout, ForwardPassDeliversEveryGoodSectorAndReadsBadOnesLittle) {
  const LayoutRow& row = GetParam();
  std::set<int64_t> bad;
  for (const SectorRange& r : row.bad)
    for (int64_t s = r.first; s <= r.last; ++s) bad.insert(s);
  FaultyDevice device(std::make_shared<MemoryDevice>(Pattern(kLayoutSectors * kSector)), bad, row.short_reads);
  SectorReader reader;
  Prepare(reader, &device);

  // Pass 1's way: each sector seen in the window, or read alone when the window fails.
  for (int64_t s = 0; s < kLayoutSectors; ++s) {
    const uint8_t* bytes = reader.View(s * kSector, kSector);
    if (bytes == nullptr && reader.ReadSectorDirect(s)) bytes = reader.sector_buffer();
    if (bad.count(s) != 0) {
      EXPECT_EQ(bytes, nullptr) << "bad sector " << s << " delivered";
    } else {
      ASSERT_NE(bytes, nullptr) << "good sector " << s << " lost";
      ASSERT_TRUE(SectorIsPattern(bytes, s)) << "sector " << s;
    }
  }
  EXPECT_EQ(reader.bad_sectors().Ranges(), row.bad);
  EXPECT_LE(device.failed_reads(), 2 * bad.size());
  EXPECT_EQ(reader.failed_reads(), device.failed_reads());
  EXPECT_FALSE(reader.source_gone());

  // The backup's way over the same run: chunks through ReadSource, going on after each
  // sector that fails. Nothing known bad is read again.
  const uint64_t failed = device.failed_reads();
  constexpr int64_t kChunk = 2048;
  std::vector<uint8_t> chunk(static_cast<size_t>(kChunk * kSector));
  for (int64_t first = 0; first < kLayoutSectors; first += kChunk) {
    int64_t k = 0;
    while (k < kChunk) {
      const auto want = static_cast<int32_t>((kChunk - k) * kSector);
      const int32_t missing = reader.ReadSource(chunk.data() + k * kSector, want, (first + k) * kSector);
      const int64_t delivered_to = k + (want - missing) / kSector;
      for (; k < delivered_to; ++k) ASSERT_TRUE(SectorIsPattern(chunk.data() + k * kSector, first + k));
      if (missing == 0) break;
      EXPECT_EQ(bad.count(first + k), 1u) << "good sector " << first + k << " refused";
      const uint64_t reads = device.reads();
      EXPECT_FALSE(reader.ReadSectorDirect(first + k));
      EXPECT_EQ(device.reads(), reads) << "known bad sector " << first + k << " read again";
      ++k;
    }
  }
  EXPECT_EQ(device.failed_reads(), failed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadSectorLayout,
    ::testing::Values(LayoutRow{"clean", {}},
                      LayoutRow{"single", {{1000, 1000}}},
                      LayoutRow{"single_short_reads", {{1000, 1000}}, true},
                      LayoutRow{"pair_across_a_window_edge", {{127, 128}}},
                      LayoutRow{"run_of_8", {{2000, 2007}}},
                      LayoutRow{"run_of_8_short_reads", {{2000, 2007}}, true},
                      LayoutRow{"run_longer_than_a_window", {{1500, 1799}}},
                      LayoutRow{"first_sectors", {{0, 2}}},
                      LayoutRow{"last_sectors", {{8186, 8191}}},
                      LayoutRow{"every_other", {{3000, 3000}, {3002, 3002}, {3004, 3004}, {3006, 3006}, {3008, 3008}}},
                      LayoutRow{"scattered", {{5, 5}, {64, 64}, {129, 129}, {777, 778}, {2048, 2048}, {6000, 6099}}}),
    testing::RowName());

TEST(BadSectorReader, KnownBadSectorEndsTheWindowAndFailsAtOnce) {
  FaultyDevice device(std::make_shared<MemoryDevice>(Pattern(4000 * kSector)), {1000});
  SectorReader reader;
  Prepare(reader, &device);
  EXPECT_FALSE(reader.ReadSectorDirect(1000));
  EXPECT_EQ(reader.failed_reads(), 1u);
  ASSERT_TRUE(reader.bad_sectors().Contains(1000));

  // Bytes before the bad sector come through one window read that stops before it.
  const uint64_t reads = device.reads();
  std::vector<uint8_t> dest(20 * kSector);
  EXPECT_EQ(reader.ReadSource(dest.data(), 20 * kSector, 990 * kSector), 10 * static_cast<int32_t>(kSector));
  for (int64_t k = 0; k < 10; ++k) EXPECT_TRUE(SectorIsPattern(dest.data() + k * kSector, 990 + k));
  EXPECT_EQ(device.reads(), reads + 1);
  EXPECT_NE(reader.View(995 * kSector, kSector), nullptr);
  EXPECT_EQ(reader.View(999 * kSector, 2 * kSector), nullptr);
  EXPECT_EQ(reader.ReadSource(dest.data(), kSector, 1000 * kSector), static_cast<int32_t>(kSector));
  EXPECT_EQ(device.reads(), reads + 1);
  EXPECT_EQ(device.failed_reads(), 1u);

  // Sliding the window back toward the bound never takes in the bad sector.
  reader.SetRangeLastSector(1050);
  const uint8_t* after = reader.View(1001 * kSector, kSector);
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(SectorIsPattern(after, 1001));
  EXPECT_EQ(device.failed_reads(), 1u);

  // A new source starts with no known bad sectors.
  reader.ForgetBadSectors();
  EXPECT_FALSE(reader.ReadSectorDirect(1000));
  EXPECT_EQ(device.failed_reads(), 2u);
  reader.SetDevice(&device);
  EXPECT_EQ(reader.bad_sectors().Count(), 0);
}

TEST(BadSectorReader, FillsNearABadSectorBypassTheCache) {
  FaultyDevice device(std::make_shared<MemoryDevice>(Pattern(16384 * kSector)), {1000});
  SectorReader reader;
  Prepare(reader, &device);
  ASSERT_NE(reader.View(0, kSector), nullptr);
  EXPECT_EQ(device.uncached_reads(), 0u);  // nothing known bad yet: through the cache
  EXPECT_FALSE(reader.ReadSectorDirect(1000));
  const struct {
    int64_t sector;
    bool uncached;
  } fills[] = {{2000, true}, {2999, true}, {3100, false}, {12000, false}};
  for (const auto& fill : fills) {
    reader.Empty();
    const uint64_t before = device.uncached_reads();
    ASSERT_NE(reader.View(fill.sector * kSector, kSector), nullptr);
    EXPECT_EQ(device.uncached_reads() - before, fill.uncached ? 1u : 0u) << "sector " << fill.sector;
  }
}

// ---------------------------------------------------------------------------------------
// A source that stops answering.

enum class Loss { kUnplugged, kShrunk, kEveryReadFails };

struct GoneRow {
  const char* name;
  Loss loss;
  int64_t at_sector;         ///< where the pass is when the source goes
  int expected_error;
  uint64_t max_failed_reads; ///< failing reads it takes to tell
};

class SourceGone : public ::testing::TestWithParam<GoneRow> {};

TEST_P(SourceGone, IsToldInFewReadsAndNothingIsReadAfter) {
  const GoneRow& row = GetParam();
  // Room for 64 MiB of failures after the point where every read starts failing.
  const int64_t sectors = row.loss == Loss::kEveryReadFails ? (80LL << 20) / kSector : 8192;
  auto inner = row.loss == Loss::kShrunk ? std::shared_ptr<SectorDevice>(std::make_shared<MemoryDevice>(Pattern(sectors * kSector)))
                                         : std::shared_ptr<SectorDevice>(std::make_shared<PatternDevice>(sectors * kSector));
  FaultyDevice device(inner, {});
  SectorReader reader;
  Prepare(reader, &device);

  uint64_t reads_when_gone = 0;
  int64_t gone_at = -1;
  for (int64_t s = 0; s < sectors; ++s) {
    if (s == row.at_sector) {
      switch (row.loss) {
        case Loss::kUnplugged: device.SetGone(true); break;
        case Loss::kShrunk: static_cast<MemoryDevice&>(*inner).bytes().resize(static_cast<size_t>(s * kSector)); break;
        case Loss::kEveryReadFails: device.SetBadFrom(s); break;
      }
      reader.Empty();  // the window read before holds nothing of what follows
    }
    const uint8_t* bytes = reader.View(s * kSector, kSector);
    if (bytes == nullptr && reader.ReadSectorDirect(s)) bytes = reader.sector_buffer();
    if (s < row.at_sector) {
      ASSERT_NE(bytes, nullptr) << "sector " << s;
    }
    if (gone_at < 0 && reader.source_gone()) {
      gone_at = s;
      reads_when_gone = device.reads();
    }
  }
  ASSERT_TRUE(reader.source_gone());
  EXPECT_EQ(gone_at, row.at_sector);  // told at the first sector that failed
  EXPECT_EQ(reader.gone_error(), row.expected_error);
  EXPECT_LE(reader.failed_reads(), row.max_failed_reads);
  EXPECT_EQ(device.reads(), reads_when_gone);  // nothing read once gone
  std::vector<uint8_t> dest(kSector);
  EXPECT_EQ(reader.ReadSource(dest.data(), kSector, 0), static_cast<int32_t>(kSector));
  EXPECT_FALSE(reader.ReadSectorDirect(0));
  EXPECT_EQ(device.reads(), reads_when_gone);

  reader.SetDevice(&device);  // opening again starts afresh
  EXPECT_FALSE(reader.source_gone());
  EXPECT_EQ(reader.gone_error(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SourceGone,
    ::testing::Values(GoneRow{"unplugged", Loss::kUnplugged, 3000, ENXIO, 1},
                      GoneRow{"shrunk", Loss::kShrunk, 3000, ENXIO, 1},
                      // 1 window + the sector alone + 18 probes reaching 64 MiB ahead.
                      GoneRow{"every_read_fails", Loss::kEveryReadFails, 1000, EIO, 20}),
    testing::RowName());

}  // namespace
}  // namespace quorvex
