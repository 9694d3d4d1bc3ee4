// Bad sectors on a real block device: a 32 MiB FAT16 image (mkfs.fat, mtools) with a deleted 7z
// right after 8 unreadable sectors, served by faultfs (tests/support/faultfs) and put
// behind a read-only loop device. The rescue through the loop device must give the 7z back
// byte for byte although the page cache refuses the area around the failed reads, and the
// bad area must be read only a few times (faultfs logs every read it answers).
// Needs root, /dev/fuse, losetup, fusermount3, cc and fuse3 (pkg-config); skipped otherwise.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "robustness/robustness_fixture.h"
#include "support/param_name.h"
#include "support/run_command.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::Quoted;
using testing::Shell;
using testing::TempFolder;

/// Output of a shell command (first line), empty on failure.
std::string Output(const std::string& command) {
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return {};
  char line[512] = "";
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  const int status = ::pclose(p);
  if (!got || status != 0) return {};
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string MissingTool() {
  if (::geteuid() != 0) return "root";
  struct stat st {};
  if (::stat("/dev/fuse", &st) != 0) return "/dev/fuse";
  for (const char* tool : {"losetup", "fusermount3", "cc", "pkg-config"})
    if (!Shell(std::string("command -v ") + tool)) return tool;
  if (!Shell("pkg-config --exists fuse3")) return "fuse3 (libfuse3-dev)";
  if (!testing::HaveFatTools()) return "mkfs.fat / mtools";
  return {};
}

/// faultfs mounted on a folder, with a read-only loop device on its disk.img. Everything
/// is undone in the destructor, in reverse order.
class FaultyLoop {
 public:
  FaultyLoop(const fs::path& folder, const fs::path& backing, const std::string& config) : folder_(folder) {
    const fs::path binary = folder / "faultfs";
    const fs::path source = fs::path(QUORVEX_SOURCE_DIR) / "tests/support/faultfs/faultfs.c";
    if (!Shell("cc -O2 " + Quoted(source) + " $(pkg-config --cflags --libs fuse3) -o " + Quoted(binary))) {
      error_ = "faultfs did not build";
      return;
    }
    config_ = folder / "faults.conf";
    log_ = folder / "reads.log";
    std::ofstream(config_) << config << "log " << log_.string() << "\n";
    mount_ = folder / "mnt";
    fs::create_directories(mount_);
    if (!Shell(Quoted(binary) + " " + Quoted(backing) + " " + Quoted(config_) + " " + Quoted(mount_))) {
      error_ = "faultfs did not mount";
      return;
    }
    mounted_ = true;
    for (int i = 0; i < 100 && !fs::exists(mount_ / "disk.img"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop_ = Output("losetup -r -f --show " + Quoted(mount_ / "disk.img"));
    if (loop_.empty()) error_ = "no loop device could be set up";
  }
  ~FaultyLoop() {
    if (!loop_.empty()) Shell("losetup -d " + loop_);
    if (mounted_ && !Shell("fusermount3 -u " + Quoted(mount_))) Shell("fusermount3 -u -z " + Quoted(mount_));
  }
  FaultyLoop(const FaultyLoop&) = delete;
  FaultyLoop& operator=(const FaultyLoop&) = delete;

  const std::string& error() const { return error_; }
  const std::string& loop() const { return loop_; }
  /// The image as faultfs serves it, read directly (no loop device).
  fs::path file() const { return mount_ / "disk.img"; }
  /// New faults for the reads from now on (faultfs reads its configuration at every read).
  void SetConfig(const std::string& config) { std::ofstream(config_) << config << "log " << log_.string() << "\n"; }
  void ClearLog() { std::ofstream(log_, std::ios::trunc); }
  /// Reads faultfs answered so far.
  int Reads() const {
    std::ifstream in(log_);
    std::string line;
    int reads = 0;
    while (std::getline(in, line)) ++reads;
    return reads;
  }
  /// Failed reads faultfs answered that touched [start, end).
  int FailedReadsOver(int64_t start, int64_t end) const {
    std::ifstream in(log_);
    int64_t offset = 0, size = 0, result = 0;
    int failed = 0;
    while (in >> offset >> size >> result)
      if (result < 0 && offset < end && offset + size > start) ++failed;
    return failed;
  }

 private:
  fs::path folder_, config_, log_, mount_;
  std::string loop_;
  std::string error_;
  bool mounted_ = false;
};

TEST(LoopBadSectors, ArchiveAfterBadSectorsComesBackThroughTheLoopDevice) {
  const std::string missing = MissingTool();
  if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
  TempFolder folder("loop_bad");
  const fs::path image = folder.path() / "fat16.img";
  const fs::path filler = folder.path() / "filler.bin";
  {
    std::mt19937 rng(3);
    std::vector<char> bytes(40000);
    for (char& c : bytes) c = static_cast<char>(rng());
    std::ofstream(filler, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path archive = testing::TestData("archive_cab_7z/lzma.7z");
  ASSERT_TRUE(Shell("mkfs.fat -C -F 16 -s 8 " + Quoted(image) + " 32768"));
  ASSERT_TRUE(Shell("mcopy -i " + Quoted(image) + " " + Quoted(filler) + " ::/FILLER.BIN"));
  ASSERT_TRUE(Shell("mcopy -i " + Quoted(image) + " " + Quoted(archive) + " ::/LZMA.7Z"));
  ASSERT_TRUE(Shell("mdel -i " + Quoted(image) + " ::/LZMA.7Z"));

  // Where the 7z lies: the 8 sectors before it are made unreadable.
  const std::vector<uint8_t> original = testing::ReadBytes(archive);
  const std::vector<uint8_t> bytes = testing::ReadBytes(image);
  const auto at = std::search(bytes.begin(), bytes.end(), original.begin(), original.begin() + 512);
  ASSERT_NE(at, bytes.end());
  const int64_t archive_start = at - bytes.begin();
  const int64_t bad_start = archive_start - 8 * 512;
  std::ostringstream config;
  config << "bad " << bad_start << " " << archive_start << "\n";

  FaultyLoop loop(folder.path(), image, config.str());
  ASSERT_TRUE(loop.error().empty()) << loop.error();
  int err = 0;
  std::unique_ptr<SectorDevice> device = OpenPosixDevice(loop.loop(), &err);
  ASSERT_NE(device, nullptr) << "open " << loop.loop() << ": errno " << err;
  SourceState source;
  ASSERT_TRUE(testing::UseDevice(source, std::move(device), loop.loop()));
  loop.ClearLog();

  TempFolder out("loop_bad_out");
  const testing::RescueResult result = testing::RescueInto(source, out);
  EXPECT_NE(std::find(result.files.begin(), result.files.end(), original), result.files.end())
      << result.files.size() << " files rescued, none is the 7z";
  EXPECT_FALSE(result.outcome.source_gone);
  // The sectors found unreadable all lie in the bad area (pass 1 need not meet every one).
  EXPECT_GT(result.outcome.unreadable_sectors, 0);
  for (const SectorRange& r : result.outcome.unreadable) {
    EXPECT_GE(r.first * 512, bad_start);
    EXPECT_LT(r.last * 512, archive_start);
  }
  const int failed = loop.FailedReadsOver(bad_start, archive_start);
  std::printf("failing reads over the 8 bad sectors: %d\n", failed);
  EXPECT_LE(failed, 16);

  // The backup through the same device: zeros where the sectors could not be read, and a
  // GNU ddrescue mapfile that lists exactly the bad range.
  const fs::path copy = folder.path() / "copy.img";
  const auto r = testing::RunCommand(std::string(QUORVEX_CLI) + " backup " + loop.loop() + " " + Quoted(copy) + " --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.LastLine(), "Finished! There're some bad sectors.");
  EXPECT_NE(r.err.find("8 sectors could not be read"), std::string::npos) << r.err;
  std::vector<uint8_t> expected = bytes;
  std::fill(expected.begin() + bad_start, expected.begin() + archive_start, 0);
  EXPECT_TRUE(testing::ReadBytes(copy) == expected);
  char line[64];
  std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  -", static_cast<unsigned long long>(bad_start),
                static_cast<unsigned long long>(archive_start - bad_start));
  const std::string map = testing::Slurp((folder.path() / "copy.img.map").string());
  EXPECT_NE(map.find(line), std::string::npos) << map;
  size_t bad_lines = 0;
  for (size_t pos = map.find("  -\n"); pos != std::string::npos; pos = map.find("  -\n", pos + 1)) ++bad_lines;
  EXPECT_EQ(bad_lines, 1u) << map;
}

// The image file itself, read in place (mapped) by the rescue, changes under the running
// search: it vanishes, shrinks, or an area turns unreadable. No row may end the program by a
// signal; each ends with what happened said.
struct Change {
  std::string name;
  std::string config;          ///< the faults from the moment the search has begun
  int status;                  ///< exit status
  std::string said;            ///< on stderr
  int64_t bad_first, bad_last;  ///< sectors the unreadable ones must lie in (-1: none expected)
};

const Change kChanges[] = {
    {"Vanishes", "size 0\n", 3, "The source stopped answering", -1, -1},
    {"ShrinksToHalf", "size 4194304\n", 3, "The source stopped answering", -1, -1},
    {"AreaTurnsUnreadable", "bad 6291456 6356992\n", 0, "sectors could not be read:", 12288, 12415},
};

class SourceChangesUnderTheRun : public ::testing::TestWithParam<Change> {};

TEST_P(SourceChangesUnderTheRun, RunEndsSayingWhatHappened) {
  const Change& change = GetParam();
  const std::string missing = MissingTool();
  if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
  TempFolder folder("changes");
  const fs::path image = folder.path() / "fat16.img";
  ASSERT_TRUE(testing::BuildArchiveImage(image));  // 8 MiB
  // Slow reads, so the change comes while the search runs.
  FaultyLoop faulty(folder.path(), image, "delay_ms 50\n");
  ASSERT_TRUE(fs::exists(faulty.file())) << faulty.error();
  TempFolder out("changes_out");
  std::thread change_it([&] {
    for (int i = 0; i < 500 && faulty.Reads() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    faulty.SetConfig(change.config);
  });
  const auto r = testing::RunCommand(std::string(QUORVEX_CLI) + " rescue " + Quoted(faulty.file()) + " --out " +
                                     Quoted(out.path()) + " --quiet");
  change_it.join();
  EXPECT_EQ(r.status, change.status) << r.err;
  EXPECT_NE(r.err.find(change.said), std::string::npos) << r.err;
  EXPECT_EQ(r.LastLine().rfind("Rescued file ", 0), 0u);
  if (change.bad_first < 0) return;
  // "N sectors could not be read: A-B, C, ...": every listed sector lies in the bad area.
  std::istringstream ranges(r.err.substr(r.err.find(change.said) + change.said.size()));
  int64_t first = 0;
  int ranges_seen = 0;
  while (ranges >> first) {
    int64_t last = first;
    if (ranges.peek() == '-') ranges.ignore() >> last;
    EXPECT_GE(first, change.bad_first);
    EXPECT_LE(last, change.bad_last);
    ++ranges_seen;
    if (ranges.peek() != ',') break;
    ranges.ignore();
  }
  EXPECT_GT(ranges_seen, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Changes, SourceChangesUnderTheRun, ::testing::ValuesIn(kChanges), testing::RowName());

}  // namespace
}  // namespace quorvex
