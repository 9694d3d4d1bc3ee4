// The ISO base media walk on files today's tools write: fragmented MP4 (ffmpeg), AVIF (ffmpeg
// with libaom) and HEIC (heif-enc), made by tests/data/media_av/make.sh. Each is claimed exactly
// at 1 and 8 sectors per cluster whatever follows it, and --classic keeps its old end; a copy
// with a sector of random bytes or cut short is given up or claimed only as far as its boxes
// reach; hand-made variations cover the 64-bit size, sizes that cannot be followed, unknown
// boxes and the closing "mfra".

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "carvers/carver.h"
#include "media_av/av_fixture.h"
#include "support/param_name.h"
#include "support/walk_env.h"

namespace quorvex {
namespace {

using testing::DiskAround;
using testing::PutBe32;
using testing::ReadFixture;
using testing::RunWithTail;
using testing::SectorsFor;
using testing::WalkEnv;

constexpr int64_t kSector = 512;
constexpr int64_t kBefore = 8;  // the file starts at sector 8, on the grid of 1 and 8 sectors

uint32_t Be32(const std::vector<uint8_t>& bytes, int64_t at) {
  const auto* p = bytes.data() + at;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

struct TopBox {
  int64_t at = 0;
  int64_t size = 0;
  int64_t header = 8;  ///< 16 with the 64-bit size
  std::string type;
};

// The top-level boxes of a well-formed file, as the tools wrote them.
std::vector<TopBox> TopLevelBoxes(const std::vector<uint8_t>& file) {
  std::vector<TopBox> boxes;
  const auto end = static_cast<int64_t>(file.size());
  for (int64_t at = 0; at + 8 <= end;) {
    TopBox box{at, Be32(file, at), 8, std::string(reinterpret_cast<const char*>(file.data() + at + 4), 4)};
    if (box.size == 1) {
      box.size = (int64_t{Be32(file, at + 8)} << 32) | Be32(file, at + 12);
      box.header = 16;
    }
    EXPECT_GE(box.size, box.header) << "box at " << at;
    if (box.size < box.header) break;
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

int64_t WholeFile(const std::vector<uint8_t>& file) { return static_cast<int64_t>(file.size()); }
// --classic walks a fragmented file up to its first fragment.
int64_t UpToFirstMoof(const std::vector<uint8_t>& file) {
  for (const TopBox& box : TopLevelBoxes(file))
    if (box.type == "moof") return box.at;
  return 0;
}
// --classic ends a HEIF/AVIF picture at its "meta" box: the "ftyp" box alone.
int64_t FtypOnly(const std::vector<uint8_t>& file) { return Be32(file, 0); }

// ---------------------------------------------------------------- real files, both modes

enum class After { kZeros, kSameFileAgain, kRandomBytes };

struct IsoRow {
  std::string name;
  std::string file;
  bool classic;
  int64_t (*length)(const std::vector<uint8_t>&);
};

class IsoWalk : public ::testing::TestWithParam<IsoRow> {};

TEST_P(IsoWalk, ClaimsExactlyTheFileWhateverFollowsIt) {
  const IsoRow& row = GetParam();
  const auto file = ReadFixture(row.file);
  ASSERT_FALSE(file.empty());
  const int64_t sectors = SectorsFor(row.length(file));
  for (const int64_t cluster : {1, 8}) {
    for (const After after : {After::kZeros, After::kSameFileAgain, After::kRandomBytes}) {
      // The next file begins on the first cluster boundary after this one's last sector.
      std::vector<uint8_t> disk = DiskAround(file, kBefore, 0);
      disk.resize(static_cast<size_t>(RunWithTail(0, kBefore + SectorsFor(WholeFile(file)), cluster).size() * kSector), 0);
      if (after == After::kSameFileAgain) Append(disk, file);
      if (after == After::kRandomBytes) Append(disk, RandomBytes(16 * kSector, 77));
      disk.resize(disk.size() + static_cast<size_t>(24 * kSector), 0);
      disk.resize(static_cast<size_t>(SectorsFor(static_cast<int64_t>(disk.size())) * kSector), 0);
      WalkEnv env(disk, kSector, static_cast<uint32_t>(cluster), 0);
      env.ctx.classic = row.classic;
      CarveMp4(env.ctx, kBefore * kSector, "");
      EXPECT_EQ(env.Taken(), RunWithTail(kBefore, sectors, cluster))
          << cluster << " sectors per cluster, follower " << static_cast<int>(after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, IsoWalk,
    ::testing::Values(IsoRow{"FragmentedMp4", "frag.mp4", false, WholeFile},
                      IsoRow{"FragmentedMp4Classic", "frag.mp4", true, UpToFirstMoof},
                      IsoRow{"Avif", "still.avif", false, WholeFile},
                      IsoRow{"AvifClassic", "still.avif", true, FtypOnly},
                      IsoRow{"Heic", "photo.heic", false, WholeFile},
                      IsoRow{"HeicClassic", "photo.heic", true, FtypOnly},
                      IsoRow{"Mp4MdatThenMoov", "plain.mp4", false, WholeFile},
                      IsoRow{"Mp4MdatThenMoovClassic", "plain.mp4", true, WholeFile}),
    testing::RowName());

// ---------------------------------------------------------------- damaged copies, default mode

struct DamageRow {
  std::string name;
  std::string file;
};

class IsoDamage : public ::testing::TestWithParam<DamageRow> {};

// The walk left nothing taken, or a run from the start of at most `limit` sectors plus nothing else.
void ExpectNothingOrRunUpTo(const std::vector<int64_t>& taken, int64_t limit, const std::string& where) {
  if (taken.empty()) return;
  EXPECT_EQ(taken, RunWithTail(kBefore, static_cast<int64_t>(taken.size()))) << where;
  EXPECT_LE(static_cast<int64_t>(taken.size()), limit) << where;
}

TEST_P(IsoDamage, RandomSectorEndsTheWalkAtTheBoxItHits) {
  const auto file = ReadFixture(GetParam().file);
  const auto boxes = TopLevelBoxes(file);
  const int64_t size = WholeFile(file);
  for (int64_t k = 0; k < SectorsFor(size); ++k) {
    const int64_t from = k * kSector;
    const int64_t to = std::min(size, from + kSector);
    std::vector<uint8_t> damaged = file;
    const auto noise = RandomBytes(static_cast<size_t>(to - from), static_cast<uint32_t>(k + 1));
    std::copy(noise.begin(), noise.end(), damaged.begin() + from);
    WalkEnv env(DiskAround(damaged, kBefore, 16));
    CarveMp4(env.ctx, kBefore * kSector, "");
    const std::string where = "random sector " + std::to_string(k);
    const TopBox* hit = nullptr;
    for (const TopBox& box : boxes)
      if (box.at < to && box.at + box.header > from) {
        hit = &box;
        break;
      }
    if (hit != nullptr) {
      // The box's header is gone: nothing from it on is the file's as far as the walk can tell.
      ExpectNothingOrRunUpTo(env.Taken(), SectorsFor(hit->at), where);
    } else {
      // Only box contents were hit: the boxes still prove the whole file, or the walk gave up.
      const auto taken = env.Taken();
      if (!taken.empty()) {
        EXPECT_EQ(taken, RunWithTail(kBefore, SectorsFor(size))) << where;
      }
    }
  }
}

TEST_P(IsoDamage, CutShortIsClaimedOnlyAsFarAsItsBoxesReach) {
  const auto file = ReadFixture(GetParam().file);
  const auto boxes = TopLevelBoxes(file);
  ASSERT_GE(boxes.size(), 3u);
  for (size_t i = 1; i < boxes.size(); ++i) {
    const TopBox& box = boxes[i];
    for (const int64_t cut : {box.at, box.at + box.size / 2}) {
      // The file up to the cut, then the bytes of something else.
      std::vector<uint8_t> disk = DiskAround(std::vector<uint8_t>(file.begin(), file.begin() + cut), kBefore, 0);
      disk.resize(static_cast<size_t>(kBefore * kSector + cut));
      Append(disk, RandomBytes(static_cast<size_t>(48 * kSector), static_cast<uint32_t>(cut)));
      disk.resize(static_cast<size_t>(SectorsFor(static_cast<int64_t>(disk.size())) * kSector), 0);
      WalkEnv env(disk);
      CarveMp4(env.ctx, kBefore * kSector, "");
      const std::string where = "cut at " + std::to_string(cut) + " in " + box.type;
      if (cut == box.at) {
        EXPECT_EQ(env.Taken(), RunWithTail(kBefore, SectorsFor(cut))) << where;
      } else {
        ExpectNothingOrRunUpTo(env.Taken(), SectorsFor(box.at + box.size), where);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, IsoDamage,
                         ::testing::Values(DamageRow{"FragmentedMp4", "frag.mp4"}, DamageRow{"Avif", "still.avif"},
                                           DamageRow{"Heic", "photo.heic"}, DamageRow{"Mp4FastStart", "fast.mp4"}),
                         testing::RowName());

// ---------------------------------------------------------------- hand-made variations, default mode

std::vector<uint8_t> Box(const char* type, uint32_t size, uint8_t fill = 0) {
  std::vector<uint8_t> box(size < 8 ? 8 : size, fill);
  PutBe32(box, 0, size);
  std::memcpy(box.data() + 4, type, 4);
  return box;
}

int64_t AtBox(const std::vector<uint8_t>& file, const char* type) {
  for (const TopBox& box : TopLevelBoxes(file))
    if (box.type == type) return box.at;
  ADD_FAILURE() << "no " << type;
  return 0;
}

struct VariantRow {
  std::string name;
  std::string file;
  /// Changes the file; returns the bytes the walk must claim (0: nothing).
  int64_t (*change)(std::vector<uint8_t>&);
};

class IsoVariant : public ::testing::TestWithParam<VariantRow> {};

TEST_P(IsoVariant, ClaimsWhatTheBoxesProve) {
  const VariantRow& row = GetParam();
  std::vector<uint8_t> file = ReadFixture(row.file);
  const int64_t expected = row.change(file);
  WalkEnv env(DiskAround(file, kBefore, 16), kSector, 8, 0);
  const auto before = env.map.bytes();
  CarveMp4(env.ctx, kBefore * kSector, "");
  if (expected == 0) {
    EXPECT_EQ(env.map.bytes(), before);
  } else {
    EXPECT_EQ(env.Taken(), RunWithTail(kBefore, SectorsFor(expected), 8));
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, IsoVariant,
    ::testing::Values(
        VariantRow{"MdatWithTheLargeSize", "plain.mp4",
                   [](std::vector<uint8_t>& f) {
                     const int64_t mdat = AtBox(f, "mdat");
                     const uint32_t size = Be32(f, mdat);
                     std::vector<uint8_t> large = Box("mdat", 1);
                     large.resize(16, 0);
                     PutBe32(large, 12, size + 8);
                     f.erase(f.begin() + mdat, f.begin() + mdat + 8);
                     f.insert(f.begin() + mdat, large.begin(), large.end());
                     return WholeFile(f);
                   }},
        VariantRow{"MetaBeforeMoovIsWalked", "plain.mp4",
                   [](std::vector<uint8_t>& f) {
                     const auto meta = Box("meta", 600, 0x4D);
                     f.insert(f.begin() + AtBox(f, "moov"), meta.begin(), meta.end());
                     return WholeFile(f);
                   }},
        VariantRow{"UnknownBoxEndsTheFileBeforeIt", "plain.mp4",
                   [](std::vector<uint8_t>& f) {
                     const int64_t moov = AtBox(f, "moov");
                     const auto other = Box("abcd", 600, 0x4D);
                     f.insert(f.begin() + moov, other.begin(), other.end());
                     return moov;
                   }},
        VariantRow{"FtypOfTheNextFileEndsIt", "plain.mp4",
                   [](std::vector<uint8_t>& f) {
                     const int64_t end = WholeFile(f);
                     Append(f, ReadFixture("fast.mp4"));
                     return end;
                   }},
        VariantRow{"MfraEndsAFragmentedFile", "frag.mp4",
                   [](std::vector<uint8_t>& f) {
                     const int64_t end = WholeFile(f);
                     Append(f, Box("free", 3000, 0x46));  // not the file's, though a walked type
                     return end;
                   }},
        VariantRow{"MfraWithoutItsMfroGivesUp", "frag.mp4",
                   [](std::vector<uint8_t>& f) {
                     std::memcpy(f.data() + f.size() - 12, "mfrX", 4);
                     return int64_t{0};
                   }},
        VariantRow{"WalkedBoxOfSizeZeroGivesUp", "plain.mp4",
                   [](std::vector<uint8_t>& f) {
                     PutBe32(f, static_cast<size_t>(AtBox(f, "moov")), 0);
                     return int64_t{0};
                   }},
        VariantRow{"WalkedBoxSmallerThanItsHeaderGivesUp", "frag.mp4",
                   [](std::vector<uint8_t>& f) {
                     PutBe32(f, static_cast<size_t>(AtBox(f, "moof")), 4);
                     return int64_t{0};
                   }},
        VariantRow{"LargeSizeSmallerThanItsHeaderGivesUp", "plain.mp4",
                   [](std::vector<uint8_t>& f) {
                     const auto mdat = static_cast<size_t>(AtBox(f, "mdat"));
                     PutBe32(f, mdat, 1);
                     PutBe32(f, mdat + 8, 0);
                     PutBe32(f, mdat + 12, 15);
                     return int64_t{0};
                   }},
        VariantRow{"LargeSizePastTheScanRangeGivesUp", "plain.mp4",
                   [](std::vector<uint8_t>& f) {
                     const auto mdat = static_cast<size_t>(AtBox(f, "mdat"));
                     PutBe32(f, mdat, 1);
                     PutBe32(f, mdat + 8, 0x100);  // a terabyte
                     return int64_t{0};
                   }}),
    testing::RowName());

}  // namespace
}  // namespace quorvex
