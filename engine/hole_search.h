#pragma once
// The search for an archive split by a hole: whole clusters of something no walk claimed
// (random bytes, text, a file of an unknown kind, an overwritten stretch) lying between two
// parts of the archive. The archive's walk reads them as its own, so it comes back damaged or
// not at all. Where the archive's own structure says how long it is or where its next record
// must be, the size of the hole follows from where that record really is; its position is
// then tried at each cluster boundary before it, and each try is judged by the checksums the
// archive holds (a ZIP entry's or stored RAR file's CRC-32, a cabinet block's checksum) before
// the whole archive is walked again with the hole's sectors claimed and checked. RAR headers
// carry CRCs: where the next one is not where the block before ends, it is looked for one to
// 64 clusters further on.
//
// A hole is at most a budget of clusters, the tries and the bytes read for one archive are
// bounded, and so are the bytes of all searches of one rescue (8 GiB); at most two holes are
// stepped over. A disk full of damaged archives still finishes in time. Only a walk whose archive checks intact is kept; the hole's sectors are
// released again afterwards (they are not the archive's).

#include <cstdint>
#include <functional>

#include "check/archive_check.h"
#include "engine/scan_context.h"

namespace quorvex {

struct HoleBudget {
  int max_holes = 2;                     ///< holes stepped over in one archive
  int64_t max_hole_clusters = 64;        ///< the largest hole tried, in clusters
  int max_walks = 256;                   ///< walks of the whole archive, each with its check
  int64_t max_bytes = int64_t{256} << 20;  ///< bytes read, inflated or walked for one archive
};

/// What one search did, for the benchmark and the tests.
struct HoleSearchStats {
  int walks = 0;
  int64_t bytes = 0;
  int holes = 0;  ///< holes of the archive that was kept
};

/// Default mode: the archive of this kind starting at start_offset has been walked without an
/// intact result. walk_again walks it once more from its start (the scan context's
/// holes_retry is set while it runs, so only an intact archive is kept). True when such a
/// walk kept the archive. ZIP, RAR 4, RAR 5, 7z and cabinets are searched.
bool SearchHoles(ScanContext& ctx, ArchiveKind kind, int64_t start_offset, const std::function<void()>& walk_again,
                 const HoleBudget& budget = HoleBudget{}, HoleSearchStats* stats = nullptr);

/// A cabinet's CFDATA checksum: the XOR of the data's 32-bit little-endian words (a short
/// tail folded in as the format does), seeded with seed.
uint32_t CabChecksum(const uint8_t* data, size_t size, uint32_t seed);

}  // namespace quorvex
