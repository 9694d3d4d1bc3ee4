// An image file is read in place (mapped) rather than copied into the read window. The reader
// must give exactly what it gives through plain reads, and a file that shrinks under a view
// must never end the program: the lost pages read as zeros, the device says so, and the
// reader then finds the source gone instead of serving those zeros.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory_device.h"
#include "platform/sector_device.h"
#include "source/sector_reader.h"
#include "source/temp_dir.h"
#include "support/param_name.h"

namespace quorvex {
namespace {

std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> out(n);
  uint64_t state = 99;
  for (uint8_t& b : out) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<uint8_t>(state >> 56);
  }
  return out;
}

// 5 MiB and 3 sectors: views cross the stretches the device makes present at a time (2 MiB),
// and the last window is short.
constexpr int64_t kImageBytes = (5LL << 20) + 3 * 512;

struct Request {
  std::string name;
  int64_t byte_offset;
  int32_t count;
  int64_t range_last_sector;  ///< -1: the whole image
};

const Request kRequests[] = {
    {"FirstSector", 0, 512, -1},
    {"AcrossAWindow", 65536 - 512, 4096, -1},
    {"AcrossAPresentStretch", (2LL << 20) - 1024, 8192, -1},
    {"BackwardsAfterForwards", 512, 512, -1},
    {"LastSector", kImageBytes - 512, 512, -1},
    {"RunningPastTheEnd", kImageBytes - 1024, 4096, -1},
    {"PastTheEnd", kImageBytes, 512, -1},
    {"StraddlingTheBound", 99 * 512, 1024, 99},
    {"WholeWindowInTheMiddle", 3LL << 20, 65536, -1},
};

class ImageView : public ::testing::TestWithParam<Request> {};

// The same answers as through a device that only reads: the missing count, the bytes, and the
// bytes left alone after the first missing one.
TEST_P(ImageView, ReaderAnswersAsThroughReads) {
  const Request& row = GetParam();
  const std::vector<uint8_t> bytes = Noise(static_cast<size_t>(kImageBytes));
  testing::TempDir dir;
  const auto path = dir.WriteBytes("image.bin", bytes);
  int err = 0;
  std::unique_ptr<SectorDevice> file = OpenPosixDevice(path.string(), &err);
  ASSERT_NE(file, nullptr) << err;
  size_t delivered = 0;
  ASSERT_NE(file->View(0, 512, kImageBytes, &delivered), nullptr) << "image files are seen in place";
  MemoryDevice memory(bytes);

  const int64_t last = row.range_last_sector >= 0 ? row.range_last_sector : kImageBytes / 512;
  SectorReader viewed, read;
  for (auto [reader, device] : {std::pair{&viewed, file.get()}, std::pair{&read, static_cast<SectorDevice*>(&memory)}}) {
    reader->SetDevice(device);
    reader->SetBytesPerSector(512);
    reader->SetRangeLastSector(last);
  }
  // A walk forward first, so the request may be served by a window filled before it.
  for (int64_t at = 0; at < std::min<int64_t>(row.byte_offset, 1 << 20); at += 65536) {
    std::vector<uint8_t> a(512), b(512);
    ASSERT_EQ(viewed.ReadSource(a.data(), 512, at), read.ReadSource(b.data(), 512, at));
  }
  std::vector<uint8_t> a(static_cast<size_t>(row.count), 0xEE), b(a);
  EXPECT_EQ(viewed.ReadSource(a.data(), row.count, row.byte_offset), read.ReadSource(b.data(), row.count, row.byte_offset));
  EXPECT_EQ(a, b);
  const uint8_t* va = viewed.View(row.byte_offset, row.count);
  const uint8_t* vb = read.View(row.byte_offset, row.count);
  ASSERT_EQ(va == nullptr, vb == nullptr);
  if (va != nullptr) {
    EXPECT_EQ(std::vector<uint8_t>(va, va + row.count), std::vector<uint8_t>(vb, vb + row.count));
  }
  EXPECT_FALSE(viewed.source_gone());
}

INSTANTIATE_TEST_SUITE_P(Requests, ImageView, ::testing::ValuesIn(kRequests), testing::RowName());

struct Shrink {
  std::string name;
  int64_t new_length;
};

const Shrink kShrinks[] = {
    {"ToNothing", 0},
    {"BelowTheWindow", 1 << 20},
    {"InsideTheWindow", (3LL << 20) + 8192},
};

class ImageShrinks : public ::testing::TestWithParam<Shrink> {};

TEST_P(ImageShrinks, UnderAViewTheSourceIsGoneNotZeros) {
  const std::vector<uint8_t> bytes = Noise(static_cast<size_t>(kImageBytes));
  testing::TempDir dir;
  const auto path = dir.WriteBytes("image.bin", bytes);
  int err = 0;
  std::unique_ptr<SectorDevice> device = OpenPosixDevice(path.string(), &err);
  ASSERT_NE(device, nullptr) << err;
  SectorReader reader;
  reader.SetDevice(device.get());
  reader.SetBytesPerSector(512);
  reader.SetRangeLastSector(kImageBytes / 512 - 1);

  const int64_t at = 3LL << 20;
  const uint8_t* view = reader.View(at, 65536);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(view, view + 16), std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 16));
  ASSERT_EQ(::truncate(path.c_str(), GetParam().new_length), 0);

  // Reading the view now faults (SIGBUS) where the file no longer reaches: the program lives
  // on, the page reads as zeros, and the device reports the view lost.
  volatile uint8_t sum = 0;
  for (int i = 0; i < 65536; i += 512) sum = static_cast<uint8_t>(sum + view[i]);
  (void)sum;
  EXPECT_TRUE(device->ViewLost());

  // The reader drops the lost window and reads again: what the file still holds comes back as
  // it was; past its new end the source has shrunk, so it is gone, and no zeros are served.
  std::vector<uint8_t> first(512, 0xEE);
  if (GetParam().new_length > at) {
    EXPECT_EQ(reader.ReadSource(first.data(), 512, at), 0);
    EXPECT_EQ(first, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 512));
  }
  std::vector<uint8_t> last(512, 0xEE);
  EXPECT_GT(reader.ReadSource(last.data(), 512, at + 65536 - 512), 0);
  EXPECT_EQ(last, std::vector<uint8_t>(512, 0xEE));
  EXPECT_TRUE(reader.source_gone());
  EXPECT_EQ(reader.gone_error(), ENXIO);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ImageShrinks, ::testing::ValuesIn(kShrinks), testing::RowName());

}  // namespace
}  // namespace quorvex
