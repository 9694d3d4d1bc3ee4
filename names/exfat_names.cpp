// exFAT names: the directory tree from the root, live and deleted folders. A file is an
// entry set: the file entry (85; deleted 05) with its secondary count, attributes and
// dates, the stream extension (C0; deleted 40) with the NoFatChain flag, first cluster and
// length, and the name entries (C1; deleted 41) with 15 UTF-16 units each. Deleting clears
// only the in-use bit of each type, so a deleted set keeps everything; its set checksum
// (computed over the in-use types) must still hold, or the set is skipped. A folder is read
// through its chain (or as one stretch with NoFatChain), each cluster once at most.

#include <cstring>
#include <set>

#include "names/volume_bytes.h"

namespace quorvex::names_detail {
namespace {

// Boot record.
constexpr size_t kBootFatOffset = 80;
constexpr size_t kBootFatLength = 84;
constexpr size_t kBootHeapOffset = 88;
constexpr size_t kBootClusterCount = 92;
constexpr size_t kBootRootCluster = 96;
constexpr size_t kBootSectorShift = 108;
constexpr size_t kBootClusterShift = 109;

// Entries.
constexpr size_t kEntryBytes = 32;
constexpr uint8_t kInUse = 0x80;
constexpr uint8_t kTypeFile = 0x05;       // without the in-use bit
constexpr uint8_t kTypeStream = 0x40;
constexpr uint8_t kTypeName = 0x41;
constexpr uint8_t kTypeEnd = 0x00;
constexpr size_t kFileSecondaryCount = 1;
constexpr size_t kFileChecksum = 2;
constexpr size_t kFileAttributes = 4;
constexpr size_t kFileModified = 12;
constexpr size_t kFileModified10ms = 21;  // 0 to 199 hundredths added to the 2-second stamp
constexpr size_t kFileModifiedOffset = 23;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr size_t kStreamFlags = 1;
constexpr size_t kStreamNameLength = 3;
constexpr size_t kStreamFirstCluster = 20;
constexpr size_t kStreamLength = 24;
constexpr uint8_t kFlagNoFatChain = 0x02;
constexpr size_t kNameUnits = 15;
constexpr uint8_t kOffsetValid = 0x80;

constexpr uint32_t kFirstDataCluster = 2;
constexpr int64_t kFatCacheBytes = 65536;

uint16_t SetChecksum(const uint8_t* set, size_t entries, bool in_use_types) {
  uint16_t sum = 0;
  for (size_t i = 0; i < entries * kEntryBytes; ++i) {
    if (i == kFileChecksum || i == kFileChecksum + 1) continue;
    uint8_t b = set[i];
    if (in_use_types && i % kEntryBytes == 0) b |= kInUse;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

class ExFatReader {
 public:
  ExFatReader(VolumeBytes& volume, const std::vector<int64_t>& wanted, const NameScanLimits& limits)
      : volume_(volume), wanted_(wanted), limits_(limits) {}

  NameCatalog Run() {
    catalog_.fs = "exFAT";
    if (!ReadBoot()) return {};
    struct Folder {
      uint32_t cluster;
      int64_t length;  // -1: follow the chain to its end
      bool contiguous;
      std::string path;
      int depth;
      bool deleted;
    };
    std::vector<Folder> pending{{root_cluster_, -1, false, "", 0, false}};
    while (!pending.empty() && examined_ <= limits_.max_directory_entries) {
      if (!volume_.GoOn()) {
        catalog_.cut_short = true;
        break;
      }
      Folder folder = std::move(pending.back());
      pending.pop_back();
      std::vector<uint8_t> bytes;
      if (!ReadData(folder.cluster, folder.length, folder.contiguous, &bytes)) continue;
      Sets(bytes, folder.path, folder.deleted, [&](const OriginalEntry& dir, uint32_t cluster, int64_t length) {
        if (folder.depth + 1 >= limits_.max_depth) {
          catalog_.cut_short = true;
          return;
        }
        pending.push_back({cluster, length, dir.contiguous, folder.path + "/" + dir.name, folder.depth + 1, dir.deleted});
      });
    }
    return std::move(catalog_);
  }

 private:
  bool ReadBoot() {
    std::vector<uint8_t> boot;
    if (!volume_.Read(0, 512, &boot)) return false;
    const DiskBytes b(boot);
    const uint32_t sector_shift = b.U8(kBootSectorShift);
    const uint32_t cluster_shift = b.U8(kBootClusterShift);
    if (sector_shift < 9 || sector_shift > 12 || sector_shift + cluster_shift > 25) return false;
    const int64_t bps = int64_t{1} << sector_shift;
    cluster_bytes_ = bps << cluster_shift;
    fat_start_ = int64_t{b.Le32(kBootFatOffset)} * bps;
    fat_bytes_ = int64_t{b.Le32(kBootFatLength)} * bps;
    heap_start_ = int64_t{b.Le32(kBootHeapOffset)} * bps;
    cluster_count_ = b.Le32(kBootClusterCount);
    root_cluster_ = b.Le32(kBootRootCluster);
    return fat_bytes_ > 0 && heap_start_ > 0 && ValidCluster(root_cluster_);
  }

  bool ValidCluster(uint64_t cluster) const {
    return cluster >= kFirstDataCluster && static_cast<int64_t>(cluster) < cluster_count_ + kFirstDataCluster &&
           volume_.Inside(ClusterOffset(cluster), cluster_bytes_);
  }
  int64_t ClusterOffset(uint64_t cluster) const {
    return heap_start_ + static_cast<int64_t>(cluster - kFirstDataCluster) * cluster_bytes_;
  }

  uint32_t Next(uint32_t cluster) {
    const int64_t byte = int64_t{cluster} * 4;
    if (byte + 4 > fat_bytes_) return 0;
    const int64_t block = byte / kFatCacheBytes * kFatCacheBytes;
    if (block != cache_at_) {
      if (!volume_.Read(fat_start_ + block, std::min(kFatCacheBytes, fat_bytes_ - block), &cache_)) {
        cache_at_ = -1;
        return 0;
      }
      cache_at_ = block;
    }
    return DiskBytes(cache_).Le32(static_cast<size_t>(byte - block));
  }

  /// A folder's data: length bytes (-1: the whole chain), contiguous or through the FAT.
  bool ReadData(uint32_t cluster, int64_t length, bool contiguous, std::vector<uint8_t>* out) {
    const int64_t cap = length < 0 ? limits_.max_directory_bytes : std::min(length, limits_.max_directory_bytes);
    if (length > limits_.max_directory_bytes) catalog_.cut_short = true;
    std::vector<uint8_t> piece;
    uint64_t c = cluster;
    while (static_cast<int64_t>(out->size()) < cap && ValidCluster(c) && visited_.insert(static_cast<uint32_t>(c)).second) {
      if (!volume_.Read(ClusterOffset(c), cluster_bytes_, &piece)) break;
      out->insert(out->end(), piece.begin(), piece.end());
      c = contiguous ? c + 1 : Next(static_cast<uint32_t>(c));
    }
    if (static_cast<int64_t>(out->size()) > cap) out->resize(static_cast<size_t>(cap));
    return !out->empty();
  }

  template <typename OnFolder>
  void Sets(const std::vector<uint8_t>& bytes, const std::string& path, bool folder_deleted, OnFolder on_folder) {
    const size_t count = bytes.size() / kEntryBytes;
    for (size_t i = 0; i < count; ++i) {
      if (++examined_ > limits_.max_directory_entries) {
        catalog_.cut_short = true;
        return;
      }
      const uint8_t* e = bytes.data() + i * kEntryBytes;
      if (e[0] == kTypeEnd) return;
      if ((e[0] & ~kInUse) != kTypeFile) continue;
      const bool deleted = !(e[0] & kInUse) || folder_deleted;
      const size_t secondary = e[kFileSecondaryCount];
      if (secondary < 2 || i + secondary >= count) continue;
      const uint8_t* set = e;
      const uint8_t* stream = set + kEntryBytes;
      // All entries of a set share the in-use state of its file entry.
      bool consistent = (stream[0] & ~kInUse) == kTypeStream;
      for (size_t k = 1; k <= secondary && consistent; ++k)
        consistent = (set[k * kEntryBytes] & kInUse) == (e[0] & kInUse);
      if (!consistent) continue;
      const DiskBytes f(set, (secondary + 1) * kEntryBytes);
      const uint16_t stored = static_cast<uint16_t>(f.Le16(kFileChecksum));
      const bool checksum_ok =
          SetChecksum(set, secondary + 1, true) == stored || SetChecksum(set, secondary + 1, false) == stored;
      const DiskBytes s(stream, kEntryBytes);
      const size_t name_length = s.U8(kStreamNameLength);
      // Without a matching checksum (a set written by hand) the set must at least have
      // exactly the name entries its name length asks for.
      if (!checksum_ok && secondary != 1 + (name_length + kNameUnits - 1) / kNameUnits) continue;
      std::vector<uint16_t> units;
      for (size_t k = 2; k <= secondary && units.size() < name_length; ++k) {
        const uint8_t* n = set + k * kEntryBytes;
        if ((n[0] & ~kInUse) != kTypeName) break;
        const DiskBytes nl(n, kEntryBytes);
        for (size_t u = 0; u < kNameUnits && units.size() < name_length; ++u)
          units.push_back(static_cast<uint16_t>(nl.Le16(2 + 2 * u)));
      }
      i += secondary;  // the set is read; go on after it
      if (units.size() != name_length || name_length == 0) continue;
      OriginalEntry entry;
      entry.name = Utf16ToUtf8(units);
      entry.folder = path;
      entry.deleted = deleted;
      entry.contiguous = (s.U8(kStreamFlags) & kFlagNoFatChain) != 0;
      entry.size = static_cast<int64_t>(std::min<uint64_t>(s.Le64(kStreamLength), INT64_MAX));
      const uint32_t first = s.Le32(kStreamFirstCluster);
      const uint8_t offset = f.U8(kFileModifiedOffset);
      const uint32_t stamp = f.Le32(kFileModified);
      const int minutes = static_cast<int8_t>(static_cast<uint8_t>((offset & 0x7F) << 1)) / 2 * 15;
      entry.has_mtime = DosTime(stamp >> 16, stamp & 0xFFFF, (offset & kOffsetValid) != 0, minutes, &entry.mtime);
      if (entry.has_mtime) {
        const uint32_t hundredths = std::min<uint32_t>(f.U8(kFileModified10ms), 199);
        entry.mtime += hundredths / 100;
        entry.mtime_nsec = static_cast<int32_t>(hundredths % 100) * 10000000;
      }
      if (f.Le16(kFileAttributes) & kAttrDirectory) {
        if (ValidCluster(first)) on_folder(entry, first, entry.size);
        continue;
      }
      entry.start_byte = entry.size > 0 && ValidCluster(first) ? ClusterOffset(first) : -1;
      if (entry.start_byte >= 0 && entry.contiguous && !volume_.Inside(entry.start_byte, entry.size))
        entry.contiguous = false;  // a length past the source: not one stretch that can be read
      if (!Wanted(entry.name, entry.start_byte, wanted_)) continue;
      if (entry.contiguous && entry.start_byte >= 0) entry.runs.push_back({0, entry.start_byte, entry.size});
      catalog_.entries.push_back(std::move(entry));
    }
  }

  VolumeBytes& volume_;
  const std::vector<int64_t>& wanted_;
  const NameScanLimits& limits_;
  NameCatalog catalog_;
  int64_t cluster_bytes_ = 0;
  int64_t fat_start_ = 0, fat_bytes_ = 0;
  int64_t heap_start_ = 0;
  int64_t cluster_count_ = 0;
  uint32_t root_cluster_ = 0;
  int64_t examined_ = 0;
  std::set<uint32_t> visited_;
  std::vector<uint8_t> cache_;
  int64_t cache_at_ = -1;
};

}  // namespace

NameCatalog ReadExFatNames(VolumeBytes& volume, const std::vector<int64_t>& wanted_starts,
                           const NameScanLimits& limits) {
  return ExFatReader(volume, wanted_starts, limits).Run();
}

}  // namespace quorvex::names_detail
