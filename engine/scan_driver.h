#pragma once
// The rescue: checks, preparation, pass 1 (identify one sector per cluster), the alignment
// step, pass 2 (every candidate from the last to the first through its carver), the end.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/report.h"
#include "engine/run_control.h"
#include "engine/scan_context.h"
#include "engine/scan_options.h"
#include "source/bad_sectors.h"
#include "source/geometry.h"
#include "source/sector_reader.h"

namespace quorvex {

class PreChecks;

/// What the main window holds when Start Rescue is pressed.
struct RescueRequest {
  std::string folder_text;        ///< Edit2
  std::string first_text;         ///< Edit3
  std::string last_text;          ///< Edit4
  uint32_t type_mask = kDefaultTypeMask;
  bool free_space_only = false;   ///< CheckBox8
  uint32_t cluster_bytes = 512;   ///< the ComboBox1 choice, 512 .. 131072
  bool classic = false;
};

/// True when a folder lies on the open source (volume, or a partition of the disk).
using OnSourceTest = std::function<bool(const std::string& folder)>;

/// The checks, in order. Returns 0 and fills settings when the rescue may start, else the
/// text slot of the message (20, 21, 22 or 23). Reads nothing from the source. The output
/// folder must also take a new file (a probe is created and removed): when it cannot,
/// slot 21 is returned with the system's reason in *error_number.
int CheckRescue(const RescueRequest& request, const SourceState& source, const OnSourceTest& on_source,
                ScanSettings* settings, int* error_number = nullptr);

/// Candidates found by pass 1, in increasing sector order; 64-bit start sectors.
class CandidateList {
 public:
  static constexpr size_t kGrowth = 1000000;
  void Append(int64_t sector, uint8_t code) {
    if (sectors_.size() == sectors_.capacity()) {
      sectors_.reserve(sectors_.size() + kGrowth);
      codes_.reserve(codes_.size() + kGrowth);
    }
    sectors_.push_back(sector);
    codes_.push_back(code);
  }
  size_t size() const { return sectors_.size(); }
  bool empty() const { return sectors_.empty(); }
  int64_t sector(size_t i) const { return sectors_[i]; }
  uint8_t code(size_t i) const { return codes_[i]; }
  void Remove(size_t i) { codes_[i] = 0; }
  /// Drops removed entries, keeping the order.
  void Compact();
  void Reverse() {
    std::reverse(sectors_.begin(), sectors_.end());
    std::reverse(codes_.begin(), codes_.end());
  }
  void Clear() {
    std::vector<int64_t>().swap(sectors_);
    std::vector<uint8_t>().swap(codes_);
  }

 private:
  std::vector<int64_t> sectors_;
  std::vector<uint8_t> codes_;
};

/// Derives the cluster offset from the candidates (the histogram of start sector mod C)
/// and removes the candidates off that grid. Returns the offset.
/// Archive candidates it removes go to off_grid when given (default mode).
int64_t AlignCandidates(CandidateList& list, uint32_t sectors_per_cluster, RunControl& run,
                        CandidateList* off_grid = nullptr);

struct RescueOutcome {
  int message_slot = 0;            ///< 0 when the rescue ran, 88 when the map could not be had
  uint32_t rescued_count = 0;
  uint32_t found_count = 0;        ///< selected archive candidates seen in pass 1
  size_t candidates = 0;           ///< after the alignment step
  int64_t effective_cluster_offset = 0;
  bool free_space_dropped = false; ///< free space only was asked for but not used
  bool free_space_disable = false; ///< ... and CheckBox8 is to be disabled
  uint32_t walk_errors = 0;        ///< walks that ended by an error (memory exhausted)

  // What the run could not do; each is said before the final line.
  std::vector<LostArchive> lost;        ///< archives found but not written, with the reason
  std::vector<RenamedArchive> renamed;  ///< archives saved under another name than their own
  std::vector<CheckedArchive> damaged;  ///< default mode: saved into damaged/, not in rescued_count
  std::vector<CheckedArchive> unchecked;  ///< saved and counted, but their data could not be checked
  uint32_t reassembled = 0;             ///< archives that checked intact only as a contiguous reading
  size_t off_grid_candidates = 0;       ///< default mode: archive candidates off the cluster grid
  int64_t unreadable_sectors = 0;       ///< sectors of the source that could not be read
  std::vector<SectorRange> unreadable;  ///< ... as ranges
  bool source_gone = false;             ///< the source stopped answering; the run ended early
  int source_error = 0;                 ///< ... with this errno
  bool search_cancelled = false;        ///< pass 1 was cancelled before the end of the range
  int64_t search_stopped_at = -1;       ///< the first sector pass 1 did not examine, when it ended early
  bool rescue_stopped = false;          ///< pass 2 was stopped before every candidate was walked
};

/// The lines that tell what a rescue lost or could not do, in the order they are shown
/// before "Rescued file N"; empty when everything went through.
std::vector<std::string> OutcomeLines(const RescueOutcome& outcome);

/// True when something was lost or the run was cut short (the command line's exit 3).
bool RescueIncomplete(const RescueOutcome& outcome);

/// Runs a checked rescue. The caller has started the 200 ms tick. thumbs are the
/// thumbnail lists read at start-up (null: none); report, when given, records every
/// saved archive.
RescueOutcome RunRescue(SourceState& source, SectorReader& reader, const ScanSettings& settings, RunControl& run,
                        RescueReport* report = nullptr, const ThumbSettings* thumbs = nullptr);

/// Pass 1 over settings' range: one sector per cluster when the offset is known,
/// skipping taken sectors with free space only (map may be null otherwise). pre_checks,
/// when given, is offered every selected archive candidate.
void SearchPass(SectorReader& reader, const ScanSettings& settings, uint32_t bytes_per_sector, const AvailMap* map,
                RunControl& run, CandidateList* list, uint32_t* found_count, int64_t* stopped_at = nullptr,
                CandidateList* off_grid = nullptr, PreChecks* pre_checks = nullptr);

/// Pass 2: the main run and the extra run for JPEGs without APP0/APP1.
/// With off_grid (default mode), a third run walks those archive candidates.
void RecoveryPass(ScanContext& ctx, const CandidateList& list, const ScanSettings& settings, RunControl& run,
                  uint32_t* walk_errors, const CandidateList* off_grid = nullptr);

}  // namespace quorvex
