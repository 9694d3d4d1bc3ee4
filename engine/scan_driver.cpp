#include "engine/scan_driver.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "text/ui_text.h"
#include "carvers/carver.h"
#include "engine/free_space.h"
#include "engine/check_ahead.h"
#include "engine/hole_search.h"
#include "engine/pre_check.h"
#include "engine/identify.h"
#include "engine/output_file.h"
#include "names/layout_rescue.h"

namespace quorvex {
namespace {

// Text slots of the rescue.
constexpr int kSlotTidying = 10;
constexpr int kSlotRescuing = 24;
constexpr int kSlotSuccess = 25;
constexpr int kSlotSelectType = 20;
constexpr int kSlotSelectFolder = 21;
constexpr int kSlotOnSource = 22;
constexpr int kSlotBadRange = 23;
constexpr int kSlotSectorRecovery = 41;
constexpr int kSlotSearching = 49;
constexpr int kSlotSector = 50;
constexpr int kSlotPercent = 51;
constexpr int kSlotFound = 52;
constexpr int kSlotProgress = 65;
constexpr int kSlotSource = 77;
constexpr int kSlotCollecting = 87;
constexpr int kSlotNoMemory = 88;

constexpr size_t kAlignLabelEvery = 1024;

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Candidate codes that never enter the list.
constexpr bool NeverKept(uint8_t code) {
  using namespace type_code;
  return code == kMpeg2Pack || code == kPack30 || code == kPack32 || code == kTsPacket34 || code == kTsPacket35;
}

bool IsArchiveCode(uint8_t code) {
  using namespace type_code;
  return code == kRar || code == kRar5 || code == kZip || code == kCab || code == k7z;
}

/// The first two bytes every archive signature begins with ("Rar!", "PK", "MSCF", "7z"):
/// off the grid only these sectors are worth identifying.
bool MayStartArchive(const uint8_t* bytes) {
  const uint16_t two = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return two == 0x5261 || two == 0x504B || two == 0x4D53 || two == 0x377A;
}

bool IsSelectedArchive(uint8_t code, uint32_t mask) {
  using namespace type_code;
  switch (code) {
    case kRar: case kZip: case kCab: case k7z: return (mask >> (code + 4)) & 1u;
    case kRar5: return (mask >> kMaskBitRar) & 1u;
    default: return false;
  }
}

}  // namespace

int CheckRescue(const RescueRequest& request, const SourceState& source, const OnSourceTest& on_source,
                ScanSettings* settings, int* error_number) {
  if (error_number) *error_number = 0;
  if (request.type_mask == 0) return kSlotSelectType;
  if (!IsFolder(request.folder_text)) return kSlotSelectFolder;
  if (on_source && on_source(request.folder_text)) return kSlotOnSource;
  // A folder that cannot take a file would turn every archive found into a loss.
  if (const int err = ProbeFolderWritable(request.folder_text); err != 0) {
    if (error_number) *error_number = err;
    return kSlotSelectFolder;
  }
  ScanSettings s;
  const uint32_t bps = source.working.bytes_per_sector;
  s.sectors_per_cluster = bps == 0 ? 1 : request.cluster_bytes / bps;
  if (s.sectors_per_cluster < 1) s.sectors_per_cluster = 1;
  s.cluster_offset = source.working.cluster_offset;
  s.output_folder = request.folder_text;
  if (s.output_folder.back() != '/') s.output_folder += '/';
  s.first_sector = ParseSectorText(request.first_text);
  s.last_sector = ParseSectorText(request.last_text);
  if (s.first_sector < 0 || s.first_sector > s.last_sector || s.last_sector > source.working.last_sector)
    return kSlotBadRange;
  s.type_mask = request.type_mask;
  s.free_space_only = request.free_space_only;
  s.classic = request.classic;
  *settings = std::move(s);
  return 0;
}

void CandidateList::Compact() {
  size_t out = 0;
  for (size_t i = 0; i < sectors_.size(); ++i) {
    if (codes_[i] == 0) continue;
    sectors_[out] = sectors_[i];
    codes_[out] = codes_[i];
    ++out;
  }
  sectors_.resize(out);
  codes_.resize(out);
  sectors_.shrink_to_fit();
  codes_.shrink_to_fit();
}

namespace {

// The archive kind of a type code; false for any other code.
bool ArchiveKindOfCode(uint8_t code, ArchiveKind* kind) {
  switch (code) {
    case type_code::kZip:
      *kind = ArchiveKind::kZip;
      return true;
    case type_code::k7z:
      *kind = ArchiveKind::k7z;
      return true;
    case type_code::kCab:
      *kind = ArchiveKind::kCab;
      return true;
    case type_code::kRar:
    case type_code::kRar5:
      *kind = ArchiveKind::kRar;
      return true;
    default:
      return false;
  }
}

/// Asks the memory for the bytes the identification will read in the sector 8 KiB ahead
/// (its first bytes and the transport-stream sync bytes at 196 and 388), so that they are
/// there when its turn comes: the search reads each sector once, in a few places, and
/// would otherwise wait on the memory for each. A hint only: an address past the read
/// window is never dereferenced.
inline void PrefetchAhead(const uint8_t* bytes) {
  constexpr uintptr_t kAhead = 8192;
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(bytes) + kAhead;
  __builtin_prefetch(reinterpret_cast<const void*>(ahead));
  __builtin_prefetch(reinterpret_cast<const void*>(ahead + 192));
  __builtin_prefetch(reinterpret_cast<const void*>(ahead + 384));
}

}  // namespace

void SearchPass(SectorReader& reader, const ScanSettings& settings, uint32_t bps, const AvailMap* map,
                RunControl& run, CandidateList* list, uint32_t* found_count, int64_t* stopped_at,
                CandidateList* off_grid, PreChecks* pre_checks) {
  const int64_t first = settings.first_sector;
  const int64_t last = settings.last_sector;
  const int64_t total = last - first + 1;
  const int64_t c = settings.sectors_per_cluster;
  const bool grid = settings.cluster_offset != -1 && c > 1;
  const int64_t residue = grid ? settings.cluster_offset % c : 0;
  const bool free_only = settings.free_space_only && map != nullptr;
  uint8_t* buffer = reader.sector_buffer();
  const std::string sector_label = UiText(kSlotSector);

  for (int64_t s = first; s <= last; ++s) {
    if (run.search_cancel.load(std::memory_order_relaxed) || reader.source_gone()) {
      if (stopped_at) *stopped_at = s;
      break;
    }
    // Off the cluster grid: jump straight to the next sector on it (the skipped ones
    // would only have passed through the refresh test). The default mode first looks at
    // them where the read window already holds them, for archives off the grid (a volume
    // formatted over with another grid, an archive appended to a program).
    if (grid && s % c != residue) {
      int64_t next = s - s % c + residue;
      if (next < s) next += c;
      if (off_grid != nullptr) {
        for (int64_t o = s; o < next && o <= last; ++o) {
          if (free_only && map->IsTaken(o)) continue;
          const uint8_t* bytes = reader.View(o * static_cast<int64_t>(bps), static_cast<int32_t>(bps));
          if (bytes == nullptr) continue;  // unreadable off the grid: not worth a sector read of its own
          if (!MayStartArchive(bytes)) continue;
          const uint8_t t = IdentifySector(bytes, bps, false);
          if (IsArchiveCode(t)) off_grid->Append(o, t);
        }
      }
      s = next;
      if (s > last) break;
    }
    if (!(free_only && map->IsTaken(s))) {
      // The sector is identified where the read window holds it; when the window cannot
      // be filled around it, it is read on its own into the sector buffer.
      const uint8_t* bytes = reader.View(s * static_cast<int64_t>(bps), static_cast<int32_t>(bps));
      if (bytes == nullptr && reader.ReadSectorDirect(s)) bytes = buffer;
      if (bytes != nullptr) {
        PrefetchAhead(bytes);
        const uint8_t t = IdentifySector(bytes, bps, settings.classic);
        if (t > 0) {
          if (!NeverKept(t)) list->Append(s, t);
          if (IsSelectedArchive(t, settings.type_mask)) {
            ++*found_count;
            ArchiveKind kind{};
            if (pre_checks != nullptr && ArchiveKindOfCode(t, &kind))
              pre_checks->Offer(s * static_cast<int64_t>(bps), bytes, bps, kind);
          }
        }
      }
    }
    if (run.RefreshDue()) {
      run.SetLabel(ProgressWindow::kSearch, 1, sector_label + std::to_string(s));
      run.SetLabel(ProgressWindow::kSearch, 2, UiText(kSlotPercent) + PercentText(s - first, total));
      run.SetLabel(ProgressWindow::kSearch, 3, UiText(kSlotFound) + std::to_string(*found_count));
      run.Pump();
    }
  }
}

int64_t AlignCandidates(CandidateList& list, uint32_t sectors_per_cluster, RunControl& run, CandidateList* off_grid) {
  const int64_t c = sectors_per_cluster;
  run.SetCaption(ProgressWindow::kSearch, UiText(kSlotTidying));
  run.SetLabel(ProgressWindow::kSearch, 3, "");
  std::vector<double> weight(static_cast<size_t>(c), 0.0);
  const size_t count = list.size();
  auto label = [&](size_t handled, size_t index) {
    if (handled % kAlignLabelEvery != 0) return;
    run.SetLabel(ProgressWindow::kSearch, 1, UiText(kSlotSector) + std::to_string(list.sector(index)));
    run.SetLabel(ProgressWindow::kSearch, 2,
                 UiText(kSlotPercent) + PercentText(static_cast<int64_t>(handled), static_cast<int64_t>(count)));
  };
  for (size_t k = 0; k < count; ++k) {
    const size_t i = count - 1 - k;
    const auto r = static_cast<size_t>(list.sector(i) % c);
    const uint8_t code = list.code(i);
    if (code == type_code::kJpegOther) weight[r] += 0.5;
    else if (code != type_code::kMetadata) weight[r] += 1.0;
    label(k, i);
  }
  size_t best = 0;
  for (size_t r = 1; r < weight.size(); ++r)
    if (weight[r] > weight[best]) best = r;
  const auto offset = static_cast<int64_t>(best);
  for (size_t k = 0; k < count; ++k) {
    const size_t i = count - 1 - k;
    if (list.sector(i) % c != offset) {
      if (off_grid != nullptr && IsArchiveCode(list.code(i))) off_grid->Append(list.sector(i), list.code(i));
      list.Remove(i);
    }
    label(k, i);
  }
  list.Compact();
  // Gathered from the last to the first: put back in increasing sector order.
  if (off_grid != nullptr) off_grid->Reverse();
  return offset;
}

namespace {


void ClaimMetadata(ScanContext& ctx, int64_t s) {
  const int64_t c = ctx.sectors_per_cluster;
  do {
    if (s > ctx.last_sector) return;
    ctx.map->ClaimSector(s);
    ++s;
  } while ((s - ctx.cluster_offset) % c != 0);
}

bool RunOne(ScanContext& ctx, uint8_t code, int64_t sector, const ScanSettings& settings, uint32_t* walk_errors) {
  try {
    const int64_t start = sector * static_cast<int64_t>(ctx.bytes_per_sector);
    if (code == type_code::kMetadata) {
      ClaimMetadata(ctx, sector);
      return true;
    }
    const DispatchRow& row = DispatchFor(code);
    if (row.carver == nullptr) return true;
    std::string_view folder;
    if (row.folder == FolderRule::kAlways ||
        (row.folder == FolderRule::kIfSelected && ((settings.type_mask >> row.mask_bit) & 1u)))
      folder = settings.output_folder;
    ctx.stepped_over_claims = false;
    const size_t saved_before = ctx.rescued_count + ctx.damaged.size() + ctx.lost.size();
    auto saved = [&] { return ctx.rescued_count + ctx.damaged.size() + ctx.lost.size() != saved_before; };
    ArchiveKind kind{};
    const bool searchable = !ctx.classic && !ctx.off_grid && !folder.empty() && ArchiveKindOfCode(code, &kind);
    struct Flags {
      ScanContext& ctx;
      ~Flags() { ctx.defer_save = ctx.save_deferred = ctx.read_through_claims = ctx.holes_retry = false; }
    } reset_flags{ctx};
    ctx.defer_save = searchable;
    ctx.save_deferred = false;
    row.carver(ctx, start, folder);
    ctx.speculate = false;  // only the first walk may be saved ahead of its check
    // An archive walk that stepped over other walks' sectors and ended without a file is
    // walked once more reading through them (default mode; kept only when it checks).
    if (!ctx.classic && !ctx.off_grid && !folder.empty() && IsArchiveCode(code) && ctx.stepped_over_claims &&
        !saved() && !ctx.map->IsTaken(sector)) {
      ctx.read_through_claims = true;
      row.carver(ctx, start, folder);
      ctx.read_through_claims = false;
    }
    ctx.defer_save = false;
    // An archive that did not come back intact may be split by a hole of foreign clusters
    // its structure can place; when no reading with a hole checks, a damaged one is saved
    // into damaged/ as it was first walked (and a RAR ended without its end block is kept
    // when it checks).
    if (searchable && !saved() && !ctx.map->IsTaken(sector)) {
      const bool found = SearchHoles(ctx, kind, start, [&] { row.carver(ctx, start, folder); });
      if (!found && ctx.save_deferred) row.carver(ctx, start, folder);
    }
  } catch (const std::exception&) {
    // The walk has already given up on its way out (released its claims, removed its
    // file); the rescue goes on with the next candidate.
    ++*walk_errors;
  }
  return true;
}

/// Threads that check saved archives besides the walks; none with --classic, which checks nothing.
unsigned Checkers(const ScanSettings& settings) {
  if (settings.classic) return 0;
  return settings.check_threads < 0 ? CheckAhead::DefaultThreads() : static_cast<unsigned>(settings.check_threads);
}

/// Sets the recovery window's labels for candidate k of count (at sector).
void ShowRecoveryProgress(RunControl& run, const ScanContext& ctx, size_t k, size_t count, int64_t sector) {
  run.SetLabel(ProgressWindow::kRecovery, 1, UiText(kSlotSuccess) + std::to_string(ctx.rescued_count));
  run.SetLabel(ProgressWindow::kRecovery, 2, UiText(kSlotProgress) + std::to_string(k * 100 / count) + "%");
  run.SetLabel(ProgressWindow::kRecovery, 3, UiText(kSlotSectorRecovery) + std::to_string(sector));
}

/// Before candidate k of count (at sector): like every long loop, the labels and the pause
/// test (which pumps, and waits while paused) at most once per tick, however many candidates
/// go by in it; the pause test also whenever the flag says other than "run", so that Pause
/// and Stop act between candidates. False once stopped.
bool NextCandidate(RunControl& run, const ScanContext& ctx, size_t k, size_t count, int64_t sector) {
  const bool refresh = run.RefreshDue();
  if (refresh) ShowRecoveryProgress(run, ctx, k, count, sector);
  return !(refresh || run.run_state.load(std::memory_order_relaxed) != kRun) || run.PauseTest();
}

/// The main run, from the last candidate to the first, with the saved archives checked on
/// the other cores (check_ahead.h): a walk saved as if it checked whose check says
/// otherwise is undone with everything after it, and walked again with its check in place.
/// False once stopped; what was walked before the stop is settled the same way.
template <typename WalkOne>
bool MainRun(ScanContext& ctx, const CandidateList& candidates, RunControl& run, uint32_t* walk_errors,
             unsigned check_threads, const WalkOne& walk_one) {
  CheckAhead ahead(ctx, walk_errors, check_threads);
  const size_t count = candidates.size();
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t k = 0;
  size_t again = kNone;  // the candidate walked again with its check in place
  size_t end = count;    // where a stop cut the run
  bool stopped = false;
  // While the walks wait for a check: the labels, and the window's events (a pause holds
  // here; a stop takes effect once the checks in flight are settled).
  const auto waiting = [&] {
    if (!NextCandidate(run, ctx, k, count, candidates.sector(count - 1 - std::min(k, count - 1))) && !stopped) {
      stopped = true;
      end = std::min(end, k);
    }
  };
  for (;;) {
    while (k < end) {
      const size_t i = count - 1 - k;
      if (!stopped && !NextCandidate(run, ctx, k, count, candidates.sector(i))) {
        stopped = true;
        end = k;
        break;
      }
      // The checks during the search not yet begun for archives the walks have gone past
      // are of no use any more.
      if (ctx.pre_checks != nullptr) ctx.pre_checks->WalksAt(candidates.sector(i) * ctx.bytes_per_sector);
      const CheckAhead::Mark before = ahead.Take();
      ctx.speculate = ahead.enabled() && !stopped && k != again;
      walk_one(candidates.code(i), candidates.sector(i));
      ctx.speculate = false;
      if (ctx.speculated) ahead.Queue(k, before, std::move(ctx.speculated), ctx.speculated_kind);
      ++k;
      if (const std::optional<size_t> back = ahead.Settle(false, waiting)) k = again = *back;
    }
    const std::optional<size_t> back = ahead.Settle(true, waiting);
    if (!back) break;
    k = again = *back;
  }
  return !stopped;
}

}  // namespace

void RecoveryPass(ScanContext& ctx, const CandidateList& list, const ScanSettings& settings, RunControl& run,
                  uint32_t* walk_errors, const CandidateList* off_grid) {
  // The candidates from the last to the first; false once stopped.
  auto each_candidate = [&](const CandidateList& candidates, const auto& walk_one) {
    const size_t count = candidates.size();
    for (size_t k = 0; k < count; ++k) {
      const size_t i = count - 1 - k;
      if (!NextCandidate(run, ctx, k, count, candidates.sector(i))) return false;
      walk_one(candidates.code(i), candidates.sector(i));
    }
    return true;
  };
  auto carve_jpeg = [&](int64_t sector) {
    try {
      CarveJpeg(ctx, sector * static_cast<int64_t>(ctx.bytes_per_sector), settings.output_folder);
    } catch (const std::exception&) {
      ++*walk_errors;
    }
  };
  // JPEGs whose first marker is neither APP0 nor APP1 (cjpeg, exiftool -all=, a comment
  // first) are walked in the main run in the default mode, so that an archive around one
  // steps over it; --classic walks them in the extra run after everything else.
  auto walk_main = [&](uint8_t code, int64_t sector) {
    if (code == type_code::kJpegOther && !settings.classic) carve_jpeg(sector);
    else RunOne(ctx, code, sector, settings, walk_errors);
  };
  if (!MainRun(ctx, list, run, walk_errors, Checkers(settings), walk_main)) return;
  if (!each_candidate(list, [&](uint8_t code, int64_t sector) {
        if (code == type_code::kJpegOther && settings.classic) carve_jpeg(sector);
      }))
    return;
  if (off_grid == nullptr || off_grid->empty()) return;
  // The third run: archives that start off the cluster grid, from the last to the first,
  // where their start is still free; one is kept only when it checks (an off-grid start
  // that does not is most likely no archive at all).
  ctx.off_grid = true;
  each_candidate(*off_grid, [&](uint8_t code, int64_t sector) {
    if (IsSelectedArchive(code, settings.type_mask) && !ctx.map->IsTaken(sector))
      RunOne(ctx, code, sector, settings, walk_errors);
  });
  ctx.off_grid = false;
}

RescueOutcome RunRescue(SourceState& source, SectorReader& reader, const ScanSettings& settings, RunControl& run,
                        RescueReport* report, const ThumbSettings* thumbs) {
  RescueOutcome outcome;
  const Geometry& g = source.working;
  const uint32_t bps = g.bytes_per_sector;
  AvailMap map;
  try {
    map = AvailMap(g.last_sector);
  } catch (const std::bad_alloc&) {
    outcome.message_slot = kSlotNoMemory;
    return outcome;
  }
  reader.SetBytesPerSector(bps);
  reader.SetRangeLastSector(settings.last_sector);

  ScanSettings s = settings;
  run.SetLabel(ProgressWindow::kSearch, 4, UiText(kSlotSource) + source.name);
  run.SetLabel(ProgressWindow::kSearch, 3, "");
  run.search_cancel.store(false);
  run.ShowWindow(ProgressWindow::kSearch);

  if (s.free_space_only) {
    run.SetCaption(ProgressWindow::kSearch, UiText(kSlotCollecting));
    run.SetLabel(ProgressWindow::kSearch, 1, "");
    run.SetLabel(ProgressWindow::kSearch, 2, UiText(kSlotPercent) + "0");
    const FreeSpaceResult r = CollectFreeSpace(reader, g, map, run);
    if (!r.completed) {
      s.free_space_only = false;
      outcome.free_space_dropped = true;
      outcome.free_space_disable = !r.cancelled;
    }
    reader.SetRangeLastSector(settings.last_sector);
  }

  run.SetCaption(ProgressWindow::kSearch, UiText(kSlotSearching));
  run.SetLabel(ProgressWindow::kSearch, 1, UiText(kSlotSector) + "0");
  run.SetLabel(ProgressWindow::kSearch, 2, UiText(kSlotPercent) + "0");
  CandidateList list;
  CandidateList off_grid;  // default mode: archive candidates off the cluster grid
  std::unique_ptr<PreChecks> pre_checks;
  int64_t offset = s.cluster_offset == -1 ? 0 : s.cluster_offset;
  if (!run.search_cancel.load()) {
    // Default mode, with checkers: the 7z, cabinet and RAR 4 archives of an image file are
    // checked from the moment the search finds them (pre_check.h). Not on a drive: a second
    // reader running ahead of the walks would meet a failing disk's bad areas first, and twice.
    struct stat st {};
    if (Checkers(s) > 0 && !source.path.empty() && ::stat(source.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      pre_checks = std::make_unique<PreChecks>(source.path, (s.last_sector + 1) * static_cast<int64_t>(bps) - 1,
                                               &run.run_state);
    SearchPass(reader, s, bps, &map, run, &list, &outcome.found_count, &outcome.search_stopped_at,
               s.classic ? nullptr : &off_grid, pre_checks.get());
    if (pre_checks) pre_checks->EndOffers();
    outcome.search_cancelled = outcome.search_stopped_at >= 0 && !reader.source_gone();
    if (s.cluster_offset == -1 && s.sectors_per_cluster > 1)
      offset = AlignCandidates(list, s.sectors_per_cluster, run, s.classic ? nullptr : &off_grid);
  } else {
    outcome.search_cancelled = true;  // cancelled while the free sectors were collected
  }
  outcome.candidates = list.size();
  outcome.effective_cluster_offset = offset;

  run.search_cancel.store(true);
  run.CloseWindow(ProgressWindow::kSearch);
  run.SetCaption(ProgressWindow::kRecovery, UiText(kSlotRescuing));
  run.SetLabel(ProgressWindow::kRecovery, 4, UiText(kSlotSource) + source.name);
  run.SetLabel(ProgressWindow::kRecovery, 1, UiText(kSlotSuccess));
  run.SetLabel(ProgressWindow::kRecovery, 2, UiText(kSlotProgress));
  run.SetLabel(ProgressWindow::kRecovery, 3, UiText(kSlotSectorRecovery));
  run.ShowWindow(ProgressWindow::kRecovery);
  run.run_state.store(kRun);

  ScanContext ctx;
  ctx.reader = &reader;
  ctx.map = &map;
  ctx.run = &run;
  ctx.bytes_per_sector = bps;
  ctx.range_end = s.last_sector;
  ctx.last_sector = g.last_sector;
  ctx.sectors_per_cluster = s.sectors_per_cluster;
  ctx.cluster_offset = offset;
  ctx.report = report;
  ctx.thumbs = thumbs;
  ctx.classic = s.classic;
  ctx.pre_checks = pre_checks.get();
  // Default mode: the names the source's file system still holds, and the archives its own
  // layouts give back, before the walks; the names are joined to the rescued archives after.
  const NameCatalog names = s.classic ? NameCatalog{} : PrepareOriginalNames(ctx, source.detected, s, list, off_grid);
  RecoveryPass(ctx, list, s, run, &outcome.walk_errors, &off_grid);
  if (report != nullptr) AttachOriginalNames(names, *report);
  outcome.off_grid_candidates = off_grid.size();

  run.CloseWindow(ProgressWindow::kRecovery);
  outcome.rescued_count = ctx.rescued_count;
  outcome.rescue_stopped = run.run_state.load() == kStop;
  outcome.lost = std::move(ctx.lost);
  outcome.renamed = std::move(ctx.renamed);
  outcome.damaged = std::move(ctx.damaged);
  outcome.unchecked = std::move(ctx.unchecked);
  outcome.reassembled = ctx.reassembled;
  outcome.unreadable = reader.bad_sectors().Ranges();
  outcome.unreadable_sectors = reader.bad_sectors().Count();
  outcome.source_gone = reader.source_gone();
  outcome.source_error = reader.gone_error();
  if (report != nullptr) {
    for (const LostArchive& lost : outcome.lost) report->AddLost(lost.path, std::strerror(lost.error_number));
    std::vector<ByteRun> runs;
    for (const SectorRange& r : outcome.unreadable)
      runs.push_back({0, r.first * static_cast<int64_t>(bps), (r.last - r.first + 1) * static_cast<int64_t>(bps)});
    report->SetUnreadable(std::move(runs), outcome.unreadable_sectors);
  }
  return outcome;
}

namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

constexpr size_t kNamesShown = 20;   // archives named in the one line that says what befell them
constexpr size_t kRangesShown = 10;  // unreadable ranges listed

/// head, then the first kNamesShown names, comma-separated, and how many more there are.
std::string NamedLine(std::string head, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) head += (i == 0 ? " " : ", ") + names[i];
  if (names.size() > kNamesShown) head += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return head + ".";
}

std::vector<std::string> WithReasons(const std::vector<CheckedArchive>& archives) {
  std::vector<std::string> named;
  for (const CheckedArchive& a : archives) named.push_back(BaseName(a.path) + " (" + a.reason + ")");
  return named;
}

}  // namespace

std::vector<std::string> OutcomeLines(const RescueOutcome& o) {
  std::vector<std::string> lines;
  if (o.source_gone) {
    std::string line = "The source stopped answering";
    if (o.source_error != 0) line += std::string(" (") + std::strerror(o.source_error) + ")";
    line += ": the run ended early; what was found before was rescued where it could still be read.";
    lines.push_back(line);
  } else if (o.search_cancelled) {
    lines.push_back(o.search_stopped_at >= 0
                        ? "The search was cancelled at sector " + std::to_string(o.search_stopped_at) +
                              ": the rest of the range was not searched."
                        : std::string("The search was cancelled before it began: nothing was searched."));
  }
  if (o.rescue_stopped) lines.push_back("The rescue was stopped before every archive found was walked.");
  if (!o.lost.empty()) {
    std::vector<std::string> named;
    for (const LostArchive& lost : o.lost) named.push_back(BaseName(lost.path) + " (" + std::strerror(lost.error_number) + ")");
    lines.push_back(NamedLine("Lost " + Plural(static_cast<int64_t>(named.size()), "archive", "archives") +
                                  " that could not be written:",
                              named));
  }
  if (o.walk_errors > 0)
    lines.push_back(Plural(o.walk_errors, "walk", "walks") + " ended by an error (memory exhausted); nothing of theirs was saved.");
  if (!o.damaged.empty())
    lines.push_back(NamedLine("Saved " + Plural(static_cast<int64_t>(o.damaged.size()), "damaged archive", "damaged archives") +
                                  " into damaged/ (they failed their check; part of their content may still be read):",
                              WithReasons(o.damaged)));
  if (!o.unchecked.empty())
    lines.push_back(NamedLine(Plural(static_cast<int64_t>(o.unchecked.size()), "archive", "archives") +
                                  " saved but not checked:",
                              WithReasons(o.unchecked)));
  for (const RenamedArchive& r : o.renamed)
    lines.push_back(BaseName(r.asked) + " is the source itself: that archive was saved as " + BaseName(r.saved_as) + ".");
  if (o.unreadable_sectors > 0) {
    std::string line = Plural(o.unreadable_sectors, "sector", "sectors") + " could not be read:";
    for (size_t i = 0; i < o.unreadable.size() && i < kRangesShown; ++i) {
      const SectorRange& r = o.unreadable[i];
      line += i == 0 ? " " : ", ";
      line += std::to_string(r.first);
      if (r.last != r.first) line += "-" + std::to_string(r.last);
    }
    if (o.unreadable.size() > kRangesShown) line += ", ...";
    lines.push_back(line + ".");
  }
  return lines;
}

bool RescueIncomplete(const RescueOutcome& o) {
  return !o.lost.empty() || o.walk_errors > 0 || o.source_gone || o.search_cancelled || o.rescue_stopped;
}

}  // namespace quorvex
