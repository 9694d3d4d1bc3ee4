// "Destination on the source": the source device, its partitions and what is built on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/device_identity.h"
#include "temp_dir.h"

namespace quorvex {
namespace {

using testing::TempDir;

/// sysfs/dev/block/8:0 with partitions sda1 (8:1, holding dm-0 = 253:0) and sda2 (8:2).
void BuildStack(const TempDir& dir) {
  // A fake sysfs tree: the disk's directory holds a dev file, and each child with a partition file
  // is a partition. The holders entry under sda1 stands for a device built on that partition.
  dir.Write("sys/dev/block/8:0/dev", "8:0\n");
  dir.Write("sys/dev/block/8:0/sda1/partition", "1\n");
  dir.Write("sys/dev/block/8:0/sda1/dev", "8:1\n");
  dir.Write("sys/dev/block/8:0/sda1/holders/dm-0/dev", "253:0\n");
  dir.Write("sys/dev/block/8:0/sda2/partition", "2\n");
  dir.Write("sys/dev/block/8:0/sda2/dev", "8:2\n");
  // The queue entry has a dev file but no partition file, so the checks below expect its 9:9 to be
  // left out.
  dir.Write("sys/dev/block/8:0/queue/dev", "9:9\n");  // not a partition
}

// Identity of a block-device source with the given device number; all other fields keep their
// defaults.
DeviceIdentity Block(dev_t rdev) {
  DeviceIdentity id;
  id.is_block_device = true;
  id.rdev = rdev;
  return id;
}

TEST(DeviceOnSource, DiskPartitionsAndStackedDevices) {
  TempDir dir;
  BuildStack(dir);
  const std::string sys = (dir.path() / "sys").string();
  std::vector<dev_t> on = DevicesOnSource(makedev(8, 0), sys);
  // Sorted so the comparison does not depend on the order in which the directories are walked.
  std::sort(on.begin(), on.end());
  EXPECT_EQ(on, (std::vector<dev_t>{makedev(8, 0), makedev(8, 1), makedev(8, 2), makedev(253, 0)}));

  const DeviceIdentity disk = Block(makedev(8, 0));
  EXPECT_TRUE(DeviceOnSource(makedev(8, 0), disk, sys));
  EXPECT_TRUE(DeviceOnSource(makedev(8, 2), disk, sys));
  EXPECT_TRUE(DeviceOnSource(makedev(253, 0), disk, sys));
  // 8:16 appears nowhere in the tree, so it is not on the source.
  EXPECT_FALSE(DeviceOnSource(makedev(8, 16), disk, sys));
  EXPECT_FALSE(DeviceOnSource(makedev(9, 9), disk, sys));
  // A volume source: only the volume itself (and what is built on it).
  EXPECT_FALSE(DeviceOnSource(makedev(8, 0), Block(makedev(8, 1)), sys));
  EXPECT_TRUE(DeviceOnSource(makedev(8, 1), Block(makedev(8, 1)), sys));
}

TEST(SameDeviceAsSource, ComparesTheFoldersFileSystem) {
  TempDir dir;
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  // With this sysfs root missing, the result can come only from comparing device numbers.
  const std::string no_sysfs = "/nonexistent/quorvex/sys";
  EXPECT_TRUE(SameDeviceAsSource(dir.path().string(), Block(st.st_dev), no_sysfs));
  EXPECT_FALSE(SameDeviceAsSource(dir.path().string(), Block(st.st_dev + 1), no_sysfs));
  // The source here is an image, not a block device. Even though its containing device equals the
  // folder's, the folder is not counted as on the source.
  DeviceIdentity image;
  image.containing = st.st_dev;
  EXPECT_FALSE(SameDeviceAsSource(dir.path().string(), image, no_sysfs));
  EXPECT_FALSE(SameDeviceAsSource((dir.path() / "missing").string(), Block(st.st_dev), no_sysfs));
}

TEST(IsMounted, AnImageMountedThroughALoopDeviceOrItsPartition) {
  TempDir dir;
  dir.Write("disk.img", "x");
  const std::string image = (dir.path() / "disk.img").string();
  const std::string sys = (dir.path() / "sys").string();
  const std::string proc = (dir.path() / "proc").string();
  // loop3 (7:3) is backed by the image and has partition loop3p1 (259:4). Either one mounted makes
  // the image count as mounted.
  dir.Write("sys/block/loop3/dev", "7:3\n");
  dir.Write("sys/block/loop3/loop/backing_file", image + "\n");
  dir.Write("sys/dev/block/7:3/dev", "7:3\n");
  dir.Write("sys/dev/block/7:3/loop3p1/partition", "1\n");
  dir.Write("sys/dev/block/7:3/loop3p1/dev", "259:4\n");
  struct Row { const char* mountinfo; bool mounted; };
  // The third mountinfo field is the mounted device's major:minor. The cases are: nothing mounted,
  // only sda1 mounted, loop3 mounted, and loop3's partition mounted.
  for (const Row& row : {Row{"", false},
                         Row{"29 1 8:1 / / rw - ext4 /dev/sda1 rw\n", false},
                         Row{"29 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 29 7:3 / /mnt rw - vfat /dev/loop3 rw\n", true},
                         Row{"41 29 259:4 / /mnt rw - vfat /dev/loop3p1 rw\n", true}}) {
    dir.Write("proc/self/mountinfo", row.mountinfo);
    EXPECT_EQ(IsMounted(image, proc, sys), row.mounted) << row.mountinfo;
  }
  dir.Write("other.img", "y");
  // No loop device is backed by other.img, and missing.img does not exist, so both give false.
  EXPECT_FALSE(IsMounted((dir.path() / "other.img").string(), proc, sys));
  EXPECT_FALSE(IsMounted((dir.path() / "missing.img").string(), proc, sys));
}

}  // namespace
}  // namespace quorvex
