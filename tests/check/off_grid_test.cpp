// Archives off the cluster grid, in the default mode: a ZIP appended to a program stub of
// three sectors on FAT32 with 8-sector clusters (mkfs.fat, mtools) starts off the grid that
// pass 1 reads; it comes back byte-identical by default and not with --classic. Sectors full
// of archive signatures off the grid that are no archives leave nothing behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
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

TEST(OffGrid, AnArchiveAppendedToAProgramComesBackByDefault) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!Shell(std::string("command -v ") + tool)) GTEST_SKIP() << "needs " << tool;
  const fs::path dir = fs::temp_directory_path() / ("quorvex_offgrid_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<uint8_t> zip = ReadBytes(fs::path(QUORVEX_SOURCE_DIR) / "demo/originals/projects.zip");
  std::vector<uint8_t> program(3 * 512);
  std::mt19937 rng(5);
  for (auto& b : program) b = static_cast<uint8_t>(rng());
  program.insert(program.end(), zip.begin(), zip.end());
  WriteBytes(dir / "sfx.exe", program);
  // A file of sectors that begin like archives but are none, at every off-grid position.
  std::vector<uint8_t> decoys(64 * 512);
  for (auto& b : decoys) b = static_cast<uint8_t>(rng());
  struct Signature {
    const char* bytes;
    size_t length;
  };
  const Signature signatures[] = {{"PK\x03\x04", 4}, {"Rar!\x1A\x07\x00", 7}, {"MSCF", 4}, {"7z\xBC\xAF\x27\x1C", 6}};
  for (size_t s = 0; s < 64; ++s) {
    if (s % 8 == 0) continue;  // on the grid the decoys' own cluster starts stay random
    std::memcpy(decoys.data() + s * 512, signatures[s % 4].bytes, signatures[s % 4].length);
  }
  WriteBytes(dir / "decoys.bin", decoys);
  const fs::path image = dir / "fat32.img";
  ASSERT_TRUE(Shell("mkfs.fat -C -F 32 -s 8 '" + image.string() + "' 300000"));
  ASSERT_TRUE(Shell("mcopy -i '" + image.string() + "' '" + (dir / "decoys.bin").string() + "' ::/DECOYS.BIN"));
  ASSERT_TRUE(Shell("mcopy -i '" + image.string() + "' '" + (dir / "sfx.exe").string() + "' ::/SFX.EXE"));

  for (const bool classic : {false, true}) {
    const fs::path out = dir / (classic ? "classic" : "default");
    fs::create_directories(out);
    const auto r = RunCommand(std::string(QUORVEX_CLI) + " rescue '" + image.string() + "' --out '" + out.string() +
                              "' --types zip,rar,7z,cab --quiet" + (classic ? " --classic" : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) files.push_back(e.path());
    if (classic) {
      EXPECT_TRUE(files.empty()) << files.size() << " files with --classic";
    } else {
      ASSERT_EQ(files.size(), 1u) << r.err;  // the decoys leave nothing, not even in damaged/
      EXPECT_TRUE(ReadBytes(files[0]) == zip);
      EXPECT_EQ(r.LastLine(), "Rescued file 1");
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvex
