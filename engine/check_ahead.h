#pragma once
// Checks of saved archives on the other cores, overlapped with the walks (default mode).
//
// The recovery pass walks on while an archive it saved is checked: the archive's plain first
// walk counts and records it as if it checked (see ScanContext::speculate) and its finished
// file, still under its hidden temporary name, is queued here; it gets its name only when
// it checks, so a program ended at once never leaves an unchecked archive under a name.
// What the walks change meanwhile is journaled: the map's bits, the files and folders
// created, the counts and lists of the scan context and the report. When a check says other
// than intact, everything from that archive's walk on is undone and the pass walks that
// candidate again with the check done in place (so the damaged route, the hole search and
// the rest behave exactly as they do without checkers), then goes on. The files a rescue
// leaves are the same with or without checkers; only the time differs.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/archive_check.h"
#include "engine/output_file.h"
#include "engine/scan_context.h"

namespace quorvex {

class CheckWorkers;

class CheckAhead {
 public:
  /// The rescue's state before one candidate's walk.
  struct Mark {
    size_t journal = 0;  ///< absolute positions in the map journal and the created list
    size_t created = 0;
    size_t report_files = 0;
    size_t report_lost = 0;
    size_t damaged = 0;
    size_t unchecked = 0;
    size_t lost = 0;
    size_t renamed = 0;
    uint32_t rescued = 0;
    uint32_t reassembled = 0;
    uint32_t walk_errors = 0;
    int64_t hole_search_bytes = 0;
  };

  /// threads: how many checkers; below 1 nothing is checked ahead (enabled() false) and the
  /// scan context is left as it is.
  CheckAhead(ScanContext& ctx, uint32_t* walk_errors, unsigned threads);
  /// Waits for the checks still running and takes the journals off the scan context.
  ~CheckAhead();
  CheckAhead(const CheckAhead&) = delete;
  CheckAhead& operator=(const CheckAhead&) = delete;

  bool enabled() const { return workers_ != nullptr; }
  Mark Take();
  /// Queues the check of the finished file (under its temporary name) of the walk of
  /// candidate `position`, counted as if it checked.
  void Queue(size_t position, const Mark& before, std::unique_ptr<TNewFileStream> file, ArchiveKind kind);
  /// Settles the checks that are done, the oldest first; waits for the oldest while the
  /// window is full, or for every one when `all`. An unchecked verdict (encrypted, a method
  /// the checker lacks) is recorded in place: such an archive is saved and counted all the
  /// same. When one came back damaged, undoes everything from its mark on and returns its
  /// position, to be walked again without speculation; nullopt otherwise.
  /// `idle` is called about every 200 ms while it waits (the window's labels and events).
  std::optional<size_t> Settle(bool all, const std::function<void()>& idle = {});

  /// The default number of checkers: one for each core, none on a single core.
  static unsigned DefaultThreads();

 private:
  struct Pending {
    size_t position = 0;
    Mark before;
    int64_t bytes = 0;
    std::unique_ptr<TNewFileStream> file;
    std::future<CheckResult> result;
  };
  bool WindowFull() const;
  bool Name(Pending& p);
  void Unchecked(const Pending& p, const std::string& reason);
  void Undo(const Mark& mark);
  void Trim();
  void WaitAll();
  /// No more checks ahead: waits for those running and takes the journals off the context.
  void Stop();

  ScanContext& ctx_;
  uint32_t* walk_errors_;
  DeviceIdentity keep_;  ///< the source, never replaced by a file named here
  std::unique_ptr<CheckWorkers> workers_;
  std::deque<Pending> pending_;
  int64_t pending_bytes_ = 0;
  std::vector<int64_t> journal_;
  std::vector<std::string> created_;
  size_t journal_dropped_ = 0;  ///< entries before journal_[0] that no mark needs any more
  size_t created_dropped_ = 0;
  uint32_t undone_ = 0;   ///< checks that said damaged, each walked again
  uint32_t settled_ = 0;
};

}  // namespace quorvex
