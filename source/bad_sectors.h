#pragma once
// The sectors of the source known to be unreadable in this run: sorted, merged ranges of
// sector numbers. Memory grows with the number of separate ranges, not with the sectors,
// so a long dead stretch costs one entry.

#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

namespace quorvex {

/// A run of sectors, first and last included.
struct SectorRange {
  int64_t first;
  int64_t last;
  bool operator==(const SectorRange&) const = default;
};

class BadSectors {
 public:
  static constexpr int64_t kNone = -1;

  /// Records sector as unreadable, merging it with the ranges it touches.
  void Add(int64_t sector) {
    if (sector < 0 || Contains(sector)) return;
    int64_t first = sector;
    int64_t last = sector;
    auto next = ranges_.find(sector + 1);
    if (next != ranges_.end()) {
      last = next->second;
      ranges_.erase(next);
    }
    auto it = ranges_.lower_bound(sector);
    if (it != ranges_.begin()) {
      auto prev = std::prev(it);
      if (prev->second == sector - 1) {
        first = prev->first;
        ranges_.erase(prev);
      }
    }
    ranges_[first] = last;
    ++count_;
  }

  bool Contains(int64_t sector) const {
    auto it = ranges_.upper_bound(sector);
    if (it == ranges_.begin()) return false;
    return std::prev(it)->second >= sector;
  }

  /// The first known bad sector at or after sector, or kNone.
  int64_t FirstAtOrAfter(int64_t sector) const {
    auto it = ranges_.upper_bound(sector);
    if (it != ranges_.begin() && std::prev(it)->second >= sector) return sector;
    return it == ranges_.end() ? kNone : it->first;
  }

  /// True when a known bad sector lies in [first, last].
  bool AnyIn(int64_t first, int64_t last) const {
    const int64_t s = FirstAtOrAfter(first);
    return s != kNone && s <= last;
  }

  /// Sectors recorded.
  int64_t Count() const { return count_; }
  bool empty() const { return ranges_.empty(); }
  size_t range_count() const { return ranges_.size(); }

  /// The ranges in increasing order, none touching another.
  std::vector<SectorRange> Ranges() const {
    std::vector<SectorRange> out;
    out.reserve(ranges_.size());
    for (const auto& [first, last] : ranges_) out.push_back({first, last});
    return out;
  }

  void Clear() {
    ranges_.clear();
    count_ = 0;
  }

 private:
  std::map<int64_t, int64_t> ranges_;  ///< first sector -> last sector
  int64_t count_ = 0;
};

}  // namespace quorvex
