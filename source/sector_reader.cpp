#include "source/sector_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvex {

int64_t SectorReader::SeekSource(int64_t distance, int origin) {
  if (device_ == nullptr) return -1;
  int64_t base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = device_->Length(); break;
    default: return -1;
  }
  const int64_t target = base + distance;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

void SectorReader::SetGone(int err) {
  gone_ = true;
  gone_error_ = err != 0 ? err : ENXIO;
}

int64_t SectorReader::DeviceRead(int64_t byte_offset, void* dest, int64_t count, bool uncached, bool single) {
  ++device_reads_;
  const auto n = static_cast<size_t>(count);
  const int64_t got = uncached ? device_->ReadUncached(byte_offset, dest, n) : device_->ReadAt(byte_offset, dest, n);
  if (got > 0) {
    NoteGoodRead(byte_offset);
    return got;
  }
  if (got == 0) {
    // Nothing where the source had bytes at opening: it has shrunk under the run.
    if (count > 0 && byte_offset < opened_length_ && device_->Length() <= byte_offset) {
      ++failed_reads_;
      SetGone(ENXIO);
      return -1;
    }
    return 0;
  }
  ++failed_reads_;
  const int err = device_->LastError();
  if (IsSourceGoneError(err)) {
    SetGone(err);
    return -1;
  }
  // A failed read of several sectors only says one of them is bad: it stretches the run
  // of failed addresses by its first sector.
  const int64_t failed_end = byte_offset + (single ? count : static_cast<int64_t>(bytes_per_sector_));
  if (streak_first_ < 0 || byte_offset < streak_first_) streak_first_ = byte_offset;
  streak_end_ = std::max(streak_end_, failed_end);
  if (streak_end_ - streak_first_ >= kGoneFailedBytes) SetGone(err);
  if (++streak_reads_ == kRecheckAfterFailures && !gone_ && last_good_offset_ >= 0 && bytes_per_sector_ > 0 &&
      bytes_per_sector_ <= kMaxSectorSize) {
    // Bytes that were read well before must still be readable if only an area is bad.
    ++device_reads_;
    std::array<uint8_t, kMaxSectorSize> check{};
    if (device_->ReadUncached(last_good_offset_, check.data(), bytes_per_sector_) <= 0) {
      ++failed_reads_;
      SetGone(device_->LastError() != 0 ? device_->LastError() : EIO);
    }
  }
  return -1;
}

void SectorReader::MarkBad(int64_t sector) {
  bad_.Add(sector);
  if (!window_filled_) return;
  const int64_t bad_start = sector * static_cast<int64_t>(bytes_per_sector_);
  const int64_t bad_end = bad_start + bytes_per_sector_;
  if (bad_end <= window_start_ || bad_start >= window_start_ + window_length_) return;
  if (bad_start <= window_start_) {
    window_filled_ = false;
  } else {
    window_length_ = static_cast<int32_t>(bad_start - window_start_);
  }
}

int64_t SectorReader::ProbeLimitSector() const {
  const int64_t end = std::min(Bound(), opened_length_);
  return end / static_cast<int64_t>(bytes_per_sector_);
}

void SectorReader::ProbeAhead(int64_t sector) {
  const int64_t bps = bytes_per_sector_;
  const int64_t limit = ProbeLimitSector();
  for (int64_t step = 1; !gone_; step *= 2) {
    const int64_t probe = sector + step;
    if (probe >= limit || probe < 0) return;
    if (bad_.Contains(probe)) continue;
    const int64_t got = DeviceRead(probe * bps, sector_buffer_.data(), bps, true, true);
    if (got >= 0) return;  // the bad stretch ends before the probe (or the source does)
    if (!gone_) MarkBad(probe);
  }
}

bool SectorReader::NearBad(int64_t start, int64_t end) const {
  const int64_t bps = bytes_per_sector_;
  const int64_t margin = kUncachedNearBytes / bps;
  return bad_.AnyIn(std::max<int64_t>(0, start / bps - margin), (end - 1) / bps + margin);
}

bool SectorReader::Fill(int64_t byte_offset, int64_t bound) {
  if (device_ == nullptr || gone_) return false;
  const int64_t bps = bytes_per_sector_;
  // Without room for one sector in the buffers, only the plain window read is possible.
  const bool sector_reads = bps > 0 && bps <= static_cast<int64_t>(kMaxSectorSize);
  const int64_t sector = sector_reads ? byte_offset / bps : 0;
  if (sector_reads && bad_.Contains(sector)) return false;

  // The window starts at the requested offset, slid back so that it ends at the bound,
  // but never back over a known bad sector; it ends before the next known bad sector.
  // (Bytes a window holds past the bound are served; no new fill starts there.)
  int64_t start = byte_offset;
  if (start > bound - kWindowSize) start = bound - kWindowSize;
  if (start < 0) start = 0;
  int64_t end = start + kWindowSize;
  bool uncached = false;
  bool single_first = false;
  if (sector_reads && !bad_.empty()) {
    if (start < byte_offset && bad_.AnyIn(start / bps, sector - 1)) {
      start = byte_offset;
      end = start + kWindowSize;
    }
    const int64_t next_bad = bad_.FirstAtOrAfter(sector);
    if (next_bad != BadSectors::kNone) end = std::min(end, next_bad * bps);
    uncached = NearBad(start, end);
    // Right after a bad sector the requested one is tried alone first: a bad area is
    // usually longer than one sector, and a failing window read would only be repeated.
    single_first = sector > 0 && bad_.Contains(sector - 1);
  }
  if (SeekSource(start, 0) < 0) return false;
  window_filled_ = false;
  window_view_ = nullptr;

  // A read ahead that failed stands for the window read: the requested sector is read alone.
  bool ahead_failed = false;
  if (!single_first && !uncached) {
    if (FillFromView(start, end, bound)) return window_length_ > byte_offset - start;
    ahead_failed = device_->ViewFailed();
    if (ahead_failed) {
      ++device_reads_;
      ++failed_reads_;
      if (IsSourceGoneError(device_->LastError())) SetGone(device_->LastError());
    }
  }
  if (!single_first) {
    const int64_t got = ahead_failed ? -1 : DeviceRead(start, window_.data(), end - start, uncached, false);
    if (got >= 0) {
      window_start_ = start;
      window_length_ = static_cast<int32_t>(got);
      window_filled_ = true;
      position_ = start + got;
      return window_length_ > byte_offset - start;
    }
    if (gone_ || !sector_reads) return false;
    // A read of exactly the requested sector already was the single read.
    const int64_t sector_start = sector * bps;
    if (start == sector_start && end - start <= bps) {
      MarkBad(sector);
      ProbeAhead(sector);
      return false;
    }
  }

  // The requested sector alone, past the cache, then the good stretch after it.
  const int64_t sector_start = sector * bps;
  const int64_t limit = std::min(end, sector_start + kWindowSize);
  const int64_t first_count = std::min(bps, limit - sector_start);
  int64_t got = DeviceRead(sector_start, window_.data(), first_count, true, true);
  if (got < 0) {
    if (!gone_) {
      MarkBad(sector);
      ProbeAhead(sector);
    }
    return false;
  }
  int64_t have = got;
  bool salvage = got == first_count;
  if (salvage && single_first && sector_start + have < limit) {
    got = DeviceRead(sector_start + have, window_.data() + have, limit - sector_start - have, true, false);
    if (got >= 0) {
      have += got;
      salvage = false;
    }
  }
  // Sector by sector up to the first one that fails: a failing read of several sectors
  // would cost a failed read that finds no bad sector.
  while (salvage && !gone_ && sector_start + have < limit) {
    const int64_t n = std::min(bps, limit - sector_start - have);
    got = DeviceRead(sector_start + have, window_.data() + have, n, true, true);
    if (got < 0) {
      if (!gone_) {
        MarkBad((sector_start + have) / bps);
        ProbeAhead((sector_start + have) / bps);
      }
      break;
    }
    have += got;
    if (got < n) break;
  }
  if (have <= 0) return false;
  window_start_ = sector_start;
  window_length_ = static_cast<int32_t>(have);
  window_filled_ = true;
  position_ = sector_start + have;
  return have > byte_offset - sector_start;
}

bool SectorReader::FillFromView(int64_t start, int64_t end, int64_t bound) {
  size_t delivered = 0;
  // Read-ahead stops at the bound, and before the next known bad sector.
  int64_t limit = std::max(bound, end);
  const int64_t bps = bytes_per_sector_;
  if (bps > 0 && !bad_.empty()) {
    const int64_t next_bad = bad_.FirstAtOrAfter(start / bps);
    if (next_bad != BadSectors::kNone) limit = std::min(limit, std::max(end, next_bad * bps));
  }
  const uint8_t* view = device_->View(start, static_cast<size_t>(end - start), limit, &delivered);
  if (view == nullptr || delivered == 0) return false;
  ++device_reads_;
  NoteGoodRead(start);
  window_view_ = view;
  window_start_ = start;
  window_length_ = static_cast<int32_t>(delivered);
  window_filled_ = true;
  position_ = start + static_cast<int64_t>(delivered);
  return true;
}

int32_t SectorReader::ReadSourceFilling(void* dest, int32_t count, int64_t byte_offset) {
  auto* out = static_cast<uint8_t*>(dest);
  const int64_t bound = Bound();
  for (;;) {
    if (count <= 0) return 0;
    WindowLost();
    if (window_filled_ && byte_offset >= window_start_ && byte_offset < window_start_ + window_length_) {
      const int64_t avail = window_start_ + window_length_ - byte_offset;
      const auto n = static_cast<int32_t>(std::min<int64_t>(count, avail));
      std::memcpy(out, WindowBytes() + (byte_offset - window_start_), static_cast<size_t>(n));
      if (WindowLost()) continue;  // the bytes may be zeros: read them again
      byte_offset += n;
      out += n;
      count -= n;
      if (count == 0) return 0;
    }
    if (byte_offset >= bound || gone_ || !Fill(byte_offset, bound)) return count;
  }
}

const uint8_t* SectorReader::View(int64_t byte_offset, int32_t count) {
  if (count <= 0 || count > kWindowSize || byte_offset < 0) return nullptr;
  auto held = [&] {
    return window_filled_ && byte_offset >= window_start_ && byte_offset + count <= window_start_ + window_length_;
  };
  if (WindowLost() || !held()) {
    const int64_t bound = Bound();
    // Bytes at or past the bound are only served from a window that already holds them.
    if (byte_offset + count > bound || gone_) return nullptr;
    // A known bad sector in the request fails it at once.
    const int64_t bps = bytes_per_sector_;
    if (bps > 0 && bad_.AnyIn(byte_offset / bps, (byte_offset + count - 1) / bps)) return nullptr;
    if (!Fill(byte_offset, bound) || !held()) return nullptr;
  }
  return WindowBytes() + (byte_offset - window_start_);
}

bool SectorReader::ReadSectorDirect(int64_t sector) {
  if (device_ == nullptr || gone_ || bytes_per_sector_ == 0 || bytes_per_sector_ > kMaxSectorSize) return false;
  if (bad_.Contains(sector)) return false;
  const int64_t offset = sector * static_cast<int64_t>(bytes_per_sector_);
  if (SeekSource(offset, 0) < 0) return false;
  const int64_t got = DeviceRead(offset, sector_buffer_.data(), bytes_per_sector_, true, true);
  if (got < 0) {
    if (!gone_) MarkBad(sector);
    return false;
  }
  // A read that delivers less than a whole sector is a failed read: the rest of the
  // buffer would be left over from an earlier sector.
  if (got != static_cast<int64_t>(bytes_per_sector_)) return false;
  position_ = offset + got;
  return true;
}

bool ReadStructureBytes(SectorReader& reader, int64_t bytes_per_sector, int64_t pos, uint8_t* dest, int64_t count) {
  if (bytes_per_sector <= 0) return false;
  while (count > 0) {
    const auto piece = static_cast<int32_t>(std::min<int64_t>(count, 1 << 20));
    if (reader.ReadSource(dest, piece, pos) != 0) {
      int64_t done = 0;
      while (done < piece) {
        const int64_t at = pos + done;
        const int64_t sector = at / bytes_per_sector;
        const int64_t in_sector = at - sector * bytes_per_sector;
        if (!reader.ReadSectorDirect(sector)) return false;
        const int64_t n = std::min<int64_t>(bytes_per_sector - in_sector, piece - done);
        std::memcpy(dest + done, reader.sector_buffer() + in_sector, static_cast<size_t>(n));
        done += n;
      }
    }
    pos += piece;
    dest += piece;
    count -= piece;
  }
  return true;
}

}  // namespace quorvex
