#include "engine/hole_search.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/avail_map.h"
#include "engine/descriptor_signatures.h"
#include "engine/rar4_block.h"
#include "source/disk_bytes.h"

namespace quorvex {

namespace {


constexpr int64_t kReadPiece = int64_t{1} << 20;
// The bytes all hole searches of one rescue may read and walk: a disk full of damaged
// archives costs minutes of searching, not hours.
constexpr int64_t kRunBudget = int64_t{8} << 30;

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc, data, size));
}

// The available sectors from the archive's start, in order: the bytes its walk gathers. Kept
// as runs of consecutive sectors, so a long archive costs a few entries, not one per sector.
class Sequence {
 public:
  Sequence(ScanContext& ctx, int64_t first_sector, HoleSearchStats& stats)
      : ctx_(ctx), first_(first_sector), bps_(ctx.bytes_per_sector), stats_(stats) {}

  int64_t bps() const { return bps_; }

  /// The source sector of the i-th available sector, or -1 past the scan-range end.
  int64_t Sector(int64_t i) {
    if (i < 0 || !Extend(i)) return -1;
    const auto run = RunOf(i);
    return run->sector + (i - run->index);
  }

  /// True when the i-th available sector begins a cluster.
  bool ClusterStart(int64_t i) {
    const int64_t s = Sector(i);
    const int64_t c = std::max<int64_t>(1, ctx_.sectors_per_cluster);
    return s >= 0 && ((s - ctx_.cluster_offset) % c + c) % c == 0;
  }

  /// n bytes at pos of the sequence; false when they cannot all be read.
  bool Read(int64_t pos, uint8_t* out, int64_t n) {
    if (pos < 0 || n < 0 || (n > 0 && !Extend((pos + n - 1) / bps_))) return false;
    return EachStretch(pos, n, [&](int64_t at, int64_t offset, int64_t take) {
      if (ctx_.reader->ReadSource(out + (at - pos), static_cast<int32_t>(take), offset) != 0) return false;
      stats_.bytes += take;
      return true;
    });
  }

  /// Calls f(at, offset, count) for each stretch of consecutive source bytes among the n
  /// bytes at pos of the sequence, in order: count bytes at sequence position at stand at
  /// source byte offset. Stretches are at most kReadPiece long. False when f returned false
  /// or the sequence ended first.
  template <typename F>
  bool EachStretch(int64_t pos, int64_t n, const F& f) {
    if (pos < 0 || n < 0) return false;
    if (n > 0) Extend((pos + n - 1) / bps_);
    while (n > 0) {
      const int64_t i = pos / bps_;
      if (i < 0 || i >= total_) return false;
      const int64_t within = pos % bps_;
      const auto run = RunOf(i);
      const int64_t room = (run->count - (i - run->index)) * bps_ - within;
      const int64_t take = std::min({n, room, kReadPiece});
      if (!f(pos, (run->sector + (i - run->index)) * bps_ + within, take)) return false;
      pos += take;
      n -= take;
    }
    return true;
  }

 private:
  struct Run {
    int64_t index;   // position of the run's first sector in the sequence
    int64_t sector;  // its source sector
    int64_t count;
  };

  /// The run holding the i-th sector (i below total_).
  std::vector<Run>::const_iterator RunOf(int64_t i) const {
    return std::upper_bound(runs_.begin(), runs_.end(), i,
                            [](int64_t index, const Run& r) { return index < r.index; }) -
           1;
  }

  bool Extend(int64_t i) {
    while (total_ <= i) {
      int64_t s = runs_.empty() ? first_ : runs_.back().sector + runs_.back().count;
      const bool joined = !runs_.empty() && s <= ctx_.range_end && !ctx_.map->IsTaken(s);
      while (s <= ctx_.range_end && ctx_.map->IsTaken(s)) ++s;
      if (s > ctx_.range_end) return false;
      if (joined) {
        ++runs_.back().count;
      } else {
        runs_.push_back(Run{total_, s, 1});
      }
      ++total_;
    }
    return true;
  }

  ScanContext& ctx_;
  const int64_t first_;
  const int64_t bps_;
  HoleSearchStats& stats_;
  std::vector<Run> runs_;
  int64_t total_ = 0;
};

// A hole to try: count sectors of the sequence from its index-th on.
struct Candidate {
  int64_t index;
  int64_t count;
};

// The hole's sectors are claimed while the archive is walked again, and released after,
// whatever the outcome: they are not the archive's.
class HoleClaims {
 public:
  explicit HoleClaims(AvailMap& map) : map_(map) {}
  ~HoleClaims() {
    for (int64_t s : claimed_) map_.ReleaseSector(s);
  }
  HoleClaims(const HoleClaims&) = delete;
  HoleClaims& operator=(const HoleClaims&) = delete;
  void Claim(Sequence& sequence, const Candidate& hole) {
    for (int64_t k = 0; k < hole.count; ++k) {
      const int64_t s = sequence.Sector(hole.index + k);
      if (s < 0 || map_.IsTaken(s)) continue;
      map_.ClaimSector(s);
      claimed_.push_back(s);
    }
  }

 private:
  AvailMap& map_;
  std::vector<int64_t> claimed_;
};

// ZIP records.
constexpr uint32_t kLocal = 0x04034b50;
constexpr uint32_t kCentral = 0x02014b50;
constexpr uint32_t kEnd = 0x06054b50;
constexpr uint32_t kZip64End = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr int64_t kLocalFixed = 30;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr int kMaxRecords = 1 << 20;
constexpr int64_t kInflatePiece = 65536;
// A ZIP entry written to a pipe: how far after the point where its deflate data broke a
// descriptor is looked for (the data after a hole, then the descriptor), how many hole
// sizes such descriptors may give, and at how many cluster starts before the break the
// hole may begin (a stored block copies up to 64 KiB unchecked; random bytes, zeros and
// text break a compressed block at once).
constexpr int64_t kStreamedScan = int64_t{16} << 20;
constexpr size_t kStreamedSizes = 4;
constexpr int64_t kStreamedCuts = 64;

// 7z signature header.
constexpr int64_t k7zHeader = 32;
constexpr uint64_t kMax7zNextHeader = 1u << 20;  // a next header read at each hole size tried

// Cabinets.
constexpr uint16_t kCabPrevious = 0x0001;
constexpr uint16_t kCabNext = 0x0002;
constexpr uint16_t kCabReserve = 0x0004;
constexpr int64_t kCabBlockMax = 0x8000 + 6144;  // the largest compressed block
constexpr int kMaxCabBlocks = 1 << 20;

struct ZipEntry {
  int64_t data = 0;      // where the entry's data begins
  int64_t data_end = 0;  // where it ends, as the local header says
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t uncompressed = 0;
};

class Searcher {
 public:
  Searcher(ScanContext& ctx, ArchiveKind kind, int64_t start_offset, const std::function<void()>& walk_again,
           const HoleBudget& budget, HoleSearchStats& stats)
      : ctx_(ctx),
        kind_(kind),
        first_sector_(start_offset / ctx.bytes_per_sector),
        walk_again_(walk_again),
        budget_(budget),
        stats_(stats),
        spc_(std::max<int64_t>(1, ctx.sectors_per_cluster)) {}

  bool Search(int depth) {
    Sequence sequence(ctx_, first_sector_, stats_);
    int64_t walk_cost = 0;
    std::vector<Candidate> candidates;
    switch (kind_) {
      case ArchiveKind::kZip:
        candidates = LocateZip(sequence, &walk_cost);
        break;
      case ArchiveKind::k7z:
        if (depth == 1) candidates = Locate7z(sequence, &walk_cost);
        break;
      case ArchiveKind::kCab:
        if (depth == 1) candidates = LocateCab(sequence, &walk_cost);
        break;
      case ArchiveKind::kRar:
        candidates = LocateRar(sequence, &walk_cost);
        break;
    }
    for (const Candidate& hole : candidates) {
      if (Spent()) return false;
      HoleClaims claims(*ctx_.map);
      claims.Claim(sequence, hole);
      if (WalkAgain(walk_cost)) {
        stats_.holes = depth;
        return true;
      }
      // The archive may be split once more, further on (ZIP and RAR: each entry is placed on
      // its own).
      if ((kind_ == ArchiveKind::kZip || kind_ == ArchiveKind::kRar) && depth < budget_.max_holes &&
          Search(depth + 1))
        return true;
    }
    return false;
  }

 private:
  bool Spent() const { return stats_.walks >= budget_.max_walks || stats_.bytes >= budget_.max_bytes; }

  bool WalkAgain(int64_t cost) {
    ++stats_.walks;
    stats_.bytes += cost;
    const uint32_t before = ctx_.rescued_count;
    ctx_.holes_retry = true;
    try {
      walk_again_();
    } catch (...) {
      ctx_.holes_retry = false;
      throw;
    }
    ctx_.holes_retry = false;
    return ctx_.rescued_count != before;
  }

  // The sequence positions at which a hole may begin: cluster starts from sector index lo to hi.
  template <typename Accept>
  void EachClusterStart(Sequence& sequence, int64_t lo, int64_t hi, int64_t count, std::vector<Candidate>* out,
                        const Accept& accept) {
    // Each candidate costs a walk: no more are gathered than the walks the budget allows.
    for (int64_t i = std::max<int64_t>(1, lo);
         i <= hi && !Spent() && out->size() < static_cast<size_t>(budget_.max_walks); ++i) {
      if (!sequence.ClusterStart(i)) continue;
      if (accept(i)) out->push_back(Candidate{i, count});
    }
  }

  // --- ZIP ------------------------------------------------------------------------------
  // The position after an entry's data and its descriptor, with the data shifted by shift
  // bytes (a hole inside it).
  static std::optional<int64_t> RecordAfter(Sequence& sequence, const ZipEntry& e, int64_t shift) {
    int64_t at = e.data_end + shift;
    if ((e.flags & kFlagDescriptor) == 0) return at;
    uint8_t b[4];
    if (!sequence.Read(at, b, sizeof(b))) return std::nullopt;
    return at + (Le32(b) == kDescriptorSignature ? 16 : 12);
  }

  // The entry's data with a hole of shift bytes cut out at cut (both from the data's start)
  // matches the entry's CRC-32 and size. bytes holds the data and the hole.
  static bool EntryChecks(const std::vector<uint8_t>& bytes, const ZipEntry& e, uint32_t crc, uint32_t size,
                          int64_t cut, int64_t shift) {
    const int64_t length = e.data_end - e.data;
    const int64_t head = std::min(cut, length);
    const std::pair<const uint8_t*, int64_t> pieces[2] = {{bytes.data(), head},
                                                          {bytes.data() + head + shift, length - head}};
    if (e.method == kStored) {
      uint32_t sum = Crc32(0, nullptr, 0);
      for (const auto& [data, n] : pieces) sum = Crc32(sum, data, static_cast<size_t>(n));
      return sum == crc && static_cast<uint64_t>(length) == size;
    }
    // The two pieces in turn through one stream (the entry is within the budget, so each
    // piece fits one call's input); a raw deflate stream says itself where it ends.
    Stream stream;
    if (inflateInit2(&stream.z, -MAX_WBITS) != Z_OK) return false;
    std::vector<uint8_t> out(kInflatePiece);
    int status = Z_OK;
    for (size_t p = 0; p < 2 && status == Z_OK; ++p) status = stream.Feed(pieces[p].first, pieces[p].second, out);
    inflateEnd(&stream.z);
    return status == Z_STREAM_END && stream.crc == crc && stream.produced == size;
  }

  std::vector<Candidate> LocateZip(Sequence& sequence, int64_t* walk_cost) {
    std::optional<ZipEntry> last;
    int64_t pos = 0;
    for (int records = 0;; ++records) {
      if (records >= kMaxRecords || Spent()) return {};
      uint8_t h[kLocalFixed];
      if (!sequence.Read(pos, h, 4)) return {};
      const uint32_t signature = Le32(h);
      if (signature != kLocal) {
        // The central directory reached with every entry where it should be: no hole in the
        // entries (something else is wrong).
        if (signature == kCentral || signature == kEnd || signature == kZip64End || signature == kZip64Locator)
          return {};
        break;
      }
      if (!sequence.Read(pos, h, kLocalFixed)) return {};
      ZipEntry e;
      e.flags = Le16(h + 6);
      e.method = Le16(h + 8);
      e.crc = Le32(h + 14);
      e.compressed = Le32(h + 18);
      e.uncompressed = Le32(h + 22);
      // A ZIP64 size: the entry's length is not known here.
      if (e.compressed == UINT32_MAX || e.uncompressed == UINT32_MAX) return {};
      e.data = pos + kLocalFixed + Le16(h + 26) + Le16(h + 28);
      e.data_end = e.data + e.compressed;
      if ((e.flags & kFlagDescriptor) != 0 && e.compressed == 0) {
        // Streamed (written to a pipe): only the descriptor after the data has its sizes, and
        // the deflate stream itself says where the data ends.
        if (e.method != kDeflated) return {};
        const Inflated whole = InflateEntry(sequence, e.data, nullptr, std::numeric_limits<int64_t>::max(), 0);
        if (!whole.ended || !DescriptorMatches(sequence, e.data + whole.consumed, whole))
          return LocateStreamedHole(sequence, e, whole, walk_cost);
        e.data_end = e.data + whole.consumed;
      }
      const std::optional<int64_t> next = RecordAfter(sequence, e, 0);
      if (!next) return {};
      last = e;
      pos = *next;
    }
    if (!last) return {};
    const ZipEntry e = *last;
    const int64_t broke = pos;  // where a record should stand and does not
    if (e.data_end - e.data > budget_.max_bytes) return {};  // an entry larger than the budget
    const int64_t bps = sequence.bps();
    *walk_cost = broke;
    const bool checkable = e.method == kStored || e.method == kDeflated;

    std::vector<Candidate> out;
    for (int64_t h = 1; h <= budget_.max_hole_clusters && !Spent(); ++h) {
      const int64_t count = h * spc_;
      const int64_t shift = count * bps;
      const std::optional<int64_t> next = RecordAfter(sequence, e, shift);
      uint8_t b[4];
      if (!next || !sequence.Read(*next, b, sizeof(b))) continue;
      if (Le32(b) != kLocal && Le32(b) != kCentral) continue;
      const int64_t lo = (e.data + bps - 1) / bps;
      const int64_t hi = broke / bps;
      if (!checkable) {
        EachClusterStart(sequence, lo, hi, count, &out, [](int64_t) { return true; });
        continue;
      }
      // The CRC-32 and size: the local header's, or with a descriptor the descriptor's.
      uint32_t crc = e.crc;
      uint32_t size = e.uncompressed;
      if ((e.flags & kFlagDescriptor) != 0) {
        uint8_t d[16];
        if (!sequence.Read(e.data_end + shift, d, sizeof(d))) continue;
        const uint8_t* fields = Le32(d) == kDescriptorSignature ? d + 4 : d;
        crc = Le32(fields);
        size = Le32(fields + 8);
      }
      std::vector<uint8_t> bytes(static_cast<size_t>(e.data_end - e.data + shift));
      if (!sequence.Read(e.data, bytes.data(), static_cast<int64_t>(bytes.size()))) continue;
      EachClusterStart(sequence, lo, hi, count, &out, [&](int64_t i) {
        stats_.bytes += e.data_end - e.data;
        return EntryChecks(bytes, e, crc, size, i * bps - e.data, shift);
      });
    }
    return out;
  }

  // A streamed deflate entry: what inflating its data gave.
  struct Inflated {
    bool ended = false;    // the deflate stream ended
    int64_t consumed = 0;  // data bytes it took (the hole not counted); where it broke when not ended
    uint32_t crc = 0;
    uint64_t produced = 0;
  };

  // A raw deflate stream with the CRC-32 and size of what it gave so far.
  struct Stream {
    z_stream z{};
    uint32_t crc = Crc32(0, nullptr, 0);
    uint64_t produced = 0;
    // Feeds n bytes through out; Z_OK while the stream wants more, Z_STREAM_END, or an error.
    // avail_in tells what it left of them (at its end or error).
    int Feed(const uint8_t* in, int64_t n, std::vector<uint8_t>& out) {
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = static_cast<uInt>(n);
      int status = Z_OK;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        const size_t made = out.size() - z.avail_out;
        crc = Crc32(crc, out.data(), made);
        produced += made;
      } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
      return status == Z_BUF_ERROR ? Z_OK : status;  // Z_BUF_ERROR: the piece is used up
    }
  };

  // Inflates the data from `data` on: from `prefix` (a stream already fed the bytes before
  // cut) or from the start, reading the sequence shift bytes further on from cut (a hole of
  // shift bytes there). Stops at the stream's end, at its first error, or when the budget
  // is spent.
  Inflated InflateEntry(Sequence& sequence, int64_t data, const Stream* prefix, int64_t cut, int64_t shift) {
    Inflated r;
    Stream stream;
    if (prefix != nullptr) {
      if (inflateCopy(&stream.z, const_cast<z_stream*>(&prefix->z)) != Z_OK) return r;
      stream.crc = prefix->crc;
      stream.produced = prefix->produced;
    } else if (inflateInit2(&stream.z, -MAX_WBITS) != Z_OK) {
      return r;
    }
    int64_t at = prefix != nullptr ? cut : 0;  // data bytes taken so far
    std::vector<uint8_t> in(kInflatePiece), out(kInflatePiece);
    int status = Z_OK;
    // Pieces grow from one page: a wrong hole mostly breaks the stream in its first bytes.
    int64_t grow = 4096;
    while (status == Z_OK && !Spent()) {
      const int64_t piece = at < cut ? std::min<int64_t>(grow, cut - at) : grow;
      grow = std::min<int64_t>(grow * 2, kInflatePiece);
      const int64_t from = data + at + (at >= cut ? shift : 0);
      // Near the end of what can be read, a shorter piece.
      int64_t n = piece;
      while (n > 0 && !sequence.Read(from, in.data(), n)) n /= 2;
      if (n == 0) break;
      status = stream.Feed(in.data(), n, out);
      at += n - static_cast<int64_t>(stream.z.avail_in);
    }
    r.ended = status == Z_STREAM_END;
    r.consumed = at;
    r.crc = stream.crc;
    r.produced = stream.produced;
    inflateEnd(&stream.z);
    return r;
  }

  // The descriptor at pos holds the stream's CRC-32 and sizes (with or without its signature).
  static bool DescriptorMatches(Sequence& sequence, int64_t pos, const Inflated& stream) {
    uint8_t d[16];
    if (!sequence.Read(pos, d, sizeof(d))) return false;
    const uint8_t* fields = Le32(d) == kDescriptorSignature ? d + 4 : d;
    return Le32(fields) == stream.crc && Le32(fields + 4) == static_cast<uint32_t>(stream.consumed) &&
           Le32(fields + 8) == static_cast<uint32_t>(stream.produced);
  }

  // A streamed entry whose stream broke where foreign clusters begin. The hole's size comes
  // from a descriptor after the break: one whose compressed size puts the data's start a
  // whole number of clusters (1 to 64) before where it stands. The hole's place is then a
  // cluster start up to 64 of them before the break (random bytes, zeros or text break a
  // stream within a stored block's length): the one after which the stream ends right at
  // that descriptor with its CRC-32 and sizes.
  std::vector<Candidate> LocateStreamedHole(Sequence& sequence, const ZipEntry& e, const Inflated& broken,
                                            int64_t* walk_cost) {
    const int64_t bps = sequence.bps();
    const int64_t cluster = spc_ * bps;
    const int64_t broke = e.data + broken.consumed;
    *walk_cost = broke;
    std::vector<int64_t> shifts;
    // A signature at position at: the hole size its descriptor gives, if any.
    const auto consider = [&](int64_t at) {
      uint8_t d[12];
      if (!sequence.Read(at + 4, d, sizeof(d))) return;
      const int64_t shift = at - e.data - static_cast<int64_t>(Le32(d + 4));
      if (shift > 0 && shift % cluster == 0 && shift / cluster <= budget_.max_hole_clusters &&
          std::find(shifts.begin(), shifts.end(), shift) == shifts.end())
        shifts.push_back(shift);
    };
    if (!ctx_.descriptor_signatures) ctx_.descriptor_signatures = std::make_shared<DescriptorSignatures>();
    DescriptorSignatures& signatures = *ctx_.descriptor_signatures;
    const int64_t limit = (ctx_.range_end + 1) * bps;
    std::vector<int64_t> found;
    for (int64_t at = broke; at < broke + kStreamedScan && shifts.size() < kStreamedSizes && !Spent();
         at += kInflatePiece) {
      stats_.bytes += kInflatePiece;
      const bool readable = sequence.EachStretch(at, kInflatePiece, [&](int64_t pos, int64_t offset, int64_t n) {
        // A signature may begin in the stretch's last bytes and end in the next: in the
        // source's next bytes when the sequence goes on there, or else in other sectors.
        const int64_t next = pos + n;
        const bool runs_on = next % bps != 0 || sequence.Sector(next / bps) == (offset + n) / bps;
        found.clear();
        const int64_t got = signatures.Find(*ctx_.reader, limit, offset, offset + n + (runs_on ? 3 : 0), &found);
        for (const int64_t s : found)
          if (s < offset + n) consider(pos + (s - offset));
        if (got < offset + n) return false;
        for (int64_t k = std::max<int64_t>(0, n - 3); k < n && !runs_on; ++k) {
          uint8_t b[4];
          if (sequence.Read(pos + k, b, sizeof(b)) && Le32(b) == kDescriptorSignature) consider(pos + k);
        }
        return true;
      });
      if (!readable) break;
    }
    std::vector<Candidate> out;
    if (shifts.empty()) return out;
    const int64_t hi = broke / bps;
    const int64_t lo = std::max((e.data + bps - 1) / bps, hi - kStreamedCuts * spc_);
    // One stream carried from the data's start to each possible cut in turn.
    Stream prefix;
    if (inflateInit2(&prefix.z, -MAX_WBITS) != Z_OK) return out;
    int64_t fed = 0;
    std::vector<uint8_t> in(kInflatePiece), buffer(kInflatePiece);
    const auto feed_to = [&](int64_t cut) {
      while (fed < cut) {
        const int64_t n = std::min<int64_t>(kInflatePiece, cut - fed);
        if (!sequence.Read(e.data + fed, in.data(), n)) return false;
        if (prefix.Feed(in.data(), n, buffer) != Z_OK) return false;  // ended or broke before the cut
        fed += n;
      }
      return true;
    };
    for (int64_t i = std::max<int64_t>(1, lo);
         i <= hi && !Spent() && out.size() < static_cast<size_t>(budget_.max_walks); ++i) {
      if (!sequence.ClusterStart(i)) continue;
      const int64_t cut = i * bps - e.data;
      if (!feed_to(cut)) break;
      for (const int64_t shift : shifts) {
        const Inflated whole = InflateEntry(sequence, e.data, &prefix, cut, shift);
        if (whole.ended && DescriptorMatches(sequence, e.data + whole.consumed + shift, whole)) {
          out.push_back(Candidate{i, shift / bps});
          break;
        }
      }
    }
    inflateEnd(&prefix.z);
    return out;
  }

  // --- RAR ------------------------------------------------------------------------------
  // A block whose header checks: RAR 4 headers carry the low 16 bits of a CRC-32 of the
  // header, RAR 5 headers a CRC-32. Where the next block should begin and does not, the hole
  // lies in the data of the block before; its size is where a block that checks stands.
  struct RarBlock {
    int64_t data = 0;  // the data area, after the header
    int64_t end = 0;   // the next block
    bool end_of_archive = false;
    bool stored = false;  // RAR 4 file data stored as it is: its CRC-32 tells the hole's place
    uint32_t crc = 0;
    uint64_t size = 0;
  };

  static std::optional<uint64_t> Vint(const std::vector<uint8_t>& h, size_t* at) {
    uint64_t value = 0;
    for (int shift = 0; shift < 70 && *at < h.size(); shift += 7) {
      const uint8_t b = h[(*at)++];
      value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  static std::optional<RarBlock> Rar4BlockAt(Sequence& sequence, int64_t pos) {
    uint8_t f[kRar4BlockStart];
    if (!sequence.Read(pos, f, sizeof(f))) return std::nullopt;
    const uint16_t size = Rar4HeaderSize(f);
    if (size == 0 || f[2] == kRar4MarkerType) return std::nullopt;  // the marker is the archive's start
    std::vector<uint8_t> h(size);
    if (!sequence.Read(pos, h.data(), size)) return std::nullopt;
    const std::optional<Rar4Block> block = ParseRar4Block(h.data(), size);
    if (!block) return std::nullopt;
    RarBlock b;
    b.data = pos + size;
    b.end = b.data + static_cast<int64_t>(block->data_size);
    b.end_of_archive = block->type == kRar4EndType;
    b.stored = block->stored;
    b.crc = block->file_crc;
    b.size = block->unpacked;
    return b;
  }

  static std::optional<RarBlock> Rar5BlockAt(Sequence& sequence, int64_t pos) {
    std::vector<uint8_t> h(4 + 3);
    if (!sequence.Read(pos, h.data(), static_cast<int64_t>(h.size()))) return std::nullopt;
    size_t at = 4;
    const std::optional<uint64_t> size = Vint(h, &at);
    if (!size || *size == 0 || *size > (uint64_t{1} << 21) - 1) return std::nullopt;
    const int64_t header_end = pos + static_cast<int64_t>(at + *size);
    h.resize(static_cast<size_t>(header_end - pos));
    if (!sequence.Read(pos, h.data(), static_cast<int64_t>(h.size()))) return std::nullopt;
    if (Crc32(Crc32(0, nullptr, 0), h.data() + 4, h.size() - 4) != Le32(h.data())) return std::nullopt;
    const std::optional<uint64_t> type = Vint(h, &at);
    const std::optional<uint64_t> flags = Vint(h, &at);
    if (!type || !flags || *type < 1 || *type > 5) return std::nullopt;
    if ((*flags & 1) != 0 && !Vint(h, &at)) return std::nullopt;
    uint64_t data = 0;
    if ((*flags & 2) != 0) {
      const std::optional<uint64_t> d = Vint(h, &at);
      if (!d || *d > (uint64_t{1} << 40)) return std::nullopt;
      data = *d;
    }
    RarBlock b;
    b.data = header_end;
    b.end = header_end + static_cast<int64_t>(data);
    b.end_of_archive = *type == 5;
    return b;
  }

  std::vector<Candidate> LocateRar(Sequence& sequence, int64_t* walk_cost) {
    uint8_t marker[8];
    if (!sequence.Read(0, marker, sizeof(marker))) return {};
    const bool rar5 = marker[6] == 1;
    auto block_at = [&](int64_t pos) { return rar5 ? Rar5BlockAt(sequence, pos) : Rar4BlockAt(sequence, pos); };
    std::optional<RarBlock> last;
    int64_t pos = rar5 ? 8 : 7;
    for (int blocks = 0;; ++blocks) {
      if (blocks >= kMaxRecords || Spent()) return {};
      const std::optional<RarBlock> b = block_at(pos);
      if (!b) break;
      if (b->end_of_archive) return {};  // every header checks: the hole is not between them
      last = b;
      pos = b->end;
    }
    if (!last) return {};
    const RarBlock e = *last;
    const int64_t broke = pos;
    if (e.end - e.data > budget_.max_bytes) return {};  // a file larger than the budget
    const int64_t bps = sequence.bps();
    *walk_cost = broke;
    std::vector<Candidate> out;
    for (int64_t h = 1; h <= budget_.max_hole_clusters && !Spent(); ++h) {
      const int64_t count = h * spc_;
      const int64_t shift = count * bps;
      if (!block_at(broke + shift)) continue;
      const int64_t lo = (e.data + bps - 1) / bps;
      const int64_t hi = broke / bps;
      if (!e.stored) {
        EachClusterStart(sequence, lo, hi, count, &out, [](int64_t) { return true; });
        continue;
      }
      std::vector<uint8_t> bytes(static_cast<size_t>(e.end - e.data + shift));
      if (!sequence.Read(e.data, bytes.data(), static_cast<int64_t>(bytes.size()))) continue;
      ZipEntry as_stored;
      as_stored.data = e.data;
      as_stored.data_end = e.end;
      as_stored.method = kStored;
      EachClusterStart(sequence, lo, hi, count, &out, [&](int64_t i) {
        stats_.bytes += e.end - e.data;
        return EntryChecks(bytes, as_stored, e.crc, static_cast<uint32_t>(e.size), i * bps - e.data, shift);
      });
    }
    return out;
  }

  // --- 7z -------------------------------------------------------------------------------
  std::vector<Candidate> Locate7z(Sequence& sequence, int64_t* walk_cost) {
    uint8_t h[k7zHeader];
    if (!sequence.Read(0, h, k7zHeader)) return {};
    const uint64_t next_offset = Le64(h + 12);
    const uint64_t next_size = Le64(h + 20);
    const uint32_t next_crc = Le32(h + 28);
    if (next_size == 0 || next_size > kMax7zNextHeader || next_offset > (uint64_t{20} << 30)) return {};
    const auto at = static_cast<int64_t>(k7zHeader + next_offset);
    *walk_cost = at + static_cast<int64_t>(next_size);
    std::vector<uint8_t> next(next_size);
    auto next_header_at = [&](int64_t pos) {
      return sequence.Read(pos, next.data(), static_cast<int64_t>(next.size())) &&
             Crc32(Crc32(0, nullptr, 0), next.data(), next.size()) == next_crc;
    };
    // The next header where the start header says it is: whatever is wrong, it is no hole.
    if (next_header_at(at)) return {};
    const int64_t bps = sequence.bps();
    std::vector<Candidate> out;
    for (int64_t hsize = 1; hsize <= budget_.max_hole_clusters && !Spent(); ++hsize) {
      const int64_t count = hsize * spc_;
      if (!next_header_at(at + count * bps)) continue;
      // The packed streams lie before the next header; the hole is somewhere in them.
      EachClusterStart(sequence, 1, at / bps, count, &out, [](int64_t) { return true; });
      break;
    }
    return out;
  }

  // --- cabinets -------------------------------------------------------------------------
  std::vector<Candidate> LocateCab(Sequence& sequence, int64_t* walk_cost) {
    uint8_t h[40];
    if (!sequence.Read(0, h, 36) || Le32(h) != 0x4643534D) return {};  // "MSCF"
    *walk_cost = Le32(h + 8);
    const uint16_t folders = Le16(h + 26);
    const uint16_t flags = Le16(h + 30);
    if ((flags & (kCabPrevious | kCabNext)) != 0) return {};  // a cabinet of a set: not searched
    int64_t folder_at = 36;
    int64_t folder_reserve = 0;
    int64_t data_reserve = 0;
    if ((flags & kCabReserve) != 0) {
      if (!sequence.Read(36, h + 36, 4)) return {};
      folder_at = 40 + Le16(h + 36);
      folder_reserve = h[38];
      data_reserve = h[39];
    }
    const int64_t bps = sequence.bps();
    const int64_t header_size = 8 + data_reserve;
    int blocks = 0;
    for (uint16_t f = 0; f < folders; ++f) {
      uint8_t fh[8];
      if (!sequence.Read(folder_at + f * (8 + folder_reserve), fh, sizeof(fh))) return {};
      int64_t o = Le32(fh);
      const uint16_t block_count = Le16(fh + 4);
      for (uint16_t b = 0; b < block_count; ++b) {
        if (++blocks > kMaxCabBlocks || Spent()) return {};
        uint8_t bh[8];
        if (!sequence.Read(o, bh, sizeof(bh))) return {};
        const uint32_t sum = Le32(bh);
        const uint16_t data_size = Le16(bh + 4);
        const bool sane = data_size > 0 && data_size <= kCabBlockMax;
        if (sane && sum == 0) return {};  // no checksums: nothing narrows the hole
        std::vector<uint8_t> data(data_size);
        if (sane && sequence.Read(o + header_size, data.data(), data_size) &&
            CabChecksum(bh + 4, 4, CabChecksum(data.data(), data.size(), 0)) == sum) {
          o += header_size + data_size;
          continue;
        }
        // The first block that fails. With a sound header the hole begins inside its data;
        // with a broken one it begins at the block itself.
        std::vector<Candidate> out;
        const int64_t lo = sane ? o / bps + 1 : o / bps;
        const int64_t hi = sane ? (o + header_size + data_size) / bps : (o % bps == 0 ? o / bps : -1);
        for (int64_t hsize = 1; hsize <= budget_.max_hole_clusters && !Spent(); ++hsize) {
          const int64_t count = hsize * spc_;
          const int64_t shift = count * bps;
          EachClusterStart(sequence, lo, hi, count, &out, [&](int64_t i) {
            return BlockChecks(sequence, o, header_size, i * bps, shift, sane ? bh : nullptr);
          });
        }
        return out;
      }
    }
    return {};  // every block checks: no hole among them
  }

  // The block at o, read with a hole of shift bytes at cut, matches its checksum. header is
  // the block's header as read before the hole, or null when the hole begins at the block.
  bool BlockChecks(Sequence& sequence, int64_t o, int64_t header_size, int64_t cut, int64_t shift,
                   const uint8_t* header) {
    uint8_t moved[8];
    const bool header_moved = header == nullptr;
    if (header_moved) {
      if (!sequence.Read(o + shift, moved, sizeof(moved))) return false;
      header = moved;
    }
    const uint16_t data_size = Le16(header + 4);
    if (data_size == 0 || data_size > kCabBlockMax) return false;
    const int64_t data_at = o + header_size;
    std::vector<uint8_t> data(data_size);
    // The data before the hole, then the rest from after it.
    const int64_t head = header_moved ? 0 : std::clamp<int64_t>(cut - data_at, 0, data_size);
    if (!sequence.Read(data_at, data.data(), head)) return false;
    if (!sequence.Read(data_at + head + shift, data.data() + head, data_size - head)) return false;
    stats_.bytes += data_size;
    return CabChecksum(header + 4, 4, CabChecksum(data.data(), data.size(), 0)) == Le32(header);
  }

  ScanContext& ctx_;
  const ArchiveKind kind_;
  const int64_t first_sector_;
  const std::function<void()>& walk_again_;
  const HoleBudget budget_;
  HoleSearchStats& stats_;
  const int64_t spc_;
};

}  // namespace

uint32_t CabChecksum(const uint8_t* data, size_t size, uint32_t seed) {
  uint32_t sum = seed;
  size_t i = 0;
  for (; i + 4 <= size; i += 4) sum ^= Le32(data + i);
  uint32_t tail = 0;
  switch (size % 4) {
    case 3:
      tail |= static_cast<uint32_t>(data[i++]) << 16;
      [[fallthrough]];
    case 2:
      tail |= static_cast<uint32_t>(data[i++]) << 8;
      [[fallthrough]];
    case 1:
      tail |= data[i];
      break;
    default:
      break;
  }
  return sum ^ tail;
}

bool SearchHoles(ScanContext& ctx, ArchiveKind kind, int64_t start_offset, const std::function<void()>& walk_again,
                 const HoleBudget& budget, HoleSearchStats* stats) {
  HoleSearchStats local;
  HoleSearchStats& s = stats != nullptr ? *stats : local;
  if (ctx.map == nullptr || ctx.reader == nullptr || ctx.map->IsTaken(start_offset / ctx.bytes_per_sector))
    return false;
  // What is left of the whole rescue's budget bounds this archive's too.
  HoleBudget bounded = budget;
  bounded.max_bytes = std::min(budget.max_bytes, kRunBudget - ctx.hole_search_bytes);
  if (bounded.max_bytes <= 0) return false;
  const int64_t before = s.bytes;
  Searcher searcher(ctx, kind, start_offset, walk_again, bounded, s);
  const bool found = searcher.Search(1);
  ctx.hole_search_bytes += s.bytes - before;
  return found;
}

}  // namespace quorvex
