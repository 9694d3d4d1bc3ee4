#pragma once
// Where ZIP data-descriptor signatures (PK 7 8) stand in the source, as far as the hole
// searches in entries written to a pipe have looked. Such a search looks far past the point
// where its entry's data broke, and false starts of such entries near each other would look
// through the same bytes again: here each block of the source is looked through once per
// rescue, in place where the reader can show it.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "source/sector_reader.h"

namespace quorvex {

constexpr uint32_t kDescriptorSignature = 0x08074b50;  // PK 7 8

/// Appends base + i for each i where a descriptor signature starts in the n bytes at p.
void FindDescriptorSignatures(const uint8_t* p, size_t n, int64_t base, std::vector<int64_t>* out);

class DescriptorSignatures {
 public:
  /// Appends the source offsets of the signatures that lie wholly in [from, to), in order;
  /// limit is the end of the bytes that may be read. Returns how far from `from` the bytes
  /// could be read: to, or less where a read failed (nothing after that is appended).
  int64_t Find(SectorReader& reader, int64_t limit, int64_t from, int64_t to, std::vector<int64_t>* out);

 private:
  static constexpr int64_t kBlock = 65536;

  bool Scanned(int64_t block) const;
  /// Looks through one block from `from` on (its start at the latest), with the signatures
  /// that begin in its last bytes and end in the next. Returns how far it could be read; the
  /// block counts as looked through only when it all could, from its start.
  int64_t Scan(SectorReader& reader, int64_t limit, int64_t block, int64_t from);

  std::vector<uint64_t> scanned_;  // a bit per block looked through
  std::set<int64_t> hits_;
};

}  // namespace quorvex
