/*
 * Shared steps for the claim-only walks. StepOver moves a Cursor over a unit: it claims whole
 * middle sectors unread with SkipClaim, then gathers the unit's tail with ReadAhead. CompactBefore
 * shrinks the working copy and then calls RefreshNow. TrimToLength gives back extents past the
 * file's length. GatherAdjacent reads only while AdjacentFree approves the next sector.
 */
#include "carvers/media/av_walk.h"

#include <string>

#include "text/ui_text.h"

namespace quorvex::av {
namespace {
constexpr int64_t kCompactionSectors = 60;
constexpr int kSectorLabel = 41;  // "Sector: "
constexpr int kProgressLabel = 3;
}  // namespace

StepResult StepOver(Walk& walk, Cursor& at, int64_t size) {
  const int64_t sector = walk.sector_size();
  int64_t end = at.position + size;  // the unit's end in the working copy
  if (end > walk.buffered()) {
    int64_t rest = size;
    // The loop only claims while at least two sectors of the unit remain and its end lies a whole
    // sector past the gathered bytes. With 512-byte sectors, size 2000 and the end 1500 past
    // buffered, it claims twice: rest drops to 976, the gap to 476, and ReadAhead gathers the
    // tail.
    while (rest >= 2 * sector && end - walk.buffered() >= sector) {
      if (!walk.SkipClaim()) return StepResult::kRangeEnd;
      walk.Progress();
      at.length += sector;
      rest -= sector;
      end -= sector;
    }
    if (!walk.ReadAhead(end)) return StepResult::kReadFail;
  }
  at.length += end - at.position;
  at.position = end;
  return StepResult::kDone;
}

void CompactBefore(Walk& walk, int64_t position) {
  const int64_t sector = walk.sector_size();
  const int64_t into = position - walk.kept_from();
  if (into <= kCompactionSectors * sector) return;
  // Rounds down to a whole sector from kept_from. For example, into = 61*512+100 drops 61 sectors.
  walk.DiscardBefore(walk.kept_from() + into / sector * sector);
  RefreshNow(walk);
}

void TrimToLength(Walk& walk, int64_t length) {
  const int64_t sector = walk.sector_size();
  // Ceiling division. A length of 1025 with 512-byte sectors keeps 3 sectors; a length of zero or
  // less keeps none.
  const int64_t needed = length <= 0 ? 0 : (length - 1) / sector + 1;
  ExtentList& extents = walk.extents();
  if (static_cast<int64_t>(extents.size()) <= needed) return;
  const int64_t first_released = extents[static_cast<size_t>(needed)];
  walk.ReleaseExtentsAfter(static_cast<size_t>(needed));
  walk.set_next_offset(first_released * sector);
}

bool GatherAdjacent(Walk& walk, int64_t target) {
  while (walk.buffered() < target) {
    if (!AdjacentFree(walk, 1) || !walk.ReadAhead(walk.buffered() + 1)) return false;
  }
  return true;
}

bool AdjacentFree(Walk& walk, int64_t bytes) {
  const ScanContext& ctx = walk.context();
  const int64_t first = walk.next_offset() / walk.sector_size();
  const int64_t count = (bytes + walk.sector_size() - 1) / walk.sector_size();
  for (int64_t s = first; s < first + count; ++s)
    if (s > ctx.range_end || ctx.map->IsTaken(s)) return false;
  return true;
}

bool EndsInSlack(const Walk& walk, int64_t position) {
  // Sectors claimed unread are left out of the working copy whole, so a position there
  // lies as far into its sector as the file's length does.
  const int64_t sector = walk.sector_size();
  // The bytes left in the position's sector, and zero on a boundary. Position 1000 with 512-byte
  // sectors gives 24.
  const int64_t rest = (sector - position % sector) % sector;
  if (rest == 0) return true;
  const uint8_t* tail = walk.View(position, static_cast<size_t>(rest));
  if (tail == nullptr) return false;
  for (int64_t i = 0; i < rest; ++i)
    if (tail[i] != 0) return false;
  return true;
}

void RefreshNow(Walk& walk) {
  ScanContext& ctx = walk.context();
  if (ctx.run == nullptr) return;
  const int64_t sector = walk.sector_size();
  ctx.run->last_refresh_tick = ctx.run->ui_tick.load(std::memory_order_relaxed);
  ctx.run->SetLabel(ProgressWindow::kRecovery, kProgressLabel,
                    UiText(kSectorLabel) + std::to_string(walk.start_offset() / sector) + ", " +
                        std::to_string(walk.next_offset() / sector));
  ctx.run->Pump();
}

}  // namespace quorvex::av
