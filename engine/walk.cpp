/*
 * Copies one candidate archive from the source sector by sector, either into a memory buffer (when
 * no folder is given) or through a write buffer into an output file, and claims each sector it
 * reads in the shared map so other walks step over it. A carver opens a walk with BeginArchive,
 * calls ReadAhead to buffer up to a byte position, and reads with Fetch, View or the typed loads.
 * Positions count bytes from the archive start; in file mode they are also file offsets. A walk
 * ends once: Accept keeps the claims without a file, AcceptSaved or AcceptCut checks and commits
 * the file, and GiveUp releases the claims and drops the file (the destructor calls it when no
 * ending happened). Results go into the context's shared lists, counters and report.
 */
#include "engine/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>

#include "text/ui_text.h"
#include "engine/pre_check.h"
#include "engine/report.h"

namespace quorvex {
namespace {
// memory_ reserves a further 1 MiB past the kept bytes whenever it is full, so it reallocates once
// per MiB rather than once per sector.
constexpr int64_t kGrowStep = 1048576;  // the memory copy grows 1 MiB at a time
constexpr int kSectorLabel = 41;        // "Sector: "
constexpr size_t kWriteBuffer = 1048576;  // output files are written 1 MiB at a time
constexpr const char* kDamagedFolder = "damaged";  // in the output folder: archives that failed their check
}  // namespace

// ReadAhead refuses any target past limit_, so a Width::k32 walk never buffers more than the int32
// maximum. next_ is the source byte offset of the next sector to read.
Walk::Walk(ScanContext& ctx, int64_t start_offset, Width width)
    : ctx_(ctx),
      start_(start_offset),
      bps_(ctx.bytes_per_sector),
      limit_(width == Width::k32 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int64_t>::max()),
      next_(start_offset) {}

Walk::~Walk() {
  if (!ended_) GiveUp();
}

// Uses last_sector, not range_end: a start inside the source but past the scan range still counts
// as free.
bool Walk::StartTaken() const {
  const int64_t sector = start_ / bps_;
  return sector < 0 || sector > ctx_.last_sector || ctx_.map->IsTaken(sector);
}

// The path is stored even when creation fails, so that RecordLost can name the archive.
bool Walk::CreateOutput(std::string path) {
  int err = 0;
  output_ = CreateOutputFile(path, kCreateMode, &err);
  output_path_ = std::move(path);
  if (!output_) {
    RecordLost(err);
    return false;
  }
  return true;
}

// A failure with no error number is recorded as EIO, so every lost entry carries a reason.
void Walk::RecordLost(int error_number) {
  ctx_.lost.push_back(LostArchive{output_path_, error_number != 0 ? error_number : EIO});
}

// Only a pending write error makes the dropped file a loss. A walk that simply ends without saving
// records nothing.
void Walk::DropOutput() {
  if (!output_) return;
  if (write_error_ != 0) RecordLost(write_error_);
  output_->Discard();
  output_.reset();
}

// extents_ lists only the sectors this walk claimed itself, so releasing them never frees a sector
// that another walk holds.
void Walk::Claim(int64_t sector) {
  // A sector another walk holds stays that walk's (read through it, never released by this one).
  if (ctx_.map->IsTaken(sector)) return;
  extents_.push_back(sector);
  ctx_.map->ClaimSector(sector);
}

// A read is treated as failed when ReadSource returns a positive value. The buffer then shrinks
// back, and buffered_ grows only after a successful read. copy_sectors_ is filled only in file
// mode, and the report and the contiguity test rely on it.
bool Walk::AppendSector(int64_t sector) {
  const int64_t offset = sector * bps_;
  if (output_) {
    const size_t pending = pending_.size();
    // A flush happens as soon as pending_ reaches kWriteBuffer, so it never holds more than that
    // plus one sector. This single reserve therefore lasts the whole walk. With 512-byte sectors,
    // the flush comes on the 2048th append.
    if (pending_.capacity() < pending + bps_) pending_.reserve(kWriteBuffer + kMaxSectorSize);
    pending_.resize(pending + bps_);
    if (ctx_.reader->ReadSource(pending_.data() + pending, static_cast<int32_t>(bps_), offset) > 0) {
      pending_.resize(pending);
      return false;
    }
    // A short write is a failed walk: the archive on disk would have a hole.
    if (pending_.size() >= kWriteBuffer && !FlushOutput()) return false;
    copy_sectors_.push_back(sector);
  } else {
    // Bytes before base_ were dropped by DiscardBefore, so memory_ holds only buffered_ minus
    // base_.
    const auto kept = static_cast<size_t>(buffered_ - base_);
    if (memory_.capacity() < kept + bps_) memory_.reserve(kept + static_cast<size_t>(kGrowStep));
    memory_.resize(kept + bps_);
    if (ctx_.reader->ReadSource(memory_.data() + kept, static_cast<int32_t>(bps_), offset) > 0) {
      memory_.resize(kept);
      return false;
    }
  }
  buffered_ += bps_;
  return true;
}

// Writes at file offset flushed_. On a short write, pending_ is kept and the stream's error (or
// ENOSPC when it gives none) becomes the walk's write error.
bool Walk::FlushOutput() {
  if (pending_.empty()) return true;
  const auto size = static_cast<int64_t>(pending_.size());
  if (output_->WriteAt(flushed_, pending_.data(), size) != size) {
    write_error_ = output_->last_error() != 0 ? output_->last_error() : ENOSPC;
    return false;
  }
  flushed_ += size;
  pending_.clear();
  return true;
}

// The sector is claimed before it is read, so a failed read still leaves it in extents_ for GiveUp
// to release.
bool Walk::Start() {
  const int64_t sector = start_ / bps_;
  Claim(sector);
  if (!AppendSector(sector)) return false;
  next_ = start_ + bps_;
  return true;
}

// With an empty folder the walk buffers in memory only. When the file cannot be created, the rest
// of the start's cluster is still claimed, so no later candidate inside that cluster is tried.
bool Walk::BeginArchive(std::string_view folder, std::string_view extension) {
  if (StartTaken()) return false;
  if (!folder.empty() && !CreateOutput(OutputPath(folder, start_, extension))) {
    ClusterTailClaim();
    return false;
  }
  return Start();
}

// Claimed sectors are stepped over unless read_through_claims is set, and the context is told that
// this happened. The result is false once next_ passes range_end.
bool Walk::NextAvailable() {
  int64_t sector = next_ / bps_;
  while (sector <= ctx_.range_end && !ctx_.read_through_claims && ctx_.map->IsTaken(sector)) {
    ctx_.stepped_over_claims = true;
    next_ += bps_;
    ++sector;
  }
  return sector <= ctx_.range_end;
}

// Reads whole sectors until buffered_ reaches target. For example, with 512-byte sectors,
// buffered_ 1024 and target 1500, one sector is read and buffered_ becomes 1536.
bool Walk::ReadAhead(int64_t target) {
  if (target > limit_) return false;
  while (buffered_ < target) {
    if (!NextAvailable()) return false;
    const int64_t sector = next_ / bps_;
    Claim(sector);
    if (!AppendSector(sector)) return false;
    next_ += bps_;
    Progress();
  }
  return true;
}

// Claims the next free sector and moves past it without reading it, so buffered_ does not change.
bool Walk::SkipClaim() {
  if (!NextAvailable()) return false;
  Claim(next_ / bps_);
  next_ += bps_;
  return true;
}

// The label shows the start sector and the next sector to read. It is refreshed only when
// RunControl says a refresh is due.
void Walk::Progress() {
  RunControl& run = *ctx_.run;
  if (!run.RefreshDue()) return;
  run.SetLabel(ProgressWindow::kRecovery, 3,
               UiText(kSectorLabel) + std::to_string(start_ / bps_) + ", " + std::to_string(next_ / bps_));
  run.Pump();
}

// The bound is written as pos > buffered_ - n so that pos + n cannot overflow. Example in file
// mode: with flushed_ 1048576, pos 1048000 and n 1000, 576 bytes come from the file and 424 from
// the start of pending_.
bool Walk::Fetch(int64_t pos, void* out, size_t n) const {
  if (pos < base_ || n > static_cast<size_t>(std::numeric_limits<int64_t>::max()) ||
      pos > buffered_ - static_cast<int64_t>(n))
    return false;
  if (n == 0) return true;
  if (output_) {
    // Bytes before flushed_ are in the file, the rest still in the write buffer.
    auto* dest = static_cast<uint8_t*>(out);
    size_t done = 0;
    if (pos < flushed_) {
      done = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), flushed_ - pos));
      if (output_->ReadAt(pos, dest, static_cast<int64_t>(done)) != static_cast<int64_t>(done)) return false;
    }
    if (done < n) std::memcpy(dest + done, pending_.data() + (pos + static_cast<int64_t>(done) - flushed_), n - done);
    return true;
  }
  std::memcpy(out, memory_.data() + (pos - base_), n);
  return true;
}

// Memory mode only. The pointer points into memory_, so a later AppendSector or DiscardBefore,
// which resizes or erases the vector, can invalidate it.
const uint8_t* Walk::View(int64_t pos, size_t n) const {
  if (output_ || pos < base_ || pos > buffered_ - static_cast<int64_t>(n)) return nullptr;
  return memory_.data() + (pos - base_);
}

namespace {
// Little-endian loads take the bytes from last to first, so b[0] ends up lowest. For example, Le16
// over 34 12 gives 0x1234.
template <typename T, bool kBig>
std::optional<T> Load(const Walk& walk, int64_t pos) {
  uint8_t b[sizeof(T)];
  if (!walk.Fetch(pos, b, sizeof(T))) return std::nullopt;
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    const size_t index = kBig ? i : sizeof(T) - 1 - i;
    v = static_cast<T>((v << 8) | b[index]);
  }
  return v;
}
}  // namespace

std::optional<uint8_t> Walk::U8(int64_t pos) const { return Load<uint8_t, false>(*this, pos); }
std::optional<uint16_t> Walk::Le16(int64_t pos) const { return Load<uint16_t, false>(*this, pos); }
std::optional<uint32_t> Walk::Le32(int64_t pos) const { return Load<uint32_t, false>(*this, pos); }
std::optional<uint64_t> Walk::Le64(int64_t pos) const { return Load<uint64_t, false>(*this, pos); }
std::optional<uint16_t> Walk::Be16(int64_t pos) const { return Load<uint16_t, true>(*this, pos); }
std::optional<uint32_t> Walk::Be32(int64_t pos) const { return Load<uint32_t, true>(*this, pos); }
std::optional<uint64_t> Walk::Be64(int64_t pos) const { return Load<uint64_t, true>(*this, pos); }

// Memory mode only. After this call, Fetch and View fail for any position below pos. A pos past
// buffered_ is clamped to buffered_.
void Walk::DiscardBefore(int64_t pos) {
  if (output_ || pos <= base_) return;
  if (pos > buffered_) pos = buffered_;
  memory_.erase(memory_.begin(), memory_.begin() + (pos - base_));
  base_ = pos;
}

// Releases the newest claims first, until keep entries remain.
void Walk::ReleaseExtentsAfter(size_t keep) {
  while (extents_.size() > keep) {
    ctx_.map->ReleaseSector(extents_.back());
    extents_.pop_back();
  }
}

// A non-empty reason makes AcceptSaved record the archive as damaged without a check, and it keeps
// the archive out of the deferred save.
bool Walk::AcceptCut(int64_t length, std::string reason) {
  cut_reason_ = std::move(reason);
  return AcceptSaved(length);
}

// Keeps the first ceil(length / bps_) entries. With 512-byte sectors and length 1300, three are
// kept. next_ is rewound to the first released sector, so later reads go there again.
void Walk::TrimTo(int64_t length) {
  const size_t needed = length <= 0 ? 0 : static_cast<size_t>((length - 1) / bps_ + 1);
  if (extents_.size() <= needed) return;
  const int64_t first_released = extents_[needed];
  ReleaseExtentsAfter(needed);
  if (copy_sectors_.size() > needed) copy_sectors_.resize(needed);
  next_ = first_released * bps_;
}

// Claims the sectors from next_ up to the next cluster boundary without adding them to extents_,
// so they stay claimed after the walk. For example, with C 8, offset 0 and next sector 13, sectors
// 13, 14 and 15 are claimed.
void Walk::ClusterTailClaim() {
  const int64_t c = ctx_.sectors_per_cluster;
  if (c <= 1) return;
  int64_t sector = next_ / bps_;
  while (sector <= ctx_.last_sector && (sector - ctx_.cluster_offset) % c > 0) {
    ctx_.map->ClaimSector(sector);
    next_ += bps_;
    ++sector;
  }
}

// Clearing extents_ keeps every claim held for good, while the memory copy is freed.
void Walk::Accept() {
  if (ended_) return;
  ended_ = true;
  std::vector<uint8_t>().swap(memory_);
  // A claim-only ending of a walk that had a file: the file is not a rescue.
  DropOutput();
  extents_.clear();
  ClusterTailClaim();
}

// Needs a file. The pending bytes are flushed and the file is cut to exact_length; if either step
// fails, the walk gives up and the archive is recorded as lost.
bool Walk::AcceptSaved(int64_t exact_length) {
  if (ended_) return false;
  if (!output_ || !FlushOutput() || !output_->SetSize(exact_length)) {
    if (output_ && write_error_ == 0) write_error_ = output_->last_error() != 0 ? output_->last_error() : EIO;
    GiveUp();
    return false;
  }
  // Default mode: every saved archive is checked; a damaged one goes into damaged/ and is
  // not counted as rescued.
  ArchiveKind kind{};
  std::optional<CheckResult> check;
  bool speculative = false;
  if (!cut_reason_.empty()) {
    check = CheckResult{Verdict::kDamaged, cut_reason_, 0};
    check_note_ = "cut";
  } else if (!ctx_.classic && ArchiveKindOfName(output_path_, &kind)) {
    // plain means a first ordinary reading: no read-through, no hole retry, no off-grid start, and
    // no intact result demanded.
    const bool plain = !ctx_.read_through_claims && !ctx_.holes_retry && !ctx_.off_grid && !require_intact_;
    if (plain && (check = CheckedDuringSearch(exact_length))) {
      check_note_ = "libarchive, as walked";
    } else {
      // A plain first walk is counted as if it checked while its check runs on another
      // core; its file is named only once it checks (check_ahead.h).
      speculative = plain && ctx_.speculate;
      if (speculative) {
        check = CheckResult{Verdict::kIntact, {}, 0};
        check_note_ = "libarchive, as walked";
      } else {
        check = CheckSaved(exact_length, kind);
      }
    }
  }
  const bool damaged = check && check->verdict == Verdict::kDamaged;
  // Giving up releases this walk's claims, so a later hole search can read those sectors again.
  if (damaged && ctx_.defer_save && !ctx_.read_through_claims && !ctx_.off_grid && !ctx_.holes_retry &&
      !require_intact_ && cut_reason_.empty()) {
    ctx_.save_deferred = true;  // saved into damaged/ later, unless a hole search finds it whole
    GiveUp();
    return false;
  }
  if ((ctx_.holes_retry || require_intact_) && (!check || check->verdict != Verdict::kIntact)) {
    GiveUp();  // a reading with a hole stepped over stands only on every checksum matching
    return false;
  }
  if ((ctx_.read_through_claims || ctx_.off_grid) && (!check || damaged)) {
    GiveUp();  // a second reading, or a start off the grid, is kept only when it checks
    return false;
  }
  // The closed file is handed to ctx_.speculated uncommitted. Because extents_ is cleared, its
  // claims stay held.
  if (speculative) {
    // Counted and recorded now; named when its check says so (check_ahead.h).
    if (!output_->Close()) {
      write_error_ = output_->last_error() != 0 ? output_->last_error() : EIO;
      GiveUp();
      return false;
    }
    ended_ = true;
    ctx_.speculated = std::move(output_);
    ctx_.speculated_kind = kind;
    ++ctx_.rescued_count;
    if (ctx_.report)
      ctx_.report->Add(output_path_, exact_length, copy_sectors_, bps_, VerdictName(Verdict::kIntact), check_note_);
    extents_.clear();
    ClusterTailClaim();
    return true;
  }
  // damaged/ sits beside the output path, and it is added to created only when this call made it.
  if (damaged) {
    const size_t slash = output_path_.rfind('/');
    const std::string folder = output_path_.substr(0, slash + 1) + kDamagedFolder;
    // An existing one is used as it is.
    if (::mkdir(folder.c_str(), 0755) == 0 && ctx_.created != nullptr) ctx_.created->push_back(folder + "/");
    output_->Retarget(folder + "/" + output_path_.substr(slash + 1));
  }
  // The source is never replaced by a rescued file, whatever name it has in the folder.
  const SectorDevice* source = ctx_.reader != nullptr ? ctx_.reader->device() : nullptr;
  const DeviceIdentity keep = source != nullptr ? source->Identity() : DeviceIdentity{};
  if (!output_->Commit(&keep)) {
    write_error_ = output_->last_error() != 0 ? output_->last_error() : EIO;
    GiveUp();
    return false;
  }
  ended_ = true;
  const std::string saved_as = output_->final_path();
  output_.reset();
  if (ctx_.created != nullptr) ctx_.created->push_back(saved_as);
  // Commit may save under another name than output_path_. That is reported as a rename only for
  // archives that are not damaged.
  if (!damaged && saved_as != output_path_) ctx_.renamed.push_back(RenamedArchive{output_path_, saved_as});
  std::string verdict;
  std::string how;
  if (check) {
    verdict = VerdictName(check->verdict);
    how = check_note_;
    if (!check->reason.empty()) how += ": " + check->reason;
    if (damaged) ctx_.damaged.push_back(CheckedArchive{saved_as, check->reason});
    // Unchecked archives are still counted as rescued below; only damaged ones are not.
    if (check->verdict == Verdict::kUnchecked) ctx_.unchecked.push_back(CheckedArchive{saved_as, check->reason});
  }
  if (!damaged) ++ctx_.rescued_count;
  if (ctx_.report) ctx_.report->Add(saved_as, exact_length, copy_sectors_, bps_, verdict, how);
  extents_.clear();
  ClusterTailClaim();
  return true;
}

// True for zero or one sector, or when every copied sector follows the first in order.
bool Walk::CopiedInOneRun() const {
  for (size_t i = 1; i < copy_sectors_.size(); ++i)
    if (copy_sectors_[i] != copy_sectors_[0] + static_cast<int64_t>(i)) return false;
  return true;
}

// Reuses the search-time verdict only for the same bytes. For example, with 512-byte sectors and
// length 2000, sectors first through first + 3 must not appear in the bad-sector list.
std::optional<CheckResult> Walk::CheckedDuringSearch(int64_t exact_length) {
  // The same bytes as were checked: consecutive sectors from the same start, none of them
  // found unreadable since, the same length and the same CRC-32.
  const int64_t first = start_ / bps_;
  if (ctx_.pre_checks == nullptr || !output_ || start_ % bps_ != 0 || copy_sectors_.empty() ||
      copy_sectors_[0] != first || !CopiedInOneRun())
    return std::nullopt;
  const std::optional<PreChecks::Verdict> ahead = ctx_.pre_checks->Find(start_);
  if (!ahead || ahead->length != exact_length) return std::nullopt;
  if (ctx_.reader != nullptr && ctx_.reader->bad_sectors().AnyIn(first, first + (exact_length - 1) / bps_))
    return std::nullopt;
  const std::optional<uint32_t> crc = PreChecks::FileCrc(output_->temp_path());
  if (!crc || *crc != ahead->crc) return std::nullopt;
  return ahead->result;
}

// reassembled counts read-through readings that are not damaged, and hole retries that check
// intact. A damaged walk whose sectors were not consecutive gets one more try, reading the sectors
// straight from its start.
CheckResult Walk::CheckSaved(int64_t exact_length, ArchiveKind kind) {
  check_note_ = ctx_.read_through_claims ? "libarchive, read through sectors other walks claimed"
                : ctx_.holes_retry         ? "libarchive, read stepping over a hole of foreign clusters"
                                           : "libarchive, as walked";
  CheckResult result = CheckArchiveFile(output_->temp_path(), kind);
  if (result.verdict != Verdict::kDamaged) {
    if (ctx_.read_through_claims || (ctx_.holes_retry && result.verdict == Verdict::kIntact)) ++ctx_.reassembled;
    return result;
  }
  if (ctx_.holes_retry) return result;  // the hole search tries the other readings itself
  // Read from consecutive sectors already: there is no other reading to try.
  if (CopiedInOneRun()) return result;
  std::unique_ptr<TNewFileStream> contiguous = ContiguousCopy(exact_length);
  if (!contiguous) return result;
  const CheckResult other = CheckArchiveFile(contiguous->temp_path(), kind);
  if (other.verdict != Verdict::kIntact) return result;  // only an intact reading replaces the walk's
  // The contiguous reading wins: its sectors are the archive's, the walk's own are released.
  output_->Discard();
  output_ = std::move(contiguous);
  for (int64_t sector : extents_) ctx_.map->ReleaseSector(sector);
  extents_.clear();
  const int64_t first = start_ / bps_;
  const int64_t count = (exact_length + bps_ - 1) / bps_;
  copy_sectors_.clear();
  for (int64_t s = first; s < first + count; ++s) {
    Claim(s);
    copy_sectors_.push_back(s);
  }
  next_ = (first + count) * bps_;
  ++ctx_.reassembled;
  check_note_ = "libarchive, contiguous reading";
  return other;
}

// Copies ceil(exact_length / bps_) sectors from the start, one chunk at a time. For example, with
// 512-byte sectors and 3,000,000 bytes, that is 5860 sectors, read in chunks of 2048, 2048 and
// 1764. Null is returned when the sectors pass range_end or a read, write or resize fails.
std::unique_ptr<TNewFileStream> Walk::ContiguousCopy(int64_t exact_length) {
  const int64_t first = start_ / bps_;
  const int64_t count = (exact_length + bps_ - 1) / bps_;
  if (first + count - 1 > ctx_.range_end) return nullptr;
  std::unique_ptr<TNewFileStream> copy = CreateOutputFile(output_path_, kCreateMode);
  if (!copy) return nullptr;
  std::vector<uint8_t> chunk(kWriteBuffer);
  const int64_t per_chunk = static_cast<int64_t>(kWriteBuffer) / bps_;
  for (int64_t s = first; s < first + count; s += per_chunk) {
    const int64_t n = std::min(per_chunk, first + count - s);
    const auto bytes = static_cast<int32_t>(n * bps_);
    if (ctx_.reader->ReadSource(chunk.data(), bytes, s * bps_) != 0) return nullptr;
    if (copy->WriteAt((s - first) * bps_, chunk.data(), bytes) != bytes) return nullptr;
  }
  if (!copy->SetSize(exact_length)) return nullptr;
  return copy;
}

// Only sectors listed in extents_ are released, so sectors claimed by ClusterTailClaim stay taken.
void Walk::GiveUp() {
  if (ended_) return;
  ended_ = true;
  for (int64_t sector : extents_) ctx_.map->ReleaseSector(sector);
  extents_.clear();
  std::vector<uint8_t>().swap(memory_);
  std::vector<uint8_t>().swap(pending_);
  DropOutput();
}

// The name is derived from the start byte offset divided by 512, whatever the sector size. For
// example, a start of 1048576 passes 2048 to LetterName.
std::string OutputPath(std::string_view folder, int64_t start_offset, std::string_view extension) {
  std::string path(folder);
  path += "TEST_";
  path += LetterName(8, start_offset / 512);
  path += extension;
  return path;
}

}  // namespace quorvex
