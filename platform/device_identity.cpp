/*
 * Finds whether a source, a block device or a regular file reached through loop devices, or any
 * device built on top of it, is mounted, and whether a folder lives on such a device. It reads
 * only the kernel's sysfs and mountinfo files under caller-given roots. Collect walks each
 * device's partitions and holders recursively and records every device number it finds once.
 * IsMounted compares that set with the device numbers in mountinfo, and DeviceOnSource compares it
 * with a folder's device.
 */
#include "platform/device_identity.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Device stacks are shallow (partition, crypt, LVM); the bound only guards against loops.
constexpr int kMaxStackDepth = 8;
// Caps the devices gathered, so a strange sysfs tree cannot grow the list without end.
constexpr size_t kMaxDevices = 4096;

// Parses the "MAJ:MIN" text of a sysfs dev file; "8:1" becomes makedev(8, 1), and anything without
// the colon is refused.
bool ReadDevNumber(const fs::path& dev_file, dev_t* out) {
  std::ifstream in(dev_file);
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  char colon = 0;
  if (!(in >> major_number >> colon >> minor_number) || colon != ':') return false;
  *out = makedev(major_number, minor_number);
  return true;
}

// Device 8:0 maps to <root>/dev/block/8:0, the sysfs directory of that device.
fs::path SysfsDir(dev_t device, const std::string& sysfs_root) {
  return fs::path(sysfs_root) / "dev" / "block" /
         (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
}

// Appends, depth-first, the partitions and holders of the device at dir. Each number is added
// before recursing, and numbers already in out are skipped, so a cycle is not followed twice.
void Collect(const fs::path& dir, int depth, std::vector<dev_t>& out) {
  if (depth > kMaxStackDepth || out.size() >= kMaxDevices) return;
  std::error_code ec;
  // Partitions: subdirectories with a "partition" file.
  for (const auto& child : fs::directory_iterator(dir, ec)) {
    // A separate error code keeps a failed check on one child from affecting the directory
    // iteration.
    std::error_code child_ec;
    if (!fs::exists(child.path() / "partition", child_ec)) continue;
    dev_t number = 0;
    if (!ReadDevNumber(child.path() / "dev", &number)) continue;
    if (std::find(out.begin(), out.end(), number) != out.end()) continue;
    out.push_back(number);
    Collect(child.path(), depth + 1, out);
  }
  // Holders: devices built on this one (dm-crypt, LVM, md).
  for (const auto& holder : fs::directory_iterator(dir / "holders", ec)) {
    dev_t number = 0;
    if (!ReadDevNumber(holder.path() / "dev", &number)) continue;
    if (std::find(out.begin(), out.end(), number) != out.end()) continue;
    out.push_back(number);
    Collect(holder.path(), depth + 1, out);
  }
}

/// Device numbers of every mounted file system, from mountinfo's "MAJ:MIN" field.
std::vector<dev_t> MountedDevices(const std::string& proc_root) {
  std::vector<dev_t> out;
  std::ifstream in(proc_root + "/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    // The third field of a mountinfo line is the device number; lines with fewer fields are
    // skipped.
    if (!(fields >> id >> parent >> numbers)) continue;
    unsigned int major_number = 0;
    unsigned int minor_number = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) == 2)
      out.push_back(makedev(major_number, minor_number));
  }
  return out;
}

/// Loop devices whose backing file is path.
std::vector<dev_t> LoopDevicesOf(const std::string& path, const std::string& sysfs_root) {
  std::vector<dev_t> out;
  std::error_code ec;
  // The canonical form lets a relative or linked path compare equal to the backing file recorded
  // in sysfs.
  const fs::path wanted = fs::weakly_canonical(path, ec);
  for (const auto& block : fs::directory_iterator(fs::path(sysfs_root) / "block", ec)) {
    // rfind at position 0 tests for the prefix "loop".
    if (block.path().filename().string().rfind("loop", 0) != 0) continue;
    std::ifstream backing(block.path() / "loop" / "backing_file");
    std::string file;
    if (!std::getline(backing, file) || fs::path(file) != wanted) continue;
    dev_t number = 0;
    if (ReadDevNumber(block.path() / "dev", &number)) out.push_back(number);
  }
  return out;
}

}  // namespace

bool IsMounted(const std::string& source_path, const std::string& proc_root, const std::string& sysfs_root) {
  struct stat st {};
  // A path that cannot be stat'ed is reported as not mounted.
  if (::stat(source_path.c_str(), &st) != 0) return false;
  std::vector<dev_t> bases;
  // A block device is its own base; a regular file's bases are the loop devices backed by it, and
  // any other kind returns false.
  if (S_ISBLK(st.st_mode)) bases.push_back(st.st_rdev);
  else if (S_ISREG(st.st_mode)) bases = LoopDevicesOf(source_path, sysfs_root);
  if (bases.empty()) return false;
  const std::vector<dev_t> mounted = MountedDevices(proc_root);
  for (dev_t base : bases)
    for (dev_t device : DevicesOnSource(base, sysfs_root))
      if (std::find(mounted.begin(), mounted.end(), device) != mounted.end()) return true;
  return false;
}

std::vector<dev_t> DevicesOnSource(dev_t device, const std::string& sysfs_root) {
  // The device itself comes first, so a source mounted without partitions is still found.
  std::vector<dev_t> out{device};
  Collect(SysfsDir(device, sysfs_root), 0, out);
  return out;
}

bool DeviceOnSource(dev_t folder_device, const DeviceIdentity& source, const std::string& sysfs_root) {
  if (!source.is_block_device) return false;
  // Direct equality answers without reading sysfs.
  if (folder_device == source.rdev) return true;
  const std::vector<dev_t> on_source = DevicesOnSource(source.rdev, sysfs_root);
  return std::find(on_source.begin(), on_source.end(), folder_device) != on_source.end();
}

bool SameDeviceAsSource(const std::string& folder, const DeviceIdentity& source, const std::string& sysfs_root) {
  if (!source.is_block_device) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  // st_dev is the device holding the folder's file system, not a device the folder represents.
  return DeviceOnSource(st.st_dev, source, sysfs_root);
}

}  // namespace quorvex
