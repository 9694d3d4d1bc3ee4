#pragma once
// Archives checked during the search, on a core the search leaves idle (default mode).
//
// A 7z archive's start header and a cabinet's header give the archive's whole length, and
// a RAR 4 archive's blocks lead to its end, so the bytes from such a candidate's first
// sector can be checked before its walk runs: a thread of its own reads them through a
// second read-only handle on the source (an image file; a drive is read by the search
// alone), checks them, the longest check first (a RAR archive's counts what it unpacks to),
// and keeps the verdict with the CRC-32 of the bytes it checked. A walk that later saved
// exactly those bytes (read from consecutive sectors from the same start, the same length,
// the same CRC-32) takes that verdict instead of checking its file again. The thread goes
// on once the search is over; then a walk that comes to an archive not yet begun checks its
// file itself, and what the walks have gone past is dropped.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "check/archive_check.h"

namespace quorvex {

class PreChecks {
 public:
  /// The largest archive checked ahead: its bytes are held in memory while it is checked.
  static constexpr int64_t kMaxBytes = int64_t{64} << 20;

  /// source_path: opened read-only by the checking thread; nothing is checked when it
  /// cannot be. last_byte: the last byte an archive may reach (the scan range's end).
  /// run_state, when given (RunStateValue): no check begins while the run is paused, and
  /// none once it is stopped.
  PreChecks(std::string source_path, int64_t last_byte, const std::atomic<uint8_t>* run_state = nullptr);
  ~PreChecks();
  PreChecks(const PreChecks&) = delete;
  PreChecks& operator=(const PreChecks&) = delete;

  /// Offers the candidate whose first sector (bps bytes) begins at byte start.
  void Offer(int64_t start, const uint8_t* first_sector, uint32_t bps, ArchiveKind kind);
  /// The search is over: no more offers are taken.
  void EndOffers();
  /// The walks, which go from the last candidate to the first, have come to the candidate at
  /// byte start: the offers after it not yet begun are dropped.
  void WalksAt(int64_t start);

  struct Verdict {
    int64_t length = 0;
    uint32_t crc = 0;
    CheckResult result;
  };
  /// The verdict on the archive checked at start, waiting while it is being checked (and,
  /// until the offers end, while it is offered); once the offers end, an offer not yet
  /// begun is dropped and has none.
  std::optional<Verdict> Find(int64_t start);

  /// CRC-32 of a whole file, or nullopt when it cannot be read.
  static std::optional<uint32_t> FileCrc(const std::string& path);

 private:
  /// The length of a RAR archive before its blocks have been followed.
  static constexpr int64_t kUnresolved = -1;
  struct Job {
    int64_t start;
    int64_t length;  ///< or kUnresolved
    int64_t cost;    ///< what checking it takes, in archive bytes: the longest goes first
    ArchiveKind kind;
  };
  void Run();

  const std::string source_path_;
  const int64_t last_byte_;
  const std::atomic<uint8_t>* const run_state_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::map<int64_t, Verdict> done_;
  int64_t running_ = -1;  ///< the start being checked, or -1
  int64_t walks_at_ = std::numeric_limits<int64_t>::max();  ///< the walks' candidate, once they run
  bool ending_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace quorvex
