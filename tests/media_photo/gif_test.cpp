// The GIF walk of the default mode on pictures made by ImageMagick (tests/data/media_photo/
// make.sh): a still picture and a three-frame animation are claimed to their trailer with the
// rest of the last cluster; --classic never walks a GIF; a picture cut by the scan-range end
// or with a byte that is no GIF block where a block must begin gives everything back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carvers/carver.h"
#include "photo_disk.h"
#include "support/param_name.h"

namespace quorvex {
namespace {

using testing::LayFile;
using testing::Range;
using testing::ReadPhotoFixture;
using testing::WalkEnv;

constexpr int64_t kStart = 40;

struct GifRow {
  std::string name;
  std::string fixture;
  uint32_t sectors_per_cluster;
  bool classic;
};

class GifWalk : public ::testing::TestWithParam<GifRow> {};

TEST_P(GifWalk, ClaimsThePictureToItsTrailer) {
  const GifRow& row = GetParam();
  const std::vector<uint8_t> gif = ReadPhotoFixture(row.fixture);
  ASSERT_GT(gif.size(), 1024u);
  const testing::PhotoDisk disk = LayFile(gif, kStart, 256);
  WalkEnv env(disk.bytes, 512, row.sectors_per_cluster, 0);
  env.ctx.classic = row.classic;
  CarveGif(env.ctx, kStart * 512, "");
  if (row.classic) {
    EXPECT_TRUE(env.Taken().empty());
    return;
  }
  const int64_t c = row.sectors_per_cluster;
  const int64_t last = kStart + static_cast<int64_t>((gif.size() + 511) / 512) - 1;
  EXPECT_EQ(env.Taken(), Range(kStart, (last / c) * c + c - 1));
}

INSTANTIATE_TEST_SUITE_P(Pictures, GifWalk,
                         ::testing::Values(GifRow{"still_1", "still.gif", 1, false},
                                           GifRow{"still_8", "still.gif", 8, false},
                                           GifRow{"animation_1", "anim.gif", 1, false},
                                           GifRow{"animation_8", "anim.gif", 8, false},
                                           GifRow{"classic_never_walks", "still.gif", 1, true}),
                         testing::RowName());

TEST(GifWalk, DamagedPicturesAreGivenBack) {
  const std::vector<uint8_t> gif = ReadPhotoFixture("anim.gif");
  ASSERT_GT(gif.size(), 2048u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t range_end;  ///< -1: the whole disk
  };
  std::vector<uint8_t> no_trailer = gif;
  no_trailer.back() = 0x00;  // where the trailer must be, a byte that begins no block
  const std::vector<Case> cases = {
      {"cut_by_the_range_end", gif, kStart + static_cast<int64_t>(gif.size() / 512) - 2},
      {"no_trailer", no_trailer, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::PhotoDisk disk = LayFile(c.bytes, kStart, 256);
    WalkEnv env(disk.bytes, 512, 1, 0);
    if (c.range_end >= 0) env.SetRangeEnd(c.range_end);
    CarveGif(env.ctx, kStart * 512, "");
    EXPECT_TRUE(env.Taken().empty());
  }
}

}  // namespace
}  // namespace quorvex
