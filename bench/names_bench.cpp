// Prints what reading the original names costs: for each volume, the time to read its
// catalog (the directory tree of FAT32 or exFAT, the MFT of NTFS), the entries kept, the
// device reads and the bytes they moved, on a page-cached image. Without IMAGE arguments
// it makes a FAT32 volume with mkfs.fat + mtools holding FILES files (default 10000) in
// 100 folders, one in ten named .zip, and every other folder deleted (mdeltree).
//
//   names_bench [FILES] [IMAGE...]     (an IMAGE's kind is told by its boot sector)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "names/original_names.h"
#include "platform/sector_device.h"
#include "source/sector_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

bool MakeFat32(const std::string& dir, int files) {
  if (!Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "/files' && truncate -s 512M '" + dir +
           "/fat32.img' && mkfs.fat -F 32 -s 8 '" + dir + "/fat32.img'"))
    return false;
  const int folders = 100;
  const int per_folder = files / folders;
  for (int f = 0; f < folders; ++f) {
    std::string list;
    for (int i = 0; i < per_folder; ++i) {
      const std::string name = "document number " + std::to_string(f) + "-" + std::to_string(i) +
                               (i % 10 == 0 ? ".zip" : ".txt");
      std::FILE* out = std::fopen((dir + "/files/" + name).c_str(), "w");
      if (out == nullptr) return false;
      std::fprintf(out, "%d %d\n", f, i);
      std::fclose(out);
    }
    const std::string folder = "::/folder " + std::to_string(f);
    if (!Run("export MTOOLS_SKIP_CHECK=1; mmd -i '" + dir + "/fat32.img' '" + folder + "' && mcopy -i '" + dir +
             "/fat32.img' '" + dir + "'/files/* '" + folder + "/' && rm -f '" + dir + "'/files/*"))
      return false;
  }
  for (int f = 1; f < folders; f += 2)
    if (!Run("MTOOLS_SKIP_CHECK=1 mdeltree -i '" + dir + "/fat32.img' '::/folder " + std::to_string(f) + "'")) return false;
  return true;
}

quorvex::FsKind KindOf(const std::vector<uint8_t>& boot) {
  if (boot.size() < 512) return quorvex::FsKind::kNone;
  if (std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0) return quorvex::FsKind::kNtfs;
  if (std::memcmp(boot.data() + 3, "EXFAT   ", 8) == 0) return quorvex::FsKind::kExFat;
  if (std::memcmp(boot.data() + 82, "FAT32   ", 8) == 0) return quorvex::FsKind::kFat32;
  if (std::memcmp(boot.data() + 54, "FAT16   ", 8) == 0) return quorvex::FsKind::kFat16;
  if (std::memcmp(boot.data() + 54, "FAT12   ", 8) == 0) return quorvex::FsKind::kFat12;
  return quorvex::FsKind::kNone;
}

void Measure(const std::string& path) {
  using namespace quorvex;
  int err = 0;
  auto device = OpenPosixDevice(path, &err);
  if (!device) {
    std::printf("%s: cannot be opened (%s)\n", path.c_str(), std::strerror(err));
    return;
  }
  SectorReader reader;
  reader.SetDevice(device.get());
  reader.SetBytesPerSector(512);
  Geometry g;
  g.last_sector = device->Length() / 512 - 1;
  reader.SetRangeLastSector(g.last_sector);
  std::vector<uint8_t> boot(512);
  if (reader.ReadSource(boot.data(), 512, 0) != 0) return;
  g.fs_kind = KindOf(boot);
  // Warm the page cache and the reader as a rescue's pass 1 would have.
  const auto warm = ReadOriginalNames(reader, g, {});
  const uint64_t reads_before = reader.device_reads();
  const auto t = Clock::now();
  const NameCatalog catalog = ReadOriginalNames(reader, g, {});
  const double s = std::chrono::duration<double>(Clock::now() - t).count();
  const uint64_t reads = reader.device_reads() - reads_before;
  size_t deleted = 0;
  for (const OriginalEntry& e : catalog.entries) deleted += e.deleted;
  std::printf("%s (%s, %lld MiB): %.3f s, %zu archive entries kept (%zu deleted)%s, %llu device reads (<= %.1f MiB)\n",
              path.c_str(), catalog.fs.empty() ? "no file system read" : catalog.fs.c_str(),
              static_cast<long long>(device->Length() >> 20), s, catalog.entries.size(), deleted,
              catalog.cut_short ? ", cut short by a bound" : "", static_cast<unsigned long long>(reads),
              static_cast<double>(reads) * SectorReader::kWindowSize / (1 << 20));
  (void)warm;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 10000;
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    if (n > 0 && images.empty() && i == 1) files = n;
    else images.push_back(argv[i]);
  }
  if (images.empty()) {
    const std::string dir = "/tmp/quorvex-names-bench";
    std::printf("making a FAT32 volume with %d files in 100 folders (mkfs.fat, mtools)...\n", files);
    if (!MakeFat32(dir, files)) {
      std::printf("the volume could not be made (mkfs.fat and mtools needed)\n");
      return 1;
    }
    images.push_back(dir + "/fat32.img");
  }
  for (const std::string& image : images) Measure(image);
  return 0;
}
