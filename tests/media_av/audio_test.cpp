// The audio walks of the default mode. MP3: a file made by ffmpeg with libmp3lame and an ID3v2
// tag (tests/data/media_av/make.sh): the tag and every frame claimed exactly, at 1 and 8
// sectors a cluster and with 4096-byte sectors; --classic never walks it; cut by the
// scan-range end in its middle, or with too few frames, it is given back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "av_fixture.h"
#include "carvers/carver.h"
#include "support/files.h"
#include "support/walk_env.h"

namespace quorvex {
namespace {

using testing::DiskAround;
using testing::ReadFixture;
using testing::RunWithTail;
using testing::SectorsFor;
using testing::WalkEnv;

TEST(Mp3Walk, ClaimsTheTagAndEveryFrame) {
  const std::vector<uint8_t> mp3 = ReadFixture("tone.mp3");
  ASSERT_GT(mp3.size(), 8192u);
  struct Row {
    uint32_t bps;
    uint32_t cluster;
    bool classic;
  };
  for (const Row row : {Row{512, 1, false}, Row{512, 8, false}, Row{4096, 1, false}, Row{512, 1, true}}) {
    SCOPED_TRACE(std::to_string(row.bps) + "/" + std::to_string(row.cluster) + (row.classic ? " classic" : ""));
    WalkEnv env(DiskAround(mp3, 8, 24, row.bps), row.bps, row.cluster, 0);
    env.ctx.classic = row.classic;
    CarveMp3(env.ctx, 8 * int64_t{row.bps}, "");
    if (row.classic) {
      EXPECT_TRUE(env.Taken().empty());
    } else {
      EXPECT_EQ(env.Taken(), RunWithTail(8, SectorsFor(static_cast<int64_t>(mp3.size()), row.bps), row.cluster));
    }
  }
}

// Some taggers put an ID3v2 tag before a FLAC stream (made here by ffmpeg): the candidate is
// an ID3 one, and the MP3 walk hands the stream to the FLAC walk, which claims tag and stream
// exactly; --classic walks neither.
TEST(Mp3Walk, FlacAfterAnId3TagIsClaimedAsFlac) {
  if (!testing::Shell("command -v ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  const std::filesystem::path flac_path =
      std::filesystem::temp_directory_path() / ("quorvex_id3_flac_" + std::to_string(::getpid()) + ".flac");
  ASSERT_TRUE(testing::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
                             "-t 2 -c:a flac -f flac " + testing::Quoted(flac_path)));
  const std::vector<uint8_t> flac = testing::ReadBytes(flac_path);
  std::filesystem::remove(flac_path);
  ASSERT_GT(flac.size(), 4096u);
  // ID3v2.3 with one TIT2 frame (23 bytes of frames, a syncsafe size).
  std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 23, 'T', 'I', 'T', '2', 0, 0, 0, 13, 0, 0, 0};
  for (const char c : std::string("Sine at 440")) file.push_back(static_cast<uint8_t>(c));
  file.push_back(0);  // 1 + 11 + 1 = 13 bytes of text
  file.insert(file.end(), flac.begin(), flac.end());
  for (const bool classic : {false, true}) {
    WalkEnv env(DiskAround(file, 8, 24), 512, 8, 0);
    env.ctx.classic = classic;
    CarveMp3(env.ctx, 8 * 512, "");
    if (classic) {
      EXPECT_TRUE(env.Taken().empty());
    } else {
      EXPECT_EQ(env.Taken(), RunWithTail(8, SectorsFor(static_cast<int64_t>(file.size())), 8));
    }
  }
}

TEST(Mp3Walk, CutOrTooShortIsGivenBack) {
  const std::vector<uint8_t> mp3 = ReadFixture("tone.mp3");
  {
    WalkEnv env(DiskAround(mp3, 8, 24), 512, 1, 0);
    env.SetRangeEnd(8 + SectorsFor(static_cast<int64_t>(mp3.size())) / 2);
    CarveMp3(env.ctx, 8 * 512, "");
    EXPECT_TRUE(env.Taken().empty());
  }
  {
    // The tag and two frames, then zeros: no chain of frames to follow.
    std::vector<uint8_t> short_file(mp3.begin(), mp3.begin() + 0x3D + 2 * 209);
    short_file.resize(4096, 0);
    WalkEnv env(DiskAround(short_file, 8, 24), 512, 1, 0);
    CarveMp3(env.ctx, 8 * 512, "");
    EXPECT_TRUE(env.Taken().empty());
  }
}

// Ogg Vorbis and Opus from ffmpeg: every page checked by its CRC and claimed to the
// end-of-stream page; a page with a changed byte ends the file before it.
TEST(OggWalk, ClaimsEveryPageToTheEndOfTheStream) {
  for (const char* name : {"tone.ogg", "tone.opus"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> ogg = ReadFixture(name);
    ASSERT_GT(ogg.size(), 4096u);
    for (const uint32_t cluster : {1u, 8u}) {
      WalkEnv env(DiskAround(ogg, 8, 24), 512, cluster, 0);
      CarveOgg(env.ctx, 8 * 512, "");
      EXPECT_EQ(env.Taken(), RunWithTail(8, SectorsFor(static_cast<int64_t>(ogg.size())), cluster)) << cluster;
    }
    WalkEnv classic(DiskAround(ogg, 8, 24), 512, 1, 0);
    classic.ctx.classic = true;
    CarveOgg(classic.ctx, 8 * 512, "");
    EXPECT_TRUE(classic.Taken().empty());
    // A byte changed in the last sector: that page fails its CRC, the walk ends before it.
    std::vector<uint8_t> damaged = ogg;
    damaged[damaged.size() - 10] ^= 0x01;
    WalkEnv env(DiskAround(damaged, 8, 24), 512, 1, 0);
    CarveOgg(env.ctx, 8 * 512, "");
    const auto taken = env.Taken();
    ASSERT_FALSE(taken.empty());
    EXPECT_LT(taken.back(), 8 + SectorsFor(static_cast<int64_t>(ogg.size())));
  }
}

}  // namespace
}  // namespace quorvex
