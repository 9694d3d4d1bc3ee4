// Archives split by a hole of foreign clusters that no walk claims (random bytes, text,
// zeros): ZIP (deflated and stored, split once or twice, and written to a pipe, so that
// only the descriptor after each entry has its sizes), 7z and cabinets made by zip, 7zz
// and gcab, and the RAR 4 fixtures, laid on a raw image with 4 KiB clusters with the hole
// inside them. The default mode places the hole from the archive's own structure and brings
// each back byte-identical in the output folder itself; --classic reads through the hole.
// RAR archives whose end block is missing are kept by default when every file checks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_command.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;
using testing::RunCommand;
using testing::Shell;

constexpr size_t kCluster = 4096;

enum class Filler { kRandom, kText, kZeros };

struct Split {
  size_t at_cluster;  // of the archive
  size_t clusters;
  Filler filler;
};

struct Case {
  const char* name;
  const char* tool;
  const char* command;  // run in the folder of the source files; writes ../archive
  const char* extension;
  std::vector<Split> holes;
};

std::vector<uint8_t> Filled(size_t size, Filler filler, uint32_t seed) {
  std::vector<uint8_t> bytes(size, 0);
  std::mt19937 rng(seed);
  const std::string text = "Minutes of the meeting, item 4: the budget was approved. ";
  for (size_t i = 0; i < size; ++i) {
    if (filler == Filler::kRandom) bytes[i] = static_cast<uint8_t>(rng());
    if (filler == Filler::kText) bytes[i] = static_cast<uint8_t>(text[i % text.size()]);
  }
  return bytes;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

class HoleSearch : public ::testing::TestWithParam<Case> {};

TEST_P(HoleSearch, TheArchiveAroundTheHoleComesBackWhole) {
  const Case& c = GetParam();
  if (!Shell(std::string("command -v ") + c.tool)) GTEST_SKIP() << "needs " << c.tool;
  const fs::path dir = fs::temp_directory_path() / ("quorvex_holes_" + std::to_string(::getpid()) + "_" + c.name);
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "classic");
  {
    // Text that compresses, and bytes that do not, so that every archive spans many clusters.
    std::ofstream(dir / "src/report.txt") << std::string(5000, 'r') << "\nEnd of the report.\n";
    const std::vector<uint8_t> noise = Filled(70000, Filler::kRandom, 7);
    WriteBytes(dir / "src/scan.bin", noise);
    const std::vector<uint8_t> more = Filled(30000, Filler::kRandom, 8);
    WriteBytes(dir / "src/tail.bin", more);
  }
  ASSERT_TRUE(Shell("cd '" + (dir / "src").string() + "' && " + c.command));
  const std::vector<uint8_t> archive = ReadBytes(dir / "archive");
  ASSERT_GT(archive.size(), 20 * kCluster);

  // One cluster of random bytes, the archive with its holes, random bytes to the end.
  std::vector<uint8_t> image = Filled(kCluster, Filler::kRandom, 1);
  size_t from = 0;
  uint32_t seed = 100;
  for (const Split& hole : c.holes) {
    const size_t to = hole.at_cluster * kCluster;
    image.insert(image.end(), archive.begin() + static_cast<std::ptrdiff_t>(from),
                 archive.begin() + static_cast<std::ptrdiff_t>(to));
    Append(image, Filled(hole.clusters * kCluster, hole.filler, seed++));
    from = to;
  }
  image.insert(image.end(), archive.begin() + static_cast<std::ptrdiff_t>(from), archive.end());
  Append(image, Filled(8 * kCluster - image.size() % kCluster, Filler::kRandom, 2));
  const fs::path image_path = dir / "disk.img";
  WriteBytes(image_path, image);

  const std::string rescue = std::string(QUORVEX_CLI) + " rescue '" + image_path.string() +
                             "' --types rar,zip,7z,cab --fs other --cluster 4K --quiet --out '";
  const auto r = RunCommand(rescue + (dir / "out").string() + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.LastLine(), "Rescued file 1") << r.err;
  const fs::path saved = dir / "out" / (std::string("TEST_AAAAAAAI") + c.extension);
  ASSERT_TRUE(fs::exists(saved)) << r.err;
  EXPECT_TRUE(ReadBytes(saved) == archive);
  EXPECT_FALSE(fs::exists(dir / "out/damaged"));

  // As originally designed the hole is read as the archive's own.
  const auto classic = RunCommand(rescue + (dir / "classic").string() + "' --classic");
  EXPECT_FALSE(fs::exists(dir / "classic" / (std::string("TEST_AAAAAAAI") + c.extension)) &&
               ReadBytes(dir / "classic" / (std::string("TEST_AAAAAAAI") + c.extension)) == archive);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HoleSearch,
    ::testing::Values(
        Case{"zip_deflated_random", "zip", "zip -q -X ../archive.zip report.txt scan.bin tail.bin && mv ../archive.zip ../archive", ".ZIP",
             {{9, 3, Filler::kRandom}}},
        Case{"zip_stored_text", "zip", "zip -q -0 -X ../archive.zip report.txt scan.bin tail.bin && mv ../archive.zip ../archive", ".ZIP",
             {{4, 1, Filler::kText}}},
        Case{"zip_largest_hole", "zip", "zip -q -X ../archive.zip report.txt scan.bin tail.bin && mv ../archive.zip ../archive", ".ZIP",
             {{12, 64, Filler::kRandom}}},
        Case{"zip_piped_random", "zip", "zip -q -X - report.txt scan.bin tail.bin | dd of=../archive status=none", ".ZIP",
             {{9, 3, Filler::kRandom}}},
        Case{"zip_piped_zeros", "zip", "zip -q -X - report.txt scan.bin tail.bin | dd of=../archive status=none", ".ZIP",
             {{17, 2, Filler::kZeros}}},
        Case{"zip_piped_twice", "zip", "zip -q -X - report.txt scan.bin tail.bin | dd of=../archive status=none", ".ZIP",
             {{6, 64, Filler::kText}, {22, 1, Filler::kRandom}}},
        Case{"zip_twice", "zip", "zip -q -X ../archive.zip report.txt scan.bin tail.bin && mv ../archive.zip ../archive", ".ZIP",
             {{5, 2, Filler::kText}, {21, 4, Filler::kRandom}}},
        Case{"7z_zeros", "7zz", "7zz a -bd -mx5 ../archive.7z report.txt scan.bin tail.bin && mv ../archive.7z ../archive",
             ".7Z", {{10, 2, Filler::kZeros}}},
        Case{"7z_random", "7zz", "7zz a -bd -mx1 ../archive.7z report.txt scan.bin tail.bin && mv ../archive.7z ../archive",
             ".7Z", {{3, 7, Filler::kRandom}}},
        Case{"cab_random", "gcab", "gcab -c -z ../archive report.txt scan.bin tail.bin", ".CAB",
             {{8, 5, Filler::kRandom}}},
        Case{"cab_text", "gcab", "gcab -c ../archive report.txt scan.bin tail.bin", ".CAB",
             {{15, 1, Filler::kText}}},
        Case{"rar4_two_files", "cp", "cp '" QUORVEX_TEST_DATA "/rar/test_read_format_rar_binary_data.rar' ../archive",
             ".RAR", {{100, 3, Filler::kRandom}}},
        Case{"rar4_filters_zeros", "cp", "cp '" QUORVEX_TEST_DATA "/rar/test_read_format_rar_filter.rar' ../archive",
             ".RAR", {{12, 2, Filler::kZeros}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A RAR archive whose end block is missing (older writers, a stream cut after its last file)
// ends after its last whole file where random bytes follow: kept by default when every file
// checks, given up as originally designed.
TEST(RarWithoutEndBlock, IsKeptWhenEveryFileChecks) {
  struct Row {
    const char* fixture;
    size_t end_block;
  };
  for (const Row& row : {Row{"rar/test_read_format_rar_compress_normal.rar", 7},
                         Row{"rar5/test_read_format_rar5_zip_in_rar.rar", 8}}) {
    SCOPED_TRACE(row.fixture);
    const fs::path dir = fs::temp_directory_path() / ("quorvex_rar_end_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "classic");
    std::vector<uint8_t> archive = ReadBytes(fs::path(QUORVEX_TEST_DATA) / row.fixture);
    ASSERT_GT(archive.size(), row.end_block);
    archive.resize(archive.size() - row.end_block);
    std::vector<uint8_t> image = Filled(kCluster, Filler::kRandom, 3);
    Append(image, archive);
    Append(image, Filled(4 * kCluster - image.size() % kCluster, Filler::kRandom, 4));
    const fs::path image_path = dir / "disk.img";
    WriteBytes(image_path, image);
    const std::string rescue = std::string(QUORVEX_CLI) + " rescue '" + image_path.string() +
                               "' --types rar --fs other --cluster 4K --quiet --out '";
    const auto r = RunCommand(rescue + (dir / "out").string() + "'");
    EXPECT_EQ(r.LastLine(), "Rescued file 1") << r.err;
    const fs::path saved = dir / "out/TEST_AAAAAAAI.RAR";
    ASSERT_TRUE(fs::exists(saved)) << r.err;
    EXPECT_TRUE(ReadBytes(saved) == archive);
    const auto classic = RunCommand(rescue + (dir / "classic").string() + "' --classic");
    EXPECT_EQ(classic.LastLine(), "Rescued file 0") << classic.err;
    fs::remove_all(dir);
  }
}

// A 7z or cabinet cut by the end of the scanned range (here the image's end) is saved into
// damaged/ with the bytes that exist, not counted, by default; a 7z signature without its
// start header's CRC, or a cut ZIP, leaves nothing. As originally designed nothing is saved.
TEST(CutByRangeEnd, ProvenArchivesAreSavedDamagedWithWhatExists) {
  struct Row {
    const char* name;
    const char* tool;
    const char* command;
    const char* extension;
    bool forged_crc;
    bool saved;
  };
  const Row rows[] = {
      {"7z", "7zz", "7zz a -bd -mx1 ../archive.7z scan.bin && mv ../archive.7z ../archive", ".7Z", false, true},
      {"cab", "gcab", "gcab -c -z ../archive scan.bin", ".CAB", false, true},
      {"7z_bad_start_crc", "7zz", "7zz a -bd -mx1 ../archive.7z scan.bin && mv ../archive.7z ../archive", ".7Z", true,
       false},
      {"zip", "zip", "zip -q -X ../archive.zip scan.bin && mv ../archive.zip ../archive", ".ZIP", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!Shell(std::string("command -v ") + row.tool)) continue;
    const fs::path dir = fs::temp_directory_path() / ("quorvex_cut_" + std::to_string(::getpid()) + row.name);
    fs::remove_all(dir);
    for (const char* sub : {"src", "out", "classic"}) fs::create_directories(dir / sub);
    const std::vector<uint8_t> noise = Filled(60000, Filler::kRandom, 9);
    WriteBytes(dir / "src/scan.bin", noise);
    ASSERT_TRUE(Shell("cd '" + (dir / "src").string() + "' && " + row.command));
    std::vector<uint8_t> archive = ReadBytes(dir / "archive");
    if (row.forged_crc) archive[8] ^= 0xFF;
    archive.resize(archive.size() / 2 / 512 * 512);
    std::vector<uint8_t> image = Filled(kCluster, Filler::kRandom, 5);
    Append(image, archive);
    const fs::path image_path = dir / "disk.img";
    WriteBytes(image_path, image);
    const std::string rescue = std::string(QUORVEX_CLI) + " rescue '" + image_path.string() +
                               "' --types zip,7z,cab --fs other --cluster 4K --quiet --out '";
    const auto r = RunCommand(rescue + (dir / "out").string() + "'");
    EXPECT_EQ(r.LastLine(), "Rescued file 0") << r.err;
    const fs::path damaged = dir / "out/damaged" / (std::string("TEST_AAAAAAAI") + row.extension);
    EXPECT_EQ(fs::exists(damaged), row.saved) << r.err;
    if (row.saved && fs::exists(damaged)) {
      EXPECT_TRUE(ReadBytes(damaged) == archive);
      EXPECT_NE(r.err.find("cut by the end of the scanned range"), std::string::npos) << r.err;
    }
    RunCommand(rescue + (dir / "classic").string() + "' --classic");
    EXPECT_TRUE(fs::is_empty(dir / "classic"));
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace quorvex
