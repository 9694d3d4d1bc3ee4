// The stream walks of the default mode, on files made at test time by real tools: MPEG
// program streams (ffmpeg -f vob, -f dvd, -f mpeg, VCD and SVCD), transport streams (ffmpeg
// -f mpegts, and M2TS with -mpegts_m2ts_mode 1), FLAC (ffmpeg to a file and to a pipe, the
// flac tool) and Matroska/WebM (ffmpeg to a file and to a pipe, so with a Segment of unknown
// size, also with its Clusters' sizes made unknown; mkvmerge). Each walk claims exactly the
// file's sectors at 1, 8 and 64 sectors a cluster with random bytes right after it; --classic
// never walks them; a copy with a sector of random bytes inside, or cut at a cluster
// boundary, claims no sector that the structure does not prove. A ZIP laid around each file
// on FAT32 comes back byte-identical by default.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "carvers/carver.h"
#include "engine/identify.h"
#include "support/files.h"
#include "support/run_command.h"
#include "support/walk_env.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::Quoted;
using testing::ReadBytes;
using testing::Shell;
using testing::WalkEnv;

constexpr int64_t kBefore = 64;  // zero sectors before the file: a cluster boundary at 1, 8 and 64
constexpr int64_t kAfter = 128;  // random sectors after it

struct Row {
  const char* name;
  const char* tool;     // needed besides ffmpeg, or empty
  const char* command;  // writes OUT (a shell variable) in the fixture folder
  uint8_t code;
  CarverFn carver;
  bool sees_inner_damage;  // a random sector inside ends the walk before it
  bool classic_walks;      // the classic design has a walk of its own for it (MPEG-1, clock 0)
  void (*edit)(std::vector<uint8_t>&) = nullptr;  // applied to the tool's file
};

/// Gives every Cluster of a Matroska file the unknown size (all value bits set, in the
/// same number of bytes), as a live muxer writes them.
void UnknownClusterSizes(std::vector<uint8_t>& file) {
  static const uint8_t kCluster[] = {0x1F, 0x43, 0xB6, 0x75};
  for (size_t at = 0; at + 5 < file.size(); ++at) {
    if (!std::equal(kCluster, kCluster + 4, file.begin() + static_cast<std::ptrdiff_t>(at))) continue;
    size_t length = 1;
    while (length <= 8 && (file[at + 4] & (0x80 >> (length - 1))) == 0) ++length;
    if (length > 8 || at + 4 + length > file.size()) continue;
    file[at + 4] = static_cast<uint8_t>(file[at + 4] | (0xFF >> length));
    for (size_t i = 1; i < length; ++i) file[at + 4 + i] = 0xFF;
  }
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

#define VIDEO "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "

const Row kRows[] = {
    {"Vob", "", "ffmpeg " VIDEO "-c:v mpeg2video -c:a mp2 -f vob $OUT", type_code::kMpegPack, CarveProgramStream, true,
     false},
    {"Dvd", "", "ffmpeg " VIDEO "-c:v mpeg2video -c:a mp2 -f dvd $OUT", type_code::kMpegPack, CarveProgramStream, true,
     false},
    // 2,324-byte packs: VCD ones end in zero bytes before the next pack.
    {"Vcd", "", "ffmpeg " VIDEO "-target pal-vcd $OUT", type_code::kMpegPack, CarveProgramStream, false, false},
    {"Svcd", "", "ffmpeg " VIDEO "-target ntsc-svcd $OUT", type_code::kMpegPack, CarveProgramStream, false, false},
    {"Mpeg1", "", "ffmpeg " VIDEO "-c:v mpeg1video -c:a mp2 -f mpeg $OUT", type_code::kMpegPack, CarveProgramStream,
     true, true},
    {"Ts", "", "ffmpeg " VIDEO "-c:v mpeg2video -c:a mp2 -f mpegts $OUT", type_code::kTs188, CarveTs188, true, false},
    // Whole 6,144-byte units: this one ends on a 4 KiB cluster boundary, random bytes right after.
    {"M2ts", "", "ffmpeg " VIDEO "-c:v mpeg2video -c:a mp2 -f mpegts -mpegts_m2ts_mode 1 $OUT", type_code::kTs192,
     CarveTs192, true, false},
    {"FlacMono", "", "ffmpeg -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:a flac -f flac $OUT",
     type_code::kFlac, CarveFlac, true, false},
    // Written to a pipe: STREAMINFO gives no sample count, the walk ends after the last good frame.
    {"FlacPiped", "", "ffmpeg -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:a flac -f flac - | tee $OUT",
     type_code::kFlac, CarveFlac, true, false},
    {"FlacTool", "flac",
     "ffmpeg -f lavfi -i sine=frequency=300:sample_rate=44100 -ac 2 -t 3 -f wav $OUT.wav && flac -s -f -o $OUT "
     "$OUT.wav",
     type_code::kFlac, CarveFlac, true, false},
    {"Webm", "", "ffmpeg " VIDEO "-c:v libvpx -c:a libopus -f webm $OUT", type_code::kMatroska, CarveMatroska, false,
     false},
    {"Mkv", "", "ffmpeg " VIDEO "-c:v mpeg4 -c:a mp2 -f matroska $OUT", type_code::kMatroska, CarveMatroska, false,
     false},
    // Written to a pipe: the Segment's size is unknown, the walk ends after the last Cluster.
    {"MkvPiped", "", "ffmpeg " VIDEO "-c:v mpeg4 -c:a mp2 -f matroska - | tee $OUT", type_code::kMatroska,
     CarveMatroska, false, false},
    {"MkvUnknownClusters", "", "ffmpeg " VIDEO "-c:v mpeg4 -c:a mp2 -f matroska - | tee $OUT", type_code::kMatroska,
     CarveMatroska, false, false, UnknownClusterSizes},
    {"Mkvmerge", "mkvmerge", "ffmpeg " VIDEO "-c:v mpeg4 -c:a mp2 -f avi $OUT.avi && mkvmerge -q -o $OUT $OUT.avi",
     type_code::kMatroska, CarveMatroska, false, false},
};

fs::path FixturePath() { return fs::temp_directory_path() / ("quorvex_streams_" + std::to_string(::getpid())); }

const fs::path& FixtureDir() {
  static const fs::path dir = [] {
    fs::path d = FixturePath();
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

/// Removes the made files when the tests are done.
class RemoveFixtures : public ::testing::Environment {
 public:
  void TearDown() override { fs::remove_all(FixturePath()); }
};
[[maybe_unused]] ::testing::Environment* const kRemoveFixtures =
    ::testing::AddGlobalTestEnvironment(new RemoveFixtures);

/// The row's file, made once per run; empty when a tool is missing (the row skips).
const std::vector<uint8_t>& Fixture(const Row& row) {
  static std::map<std::string, std::vector<uint8_t>> made;
  auto it = made.find(row.name);
  if (it != made.end()) return it->second;
  std::vector<uint8_t> bytes;
  if (Shell("command -v ffmpeg") && (row.tool[0] == '\0' || Shell(std::string("command -v ") + row.tool))) {
    const fs::path out = FixtureDir() / row.name;
    std::string command = std::string("cd ") + Quoted(FixtureDir()) + " && OUT=" + Quoted(out) + " && " + row.command;
    // Every ffmpeg quiet and reproducible.
    for (size_t at = 0; (at = command.find("ffmpeg ", at)) != std::string::npos; at += 7)
      command.insert(at + 7, "-hide_banner -loglevel error -y -fflags +bitexact ");
    if (Shell(command)) bytes = ReadBytes(out);
    if (row.edit != nullptr && !bytes.empty()) {
      row.edit(bytes);
      std::ofstream(out, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  return made.emplace(row.name, std::move(bytes)).first->second;
}

std::vector<uint8_t> Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

int64_t Sectors(size_t bytes) { return static_cast<int64_t>((bytes + 511) / 512); }

/// kBefore zero sectors, the file (its last sector filled with zeros, as its writer leaves
/// it), kAfter sectors of random bytes.
std::vector<uint8_t> Disk(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> disk(static_cast<size_t>(kBefore * 512), 0);
  disk.insert(disk.end(), file.begin(), file.end());
  disk.resize(static_cast<size_t>((kBefore + Sectors(file.size())) * 512), 0);
  const std::vector<uint8_t> after = Random(static_cast<size_t>(kAfter * 512), 7);
  disk.insert(disk.end(), after.begin(), after.end());
  return disk;
}

std::vector<int64_t> SectorRun(int64_t first, int64_t end, int64_t cluster) {
  while ((end % cluster) != 0) ++end;
  std::vector<int64_t> out;
  for (int64_t s = first; s < end; ++s) out.push_back(s);
  return out;
}

std::vector<int64_t> WalkOver(const Row& row, const std::vector<uint8_t>& file, uint32_t cluster,
                              bool classic = false) {
  WalkEnv env(Disk(file), 512, cluster, 0);
  env.ctx.classic = classic;
  row.carver(env.ctx, kBefore * 512, "");
  return env.Taken();
}

class StreamWalk : public ::testing::TestWithParam<Row> {
 protected:
  const std::vector<uint8_t>& File() {
    const std::vector<uint8_t>& file = Fixture(GetParam());
    if (file.empty()) return file;
    EXPECT_GT(file.size(), 16384u);
    return file;
  }
};

TEST_P(StreamWalk, ClaimsExactlyTheFile) {
  const Row& row = GetParam();
  const std::vector<uint8_t>& file = File();
  if (file.empty()) GTEST_SKIP() << "needs ffmpeg " << row.tool;
  EXPECT_EQ(IdentifySector(file.data(), 512, false), row.code);
  EXPECT_NE(IdentifySector(file.data(), 512, true), row.code);
  for (const uint32_t cluster : {1u, 8u, 64u})
    EXPECT_EQ(WalkOver(row, file, cluster), SectorRun(kBefore, kBefore + Sectors(file.size()), cluster)) << cluster;
  EXPECT_TRUE(WalkOver(row, file, 1, true).empty());
}

// The walk from a later start of the stream (a pack with its system header, a packet that
// begins a PES packet, at a sector boundary), then the one from the file's start: the first
// claims from there to the end, the second stops where that claim begins, and together
// they hold exactly the file. (FLAC and Matroska have no later starts.)
TEST_P(StreamWalk, LaterStartThenTheFirstClaimTheFileTogether) {
  const Row& row = GetParam();
  const std::vector<uint8_t>& file = File();
  if (file.empty()) GTEST_SKIP() << "needs ffmpeg " << row.tool;
  int64_t later = 0;
  for (int64_t s = Sectors(file.size()) - 1; s > 0 && later == 0; --s)
    if (IdentifySector(file.data() + s * 512, 512, false) == row.code) later = s;
  if (later == 0) GTEST_SKIP() << "no later start";
  WalkEnv env(Disk(file), 512, 1, 0);
  row.carver(env.ctx, (kBefore + later) * 512, "");
  EXPECT_EQ(env.Taken(), SectorRun(kBefore + later, kBefore + Sectors(file.size()), 1));
  row.carver(env.ctx, kBefore * 512, "");
  EXPECT_EQ(env.Taken(), SectorRun(kBefore, kBefore + Sectors(file.size()), 1));
}

// Damage: a sector in the file's middle overwritten with random bytes, or the file cut at a
// 4 KiB cluster boundary in its middle with random bytes after it. The walk claims a run
// from the file's start that ends before the damage where the structure shows it (streams
// and FLAC), and never a sector past the file or past the cut.
TEST_P(StreamWalk, DamagedCopyClaimsOnlyWhatItProves) {
  const Row& row = GetParam();
  const std::vector<uint8_t>& file = File();
  if (file.empty()) GTEST_SKIP() << "needs ffmpeg " << row.tool;
  const auto prefix_within = [](const std::vector<int64_t>& taken, int64_t end) {
    if (taken.empty()) return true;
    return taken.front() == kBefore && taken.back() < end &&
           taken.back() - taken.front() + 1 == static_cast<int64_t>(taken.size());
  };
  {
    std::vector<uint8_t> damaged = file;
    const int64_t middle = Sectors(file.size()) / 2 / 8 * 8;  // where a 2048-byte pack begins
    const std::vector<uint8_t> noise = Random(512, 11);
    std::copy(noise.begin(), noise.end(), damaged.begin() + middle * 512);
    const auto taken = WalkOver(row, damaged, 1);
    EXPECT_TRUE(prefix_within(taken, kBefore + (row.sees_inner_damage ? middle : Sectors(file.size()))))
        << "damaged sector " << middle << ", claimed to " << (taken.empty() ? -1 : taken.back() - kBefore);
  }
  {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2 / 4096 * 4096));
    const std::vector<uint8_t> noise = Random(8192, 13);
    cut.insert(cut.end(), noise.begin(), noise.end());
    const auto taken = WalkOver(row, cut, 1);
    EXPECT_TRUE(prefix_within(taken, kBefore + static_cast<int64_t>(file.size() / 2 / 4096 * 8)))
        << "claimed to " << (taken.empty() ? -1 : taken.back() - kBefore);
  }
}

// A deleted ZIP that the file system laid around the deleted media file on FAT32 with
// 512-byte clusters (mkfs.fat, mtools, zip): one cluster before it, six after it, the rest
// further on. The default mode claims the media file whole, so the ZIP steps over it.
TEST_P(StreamWalk, ArchiveAroundComesBackByDefault) {
  const Row& row = GetParam();
  const std::vector<uint8_t>& file = File();
  if (file.empty()) GTEST_SKIP() << "needs ffmpeg " << row.tool;
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "zip"})
    if (!Shell(std::string("command -v ") + tool)) GTEST_SKIP() << "needs " << tool;
  const fs::path dir = FixtureDir() / (std::string("around_") + row.name);
  fs::create_directories(dir);
  const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("f1.bin", Random(500, 1));
  write("f2.bin", Random(3000, 2));
  write("payload.bin", Random(20000, 3));
  ASSERT_TRUE(Shell("cd " + Quoted(dir) + " && zip -q -0 a.zip payload.bin"));
  const std::string img = Quoted(dir / "fat32.img");
  const std::string m = "MTOOLS_SKIP_CHECK=1 ";
  ASSERT_TRUE(Shell("mkfs.fat -C -F 32 -s 1 " + img + " 36000"));
  ASSERT_TRUE(Shell(m + "mcopy -i " + img + " " + Quoted(dir / "f1.bin") + " ::/F1.BIN"));
  ASSERT_TRUE(Shell(m + "mcopy -i " + img + " " + Quoted(FixtureDir() / row.name) + " ::/MEDIA.BIN"));
  ASSERT_TRUE(Shell(m + "mcopy -i " + img + " " + Quoted(dir / "f2.bin") + " ::/F2.BIN"));
  ASSERT_TRUE(Shell(m + "mdel -i " + img + " ::/F1.BIN ::/F2.BIN"));
  // mtools allocates after the FSInfo sector's next-free hint; with the hint cleared it
  // takes the first free clusters, the holes left by F1 and F2 (the hint: byte 492 of sector 1).
  ASSERT_TRUE(Shell("printf '\\377\\377\\377\\377' | dd of=" + img + " bs=1 seek=1004 conv=notrunc"));
  ASSERT_TRUE(Shell(m + "mcopy -i " + img + " " + Quoted(dir / "a.zip") + " ::/A.ZIP"));
  ASSERT_TRUE(Shell(m + "mdel -i " + img + " ::/A.ZIP ::/MEDIA.BIN"));
  const std::vector<uint8_t> zip = ReadBytes(dir / "a.zip");
  for (const bool classic : {false, true}) {
    const fs::path out = dir / (classic ? "classic" : "default");
    fs::create_directories(out);
    const auto r = testing::RunCommand(std::string(QUORVEX_CLI) + " rescue " + img + " --out " + Quoted(out) +
                                       " --quiet" + (classic ? " --classic" : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    bool identical = false;
    for (const auto& e : fs::recursive_directory_iterator(out))
      identical = identical || (e.is_regular_file() && ReadBytes(e.path()) == zip);
    // The classic design walks an MPEG-1 stream whose clock starts at 0 its own way.
    if (!classic || !row.classic_walks) {
      EXPECT_EQ(identical, !classic) << (classic ? "classic" : "default");
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Tools, StreamWalk, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace quorvex
