#pragma once
// All positioned reads of the open source go through here: one 64 KiB read window that
// turns forward sector-by-sector requests into 64 KiB device reads, bounded by the end of
// the running operation's range, and a direct one-sector read that bypasses the window.
//
// Bad sectors are handled the way a disk-rescue tool handles them: a sector that failed is
// recorded and never read again in the run; a window is never filled across a known bad
// sector; near one, reads go past the system's cache (which refuses a whole area around a
// failed read on a block device); a failed fill is narrowed to the requested sector and
// the good stretch after it, and the end of a bad area is found by probing ahead at
// doubling distances, so each bad sector costs at most about two failing device reads.
// A source that stops answering (unplugged, shrunk, or failing over a long stretch) is
// marked gone and nothing more is read from it.
//
// Views: the window buffer and sector_buffer() stay valid until the next call of any
// operation of this reader, or until the window is emptied.
//
// Where the device can show its bytes itself (an image file in place, a block device from a
// large aligned read ahead), a window fill is a view of them rather than a copy into the
// window buffer: the same 64 KiB window with the same start, length and bound, only not
// copied. Fills near known bad sectors always read. A view the device reports lost (the source
// shrank or failed under it) is dropped and read again.

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/sector_device.h"
#include "source/bad_sectors.h"
#include "source/geometry.h"

namespace quorvex {

class SectorReader {
 public:
  static constexpr int32_t kWindowSize = 65536;

  /// A run of consecutive failed addresses this long, with no successful read in
  /// between, means the source has stopped answering.
  static constexpr int64_t kGoneFailedBytes = 64LL << 20;
  /// After this many failed reads in a row, the sector last read well is read again:
  /// when it fails too, the source has stopped answering (a bad area cannot explain it).
  static constexpr int kRecheckAfterFailures = 8;
  /// Window fills this close to a known bad sector read past the system's cache.
  static constexpr int64_t kUncachedNearBytes = 1LL << 20;

  /// The device read from; null means no source (every read fails). A new device starts
  /// with no known bad sectors and not gone.
  void SetDevice(SectorDevice* device) {
    device_ = device;
    position_ = 0;
    opened_length_ = device != nullptr ? device->Length() : 0;
    Empty();
    ForgetBadSectors();
  }
  SectorDevice* device() const { return device_; }

  /// Sector size used for the bound and for ReadSectorDirect (working bytes per sector).
  /// The bad-sector record counts in these sectors, so a different size starts it afresh.
  void SetBytesPerSector(uint32_t bytes_per_sector) {
    if (bytes_per_sector != bytes_per_sector_) bad_.Clear();
    bytes_per_sector_ = bytes_per_sector;
  }
  uint32_t bytes_per_sector() const { return bytes_per_sector_; }
  /// Last sector of the range the running operation covers; fills stop at its end.
  void SetRangeLastSector(int64_t last_sector) { range_last_sector_ = last_sector; }
  int64_t range_last_sector() const { return range_last_sector_; }

  /// Positions at distance from origin (0 start, 1 current, 2 end). Returns the new
  /// position, or -1 on failure.
  int64_t SeekSource(int64_t distance, int origin);

  /// Copies count bytes from byte offset into dest. Returns the number of bytes NOT
  /// delivered (0 = success). Bytes after the first undelivered one are left as they were.
  /// A request reaching a known bad sector stops there at once.
  int32_t ReadSource(void* dest, int32_t count, int64_t byte_offset) {
    // The common case of a forward walk: the window holds the whole request.
    if (window_filled_ && count > 0 && byte_offset >= window_start_ &&
        byte_offset + count <= window_start_ + window_length_ && !WindowLost()) {
      std::memcpy(dest, WindowBytes() + (byte_offset - window_start_), static_cast<size_t>(count));
      if (!WindowLost()) return 0;  // lost during the copy: read again
    }
    return ReadSourceFilling(dest, count, byte_offset);
  }

  /// The same bytes ReadSource would deliver, seen in place in the window: null when they
  /// cannot all be had (count at most kWindowSize). The view is valid until the next call.
  const uint8_t* View(int64_t byte_offset, int32_t count);

  /// Reads one sector into sector_buffer() with a single device read past the window and
  /// the cache. A known bad sector fails without a read; a failing one becomes known bad.
  bool ReadSectorDirect(int64_t sector);
  uint8_t* sector_buffer() { return sector_buffer_.data(); }
  const uint8_t* sector_buffer() const { return sector_buffer_.data(); }

  /// Forgets the window; called whenever a source is opened or closed.
  void Empty() {
    window_filled_ = false;
    window_view_ = nullptr;
  }

  /// Device reads made through this reader (window fills and direct reads).
  uint64_t device_reads() const { return device_reads_; }
  /// Device reads that failed (or found the source gone).
  uint64_t failed_reads() const { return failed_reads_; }

  /// Sectors (of bytes_per_sector()) found unreadable since the device was set.
  const BadSectors& bad_sectors() const { return bad_; }
  /// True once the source stopped answering: every later read fails without touching it.
  bool source_gone() const { return gone_; }
  /// The errno that told the source was gone (ENXIO when it shrank); 0 while it answers.
  int gone_error() const { return gone_error_; }
  /// Starts afresh for a new source: no known bad sectors, not gone.
  void ForgetBadSectors() {
    bad_.Clear();
    gone_ = false;
    gone_error_ = 0;
    streak_first_ = -1;
    streak_end_ = -1;
    streak_reads_ = 0;
    last_good_offset_ = -1;
  }

 private:
  int32_t ReadSourceFilling(void* dest, int32_t count, int64_t byte_offset);
  int64_t Bound() const { return (range_last_sector_ + 1) * static_cast<int64_t>(bytes_per_sector_); }
  /// Fills the window for a request at byte_offset (< bound); false when the fill failed.
  bool Fill(int64_t byte_offset, int64_t bound);
  /// One device read, counted; a failure is graded (source gone or not) and a read that
  /// delivers nothing inside the length the source had at opening means it shrank.
  /// single is true for reads of one sector, whose failure says that sector is bad.
  int64_t DeviceRead(int64_t byte_offset, void* dest, int64_t count, bool uncached, bool single);
  void SetGone(int err);
  /// Records sector as bad and cuts it out of the window.
  void MarkBad(int64_t sector);
  /// After sector failed: reads single sectors at doubling distances ahead until one
  /// succeeds, so the bad ones met are recorded and a dead source is told in few reads.
  void ProbeAhead(int64_t sector);
  /// Sectors a probe may read: up to the bound and the source's length at opening.
  int64_t ProbeLimitSector() const;
  bool NearBad(int64_t start, int64_t end) const;
  const uint8_t* WindowBytes() const { return window_view_ != nullptr ? window_view_ : window_.data(); }
  /// The window is a view the device has lost a page of: it is dropped (true) and filled again.
  bool WindowLost() {
    if (window_view_ == nullptr || !device_->ViewLost()) return false;
    window_filled_ = false;
    window_view_ = nullptr;
    return true;
  }
  /// A fill from the device's own view of the bytes (no copy into the window); false when
  /// the device cannot give one.
  bool FillFromView(int64_t start, int64_t end, int64_t bound);
  /// What every successful device read resets: the run of failures.
  void NoteGoodRead(int64_t byte_offset) {
    streak_first_ = streak_end_ = -1;
    streak_reads_ = 0;
    last_good_offset_ = byte_offset;
  }

  SectorDevice* device_ = nullptr;
  int64_t position_ = 0;
  uint32_t bytes_per_sector_ = 512;
  int64_t range_last_sector_ = -1;

  alignas(64) std::array<uint8_t, kWindowSize> window_{};
  /// The device's own view of the window's bytes, or null when they were read into window_.
  const uint8_t* window_view_ = nullptr;
  int64_t window_start_ = 0;
  int32_t window_length_ = 0;
  bool window_filled_ = false;
  alignas(64) std::array<uint8_t, kMaxSectorSize> sector_buffer_{};
  uint64_t device_reads_ = 0;
  uint64_t failed_reads_ = 0;

  int64_t opened_length_ = 0;
  BadSectors bad_;
  bool gone_ = false;
  int gone_error_ = 0;
  /// Byte span of the failures since the last successful read (-1: none).
  int64_t streak_first_ = -1;
  int64_t streak_end_ = -1;
  /// Failed reads since the last successful one, and where that one began (-1: none yet).
  int streak_reads_ = 0;
  int64_t last_good_offset_ = -1;
};

/// Reads count bytes at pos for a file-system structure: a piece whose window cannot be
/// filled (a bad sector nearby) is read again sector by sector with direct reads, so only an
/// unreadable sector of the structure itself fails the read. bytes_per_sector is the unit of
/// those direct reads.
bool ReadStructureBytes(SectorReader& reader, int64_t bytes_per_sector, int64_t pos, uint8_t* dest, int64_t count);

}  // namespace quorvex
