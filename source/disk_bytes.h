#pragma once
// What every reader of on-disk structures needs (identification, the walks' checks and
// searches, free-space collection, the catalogs of original names): little-endian reads at a
// pointer, bounds-checked little- and big-endian reads of a byte buffer, and the NTFS update
// sequence undone in a file record.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvex {

/// Little-endian values at p; the caller has made sure the bytes are there.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

/// Reads of a byte buffer that give 0 beyond its end.
class DiskBytes {
 public:
  DiskBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit DiskBytes(const std::vector<uint8_t>& v) : data_(v.data()), size_(v.size()) {}
  bool Has(size_t pos, size_t n) const { return pos <= size_ && n <= size_ - pos; }
  uint64_t Le(size_t pos, size_t n) const {
    if (!Has(pos, n)) return 0;
    uint64_t r = 0;
    for (size_t i = n; i-- > 0;) r = (r << 8) | data_[pos + i];
    return r;
  }
  uint64_t Be(size_t pos, size_t n) const {
    if (!Has(pos, n)) return 0;
    uint64_t r = 0;
    for (size_t i = 0; i < n; ++i) r = (r << 8) | data_[pos + i];
    return r;
  }
  uint8_t U8(size_t pos) const { return static_cast<uint8_t>(Le(pos, 1)); }
  uint32_t Le16(size_t pos) const { return static_cast<uint32_t>(Le(pos, 2)); }
  uint32_t Le32(size_t pos) const { return static_cast<uint32_t>(Le(pos, 4)); }
  uint64_t Le64(size_t pos) const { return Le(pos, 8); }
  uint32_t Be16(size_t pos) const { return static_cast<uint32_t>(Be(pos, 2)); }
  uint32_t Be32(size_t pos) const { return static_cast<uint32_t>(Be(pos, 4)); }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

/// Undoes an NTFS file record's update sequence: the last two bytes of every 512-byte
/// stride were replaced by the sequence number on writing. False when the sequence does not
/// cover every stride or a stride does not carry it (a torn or damaged record).
inline bool ApplyNtfsFixups(uint8_t* record, size_t size) {
  constexpr size_t kFixupOffset = 4;
  constexpr size_t kFixupCount = 6;
  constexpr size_t kStride = 512;
  const DiskBytes r(record, size);
  const size_t offset = r.Le16(kFixupOffset);
  const size_t count = r.Le16(kFixupCount);
  if (count == 0 || count - 1 != size / kStride || !r.Has(offset, 2 * count)) return false;
  const uint32_t usn = r.Le16(offset);
  for (size_t i = 1; i < count; ++i) {
    const size_t end = i * kStride - 2;
    if (r.Le16(end) != usn) return false;
    record[end] = record[offset + 2 * i];
    record[end + 1] = record[offset + 2 * i + 1];
  }
  return true;
}

}  // namespace quorvex
