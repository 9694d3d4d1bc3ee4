/*
 * MemoryDevice serves reads from a byte vector and records how many reads and bytes it served and
 * the lowest and highest offsets asked for. FaultyDevice wraps another device: ReadAt and
 * ReadUncached both count the read and share Read, which fails or shortens reads that touch bad
 * sectors.
 */
#include "platform/memory_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvex {

int64_t MemoryDevice::ReadAt(int64_t byte_offset, void* dest, size_t count) {
  ++reads_;
  if (byte_offset < 0) {
    last_error_ = EINVAL;
    return -1;
  }
  // Recorded before the end check, so a read past the end still raises highest_end.
  lowest_ = std::min(lowest_, byte_offset);
  highest_end_ = std::max(highest_end_, byte_offset + static_cast<int64_t>(count));
  const auto size = static_cast<int64_t>(bytes_.size());
  if (byte_offset >= size) return 0;
  // Size 1000, offset 900, count 512 copies 100 bytes.
  const auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - byte_offset));
  std::memcpy(dest, bytes_.data() + byte_offset, n);
  bytes_read_ += n;
  return static_cast<int64_t>(n);
}

int64_t FaultyDevice::ReadAt(int64_t byte_offset, void* dest, size_t count) {
  ++reads_;
  return Read(byte_offset, dest, count);
}

int64_t FaultyDevice::ReadUncached(int64_t byte_offset, void* dest, size_t count) {
  ++reads_;
  ++uncached_reads_;
  return Read(byte_offset, dest, count);
}

int64_t FaultyDevice::Read(int64_t byte_offset, void* dest, size_t count) {
  if (gone_) {
    ++failed_reads_;
    last_error_ = ENXIO;
    return -1;
  }
  if (count == 0) return 0;
  const int64_t ssz = inner_->SectorSize();
  const int64_t first = byte_offset / ssz;
  const int64_t last = (byte_offset + static_cast<int64_t>(count) - 1) / ssz;
  int64_t first_bad = -1;
  auto it = bad_.lower_bound(first);
  if (it != bad_.end() && *it <= last) first_bad = *it;
  // A bad_from_ below the read's first sector counts as that first sector.
  if (bad_from_ >= 0 && bad_from_ <= last && (first_bad < 0 || bad_from_ < first_bad))
    first_bad = std::max(bad_from_, first);
  if (first_bad >= 0) {
    last_error_ = EIO;
    // Offset 1000 with first bad sector 2 (512-byte sectors) leaves 24 good bytes.
    const int64_t good = first_bad * ssz - byte_offset;
    if (!short_reads_ || good <= 0) {
      ++failed_reads_;
      return -1;
    }
    // A shortened read keeps EIO in last_error_ but does not count as failed.
    return inner_->ReadAt(byte_offset, dest, static_cast<size_t>(good));
  }
  const int64_t got = inner_->ReadAt(byte_offset, dest, count);
  if (got < 0) {
    ++failed_reads_;
    last_error_ = inner_->LastError();
  }
  return got;
}

}  // namespace quorvex
