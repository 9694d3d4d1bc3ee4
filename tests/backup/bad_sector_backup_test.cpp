// The backup over bad sectors: each chunk a bad sector hits is finished through the read
// window from the sector after it, so the image is the source with exactly the bad sectors
// zeroed, each bad sector costs at most two failing device reads, and every chunk hit is
// counted once.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/backup.h"
#include "platform/memory_device.h"
#include "support/fake_run.h"
#include "support/param_name.h"

namespace quorvex {
namespace {

// At 512 bytes a sector, five chunks of 2048 sectors end at sector 10239, so the short sixth chunk
// holds only sectors 10240 to 10246.
constexpr int64_t kSourceSectors = 10247;  // five 1 MiB chunks and a short one

// One row of the test: the bad sector ranges (first and last both included), how many chunks they
// hit, and a flag for the faulty device.
struct BackupBadRow {
  const char* name;
  std::vector<SectorRange> bad;
  // Expected error_count, counted per chunk of 2048 sectors and not per sector: in "scattered",
  // sectors 0 and 129 share chunk 0, 4000-4003 fall in chunk 1, 9000 in chunk 4 and 10246 in chunk
  // 5, which makes 4.
  int64_t chunks_hit;
  // Handed to FaultyDevice as its third argument; only the eight_short_reads row sets it.
  bool short_reads = false;
};

class BackupOverBadSectors : public ::testing::TestWithParam<BackupBadRow> {};

TEST_P(BackupOverBadSectors, ImageIsTheSourceWithTheBadSectorsZeroed) {
  const BackupBadRow& row = GetParam();
  // A fixed seed gives every row the same source bytes, so a failure can be repeated.
  std::mt19937 rng(17);
  std::vector<uint8_t> bytes(static_cast<size_t>(kSourceSectors * 512));
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  std::set<int64_t> bad;
  // The inclusive ranges are spread into single sectors; the set also merges any overlap between
  // rows' ranges.
  for (const SectorRange& r : row.bad)
    for (int64_t s = r.first; s <= r.last; ++s) bad.insert(s);
  auto owned = std::make_unique<FaultyDevice>(std::make_shared<MemoryDevice>(bytes), bad, row.short_reads);
  // A raw pointer is kept because ownership moves into source.device below; it stays valid while
  // source lives and is used for failed_reads().
  FaultyDevice* device = owned.get();

  SourceState source;
  source.device = std::move(owned);
  source.kind = SourceKind::kImageFile;
  source.name = "/images/source.img";
  source.working.last_sector = kSourceSectors - 1;
  source.working.sectors_per_cluster = 8;
  source.detected = source.working;
  SectorReader reader;
  // The reader goes through the faulty device, so it is the reader that records bad_sectors()
  // compared below.
  reader.SetDevice(source.device.get());
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
  // literal.
  char templ[] = "/tmp/quorvex_badbackup_XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string folder = templ, image = folder + "/backup.img";
  testing::FakeRun run;
  BackupRequest request;
  request.first_text = "0";
  request.last_text = std::to_string(kSourceSectors - 1);
  request.image_path = image;
  const BackupOutcome o = RunBackup(source, reader, request, run, nullptr);

  // In "eight_across_a_chunk_edge", 2044-2051 straddles the boundary between chunks 0 and 1 at
  // sector 2048, so two errors are counted.
  EXPECT_EQ(o.error_count, row.chunks_hit);
  EXPECT_EQ(o.result, bad.empty() ? BackupResult::kFinished : BackupResult::kFinishedWithErrors);
  std::vector<uint8_t> expected = bytes;
  for (int64_t s : bad) std::memset(expected.data() + s * 512, 0, 512);
  std::ifstream in(image, std::ios::binary);
  const std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(got.size(), expected.size());
  // EXPECT_TRUE on == keeps a failure from printing two vectors of about 5 MB each.
  EXPECT_TRUE(got == expected);
  // Rows must list their ranges sorted and merged, because they are compared exactly with what the
  // reader recorded.
  EXPECT_EQ(reader.bad_sectors().Ranges(), row.bad);
  // In "run_longer_than_a_window" the limit is 800 failing reads for 400 bad sectors.
  EXPECT_LE(device->failed_reads(), 2 * bad.size());
  EXPECT_FALSE(reader.source_gone());

  // The backup writes a .map file next to the image; both are removed first, since rmdir fails on
  // a folder that is not empty.
  for (const char* suffix : {"", ".map"}) ::unlink((image + suffix).c_str());
  ::rmdir(folder.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BackupOverBadSectors,
    ::testing::Values(BackupBadRow{"clean", {}, 0},
                      BackupBadRow{"single", {{1000, 1000}}, 1},
                      BackupBadRow{"eight_across_a_chunk_edge", {{2044, 2051}}, 2},
                      BackupBadRow{"eight_short_reads", {{3000, 3007}}, 1, true},
                      BackupBadRow{"run_longer_than_a_window", {{4100, 4499}}, 1},
                      BackupBadRow{"scattered", {{0, 0}, {129, 129}, {4000, 4003}, {9000, 9000}, {10246, 10246}}, 4}),
    testing::RowName());

}  // namespace
}  // namespace quorvex
