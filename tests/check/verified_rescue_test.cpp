// A verified rescue of a FAT16 image made by real tools (mkfs.fat, mtools, zip, 7zz): an
// intact ZIP, a ZIP that stores a JPEG starting on a cluster boundary (the photo walk claims
// the JPEG's sectors first, so the archive walk reads around them), a 7z with one byte
// flipped in its middle, and an encrypted ZIP, all deleted. The default mode saves what
// checks intact or cannot be checked in the output folder, mends the stored JPEG through the
// contiguous reading, and saves the broken 7z into damaged/ without counting it.
// A 7z storing the same JPEG at its second sector is mended the same way.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_command.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::RunCommand;
using testing::Shell;

class VerifiedRescue : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "zip", "7zz"})
      if (!Shell(std::string("command -v ") + tool)) GTEST_SKIP() << "needs " << tool;
    dir_ = fs::temp_directory_path() / ("quorvex_verified_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src");
    const fs::path data(QUORVEX_TEST_DATA);
    // The stored photo's data begins 30 + 482 bytes into the archive: at its second sector.
    const std::string a(240, 'a'), b(241, 'b');
    fs::create_directories(dir_ / "src" / a);
    fs::copy_file(data / "media_photo/baseline.jpg", dir_ / "src" / a / b);
    std::ofstream(dir_ / "src/notes.txt") << std::string(20000, 'n');
    const std::string in_src = "cd '" + (dir_ / "src").string() + "' && ";
    ASSERT_TRUE(Shell(in_src + "zip -q -0 -X -D ../photo.zip " + a + "/" + b));
    // The same photo stored in a 7z after 480 bytes of another file: at its second sector too.
    {
      std::ofstream pad(dir_ / "src/a.bin", std::ios::binary);
      for (int i = 0; i < 480; ++i) pad.put(static_cast<char>(i * 37 + 11));
    }
    fs::copy_file(data / "media_photo/baseline.jpg", dir_ / "src/b.jpg");
    ASSERT_TRUE(Shell(in_src + "7zz a -mx0 -mqs=off ../photo.7z a.bin b.jpg"));
    ASSERT_TRUE(Shell(in_src + "zip -q -X ../plain.zip notes.txt"));
    ASSERT_TRUE(Shell(in_src + "zip -q -X -P secret ../secret.zip notes.txt"));
    fs::copy_file(data / "archive_cab_7z/lzma.7z", dir_ / "broken.7z");
    image_ = dir_ / "fat16.img";
    ASSERT_TRUE(Shell("mkfs.fat -C -F 16 -s 1 '" + image_.string() + "' 16384"));
    for (const char* name : {"plain.zip", "photo.zip", "broken.7z", "secret.zip", "photo.7z"})
      ASSERT_TRUE(Shell("mcopy -i '" + image_.string() + "' '" + (dir_ / name).string() + "' ::/" + name));
    ASSERT_TRUE(Shell("mdel -i '" + image_.string() + "' ::/plain.zip ::/photo.zip ::/broken.7z ::/secret.zip ::/photo.7z"));
    // One byte of the 7z's packed data changed on the image.
    std::vector<uint8_t> disk = ReadBytes(image_);
    const std::vector<uint8_t> sevenz = ReadBytes(dir_ / "broken.7z");
    const auto at = std::search(disk.begin(), disk.end(), sevenz.begin(), sevenz.begin() + 64);
    ASSERT_NE(at, disk.end());
    at[static_cast<long>(sevenz.size() / 2)] ^= 0x20;
    std::ofstream(image_, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()),
                                                   static_cast<std::streamsize>(disk.size()));
    out_ = dir_ / "out";
    fs::create_directories(out_);
  }
  void TearDown() override { if (!::getenv("KEEP")) fs::remove_all(dir_); }

  /// The output file whose bytes equal the original's, or "".
  std::string Holding(const fs::path& folder, const fs::path& original) const {
    const std::vector<uint8_t> wanted = ReadBytes(original);
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file() && ReadBytes(e.path()) == wanted) return e.path().filename().string();
    return {};
  }

  fs::path dir_, image_, out_;
};

TEST_F(VerifiedRescue, OnlyWhatChecksIsCountedAndTheStoredPhotoIsMended) {
  const fs::path report = dir_ / "report.xml";
  const auto r = RunCommand(std::string(QUORVEX_CLI) + " rescue '" + image_.string() + "' --out '" + out_.string() +
                            "' --report '" + report.string() + "' --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.LastLine(), "Rescued file 4");
  EXPECT_NE(Holding(out_, dir_ / "plain.zip"), "");
  EXPECT_NE(Holding(out_, dir_ / "photo.zip"), "") << "the archive around the stored photo is not whole";
  EXPECT_NE(Holding(out_, dir_ / "secret.zip"), "");
  EXPECT_NE(Holding(out_, dir_ / "photo.7z"), "") << "the 7z around the stored photo is not whole";
  // The broken 7z: saved apart, whole as it lies on the disk, and not counted.
  ASSERT_TRUE(fs::is_directory(out_ / "damaged"));
  const auto damaged = std::distance(fs::directory_iterator(out_ / "damaged"), fs::directory_iterator());
  EXPECT_EQ(damaged, 1);
  EXPECT_NE(r.err.find("Saved 1 damaged archive into damaged/"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 archive saved but not checked: " + Holding(out_, dir_ / "secret.zip") + " (encrypted)"),
            std::string::npos)
      << r.err;
  const std::string xml = testing::Slurp(report.string());
  EXPECT_NE(xml.find("<verdict>damaged</verdict>"), std::string::npos);
  // The ZIP walk gave up at the photo and was walked again through it; the 7z walk read
  // around the photo's sectors, failed its check, and its contiguous reading checked.
  EXPECT_NE(xml.find("<check>libarchive, read through sectors other walks claimed</check>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<check>libarchive, contiguous reading</check>"), std::string::npos) << xml;

  // The classic mode saves as described: nothing checked, nothing apart.
  const fs::path classic = dir_ / "classic";
  fs::create_directories(classic);
  const auto c = RunCommand(std::string(QUORVEX_CLI) + " rescue '" + image_.string() + "' --out '" +
                            classic.string() + "' --classic --quiet");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_FALSE(fs::exists(classic / "damaged"));
}

// The saved archives are checked on other threads while the walks go on; a walk saved ahead
// of its check is undone, with everything walked after it, when the check says damaged, and
// an unchecked verdict is recorded in place. However many checkers there are, the rescue
// leaves the same files, writes the same report and says the same.
TEST_F(VerifiedRescue, CheckersChangeNothingButTheTime) {
  struct Result {
    int status = -1;
    std::string out, err, xml;
    std::map<std::string, std::vector<uint8_t>> files;
  };
  const auto rescue = [&](int threads) {
    const std::string name = "threads" + std::to_string(threads);
    const fs::path folder = dir_ / name;
    const fs::path report = dir_ / (name + ".xml");
    fs::create_directories(folder);
    const auto r = RunCommand(std::string(QUORVEX_CLI) + " rescue '" + image_.string() + "' --out '" + folder.string() +
                              "' --report '" + report.string() + "' --quiet --check-threads " + std::to_string(threads));
    const auto neutral = [&](std::string text) {
      for (size_t at; (at = text.find(folder.string())) != std::string::npos;) text.replace(at, folder.string().size(), "OUT");
      return text;
    };
    Result result;
    result.status = r.status;
    result.out = neutral(r.out);
    result.err = neutral(r.err);
    // The command line names the thread count; everything else must match.
    std::istringstream xml(testing::Slurp(report.string()));
    for (std::string line; std::getline(xml, line);)
      if (line.find("<command_line>") == std::string::npos) result.xml += neutral(line) + "\n";
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) result.files[fs::relative(e.path(), folder).string()] = ReadBytes(e.path());
    return result;
  };
  // A second round into the same folders finds the first round's files under every name.
  for (const char* round : {"into empty folders", "into the same folders again"}) {
    SCOPED_TRACE(round);
    const Result one_by_one = rescue(0);
    ASSERT_EQ(one_by_one.files.size(), 5u) << one_by_one.err;  // four in the folder, one in damaged/
    EXPECT_NE(one_by_one.err.find("(encrypted)"), std::string::npos) << one_by_one.err;
    for (const int threads : {1, 2, 5}) {
      SCOPED_TRACE(threads);
      const Result r = rescue(threads);
      EXPECT_EQ(r.status, one_by_one.status);
      EXPECT_EQ(r.out, one_by_one.out);
      EXPECT_EQ(r.err, one_by_one.err);
      EXPECT_EQ(r.xml, one_by_one.xml);
      EXPECT_TRUE(r.files == one_by_one.files);
      for (const auto& [path, bytes] : r.files) EXPECT_EQ(one_by_one.files.count(path), 1u) << path;
    }
  }
}

}  // namespace
}  // namespace quorvex
