// FAT12/16/32 names: the directory tree from the root, live and deleted folders, 32-byte
// entries. A deleted entry has lost the first byte of its short name (E5) and its cluster
// chain, but keeps the rest: size, first cluster, dates, and the long-name entries before
// it, whose checksum over the short name tells the lost first byte back. A live folder is
// followed through the FAT; a deleted one only through its first cluster, and only when
// that cluster still opens with its own "." entry. Every cluster is read once at most.

#include <cstring>
#include <set>
#include <utility>

#include "names/volume_bytes.h"

namespace quorvex::names_detail {
namespace {

// Boot record.
constexpr size_t kBootBytesPerSector = 11;
constexpr size_t kBootSectorsPerCluster = 13;
constexpr size_t kBootReserved = 14;
constexpr size_t kBootFatCount = 16;
constexpr size_t kBootRootEntries = 17;
constexpr size_t kBootTotal16 = 19;
constexpr size_t kBootFatSize16 = 22;
constexpr size_t kBootTotal32 = 32;
constexpr size_t kBootFatSize32 = 36;
constexpr size_t kBootRootCluster32 = 44;

// Directory entries.
constexpr size_t kEntryBytes = 32;
constexpr size_t kEntryAttr = 11;
constexpr size_t kEntryCaseFlags = 12;
constexpr uint8_t kCaseLowerBase = 0x08;
constexpr uint8_t kCaseLowerExt = 0x10;
constexpr size_t kEntryClusterHigh = 20;
constexpr size_t kEntryTime = 22;
constexpr size_t kEntryDate = 24;
constexpr size_t kEntryClusterLow = 26;
constexpr size_t kEntrySize = 28;
constexpr size_t kLfnChecksum = 13;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kEndMark = 0x00;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kLfnOrdinalMask = 0x1F;
constexpr uint8_t kLfnLast = 0x40;
constexpr size_t kLfnCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

constexpr uint32_t kFirstDataCluster = 2;
constexpr int64_t kFatCacheBytes = 65536;

uint8_t ShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

/// "NAME.EXT" from the 11 bytes (spaces dropped); first replaces the first byte. The case
/// flags Windows NT keeps in byte 12 give all-lower-case parts back their case.
std::string ShortName(const uint8_t* raw, uint8_t first) {
  auto lower = [](uint8_t c, bool on) { return static_cast<char>(on && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  const bool lower_base = (raw[kEntryCaseFlags] & kCaseLowerBase) != 0;
  const bool lower_ext = (raw[kEntryCaseFlags] & kCaseLowerExt) != 0;
  std::string base, ext;
  for (int i = 0; i < 8; ++i) base += lower(i == 0 ? first : raw[i], lower_base);
  for (int i = 8; i < 11; ++i) ext += lower(raw[i], lower_ext);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  if (first == 0x05) base[0] = static_cast<char>(0xE5);  // the escape for a real E5 first byte
  std::string out = ext.empty() ? base : base + "." + ext;
  // Short names are in the OEM code page; bytes above 7F are shown as '_' rather than guessed.
  for (char& c : out)
    if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) c = '_';
  return out;
}

class FatReader {
 public:
  FatReader(VolumeBytes& volume, FsKind kind, const std::vector<int64_t>& wanted, const NameScanLimits& limits)
      : volume_(volume), kind_(kind), wanted_(wanted), limits_(limits) {}

  NameCatalog Run() {
    catalog_.fs = kind_ == FsKind::kFat32 ? "FAT32" : kind_ == FsKind::kFat16 ? "FAT16" : "FAT12";
    if (!ReadBoot()) return {};
    struct Folder {
      uint32_t cluster;  // 0: the FAT12/16 root area
      std::string path;
      int depth;
      bool deleted;
    };
    std::vector<Folder> pending{{kind_ == FsKind::kFat32 ? root_cluster_ : 0, "", 0, false}};
    while (!pending.empty()) {
      if (!volume_.GoOn()) {
        catalog_.cut_short = true;
        break;
      }
      Folder folder = std::move(pending.back());
      pending.pop_back();
      std::vector<uint8_t> bytes;
      if (!ReadFolder(folder.cluster, folder.deleted, &bytes)) continue;
      Entries(bytes, folder.path, folder.deleted, [&](const std::string& name, uint32_t cluster, bool deleted) {
        if (folder.depth + 1 >= limits_.max_depth) {
          catalog_.cut_short = true;
          return;
        }
        pending.push_back({cluster, folder.path + "/" + name, folder.depth + 1, deleted || folder.deleted});
      });
      if (catalog_.cut_short && examined_ >= limits_.max_directory_entries) break;
    }
    return std::move(catalog_);
  }

 private:
  bool ReadBoot() {
    std::vector<uint8_t> boot;
    if (!volume_.Read(0, 512, &boot)) return false;
    const DiskBytes b(boot);
    bps_ = b.Le16(kBootBytesPerSector);
    const uint32_t spc = b.U8(kBootSectorsPerCluster);
    const uint32_t reserved = b.Le16(kBootReserved);
    const uint32_t fats = b.U8(kBootFatCount);
    const uint32_t root_entries = b.Le16(kBootRootEntries);
    const uint32_t fat_size = b.Le16(kBootFatSize16) != 0 ? b.Le16(kBootFatSize16) : b.Le32(kBootFatSize32);
    const int64_t total = b.Le16(kBootTotal16) != 0 ? b.Le16(kBootTotal16) : b.Le32(kBootTotal32);
    auto power_of_two = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    if (bps_ < 512 || bps_ > 4096 || !power_of_two(bps_) || !power_of_two(spc) || reserved == 0 || fats == 0 ||
        fat_size == 0)
      return false;
    cluster_bytes_ = int64_t{bps_} * spc;
    fat_start_ = int64_t{reserved} * bps_;
    fat_bytes_ = int64_t{fat_size} * bps_;
    root_start_ = fat_start_ + int64_t{fats} * fat_bytes_;
    root_bytes_ = kind_ == FsKind::kFat32 ? 0 : int64_t{root_entries} * kEntryBytes;
    data_start_ = root_start_ + (root_bytes_ + bps_ - 1) / bps_ * bps_;
    const int64_t data_sectors = total - data_start_ / bps_;
    if (data_sectors <= 0) return false;
    cluster_count_ = data_sectors / spc;
    root_cluster_ = kind_ == FsKind::kFat32 ? b.Le32(kBootRootCluster32) : 0;
    return true;
  }

  bool ValidCluster(uint64_t cluster) const {
    return cluster >= kFirstDataCluster && static_cast<int64_t>(cluster) < cluster_count_ + kFirstDataCluster &&
           volume_.Inside(ClusterOffset(cluster), cluster_bytes_);
  }
  int64_t ClusterOffset(uint64_t cluster) const {
    return data_start_ + static_cast<int64_t>(cluster - kFirstDataCluster) * cluster_bytes_;
  }

  /// The FAT entry of a cluster (the first FAT), read 64 KiB at a time; 0 when unreadable.
  uint32_t Next(uint32_t cluster) {
    int64_t byte = 0, width = 4;
    if (kind_ == FsKind::kFat32) byte = int64_t{cluster} * 4;
    else if (kind_ == FsKind::kFat16) byte = int64_t{cluster} * 2, width = 2;
    else byte = int64_t{cluster} * 3 / 2, width = 2;
    if (byte + width > fat_bytes_) return 0;
    const int64_t block = byte / kFatCacheBytes * kFatCacheBytes;
    if (block != cache_at_) {
      const int64_t n = std::min(kFatCacheBytes + 4, fat_bytes_ - block);
      if (!volume_.Read(fat_start_ + block, n, &cache_)) {
        cache_at_ = -1;
        return 0;
      }
      cache_at_ = block;
    }
    const DiskBytes c(cache_);
    const auto at = static_cast<size_t>(byte - block);
    if (kind_ == FsKind::kFat32) return c.Le32(at) & 0x0FFFFFFF;
    if (kind_ == FsKind::kFat16) return c.Le16(at);
    const uint32_t two = c.Le16(at);
    return (cluster & 1) ? two >> 4 : two & 0x0FFF;
  }

  /// True when a cluster's bytes begin with the "." entry of the folder at that cluster.
  bool OpensFolder(const std::vector<uint8_t>& bytes, uint32_t cluster) const {
    const DiskBytes p(bytes);
    const uint32_t self = p.Le16(kEntryClusterLow) | (kind_ == FsKind::kFat32 ? p.Le16(kEntryClusterHigh) << 16 : 0);
    return p.Has(0, kEntryBytes) && bytes[0] == '.' && bytes[1] == ' ' && (p.U8(kEntryAttr) & kAttrDirectory) &&
           self == cluster;
  }

  /// A deleted FAT32 folder whose entry lost the high half of its first cluster: the one
  /// cluster with that low half that opens with the folder's own "." entry, if exactly one does.
  uint32_t FolderHighHalf(uint32_t low) {
    constexpr int kMaxTries = 4096;  // FAT32 has at most 2^28 clusters: 4096 high halves
    std::vector<uint8_t> head;
    if (ValidCluster(low) && volume_.Read(ClusterOffset(low), kEntryBytes, &head) && OpensFolder(head, low)) return low;
    uint32_t found = low;
    int matches = 0;
    int tries = 0;
    for (uint64_t c = uint64_t{low} + 0x10000;
         static_cast<int64_t>(c) < cluster_count_ + kFirstDataCluster && tries < kMaxTries; c += 0x10000, ++tries) {
      if (!ValidCluster(c) || !volume_.Read(ClusterOffset(c), kEntryBytes, &head)) continue;
      if (OpensFolder(head, static_cast<uint32_t>(c))) {
        found = static_cast<uint32_t>(c);
        ++matches;
      }
    }
    return matches == 1 ? found : low;
  }

  /// A folder's bytes: the root area, a live folder's chain, or a deleted folder's first cluster.
  bool ReadFolder(uint32_t cluster, bool deleted, std::vector<uint8_t>* out) {
    if (cluster == 0) return kind_ != FsKind::kFat32 && volume_.Read(root_start_, root_bytes_, out);
    std::vector<uint8_t> piece;
    while (ValidCluster(cluster) && visited_.insert(cluster).second) {
      if (static_cast<int64_t>(out->size()) + cluster_bytes_ > limits_.max_directory_bytes) {
        catalog_.cut_short = true;
        break;
      }
      if (!volume_.Read(ClusterOffset(cluster), cluster_bytes_, &piece)) break;
      // A deleted folder is read only where its first cluster still is that folder.
      if (deleted && out->empty() && !OpensFolder(piece, cluster)) return false;
      out->insert(out->end(), piece.begin(), piece.end());
      if (deleted) break;
      cluster = Next(cluster);
    }
    return !out->empty();
  }

  /// Each entry of a folder: wanted files go into the catalog, folders to on_folder.
  template <typename OnFolder>
  void Entries(const std::vector<uint8_t>& bytes, const std::string& path, bool folder_deleted, OnFolder on_folder) {
    std::vector<const uint8_t*> lfn;  // long-name entries before the current short entry
    for (size_t at = 0; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
      if (++examined_ > limits_.max_directory_entries) {
        catalog_.cut_short = true;
        return;
      }
      const uint8_t* e = bytes.data() + at;
      const DiskBytes le(e, kEntryBytes);
      if (e[0] == kEndMark) return;
      const uint8_t attr = e[kEntryAttr];
      if (attr == kAttrLongName) {
        lfn.push_back(e);
        continue;
      }
      std::vector<const uint8_t*> parts;
      parts.swap(lfn);
      if (attr & kAttrVolume) continue;
      if (e[0] == '.' && (e[1] == ' ' || e[1] == '.')) continue;
      const bool deleted = e[0] == kDeletedMark || folder_deleted;
      uint8_t first = e[0];
      std::string name = LongName(parts, e, &first);
      if (name.empty()) name = ShortName(e, first == kDeletedMark ? static_cast<uint8_t>('_') : first);
      uint32_t cluster = le.Le16(kEntryClusterLow) | (kind_ == FsKind::kFat32 ? le.Le16(kEntryClusterHigh) << 16 : 0);
      if (attr & kAttrDirectory) {
        if (e[0] == kDeletedMark && kind_ == FsKind::kFat32 && le.Le16(kEntryClusterHigh) == 0)
          cluster = FolderHighHalf(cluster);
        if (ValidCluster(cluster)) on_folder(name, cluster, e[0] == kDeletedMark);
        continue;
      }
      const int64_t size = le.Le32(kEntrySize);
      // Some systems clear the high half of a deleted FAT32 entry's first cluster: when
      // the low half alone starts no wanted archive, the clusters it may have meant are tried.
      if (deleted && kind_ == FsKind::kFat32 && le.Le16(kEntryClusterHigh) == 0)
        cluster = RestoreHighHalf(cluster);
      const int64_t start = ValidCluster(cluster) ? ClusterOffset(cluster) : -1;
      if (!Wanted(name, start, wanted_)) continue;
      OriginalEntry entry;
      entry.name = std::move(name);
      entry.folder = path;
      entry.size = size;
      entry.start_byte = size > 0 ? start : -1;
      entry.deleted = deleted;
      entry.has_mtime = DosTime(le.Le16(kEntryDate), le.Le16(kEntryTime), false, 0, &entry.mtime);
      catalog_.entries.push_back(std::move(entry));
    }
  }

  uint32_t RestoreHighHalf(uint32_t low) const {
    if (!ValidCluster(low) || std::binary_search(wanted_.begin(), wanted_.end(), ClusterOffset(low))) return low;
    uint32_t found = low;
    int matches = 0;
    for (uint64_t c = uint64_t{low} + 0x10000; static_cast<int64_t>(c) < cluster_count_ + kFirstDataCluster; c += 0x10000) {
      if (std::binary_search(wanted_.begin(), wanted_.end(), ClusterOffset(c))) {
        found = static_cast<uint32_t>(c);
        ++matches;
      }
    }
    return matches == 1 ? found : low;
  }

  /// The long name of the entries before a short entry, or "" when they do not belong to
  /// it. For a deleted entry the checksum finds the lost first byte of the short name.
  std::string LongName(const std::vector<const uint8_t*>& parts, const uint8_t* short_entry, uint8_t* first) {
    if (parts.empty()) return "";
    const uint8_t sum = parts.front()[kLfnChecksum];
    for (const uint8_t* p : parts)
      if (p[kLfnChecksum] != sum || p[12] != 0 || p[26] != 0 || p[27] != 0) return "";
    uint8_t name11[11];
    std::memcpy(name11, short_entry, 11);
    if (short_entry[0] == kDeletedMark) {
      bool found = false;
      for (int c = 0x20; c < 0x100 && !found; ++c) {
        name11[0] = static_cast<uint8_t>(c);
        found = c != kDeletedMark && ShortNameChecksum(name11) == sum;
      }
      if (!found) return "";
      for (const uint8_t* p : parts)
        if (p[0] != kDeletedMark) return "";
    } else {
      if (ShortNameChecksum(name11) != sum) return "";
      // Live entries number their parts: the last part first, flagged, down to 1.
      const size_t n = parts.size();
      for (size_t i = 0; i < n; ++i) {
        const uint8_t ord = parts[i][0];
        if ((ord & kLfnOrdinalMask) != n - i || ((ord & kLfnLast) != 0) != (i == 0)) return "";
      }
    }
    std::vector<uint16_t> units;
    for (size_t i = parts.size(); i-- > 0;) {
      const DiskBytes p(parts[i], kEntryBytes);
      for (size_t off : kLfnCharOffsets) units.push_back(static_cast<uint16_t>(p.Le16(off)));
    }
    for (uint16_t& u : units)
      if (u == 0xFFFF) u = 0;
    // Any first byte gives some checksum, so for a deleted entry the byte found must also be
    // the one its long name gives its short name: the first letter or digit, upper case.
    if (short_entry[0] == kDeletedMark) {
      size_t k = 0;
      while (k < units.size() && (units[k] == '.' || units[k] == ' ')) ++k;
      const uint16_t u = k < units.size() ? units[k] : 0;
      const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
      if (alnum && name11[0] != (u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u)) return "";
      *first = name11[0];  // the long name is its own: the short name's first byte is known too
    }
    return Utf16ToUtf8(units);
  }

  VolumeBytes& volume_;
  const FsKind kind_;
  const std::vector<int64_t>& wanted_;
  const NameScanLimits& limits_;
  NameCatalog catalog_;
  uint32_t bps_ = 512;
  int64_t cluster_bytes_ = 0;
  int64_t fat_start_ = 0, fat_bytes_ = 0;
  int64_t root_start_ = 0, root_bytes_ = 0;
  int64_t data_start_ = 0;
  int64_t cluster_count_ = 0;
  uint32_t root_cluster_ = 0;
  int64_t examined_ = 0;
  std::set<uint32_t> visited_;  // folder clusters read: a chain or a tree that loops ends
  std::vector<uint8_t> cache_;
  int64_t cache_at_ = -1;
};

}  // namespace

NameCatalog ReadFatNames(VolumeBytes& volume, FsKind kind, const std::vector<int64_t>& wanted_starts,
                         const NameScanLimits& limits) {
  return FatReader(volume, kind, wanted_starts, limits).Run();
}

}  // namespace quorvex::names_detail
