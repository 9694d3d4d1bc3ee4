// Opening and closing sources: image files, and drive entries pointed at files (a real
// block device is never needed).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/ui_text.h"
#include "source/fs_detect.h"
#include "source/source_open.h"
#include "temp_dir.h"

namespace quorvex {
namespace {

using testing::TempDir;
const std::string kDataDir = std::string(QUORVEX_TEST_DATA) + "/source/";

// The 1,000,000 zero bytes hold no boot record, so the open succeeds but detection keeps its
// defaults: no file system, 512-byte sectors, one sector per cluster and cluster offset -1.
TEST(OpenImage, WithoutAFileSystemDropsThePartialLastSector) {
  TempDir dir;
  const auto image = dir.WriteBytes("blank.img", std::vector<uint8_t>(1000000, 0));
  SourceState source;
  SectorReader reader;
  const OpenView view = OpenImage(source, reader, image.string());
  ASSERT_TRUE(view.opened);
  EXPECT_EQ(view.message_slot, 0);
  EXPECT_FALSE(view.recognised);
  // 1,000,000 / 512 = 1953 whole sectors (999,936 bytes); the 64 trailing bytes are dropped, so
  // the last sector index is 1952.
  EXPECT_EQ(source.detected.last_sector, 1952);
  EXPECT_EQ(source.detected.fs_kind, FsKind::kNone);
  EXPECT_EQ(source.detected.bytes_per_sector, 512u);
  EXPECT_EQ(source.detected.sectors_per_cluster, 1u);
  EXPECT_EQ(source.detected.cluster_offset, -1);
  EXPECT_EQ(source.kind, SourceKind::kImageFile);
  EXPECT_EQ(source.name, image.string());
  // Without a recognised file system the view falls back to the repartitioned cause, leaves the
  // boxes editable and keeps free-space scanning off.
  EXPECT_EQ(view.cause_item, kCauseRepartitioned);
  EXPECT_TRUE(view.boxes_enabled);
  EXPECT_EQ(view.fs_item, kFsItemOther);
  EXPECT_EQ(view.cluster_item, 0);
  EXPECT_FALSE(view.free_space_enabled);
  EXPECT_EQ(view.first_sector_text, "0");
  EXPECT_EQ(view.last_sector_text, "1952");
  EXPECT_FALSE(view.set_sector_size_panel);  // an image leaves panel 0 as it was
  // The panel shows the sector count, last_sector + 1 = 1953, after the slot 18 text ("Total
  // Sectors: " in English).
  EXPECT_EQ(view.total_sectors_panel, UiText(18) + "1953");
  // The label uses only the file name, while source.name keeps the full path.
  EXPECT_EQ(view.opened_label, UiText(84) + "blank.img");
  EXPECT_EQ(reader.device(), source.device.get());
}

// A boot-record fixture is recognised as FAT32, so the boxes are locked and the detected values
// become the working ones.
TEST(OpenImage, RecognisedFileSystemLocksTheBoxes) {
  SourceState source;
  SectorReader reader;
  const OpenView view = OpenImage(source, reader, kDataDir + "fat32_s8_r7.boot");
  ASSERT_TRUE(view.opened);
  EXPECT_TRUE(view.recognised);
  EXPECT_EQ(view.cause_item, kCauseDeleted);
  EXPECT_FALSE(view.boxes_enabled);
  EXPECT_EQ(view.fs_item, kFsItemFat32);
  // Item 3 is also what the mkfs.fat image made with 8 sectors per cluster expects below.
  EXPECT_EQ(view.cluster_item, 3);
  EXPECT_TRUE(view.free_space_enabled);
  EXPECT_EQ(source.working.cluster_offset, 7);
  EXPECT_EQ(source.working.last_sector, 7);  // 4,096 bytes of 512-byte sectors
}

// A missing path fails with the open-file slot (slot 48, "Failed to open file!" in English) and
// carries errno ENOENT; nothing is left open and the reader has no device.
TEST(OpenImage, MissingFileGivesSlot48AndTheReason) {
  SourceState source;
  SectorReader reader;
  const OpenView view = OpenImage(source, reader, "/nonexistent/quorvex/none.img");
  EXPECT_FALSE(view.opened);
  EXPECT_EQ(view.message_slot, kSlotFailedOpenFile);
  EXPECT_EQ(view.error_number, ENOENT);
  EXPECT_FALSE(source.is_open());
  EXPECT_EQ(source.kind, SourceKind::kNone);
  EXPECT_EQ(reader.device(), nullptr);
}

// A folder opens as a path but is refused with EISDIR, under the same slot as a missing file.
TEST(OpenImage, AFolderIsNotAnImage) {
  TempDir dir;
  SourceState source;
  SectorReader reader;
  const OpenView view = OpenImage(source, reader, dir.path().string());
  EXPECT_EQ(view.message_slot, kSlotFailedOpenFile);
  EXPECT_EQ(view.error_number, EISDIR);
}

// 123,456 bytes is not a multiple of 512; seeking from the end (origin 2) still reports the raw
// byte length, not a sector-trimmed one.
TEST(OpenImage, SeekToTheEndGivesTheLength) {
  TempDir dir;
  const auto image = dir.WriteBytes("a.img", std::vector<uint8_t>(123456, 1));
  SourceState source;
  SectorReader reader;
  ASSERT_TRUE(OpenImage(source, reader, image.string()).opened);
  EXPECT_EQ(reader.SeekSource(0, 2), 123456);
}

// CloseSource returns false when there was nothing to close and leaves the state unopened.
TEST(CloseSource, NothingOpenOnlyResets) {
  SourceState source;
  SectorReader reader;
  EXPECT_FALSE(CloseSource(source, reader));
  EXPECT_FALSE(source.is_open());
  EXPECT_EQ(reader.device(), nullptr);
}

// 5,120 bytes is 10 sectors, so the working last sector 9 outlives the close; with no device a
// one-byte read reports that one byte missing.
TEST(CloseSource, KeepsTheGeometryAndForgetsTheDevice) {
  TempDir dir;
  const auto image = dir.WriteBytes("a.img", std::vector<uint8_t>(5120, 1));
  SourceState source;
  SectorReader reader;
  ASSERT_TRUE(OpenImage(source, reader, image.string()).opened);
  EXPECT_TRUE(CloseSource(source, reader));
  EXPECT_FALSE(source.is_open());
  EXPECT_EQ(source.kind, SourceKind::kNone);
  EXPECT_EQ(source.working.last_sector, 9);
  uint8_t byte = 0;
  EXPECT_EQ(reader.ReadSource(&byte, 1, 0), 1);  // nothing to read from
}

// Both files are read at the same offset 4096; a read window kept across the close would answer
// 0x11 for the second file.
TEST(CloseSource, TheNextSourceIsReadNotTheOldWindow) {
  TempDir dir;
  const auto first = dir.WriteBytes("first.img", std::vector<uint8_t>(200 * 512, 0x11));
  const auto second = dir.WriteBytes("second.img", std::vector<uint8_t>(200 * 512, 0x22));
  SourceState source;
  SectorReader reader;
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(OpenImage(source, reader, first.string()).opened);
  ASSERT_EQ(reader.ReadSource(sector.data(), 512, 4096), 0);
  EXPECT_EQ(sector[0], 0x11);
  CloseSource(source, reader);
  ASSERT_TRUE(OpenImage(source, reader, second.string()).opened);
  ASSERT_EQ(reader.ReadSource(sector.data(), 512, 4096), 0);
  EXPECT_EQ(sector[0], 0x22);
}

// A volume entry gets drive number -1 and a volume-style text, any other kind drive number 3; the
// text later shows up as the label and source name.
DriveEntry EntryFor(SourceKind kind, const std::string& path) {
  DriveEntry entry;
  entry.kind = kind;
  entry.device_path = path;
  entry.text = kind == SourceKind::kVolume ? "SDX1: [DATA]" : "HD3 ATA DISK (1.00GB)";
  entry.drive_number = kind == SourceKind::kVolume ? -1 : 3;
  return entry;
}

// A volume entry pointed at a boot-record file is examined like an image and recognised as NTFS;
// its sector size goes to the panel after slot 86 ("Sector Size: ").
TEST(OpenDrive, AVolumeIsExaminedForAFileSystem) {
  SourceState source;
  SectorReader reader;
  const OpenView view = OpenDrive(source, reader, EntryFor(SourceKind::kVolume, kDataDir + "ntfs_4k.boot"));
  ASSERT_TRUE(view.opened);
  EXPECT_TRUE(view.recognised);
  EXPECT_EQ(source.kind, SourceKind::kVolume);
  EXPECT_EQ(source.working.fs_kind, FsKind::kNtfs);
  EXPECT_EQ(view.cause_item, kCauseDeleted);
  EXPECT_TRUE(view.set_sector_size_panel);
  EXPECT_EQ(view.sector_size_panel, UiText(86) + "512");
  EXPECT_EQ(view.opened_label, UiText(84) + "SDX1: [DATA]");
  // The source name is the entry's text, not its device path.
  EXPECT_EQ(view.source_name, "SDX1: [DATA]");
}

// The same file opened as a physical drive is not examined, so it gets the same defaults as an
// image without a file system.
TEST(OpenDrive, APhysicalDriveIsNeverExamined) {
  SourceState source;
  SectorReader reader;
  const OpenView view = OpenDrive(source, reader, EntryFor(SourceKind::kPhysicalDrive, kDataDir + "ntfs_4k.boot"));
  ASSERT_TRUE(view.opened);
  EXPECT_FALSE(view.recognised);
  EXPECT_EQ(source.kind, SourceKind::kPhysicalDrive);
  EXPECT_EQ(source.working.fs_kind, FsKind::kNone);
  EXPECT_EQ(source.working.sectors_per_cluster, 1u);
  EXPECT_EQ(source.working.cluster_offset, -1);
  EXPECT_EQ(view.cause_item, kCauseRepartitioned);
  EXPECT_TRUE(view.boxes_enabled);
  EXPECT_FALSE(view.free_space_enabled);
}

// A missing device path gives the open-drive slot (16, "Failed to open drive!") with ENOENT; a
// default entry with no path fails under the same slot.
TEST(OpenDrive, FailuresGiveSlot16) {
  SourceState source;
  SectorReader reader;
  OpenView view = OpenDrive(source, reader, EntryFor(SourceKind::kVolume, "/nonexistent/quorvex/sdz9"));
  EXPECT_EQ(view.message_slot, kSlotFailedOpenDrive);
  EXPECT_EQ(view.error_number, ENOENT);
  EXPECT_FALSE(source.is_open());
  view = OpenDrive(source, reader, DriveEntry{});
  EXPECT_EQ(view.message_slot, kSlotFailedOpenDrive);
}

// An image is open first; the failed drive open must also drop it, leaving no source and no reader
// device.
TEST(OpenDrive, AFailedOpeningLeavesNothingOpen) {
  SourceState source;
  SectorReader reader;
  ASSERT_TRUE(OpenImage(source, reader, kDataDir + "fat12_s1.boot").opened);
  const OpenView view = OpenDrive(source, reader, EntryFor(SourceKind::kVolume, "/nonexistent/quorvex/sdz9"));
  EXPECT_FALSE(view.opened);
  EXPECT_FALSE(source.is_open());
  EXPECT_EQ(source.kind, SourceKind::kNone);
  EXPECT_EQ(reader.device(), nullptr);
}

// The whole image made by mkfs.fat (dosfstools), at test time.
TEST(OpenImage, Fat32MadeByMkfsFat) {
  // The test is skipped when the shell cannot find mkfs.fat.
  if (std::system("command -v mkfs.fat > /dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.fat (dosfstools) not installed";
  TempDir dir;
  const std::string image = (dir.path() / "fat32.img").string();
  // -C creates the file with 65,536 blocks of 1 KiB, which is 64 MiB, as checked next; -s 8 asks
  // for 8 sectors per cluster.
  ASSERT_EQ(std::system(("mkfs.fat -F 32 -s 8 -C '" + image + "' 65536 > /dev/null 2>&1").c_str()), 0);
  const std::vector<uint8_t> bytes = testing::ReadAll(image);
  ASSERT_EQ(bytes.size(), 64u << 20);
  // The boot record's own layout: reserved + FATs × FAT size, modulo the cluster.
  const uint32_t reserved = bytes[14] | (bytes[15] << 8);
  // Byte 39 is widened before the shift by 24 so a set top bit cannot overflow a signed int.
  const uint32_t fat_size = bytes[36] | (bytes[37] << 8) | (bytes[38] << 16) | (static_cast<uint32_t>(bytes[39]) << 24);
  // Byte 16 is the FAT count. With, say, 32 reserved sectors and 2 FATs of 1,009 sectors,
  // first_data is 2,050 and the expected cluster offset is 2,050 % 8 = 2.
  const auto first_data = static_cast<int32_t>(reserved + bytes[16] * fat_size);

  SourceState source;
  SectorReader reader;
  const OpenView view = OpenImage(source, reader, image);
  ASSERT_TRUE(view.opened);
  EXPECT_TRUE(view.recognised);
  EXPECT_EQ(source.working.fs_kind, FsKind::kFat32);
  EXPECT_EQ(source.working.bytes_per_sector, 512u);
  EXPECT_EQ(source.working.sectors_per_cluster, 8u);
  EXPECT_EQ(source.working.cluster_offset, first_data % 8);
  // 64 MiB / 512 = 131,072 sectors, so the last index is 131,071.
  EXPECT_EQ(source.working.last_sector, (64 << 20) / 512 - 1);
  EXPECT_EQ(view.cluster_item, 3);
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

/// A read-only loop device over a scratch image (root only; skipped where not allowed).
class LoopDevice {
 public:
  // losetup attaches the image read-only to the first free loop device with the given logical
  // sector size and prints its path; any failure leaves path_ empty, which the test treats as
  // "skip".
  LoopDevice(const std::string& image, int sector_size) {
    const std::string command = "losetup -r -f --show --sector-size " + std::to_string(sector_size) + " '" + image +
                                "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return;
    char line[256] = {};
    // Only the first line of output is taken, up to 255 characters.
    if (std::fgets(line, sizeof line, pipe) != nullptr) path_ = line;
    ::pclose(pipe);
    while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
  }
  // The device is detached only when one was attached.
  ~LoopDevice() {
    if (!path_.empty()) (void)std::system(("losetup -d '" + path_ + "' 2>/dev/null").c_str());
  }
  // Copying is deleted so only one object ever detaches a given device.
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The boot record is padded with zeros to 8 MiB, which at 4,096 bytes per sector is 2,048 sectors,
// last index 2,047.
TEST(OpenDrive, LoopDeviceWith4096ByteSectors) {
  TempDir dir;
  std::vector<uint8_t> bytes = testing::ReadAll(kDataDir + "fat32_4k_s1.boot");
  bytes.resize(8u << 20, 0);
  const auto image = dir.WriteBytes("loop.img", bytes);
  LoopDevice loop(image.string(), 4096);
  if (loop.path().empty()) GTEST_SKIP() << "no loop device (needs root and losetup)";

  SourceState source;
  SectorReader reader;
  DriveEntry entry;
  entry.kind = SourceKind::kVolume;
  entry.device_path = loop.path();
  entry.text = "LOOP: []";
  OpenView view = OpenDrive(source, reader, entry);
  ASSERT_TRUE(view.opened) << view.error_number;
  EXPECT_TRUE(view.recognised);
  EXPECT_EQ(source.working.fs_kind, FsKind::kFat32);
  EXPECT_EQ(source.working.bytes_per_sector, 4096u);
  EXPECT_EQ(source.working.last_sector, 2047);
  EXPECT_EQ(view.sector_size_panel, UiText(86) + "4096");
  EXPECT_TRUE(source.device->Identity().is_block_device);

  // The same loop device reopened as a physical drive is not examined for a file system.
  entry.kind = SourceKind::kPhysicalDrive;
  view = OpenDrive(source, reader, entry);
  ASSERT_TRUE(view.opened);
  EXPECT_FALSE(view.recognised);
  // The drive's logical sector size, from the device.
  EXPECT_EQ(source.working.bytes_per_sector, 4096u);
  EXPECT_EQ(source.working.last_sector, 2047);
  // Bytes 510 and 511 of sector 0 hold the boot signature 0x55 0xAA, so a direct read of the first
  // 4,096-byte sector returns the fixture's boot record.
  ASSERT_TRUE(reader.ReadSectorDirect(0));
  EXPECT_EQ(reader.sector_buffer()[510], 0x55);
  EXPECT_EQ(reader.sector_buffer()[511], 0xAA);
  // The source is closed before the loop device's destructor detaches it.
  CloseSource(source, reader);
}

}  // namespace
}  // namespace quorvex
