// The backup's mapfile: the blocks it lists for layouts of bad sectors, and GNU ddrescue
// taking it on (where ddrescue, Debian package gddrescue, is installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/ddrescue_map.h"
#include "support/param_name.h"

namespace quorvex {
namespace {

/// The block lines of a mapfile: what follows the current_pos line, comments left out.
std::vector<std::string> BlockLines(const std::string& text) {
  // Blank lines and lines starting with '#' are skipped, the first remaining line (the status
  // line) is dropped, and every later line is kept exactly as written, double spaces included.
  std::istringstream in(text);
  std::vector<std::string> lines;
  std::string line;
  bool status_seen = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!status_seen) {
      status_seen = true;  // current_pos current_status current_pass
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

// One mapfile case: a byte range to copy, bad ranges given in sectors, the sector size that turns
// them into bytes, and the expected block lines of the form "position  size  status".
struct MapRow {
  const char* name;
  // end_byte is exclusive: "clean" copies 0 to 0x100000 and gets a single block of size 0x100000.
  int64_t first_byte, end_byte;
  std::vector<SectorRange> bad;
  // In "large_sectors_past_4_GiB", sector 0x100000 × 4096 = 0x100000000, so positions need more
  // than eight hex digits.
  uint32_t bytes_per_sector;
  std::vector<std::string> blocks;
};

class DdrescueMap : public ::testing::TestWithParam<MapRow> {};

TEST_P(DdrescueMap, ListsContiguousBlocksFromByteZero) {
  const MapRow& row = GetParam();
  // The last argument is written into the header as the "# Command line:" text.
  const std::string text = DdrescueMapText(row.first_byte, row.end_byte, row.bad, row.bytes_per_sector, "quorvex backup /dev/sdz");
  // rfind with a start of 0 only matches at position 0, so this checks that the text begins with
  // "# Mapfile.".
  EXPECT_EQ(text.rfind("# Mapfile.", 0), 0u);
  EXPECT_NE(text.find("# Command line: quorvex backup /dev/sdz\n"), std::string::npos);
  EXPECT_NE(text.find("\n# current_pos  current_status  current_pass\n"), std::string::npos);
  EXPECT_EQ(BlockLines(text), row.blocks);
}

// In "first_sector_of_range_bad", 0x1000 is sector 8, so the bytes before it are '?'. Sector 8 is
// bad (0x1000, size 0x200), sector 9 is good, and 10-11 are bad (0x1400, size 0x400). The rest
// runs from 0x1800 to 0x3000. In "ranges_clipped_to_the_copy" only sectors 2 and 3 are copied, so
// {0,2} shrinks to sector 2 and {5,9} drops out.
INSTANTIATE_TEST_SUITE_P(
    Rows, DdrescueMap,
    ::testing::Values(
        MapRow{"clean", 0, 0x100000, {}, 512, {"0x00000000  0x00100000  +"}},
        MapRow{"range_not_from_zero", 0x800, 0x100000, {}, 512,
               {"0x00000000  0x00000800  ?", "0x00000800  0x000FF800  +"}},
        MapRow{"eight_bad_sectors", 0, 0x100000, {{100, 107}}, 512,
               {"0x00000000  0x0000C800  +", "0x0000C800  0x00001000  -", "0x0000D800  0x000F2800  +"}},
        MapRow{"bad_at_both_ends", 0, 0x2000, {{0, 1}, {15, 15}}, 512,
               {"0x00000000  0x00000400  -", "0x00000400  0x00001A00  +", "0x00001E00  0x00000200  -"}},
        MapRow{"first_sector_of_range_bad", 0x1000, 0x3000, {{8, 8}, {10, 11}}, 512,
               {"0x00000000  0x00001000  ?", "0x00001000  0x00000200  -", "0x00001200  0x00000200  +",
                "0x00001400  0x00000400  -", "0x00001800  0x00001800  +"}},
        MapRow{"large_sectors_past_4_GiB", 0, 0x200000000LL, {{0x100000, 0x100001}}, 4096,
               {"0x00000000  0x100000000  +", "0x100000000  0x00002000  -", "0x100002000  0xFFFFE000  +"}},
        MapRow{"ranges_clipped_to_the_copy", 0x400, 0x800, {{0, 2}, {5, 9}}, 512,
               {"0x00000000  0x00000400  ?", "0x00000400  0x00000200  -", "0x00000600  0x00000200  +"}}),
    testing::RowName());

// std::system returns 0 only when the shell's command -v finds ddrescue and exits with status 0.
bool HaveDdrescue() { return std::system("command -v ddrescue >/dev/null 2>&1") == 0; }

// Reads the whole file as bytes, so the mapfile can be compared line by line or printed when a
// check fails.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DdrescueMapFile, DdrescueTakesTheRescueOnFromIt) {
  if (!HaveDdrescue()) GTEST_SKIP() << "needs ddrescue (gddrescue)";
  char templ[] = "/tmp/quorvex_ddmap_XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string dir = templ;
  const std::string source = dir + "/source.img", image = dir + "/image.img", map = dir + "/image.map";
  {
    std::mt19937 rng(9);
    // 256 sectors of random bytes. The map below marks the first 16 sectors '?', so ddrescue has
    // real bytes to copy for them.
    std::vector<char> bytes(256 * 512);
    for (char& c : bytes) c = static_cast<char>(rng());
    std::ofstream(source, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The backup copied sectors 16 to 255 with 20-27 and 255 unreadable; ddrescue copies the
  // sectors before the range and leaves the bad ones as they are.
  std::ofstream(map) << DdrescueMapText(16 * 512, 256 * 512, {{20, 27}, {255, 255}}, 512, "quorvex backup " + source);
  // Paths are single-quoted for the shell; mkdtemp's template contains no quotes that would break
  // this.
  const std::string command = "ddrescue -q '" + source + "' '" + image + "' '" + map + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(map);
  const std::vector<std::string> after = BlockLines(ReadText(map));
  // The '?' area 0-0x2000 is copied and merges with the '+' run up to sector 20 (0x2800). Bad
  // sectors 20-27 stay 0x1000 bytes long. Sectors 28-254 are 227 × 512 = 0x1C600 bytes, and sector
  // 255 sits at 0x1FE00.
  const std::vector<std::string> expected = {"0x00000000  0x00002800  +", "0x00002800  0x00001000  -",
                                             "0x00003800  0x0001C600  +", "0x0001FE00  0x00000200  -"};
  EXPECT_EQ(after, expected);
  std::remove(source.c_str());
  std::remove(image.c_str());
  std::remove(map.c_str());
  // Any backup ddrescue wrote of the mapfile is removed too, so the rmdir below can succeed.
  std::remove((map + ".bak").c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace quorvex
