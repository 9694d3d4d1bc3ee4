#pragma once
// What every walk of the recovery pass reads and updates: the reader, the map, the run
// control and the values the scan driver fixes before its second pass.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/archive_check.h"
#include "engine/avail_map.h"
#include "engine/output_file.h"
#include "engine/run_control.h"
#include "source/sector_reader.h"

namespace quorvex {

class DescriptorSignatures;
class PreChecks;
class RescueReport;

/// An archive that was found but could not be written, with the system's reason.
struct LostArchive {
  std::string path;
  int error_number = 0;
};

/// A saved archive whose check did not say intact: damaged (saved into damaged/) or
/// unchecked (saved, but its data could not be checked here), with the reason.
struct CheckedArchive {
  std::string path;
  std::string reason;
};

/// An archive saved under another name than its own, because that name is the source.
struct RenamedArchive {
  std::string asked;
  std::string saved_as;
};
struct ThumbSettings;

struct ScanContext {
  SectorReader* reader = nullptr;
  AvailMap* map = nullptr;
  RunControl* run = nullptr;
  uint32_t bytes_per_sector = 512;
  int64_t range_end = -1;            ///< last sector of the scan range, inclusive
  int64_t last_sector = -1;          ///< last sector of the source (L)
  uint32_t sectors_per_cluster = 1;  ///< C, at least 1
  int64_t cluster_offset = 0;        ///< the effective cluster offset O
  uint32_t rescued_count = 0;        ///< archives saved in this rescue
  RescueReport* report = nullptr;    ///< where saved archives are recorded, when asked for
  const ThumbSettings* thumbs = nullptr;
  bool classic = false;              ///< only the formats and versions of the original design
  std::vector<LostArchive> lost;     ///< archives that could not be written, in walk order
  std::vector<RenamedArchive> renamed;
  std::vector<CheckedArchive> damaged;    ///< saved into damaged/, not counted as rescued
  std::vector<CheckedArchive> unchecked;  ///< saved and counted, but not checked
  uint32_t reassembled = 0;               ///< archives intact only as another reading (contiguous, holes)
  /// Default mode, a second walk of an archive whose first walk stepped over sectors other
  /// walks had claimed and ended without a file: those sectors are read as if free (a photo
  /// stored inside the archive was walked first), and only a file that checks is kept.
  bool read_through_claims = false;
  bool stepped_over_claims = false;       ///< set by a walk that stepped over a claimed sector
  /// The third run: an archive starting off the cluster grid is kept only when it checks.
  bool off_grid = false;
  /// Set around an archive's first walk when a hole search may follow: a damaged result, or
  /// an archive ended without its end block, is then not saved (save_deferred tells so)
  /// until the search has had its chance; a last walk saves it as it was first read.
  bool defer_save = false;
  bool save_deferred = false;
  /// A walk with a hole's sectors claimed (see hole_search.h): kept only when intact.
  bool holes_retry = false;
  int64_t hole_search_bytes = 0;          ///< bytes the hole searches of this rescue have cost
  /// Where the hole searches found ZIP descriptor signatures so far (hole_search.cpp).
  std::shared_ptr<DescriptorSignatures> descriptor_signatures;
  /// Default mode with checkers on the other cores (see check_ahead.h): an archive's plain
  /// first walk is counted and recorded as if it checked, and the walk leaves its finished
  /// file, still under its temporary name, in `speculated`; the file gets its name once it
  /// checks, and the recovery pass undoes the walk, and everything walked after it, when it
  /// does not.
  bool speculate = false;
  std::unique_ptr<TNewFileStream> speculated;
  ArchiveKind speculated_kind = ArchiveKind::kZip;
  /// While set: every file and folder the walks create, in order, so that they can be undone.
  std::vector<std::string>* created = nullptr;
  /// Verdicts on archives checked during the search (pre_check.h), or null.
  PreChecks* pre_checks = nullptr;
};

}  // namespace quorvex
