// NTFS names: one pass over the MFT, as $MFT's own data runs place it, capped at the
// MFT's size. Each FILE record (in use or not) has its update sequence undone; one that
// fails is skipped. From a base record: $STANDARD_INFORMATION (modification time),
// $FILE_NAME (name and parent; the Win32 name before the DOS one) and the unnamed
// non-resident $DATA (size and run list). Folder records give the names the paths are
// rebuilt from, after the pass, following parents to the root with a depth bound. A run
// list that is sparse, too long or reaches past the volume gives no runs.

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "names/volume_bytes.h"

namespace quorvex::names_detail {
namespace {

// Boot record.
constexpr size_t kBootBytesPerSector = 11;
constexpr size_t kBootSectorsPerCluster = 13;
constexpr size_t kBootTotalSectors = 40;
constexpr size_t kBootMftCluster = 48;
constexpr size_t kBootRecordSize = 64;

// File records.
constexpr uint32_t kRecordMagic = 0x454C4946;  // "FILE"
constexpr size_t kRecordSequence = 16;
constexpr size_t kRecordFirstAttribute = 20;
constexpr size_t kRecordFlags = 22;
constexpr size_t kRecordBase = 32;
constexpr uint32_t kFlagInUse = 0x01;
constexpr uint32_t kFlagDirectory = 0x02;
constexpr size_t kFixupStride = 512;

// Attributes.
constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;
constexpr size_t kAttrLength = 4;
constexpr size_t kAttrNonResident = 8;
constexpr size_t kAttrNameLength = 9;
constexpr size_t kAttrValueLength = 16;
constexpr size_t kAttrValueOffset = 20;
constexpr size_t kAttrStartVcn = 16;
constexpr size_t kAttrRunList = 32;
constexpr size_t kAttrRealSize = 48;
constexpr size_t kStdModified = 8;
constexpr size_t kNameParent = 0;
constexpr size_t kNameLength = 64;
constexpr size_t kNameSpace = 65;
constexpr size_t kNameUnits = 66;
constexpr uint8_t kNameSpaceDos = 2;

constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFULL;
constexpr uint64_t kRootRecord = 5;
constexpr int64_t kFileTimeTo1970 = 116444736000000000LL;  // 100 ns units from 1601 to 1970
constexpr int64_t kFileTimePerSecond = 10000000;
constexpr int64_t kMftChunkBytes = 1 << 20;

/// Decodes a run list into byte runs on the source (file offsets in order). False for a
/// sparse run, a run outside the volume, a malformed list or too many runs.
bool DecodeRuns(const DiskBytes& a, size_t at, size_t end, int64_t cluster_bytes, int64_t cluster_count, int max_runs,
                std::vector<ByteRun>* runs) {
  int64_t lcn = 0;
  int64_t file_offset = 0;
  while (at < end) {
    const uint8_t header = a.U8(at);
    if (header == 0) return true;
    const size_t length_bytes = header & 0x0F;
    const size_t offset_bytes = header >> 4;
    if (length_bytes == 0 || length_bytes > 8 || offset_bytes > 8 || at + 1 + length_bytes + offset_bytes > end)
      return false;
    if (offset_bytes == 0) return false;  // sparse: the file has holes, no layout to gather
    const auto length = static_cast<int64_t>(a.Le(at + 1, length_bytes));
    uint64_t delta = a.Le(at + 1 + length_bytes, offset_bytes);
    if (offset_bytes < 8 && (delta >> (8 * offset_bytes - 1)) & 1) delta |= ~uint64_t{0} << (8 * offset_bytes);
    lcn += static_cast<int64_t>(delta);
    if (length <= 0 || lcn < 0 || lcn >= cluster_count || length > cluster_count - lcn) return false;
    if (static_cast<int>(runs->size()) >= max_runs) return false;
    runs->push_back({file_offset, lcn * cluster_bytes, length * cluster_bytes});
    file_offset += length * cluster_bytes;
    at += 1 + length_bytes + offset_bytes;
  }
  return true;
}

/// Keeps the runs' first size bytes.
void CutRuns(std::vector<ByteRun>* runs, int64_t size) {
  std::vector<ByteRun> cut;
  for (const ByteRun& r : *runs) {
    if (r.file_offset >= size) break;
    cut.push_back({r.file_offset, r.img_offset, std::min(r.length, size - r.file_offset)});
  }
  runs->swap(cut);
}

struct Parsed {
  std::string name;
  int name_space = -1;
  uint64_t parent = 0;
  bool has_mtime = false;
  int64_t mtime = 0;
  int32_t mtime_nsec = 0;
  bool has_data = false;
  int64_t size = 0;
  std::vector<ByteRun> runs;
  bool runs_ok = false;     // the run list in this record decoded (inside the volume)
  bool runs_whole = false;  // ... and it covers the whole size
};

class NtfsReader {
 public:
  NtfsReader(VolumeBytes& volume, const std::vector<int64_t>& wanted, const NameScanLimits& limits)
      : volume_(volume), wanted_(wanted), limits_(limits) {}

  NameCatalog Run() {
    catalog_.fs = "NTFS";
    if (!ReadBoot()) return {};
    std::vector<ByteRun> mft;
    int64_t mft_size = 0;
    if (!MftLayout(&mft, &mft_size)) return {};
    int64_t records = mft_size / record_bytes_;
    if (records > limits_.max_mft_records) {
      records = limits_.max_mft_records;
      catalog_.cut_short = true;
    }
    struct Pending {
      OriginalEntry entry;
      uint64_t parent;
    };
    std::vector<Pending> files;
    // Records are numbered by their place in the MFT's data, whose runs need not end on a
    // record boundary: a record split between two runs is put together from both.
    int64_t covered = 0;
    for (const ByteRun& run : mft) covered += run.length;
    records = std::min(records, covered / record_bytes_);
    const int64_t per_chunk = std::max<int64_t>(1, kMftChunkBytes / record_bytes_);
    std::vector<uint8_t> chunk;
    for (int64_t first = 0; first < records; first += per_chunk) {
      if (!volume_.GoOn()) {
        catalog_.cut_short = true;
        break;
      }
      const int64_t count = std::min(per_chunk, records - first);
      const bool read = ReadMft(mft, first * record_bytes_, count * record_bytes_, &chunk);
      for (int64_t k = 0; k < count && read; ++k) {  // an unreadable stretch: its records are skipped
        uint8_t* record = chunk.data() + k * record_bytes_;
        Parsed p;
        uint32_t flags = 0;
        if (!ParseRecord(record, &p, &flags)) continue;
        const auto self = static_cast<uint64_t>(first + k);
        if (flags & kFlagDirectory) {
          folders_[self] = {p.name, p.parent, DiskBytes(record, static_cast<size_t>(record_bytes_)).Le16(kRecordSequence),
                            (flags & kFlagInUse) != 0};
          continue;
        }
        if (!p.has_data) continue;
        const int64_t start = p.runs_ok && !p.runs.empty() ? p.runs.front().img_offset : -1;
        if (!Wanted(p.name, start, wanted_)) continue;
        OriginalEntry e;
        e.name = std::move(p.name);
        e.size = p.size;
        e.start_byte = p.size > 0 ? start : -1;
        e.has_mtime = p.has_mtime;
        e.mtime = p.mtime;
        e.mtime_nsec = p.mtime_nsec;
        e.deleted = !(flags & kFlagInUse);
        if (p.runs_whole) e.runs = std::move(p.runs);
        files.push_back({std::move(e), p.parent});
      }
    }
    for (Pending& f : files) {
      f.entry.folder_known = FolderPath(f.parent, &f.entry.folder);
      catalog_.entries.push_back(std::move(f.entry));
    }
    return std::move(catalog_);
  }

 private:
  bool ReadBoot() {
    std::vector<uint8_t> boot;
    if (!volume_.Read(0, 512, &boot)) return false;
    const DiskBytes b(boot);
    const int64_t bps = b.Le16(kBootBytesPerSector);
    const uint32_t spc_code = b.U8(kBootSectorsPerCluster);
    if (bps < 256 || bps > 4096 || (bps & (bps - 1)) != 0 || spc_code == 0) return false;
    // Above 128 the byte is the negated power of two of sectors per cluster.
    const int64_t spc = spc_code <= 0x80 ? spc_code : int64_t{1} << std::min<uint32_t>(256 - spc_code, 20);
    cluster_bytes_ = bps * spc;
    const int64_t volume_bytes = std::min<int64_t>(static_cast<int64_t>(std::min<uint64_t>(b.Le64(kBootTotalSectors), INT64_MAX / 4096)) * bps,
                                                   volume_.source_bytes());
    cluster_count_ = volume_bytes / cluster_bytes_;
    const auto size_code = static_cast<int8_t>(b.U8(kBootRecordSize));
    record_bytes_ = size_code < 0 ? (size_code < -20 ? 0 : int64_t{1} << -size_code) : int64_t{size_code} * cluster_bytes_;
    mft_start_ = static_cast<int64_t>(std::min<uint64_t>(b.Le64(kBootMftCluster), INT64_MAX / (1 << 30))) * cluster_bytes_;
    return record_bytes_ >= 512 && record_bytes_ <= 65536 && record_bytes_ % kFixupStride == 0 &&
           volume_.Inside(mft_start_, record_bytes_);
  }

  /// count bytes of the MFT's data from offset on, through its runs.
  bool ReadMft(const std::vector<ByteRun>& mft, int64_t offset, int64_t count, std::vector<uint8_t>* out) {
    out->assign(static_cast<size_t>(count), 0);
    int64_t done = 0;
    for (const ByteRun& run : mft) {
      if (done == count) break;
      const int64_t at = offset + done;
      if (at >= run.file_offset + run.length || at < run.file_offset) continue;
      const int64_t n = std::min(count - done, run.file_offset + run.length - at);
      if (!volume_.ReadInto(run.img_offset + (at - run.file_offset), out->data() + done, n)) return false;
      done += n;
    }
    return done == count;
  }

  /// $MFT's own data runs and size, from record 0.
  bool MftLayout(std::vector<ByteRun>* runs, int64_t* size) {
    std::vector<uint8_t> record;
    if (!volume_.Read(mft_start_, record_bytes_, &record)) return false;
    Parsed p;
    uint32_t flags = 0;
    if (!ParseRecord(record.data(), &p, &flags) || !p.has_data || !p.runs_ok || p.runs.empty()) return false;
    // An MFT whose list goes on in an extension record is read as far as this record places it.
    int64_t covered = 0;
    for (const ByteRun& run : p.runs) covered += run.length;
    *runs = std::move(p.runs);
    *size = std::min(p.size, covered);
    return true;
  }

  bool ParseRecord(uint8_t* record, Parsed* p, uint32_t* flags) {
    const auto size = static_cast<size_t>(record_bytes_);
    if (DiskBytes(record, size).Le32(0) != kRecordMagic || !ApplyNtfsFixups(record, size)) return false;
    const DiskBytes r(record, size);
    if (r.Le64(kRecordBase) != 0) return false;  // an extension record: its base names the file
    *flags = r.Le16(kRecordFlags);
    size_t at = r.Le16(kRecordFirstAttribute);
    while (r.Has(at, 8)) {
      const uint32_t type = r.Le32(at);
      const uint32_t length = r.Le32(at + kAttrLength);
      if (type == kAttrEnd || length < 16 || !r.Has(at, length)) break;
      const DiskBytes a(record + at, length);
      const bool resident = a.U8(kAttrNonResident) == 0;
      const size_t value = a.Le16(kAttrValueOffset);
      const size_t value_length = a.Le32(kAttrValueLength);
      const bool value_ok = resident && a.Has(value, value_length);
      if (type == kAttrStandardInformation && value_ok && value_length >= kStdModified + 8) {
        const auto ft = static_cast<int64_t>(std::min<uint64_t>(a.Le64(value + kStdModified), INT64_MAX));
        p->has_mtime = ft > kFileTimeTo1970;
        p->mtime = (ft - kFileTimeTo1970) / kFileTimePerSecond;
        p->mtime_nsec = static_cast<int32_t>((ft - kFileTimeTo1970) % kFileTimePerSecond) * 100;
      } else if (type == kAttrFileName && value_ok && value_length >= kNameUnits) {
        const size_t units = a.U8(value + kNameLength);
        const int space = a.U8(value + kNameSpace);
        if (a.Has(value + kNameUnits, 2 * units) && units > 0 &&
            (p->name.empty() || (p->name_space == kNameSpaceDos && space != kNameSpaceDos))) {
          std::vector<uint16_t> name;
          for (size_t u = 0; u < units; ++u) name.push_back(static_cast<uint16_t>(a.Le16(value + kNameUnits + 2 * u)));
          p->name = Utf16ToUtf8(name);
          p->name_space = space;
          p->parent = a.Le64(value + kNameParent);
        }
      } else if (type == kAttrData && a.U8(kAttrNameLength) == 0 && !resident && a.Le64(kAttrStartVcn) == 0 &&
                 !p->has_data) {
        p->has_data = true;
        p->size = static_cast<int64_t>(std::min<uint64_t>(a.Le64(kAttrRealSize), INT64_MAX));
        p->runs_ok = DecodeRuns(a, a.Le16(kAttrRunList), length, cluster_bytes_, cluster_count_, limits_.max_runs,
                                &p->runs);
        if (p->runs_ok) {
          int64_t covered = 0;
          for (const ByteRun& run : p->runs) covered += run.length;
          CutRuns(&p->runs, p->size);
          // A list continued in an extension record is not whole here: only its start is known.
          p->runs_whole = covered >= p->size;
        } else {
          p->runs.clear();
        }
      }
      at += length;
    }
    return true;
  }

  /// "/a/b" for a parent reference, following parents to the root; false when a link is
  /// missing, names a record reused since (its sequence number moved on further than a
  /// deletion moves it), or the chain does not end.
  bool FolderPath(uint64_t reference, std::string* path) {
    std::vector<const std::string*> names;
    std::unordered_set<uint64_t> seen;
    while ((reference & kRecordNumberMask) != kRootRecord) {
      const uint64_t folder = reference & kRecordNumberMask;
      const auto sequence = static_cast<uint32_t>(reference >> 48);
      const auto it = folders_.find(folder);
      if (it == folders_.end() || !seen.insert(folder).second || static_cast<int>(names.size()) >= limits_.max_depth)
        return false;
      const Folder& f = it->second;
      const bool same = sequence == 0 || f.sequence == sequence ||
                        (!f.in_use && f.sequence == ((sequence + 1) & 0xFFFF));  // the folder was deleted since
      if (!same) return false;
      names.push_back(&f.name);
      reference = f.parent;
    }
    path->clear();
    for (size_t i = names.size(); i-- > 0;) *path += "/" + *names[i];
    return true;
  }

  VolumeBytes& volume_;
  const std::vector<int64_t>& wanted_;
  const NameScanLimits& limits_;
  NameCatalog catalog_;
  int64_t cluster_bytes_ = 0;
  int64_t cluster_count_ = 0;
  int64_t record_bytes_ = 0;
  int64_t mft_start_ = 0;
  struct Folder {
    std::string name;
    uint64_t parent = 0;    // reference: record number and sequence number
    uint32_t sequence = 0;  // the record's own
    bool in_use = false;
  };
  std::unordered_map<uint64_t, Folder> folders_;  // by record number
};

}  // namespace

NameCatalog ReadNtfsNames(VolumeBytes& volume, const std::vector<int64_t>& wanted_starts,
                          const NameScanLimits& limits) {
  return NtfsReader(volume, wanted_starts, limits).Run();
}

}  // namespace quorvex::names_detail
