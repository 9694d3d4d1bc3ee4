/*
 * Tests the BMP and PNG walks one picture at a time. Each case lays a file on a small disk from
 * sector 8, optionally around sectors an earlier walk already holds, and runs the carver at the
 * file's first byte. It then compares the taken sectors with the expected ones joined with the
 * pre-taken ones. The cases pin size limits, cluster tails, scan-range ends and malformed headers,
 * both in the classic walk and in the default mode.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "carvers/carver.h"
#include "photo_disk.h"
#include "support/param_name.h"

namespace quorvex {
namespace {

using testing::LayFile;
using testing::PhotoDisk;
using testing::Put32;
using testing::Range;
using testing::ReadPhotoFixture;
using testing::Union;
using testing::WalkEnv;

constexpr int64_t kStart = 8;

// One walk case. Its fields, left at their defaults, mean the disk's last sector ends the range,
// one sector per cluster, no pre-taken sectors and the classic walk.
struct RasterCase {
  std::string name;
  CarverFn carver;
  std::vector<uint8_t> file;
  int64_t disk_sectors = 512;
  std::set<int64_t> pre_taken = {};
  int64_t range_end = -1;                  ///< -1: the disk's last sector
  uint32_t sectors_per_cluster = 1;
  /// Expected taken sectors besides the pre-taken ones; empty = the file's own sectors.
  std::optional<std::vector<int64_t>> expected = std::nullopt;
  /// The walks as originally designed; false: the default mode (PNG chunks of any
  /// well-formed type, every CRC checked).
  bool classic = true;
};

// Builds one 512-byte sector that starts like a BMP: "BM" and the file size at offset 2. The size
// is written with false as the byte-order argument, whereas the big-endian PNG lengths pass true.
// Every other byte, the reserved field included, stays zero.
std::vector<uint8_t> BmpHeader(uint32_t size_field) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, size_field, false);
  return b;
}

/// A PNG of the given chunks (type, data length), data zero, each with its true CRC-32.
std::vector<uint8_t> MakePng(const std::vector<std::pair<std::string, uint32_t>>& chunks) {
  // Each chunk after the eight-byte signature is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, hence the 12 extra bytes per chunk.
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& [type, length] : chunks) {
    const size_t at = b.size();
    b.resize(at + 12 + length, 0);
    Put32(b, at, length, true);
    std::copy(type.begin(), type.end(), b.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    // The CRC covers the type and the data but not the length, so it starts 4 bytes into the chunk
    // and spans 4 + length bytes.
    const uLong crc = crc32(0L, b.data() + at + 4, static_cast<uInt>(4 + length));
    Put32(b, at + 8 + length, static_cast<uint32_t>(crc), true);
  }
  return b;
}

/// plain.png with one byte of its image data changed: a foreign byte the CRC sees.
std::vector<uint8_t> PngWithForeignByte() {
  std::vector<uint8_t> b = ReadPhotoFixture("plain.png");
  // XOR with a nonzero value always changes the byte while the chunk layout stays intact, so only
  // a CRC check can notice.
  b[b.size() / 2] ^= 0x5A;
  return b;
}

// A size field of 1,000,054 needs ceil(1000054 / 512) = 1,954 sectors, kStart to kStart + 1953,
// hence a 2,100-sector disk. 104,857,601 is one byte over 100 MiB. A size of 57 with 4 sectors per
// cluster is expected to take sectors 8 to 11.
std::vector<RasterCase> Cases() {
  // For the cluster-tail cases, a 3,000-byte file fills sectors 8 to 13, and (13 / 8) * 8 + 7 = 15
  // ends its cluster.
  const auto png = ReadPhotoFixture("plain.png");
  // A 999,996-byte IDAT is walked and a 999,997-byte one is not. In png_iend_past_range_end, the
  // signature and IHDR fill 33 bytes and the IDAT ends at byte 1,000, so the 612-byte IEND runs
  // past the second sector. Byte 8 + 25 + 4 is the IDAT type's first letter.
  return {
      {"bmp_from_imagemagick", CarveBmp, ReadPhotoFixture("picture.bmp")},
      {"bmp_interleaved", CarveBmp, ReadPhotoFixture("picture.bmp"), 512, {kStart + 2, kStart + 30}},
      {"bmp_1000054_bytes", CarveBmp, BmpHeader(1000054), 2100, {}, -1, 1, Range(kStart, kStart + 1953)},
      {"bmp_size_57_first_sector_and_cluster", CarveBmp, BmpHeader(57), 64, {}, -1, 4, Range(kStart, kStart + 3)},
      {"bmp_size_over_100MiB_first_sector", CarveBmp, BmpHeader(104857601), 64, {}, -1, 1,
       std::vector<int64_t>{kStart}},
      {"bmp_past_range_end_keeps_claims", CarveBmp, BmpHeader(1000054), 2100, {}, kStart + 99, 1,
       Range(kStart, kStart + 99)},
      {"bmp_reserved_not_zero", CarveBmp, [] { auto b = BmpHeader(5000); b[7] = 1; return b; }(), 64, {}, -1, 1,
       std::vector<int64_t>{}},
      {"png_from_imagemagick", CarvePng, png},
      {"png_interleaved", CarvePng, png, 512, {kStart + 1, kStart + 70, kStart + 71, kStart + 200}},
      {"png_with_cluster_tail", CarvePng, png, 512, {}, -1, 8,
       Range(kStart, ((kStart + static_cast<int64_t>((png.size() + 511) / 512) - 1) / 8) * 8 + 7)},
      {"png_chunks_of_8192", CarvePng, MakePng({{"IHDR", 13}, {"PLTE", 8192}, {"IDAT", 8192}, {"IEND", 0}})},
      {"png_idat_999996", CarvePng, MakePng({{"IHDR", 13}, {"IDAT", 999996}, {"IEND", 0}}), 2100},
      {"png_idat_999997", CarvePng, MakePng({{"IHDR", 13}, {"IDAT", 999997}, {"IEND", 0}}), 2100, {}, -1, 1,
       std::vector<int64_t>{}},
      {"png_length_near_4GiB", CarvePng, [] { auto b = MakePng({{"IHDR", 13}, {"IEND", 0}}); Put32(b, 8, 0xFFFFFFFE, true); return b; }(),
       64, {}, -1, 1, std::vector<int64_t>{}},
      {"png_text_chunks", CarvePng, ReadPhotoFixture("with_text.png"), 512, {}, -1, 1, std::vector<int64_t>{}},
      {"png_phys_chunk", CarvePng, MakePng({{"IHDR", 13}, {"pHYs", 9}, {"IDAT", 100}, {"IEND", 0}}), 64, {}, -1, 1,
       std::vector<int64_t>{}},
      {"png_bad_signature", CarvePng, [] { auto b = MakePng({{"IHDR", 13}, {"IEND", 0}}); b[1] = 'Q'; return b; }(),
       64, {}, -1, 1, std::vector<int64_t>{}},
      // The IEND chunk reaches past the scan-range end: the picture stays claimed.
      {"png_iend_past_range_end", CarvePng, MakePng({{"IHDR", 13}, {"IDAT", 1000 - 33 - 12}, {"IEND", 600}}), 64, {},
       kStart + 1, 1, Range(kStart, kStart + 1)},
      // The range ends inside an IDAT chunk: given back.
      {"png_range_ends_in_idat", CarvePng, png, 512, {}, kStart + 100, 1, std::vector<int64_t>{}},
      // The default mode: what ImageMagick and ffmpeg write today is walked to its end.
      {"default_png_from_imagemagick", CarvePng, png, 512, {}, -1, 1, std::nullopt, false},
      {"default_png_text_chunks", CarvePng, ReadPhotoFixture("with_text.png"), 512, {}, -1, 1, std::nullopt, false},
      {"default_png_phys_chunk", CarvePng, MakePng({{"IHDR", 13}, {"pHYs", 9}, {"IDAT", 100}, {"IEND", 0}}), 64, {},
       -1, 1, std::nullopt, false},
      {"default_png_interleaved", CarvePng, png, 512, {kStart + 1, kStart + 70, kStart + 71, kStart + 200}, -1, 1,
       std::nullopt, false},
      {"default_png_with_cluster_tail", CarvePng, png, 512, {}, -1, 8,
       Range(kStart, ((kStart + static_cast<int64_t>((png.size() + 511) / 512) - 1) / 8) * 8 + 7), false},
      // A byte that is not the picture's (a foreign sector, an overwrite): the CRC gives it back.
      {"default_png_foreign_byte", CarvePng, PngWithForeignByte(), 512, {}, -1, 1, std::vector<int64_t>{}, false},
      {"default_png_chunk_type_not_letters", CarvePng,
       [] { auto b = MakePng({{"IHDR", 13}, {"IDAT", 100}, {"IEND", 0}}); b[8 + 25 + 4] = '1'; return b; }(), 64, {},
       -1, 1, std::vector<int64_t>{}, false},
      {"default_png_range_ends_in_idat", CarvePng, png, 512, {}, kStart + 100, 1, std::vector<int64_t>{}, false},
  };
}

class Raster : public ::testing::TestWithParam<RasterCase> {};

// Pre-taken sectors are claimed before the walk, so the walk must step over them without releasing
// them. A nullopt expectation means the file's sectors as LayFile placed them.
TEST_P(Raster, ClaimsExactlyThePicture) {
  const RasterCase& c = GetParam();
  PhotoDisk disk = LayFile(c.file, kStart, c.disk_sectors, c.pre_taken);
  WalkEnv env(disk.bytes, 512, c.sectors_per_cluster);
  env.ctx.classic = c.classic;
  if (c.range_end >= 0) env.SetRangeEnd(c.range_end);
  for (int64_t s : c.pre_taken) env.map.ClaimSector(s);
  c.carver(env.ctx, kStart * 512, "");
  const std::vector<int64_t> pre(c.pre_taken.begin(), c.pre_taken.end());
  EXPECT_EQ(env.Taken(), Union(c.expected.value_or(disk.file_sectors), pre));
}

INSTANTIATE_TEST_SUITE_P(Pictures, Raster, ::testing::ValuesIn(Cases()), testing::RowName());

// With the first sector already claimed, both carvers must add nothing.
TEST(Raster, TakenStartSectorDoesNothing) {
  for (CarverFn carver : {CarveBmp, CarvePng}) {
    PhotoDisk disk = LayFile(carver == CarveBmp ? ReadPhotoFixture("picture.bmp") : ReadPhotoFixture("plain.png"),
                             kStart, 512);
    WalkEnv env(disk.bytes);
    env.map.ClaimSector(kStart);
    carver(env.ctx, kStart * 512, "");
    EXPECT_EQ(env.Taken(), std::vector<int64_t>{kStart});
  }
}

}  // namespace
}  // namespace quorvex
