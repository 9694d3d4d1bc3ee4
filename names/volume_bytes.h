#pragma once
// What the three catalog readers share: bounds-checked reads of the source and of byte
// buffers, UTF-16 names to UTF-8, DOS dates to seconds, and the keep-or-drop rule.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "names/original_names.h"
#include "source/disk_bytes.h"
#include "source/sector_reader.h"

namespace quorvex::names_detail {


/// Reads of the source by byte offset, never outside it. Through the reader's window,
/// falling back to one sector at a time so only an unreadable sector fails a read.
class VolumeBytes {
 public:
  VolumeBytes(SectorReader& reader, int64_t source_bytes, uint32_t bytes_per_sector, RunControl* run = nullptr)
      : reader_(reader), source_bytes_(source_bytes), bps_(bytes_per_sector), run_(run) {}
  /// Called between folders and MFT chunks: pumps the watcher at each refresh; false once
  /// the user stopped the run (or the source is gone), when the reading ends.
  bool GoOn() {
    if (reader_.source_gone()) return false;
    if (run_ == nullptr) return true;
    if (run_->RefreshDue()) run_->Pump();
    return run_->run_state.load(std::memory_order_relaxed) != kStop;
  }
  int64_t source_bytes() const { return source_bytes_; }
  bool Inside(int64_t pos, int64_t count) const {
    return pos >= 0 && count >= 0 && pos <= source_bytes_ && count <= source_bytes_ - pos;
  }
  bool ReadInto(int64_t pos, uint8_t* dest, int64_t count);
  bool Read(int64_t pos, int64_t count, std::vector<uint8_t>* out) {
    if (!Inside(pos, count)) return false;
    out->assign(static_cast<size_t>(count), 0);
    return ReadInto(pos, out->data(), count);
  }

 private:
  SectorReader& reader_;
  int64_t source_bytes_;
  uint32_t bps_;
  RunControl* run_;
};

/// Appends one UTF-16 code unit sequence as UTF-8; stops at a 0 unit. Unpaired surrogates
/// become U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units);

/// A FAT or exFAT date and time (date: year-1980:7 month:4 day:5; time: hour:5 min:6
/// sec/2:5) as seconds since 1970. utc_offset_minutes is applied when known; otherwise the
/// stamp is taken as this machine's local time, as the tools that wrote it did. False for
/// an impossible date.
bool DosTime(uint32_t date, uint32_t time, bool offset_known, int utc_offset_minutes, int64_t* seconds);

/// Whether an entry is worth keeping: an archive name, or a start among the wanted ones.
inline bool Wanted(const std::string& name, int64_t start_byte, const std::vector<int64_t>& wanted_starts) {
  if (HasArchiveExtension(name)) return true;
  return start_byte >= 0 && std::binary_search(wanted_starts.begin(), wanted_starts.end(), start_byte);
}

NameCatalog ReadFatNames(VolumeBytes& volume, FsKind kind, const std::vector<int64_t>& wanted_starts,
                         const NameScanLimits& limits);
NameCatalog ReadExFatNames(VolumeBytes& volume, const std::vector<int64_t>& wanted_starts,
                           const NameScanLimits& limits);
NameCatalog ReadNtfsNames(VolumeBytes& volume, const std::vector<int64_t>& wanted_starts,
                          const NameScanLimits& limits);

}  // namespace quorvex::names_detail
