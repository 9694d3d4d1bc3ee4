// Archives checked during the search (7z and cabinets, whose header gives their length, and
// RAR 4, whose blocks lead to its end):
// the verdict on the bytes read from the source is the one the check of a saved file with
// those bytes gives, and it comes with their length and CRC-32, so that a walk takes it only
// for exactly those bytes. Offers whose length runs past the range, a RAR archive cut before
// its end, and a source that cannot be opened, give no verdict; nothing begins while paused.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "check/archive_check.h"
#include "engine/pre_check.h"
#include "engine/run_control.h"
#include "support/files.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

constexpr int64_t kSector = 512;

TEST(PreChecks, GiveTheVerdictOfTheSavedFileForExactlyThoseBytes) {
  const ScratchFolder scratch("pre_check");
  const fs::path& dir = scratch.path();
  struct Row {
    const char* fixture;
    ArchiveKind kind;
    bool flip;  // one byte of the middle changed
    Verdict verdict;
  };
  const Row rows[] = {
      {"archive_cab_7z/lzma.7z", ArchiveKind::k7z, false, Verdict::kIntact},
      {"archive_cab_7z/lzma.7z", ArchiveKind::k7z, true, Verdict::kDamaged},
      {"archive_cab_7z/mszip.cab", ArchiveKind::kCab, false, Verdict::kIntact},
      {"archive_cab_7z/mszip.cab", ArchiveKind::kCab, true, Verdict::kDamaged},
      {"rar/test_read_format_rar_compress_normal.rar", ArchiveKind::kRar, false, Verdict::kIntact},
      // RAR 4 data that does not decode leaves the archive unchecked (archive_check.h).
      {"rar/test_read_format_rar_binary_data.rar", ArchiveKind::kRar, false, Verdict::kIntact},
      {"rar/test_read_format_rar_binary_data.rar", ArchiveKind::kRar, true, Verdict::kUnchecked},
  };
  // Each archive on a sector boundary after a sector of zeros; the last one runs past the
  // range given below.
  std::vector<uint8_t> image(kSector, 0);
  std::vector<int64_t> starts;
  std::vector<std::vector<uint8_t>> archives;
  for (const Row& row : rows) {
    std::vector<uint8_t> a = ReadBytes(fs::path(QUORVEX_TEST_DATA) / row.fixture);
    if (row.flip) a[a.size() / 2] ^= 0x40;
    starts.push_back(static_cast<int64_t>(image.size()));
    archives.push_back(a);
    image.insert(image.end(), a.begin(), a.end());
    image.resize((image.size() + kSector - 1) / kSector * kSector + kSector, 0);
  }
  // A RAR archive cut before its end block, then zeros.
  const std::vector<uint8_t> whole = ReadBytes(fs::path(QUORVEX_TEST_DATA) / "rar/test_read_format_rar_compress_best.rar");
  ASSERT_GT(whole.size(), 100u);
  const std::vector<uint8_t> cut(whole.begin(), whole.end() - 7);
  const auto cut_start = static_cast<int64_t>(image.size());
  image.insert(image.end(), cut.begin(), cut.end());
  image.resize((image.size() + kSector - 1) / kSector * kSector + 4 * kSector, 0);
  const std::vector<uint8_t> past = ReadBytes(fs::path(QUORVEX_TEST_DATA) / "archive_cab_7z/solid.7z");
  const auto past_start = static_cast<int64_t>(image.size());
  image.insert(image.end(), past.begin(), past.end());
  const fs::path source = dir / "source.img";
  WriteBytes(source, image);

  PreChecks pre(source.string(), past_start + static_cast<int64_t>(past.size()) / 2);
  for (size_t i = 0; i < std::size(rows); ++i)
    pre.Offer(starts[i], image.data() + starts[i], kSector, rows[i].kind);
  pre.Offer(cut_start, image.data() + cut_start, kSector, ArchiveKind::kRar);
  pre.Offer(past_start, image.data() + past_start, kSector, ArchiveKind::k7z);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::string(rows[i].fixture) + (rows[i].flip ? " flipped" : ""));
    const auto verdict = pre.Find(starts[i]);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->length, static_cast<int64_t>(archives[i].size()));
    EXPECT_EQ(verdict->crc, static_cast<uint32_t>(crc32(0L, archives[i].data(), static_cast<uInt>(archives[i].size()))));
    EXPECT_EQ(verdict->result.verdict, rows[i].verdict) << verdict->result.reason;
    // The same bytes saved as a file are judged the same way.
    const fs::path saved = dir / ("saved" + std::to_string(i));
    WriteBytes(saved, archives[i]);
    const CheckResult file = CheckArchiveFile(saved.string(), rows[i].kind);
    EXPECT_EQ(file.verdict, verdict->result.verdict);
    EXPECT_EQ(file.reason, verdict->result.reason);
    EXPECT_EQ(PreChecks::FileCrc(saved.string()), verdict->crc);
  }
  EXPECT_FALSE(pre.Find(cut_start).has_value());   // its blocks lead to no end
  EXPECT_FALSE(pre.Find(past_start).has_value());  // runs past the range
  EXPECT_FALSE(pre.Find(starts[0] + kSector).has_value());  // never offered

  // A source that cannot be opened gives no verdict; offers after the search are not taken.
  PreChecks nowhere((dir / "missing.img").string(), static_cast<int64_t>(image.size()) - 1);
  nowhere.Offer(starts[0], image.data() + starts[0], kSector, ArchiveKind::k7z);
  EXPECT_FALSE(nowhere.Find(starts[0]).has_value());
  PreChecks ended(source.string(), static_cast<int64_t>(image.size()) - 1);
  ended.EndOffers();
  ended.Offer(starts[0], image.data() + starts[0], kSector, ArchiveKind::k7z);
  EXPECT_FALSE(ended.Find(starts[0]).has_value());
  // While the run is paused nothing is begun; once the search is over, the walk that comes
  // to such an archive is not kept waiting (it checks its own file).
  std::atomic<uint8_t> state{kPause};
  PreChecks paused(source.string(), static_cast<int64_t>(image.size()) - 1, &state);
  paused.Offer(starts[0], image.data() + starts[0], kSector, ArchiveKind::k7z);
  paused.EndOffers();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(paused.Find(starts[0]).has_value());
}

}  // namespace
}  // namespace quorvex
