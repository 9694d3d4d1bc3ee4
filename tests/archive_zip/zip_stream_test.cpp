// Entries written as streams, whose sizes sit only in a data descriptor behind the data: the
// archives real writers make come back whole between random bytes, and a search that meets
// bytes the entry's method cannot have written gives up at once instead of reading on.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_zip/zip_test_support.h"
#include "carvers/carver.h"
#include "engine/walk.h"
#include "support/param_name.h"
#include "support/walk_env.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Image;
using testing::Place;
using testing::ReadBytes;
using testing::SectorsFor;
using testing::Shell;
using testing::TempFolder;
using testing::WalkEnv;

// Bytes no writer made, the same on every run.
std::vector<uint8_t> Noise(size_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<uint8_t>(seed >> 56);
  }
  return out;
}

// A folder of text, random bytes, an empty file and a subfolder for the archivers to pack.
void MakeContent(const fs::path& dir) {
  fs::create_directories(dir / "sub");
  std::string text;
  for (int i = 0; i < 6000; ++i) text += std::to_string(i) + " sector cluster archive entry\n";
  std::ofstream(dir / "notes.txt") << text;
  const std::vector<uint8_t> noise = Noise(70000, 7);
  std::ofstream(dir / "sub" / "data.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(noise.size()));
  std::ofstream(dir / "sub" / "empty.txt");
}

// How each archiver was asked to write (in the content folder; "../out.zip" is the archive). The
// pipes through tee keep the writer from seeking back to fill in the sizes.
struct Maker {
  std::string name;
  const char* tool;
  const char* command;
};

const Maker kMakers[] = {
    {"ZipToAPipe", "zip", "zip -q -X -r - . | tee ../out.zip"},
    {"ZipToAPipeStored", "zip", "zip -q -X -0 -r - . | tee ../out.zip"},
    {"ZipToAPipeBzip2", "zip", "zip -q -X -Z bzip2 -r - . | tee ../out.zip"},
    {"ZipForcedZip64ToAPipe", "zip", "zip -q -X -fz -r - . | tee ../out.zip"},
    {"ZipForcedZip64", "zip", "zip -q -X -fz -r ../out.zip ."},
    {"Bsdtar", "bsdtar", "bsdtar --format zip -cf ../out.zip notes.txt sub"},
    {"BsdtarStored", "bsdtar", "bsdtar --format zip --options zip:compression=store -cf ../out.zip notes.txt sub"},
    {"SevenZip", "7zz", "7zz a -tzip -bd ../out.zip notes.txt sub"},
    {"Jar", "jar", "jar cf ../out.zip notes.txt sub"},
};

class ZipStreamMaker : public ::testing::TestWithParam<Maker> {};

TEST_P(ZipStreamMaker, ComesBackWholeBetweenRandomBytes) {
  const Maker& maker = GetParam();
  if (Shell(std::string("command -v ") + maker.tool) != 0) GTEST_SKIP() << maker.tool << " not installed";
  TempFolder work;
  const fs::path content = work.path() / "content";
  MakeContent(content);
  // In a subshell: the redirections Shell adds must not take the pipe's place.
  ASSERT_EQ(Shell("cd '" + content.string() + "' && (" + maker.command + ")"), 0) << maker.command;
  const std::vector<uint8_t> archive = ReadBytes(work.path() / "out.zip");
  ASSERT_FALSE(archive.empty());

  for (uint32_t bps : {512u, 4096u}) {
    SCOPED_TRACE(bps);
    const int64_t start = 3;
    const int64_t sectors = SectorsFor(static_cast<int64_t>(archive.size()), bps);
    std::vector<uint8_t> image = Noise(static_cast<size_t>((start + sectors + 64) * bps), 11);
    Place(image, start * bps, archive);
    std::vector<int64_t> expected;
    for (int64_t s = start; s < start + sectors; ++s) expected.push_back(s);

    WalkEnv saving(image, bps);
    TempFolder folder;
    CarveZip(saving.ctx, start * bps, folder.text());
    // Saved whole; the one zip -fz wrote to a pipe fails its check (unzip -t refuses it too),
    // so it goes to damaged/.
    const fs::path saved = OutputPath(folder.text(), start * bps, ".ZIP");
    const fs::path damaged = folder.path() / "damaged" / saved.filename();
    EXPECT_EQ(ReadBytes(fs::exists(saved) ? saved : damaged), archive);
    EXPECT_EQ(saving.Taken(), expected);

    WalkEnv claiming(image, bps);
    CarveZip(claiming.ctx, start * bps, "");
    EXPECT_EQ(claiming.Taken(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, ZipStreamMaker, ::testing::ValuesIn(kMakers), testing::RowName());

// --- what the data of a streamed entry can be -------------------------------------------------

// One streamed entry (its local header says method and flags, sizes 0), its data, then a
// signed data descriptor giving the data's length, a central header and the end record: a
// descriptor search that reads on to it takes the archive.
std::vector<uint8_t> StreamedArchive(uint16_t method, uint16_t flags, const std::vector<uint8_t>& data) {
  const auto length = static_cast<uint32_t>(data.size());
  Bytes b;
  b.U32(0x04034B50).U16(20).U16(flags).U16(method).U32(0).U32(0).U32(0).U32(0).U16(5).U16(0).Text("a.bin");
  b.Add(data);
  b.U32(0x08074B50).U32(0).U32(length).U32(length);
  const auto central = static_cast<uint32_t>(b.v.size());
  b.U32(0x02014B50).U16(20).U16(20).U16(flags).U16(method).U32(0).U32(0).U32(length).U32(length);
  b.U16(5).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).Text("a.bin");
  const auto central_size = static_cast<uint32_t>(b.v.size()) - central;
  b.U32(0x06054B50).U16(0).U16(0).U16(1).U16(1).U32(central_size).U32(central).U16(0);
  return b.v;
}

// A raw deflate stream made by gzip (its 10-byte header and 8-byte trailer cut off).
std::vector<uint8_t> DeflateStream(const fs::path& dir) {
  fs::create_directories(dir);
  std::string text;
  for (int i = 0; i < 40000; ++i) text += std::to_string(i * 7919 % 10007) + " volume header\n";
  std::ofstream(dir / "text") << text;
  if (Shell("cd '" + dir.string() + "' && gzip -n -k text") != 0) return {};
  const std::vector<uint8_t> gz = ReadBytes(dir / "text.gz");
  if (gz.size() < 18) return {};
  return std::vector<uint8_t>(gz.begin() + 10, gz.end() - 8);
}

enum class Data { kNoise, kDeflate, kDeflateThenNoise };

struct DataRow {
  std::string name;
  uint16_t method;
  uint16_t flags;
  Data data;
  bool taken;
};

constexpr uint16_t kStreamed = 0x0008;
constexpr uint16_t kStreamedEncrypted = 0x0009;

const DataRow kData[] = {
    // Stored and encrypted data can be any bytes: the search goes on to the descriptor.
    {"StoredAnyBytes", 0, kStreamed, Data::kNoise, true},
    {"EncryptedAnyBytes", 8, kStreamedEncrypted, Data::kNoise, true},
    {"DeflateStreamEndsAtTheDescriptor", 8, kStreamed, Data::kDeflate, true},
    // A deflate entry ends where its stream ends: the descriptor far behind is not its own.
    {"DeflateStreamEndsEarlier", 8, kStreamed, Data::kDeflateThenNoise, false},
    {"DeflateOverBytesThatAreNoStream", 8, kStreamed, Data::kNoise, false},
    {"Bzip2WithoutItsHeader", 12, kStreamed, Data::kNoise, false},
    {"MethodNoWriterUses", 0x4242, kStreamed, Data::kNoise, false},
};

class ZipStreamData : public ::testing::TestWithParam<DataRow> {};

TEST_P(ZipStreamData, SearchGoesOnOnlyWhileTheDataCanBeTheEntrys) {
  const DataRow& row = GetParam();
  TempFolder work;
  std::vector<uint8_t> data = Noise(600000, 3);
  size_t good = 0;  // how far the data is what the entry's method writes
  if (row.data != Data::kNoise) {
    const std::vector<uint8_t> deflate = DeflateStream(work.path() / "gz");
    if (deflate.empty()) GTEST_SKIP() << "gzip not installed";
    ASSERT_LT(deflate.size(), data.size() / 2);
    if (row.data == Data::kDeflate) data = deflate;
    if (row.data == Data::kDeflateThenNoise) std::copy(deflate.begin(), deflate.end(), data.begin());
    good = deflate.size();
  }
  const std::vector<uint8_t> archive = StreamedArchive(row.method, row.flags, data);
  const uint32_t bps = 512;
  std::vector<uint8_t> image = Noise(archive.size() + 64 * bps, 5);
  Place(image, 0, archive);

  // Claimed only: the archive's sectors are taken when the walk follows it to its end. (Its
  // CRCs are made up, so a saved copy would fail its check.)
  WalkEnv env(image, bps);
  CarveZip(env.ctx, 0, "");
  if (row.taken) {
    std::vector<int64_t> expected;
    for (int64_t s = 0; s < SectorsFor(static_cast<int64_t>(archive.size()), bps); ++s) expected.push_back(s);
    EXPECT_EQ(env.Taken(), expected);
    return;
  }
  EXPECT_TRUE(env.Taken().empty());
  // The search stopped where the data went wrong, long before the far descriptor: the walk
  // read the source only that far (64 KiB a read).
  EXPECT_LE(env.reader.device_reads(), good / 65536 + 2);
}

INSTANTIATE_TEST_SUITE_P(Entries, ZipStreamData, ::testing::ValuesIn(kData), testing::RowName());

}  // namespace
}  // namespace quorvex
