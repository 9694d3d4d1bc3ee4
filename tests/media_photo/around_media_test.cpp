// A deleted ZIP fragmented around a deleted picture of today's writers on FAT12 with
// 512-byte clusters (mkfs.fat, mtools, zip): a PNG from ImageMagick (tEXt, tIME, bKGD chunks)
// and a JPEG from cjpeg (FF D8 FF DB, no APP0/APP1). The default mode walks both in the main
// run to their end and claims them, so the ZIP steps over the picture and comes back
// byte-identical; --classic gives the PNG back (only seven chunk types) and walks the JPEG in
// the extra run, too late, and the ZIP is saved broken as described. A WAVE from ffmpeg with
// a "fact" chunk is walked whole only by the default mode as well.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
using testing::Shell;

void Random(const fs::path& path, size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(rng()));
}

class AroundTodaysMedia : public ::testing::TestWithParam<const char*> {};

TEST_P(AroundTodaysMedia, ArchiveComesBackByDefault) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "zip"})
    if (!Shell(std::string("command -v ") + tool)) GTEST_SKIP() << "needs " << tool;
  const fs::path dir = fs::temp_directory_path() / ("quorvex_around_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Random(dir / "f1.bin", 500, 1);      // one cluster, freed again: the ZIP's first fragment
  Random(dir / "f2.bin", 3000, 2);     // freed again after the picture: the ZIP goes on there
  Random(dir / "payload.bin", 20000, 3);
  ASSERT_TRUE(Shell("cd '" + dir.string() + "' && zip -q -0 a.zip payload.bin"));
  const std::string img = "'" + (dir / "fat12.img").string() + "'";
  const fs::path picture = fs::path(QUORVEX_TEST_DATA) / GetParam();
  ASSERT_TRUE(Shell("mkfs.fat -C -F 12 -s 1 " + img + " 2048"));
  ASSERT_TRUE(Shell("mcopy -i " + img + " '" + (dir / "f1.bin").string() + "' ::/F1.BIN"));
  ASSERT_TRUE(Shell("mcopy -i " + img + " '" + picture.string() + "' ::/PIC.BIN"));
  ASSERT_TRUE(Shell("mcopy -i " + img + " '" + (dir / "f2.bin").string() + "' ::/F2.BIN"));
  ASSERT_TRUE(Shell("mdel -i " + img + " ::/F1.BIN ::/F2.BIN"));
  ASSERT_TRUE(Shell("mcopy -i " + img + " '" + (dir / "a.zip").string() + "' ::/A.ZIP"));
  ASSERT_TRUE(Shell("mdel -i " + img + " ::/A.ZIP ::/PIC.BIN"));
  const std::vector<uint8_t> zip = ReadBytes(dir / "a.zip");

  for (const bool classic : {false, true}) {
    const fs::path out = dir / (classic ? "classic" : "default");
    fs::create_directories(out);
    const auto r = testing::RunCommand(std::string(QUORVEX_CLI) + " rescue " + img + " --out '" + out.string() +
                                       "' --quiet" + (classic ? " --classic" : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    bool identical = false;
    for (const auto& e : fs::recursive_directory_iterator(out))
      identical = identical || (e.is_regular_file() && ReadBytes(e.path()) == zip);
    EXPECT_EQ(identical, !classic) << (classic ? "classic" : "default");
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Files, AroundTodaysMedia,
                         ::testing::Values("media_photo/with_text.png", "media_photo/noapp0.jpg", "media_av/fact.wav",
                                           "media_photo/still.gif", "media_photo/lossless.webp", "media_av/tone.mp3",
                                           "media_av/tone.ogg", "media_av/frag.mp4", "media_av/updated.pdf"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           const std::string path = row.param;
                           const size_t slash = path.rfind('/');
                           std::string name = path.substr(slash + 1);
                           name[name.find('.')] = '_';  // tone.mp3 -> tone_mp3
                           return name;
                         });

}  // namespace
}  // namespace quorvex
