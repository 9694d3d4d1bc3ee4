#include "engine/check_ahead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/report.h"

namespace quorvex {

namespace {
// The window of checks in flight: the walks wait for the oldest check beyond it, so that
// what an undo costs (walking again) and what the journals hold stay bounded.
constexpr size_t kMaxPending = 64;
constexpr int64_t kMaxPendingBytes = int64_t{512} << 20;
constexpr size_t kMaxJournal = size_t{8} << 20;  // map changes (8 bytes each)
// After this many undone speculations, and more than one in four, walks stop speculating:
// a disk of damaged archives is walked as without checkers.
constexpr uint32_t kUndoneBeforeGivingUp = 8;
}  // namespace

/// Threads that run queued checks in queue order.
class CheckWorkers {
 public:
  explicit CheckWorkers(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~CheckWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  std::future<CheckResult> Queue(std::string path, ArchiveKind kind) {
    Task task{std::move(path), kind, {}};
    std::future<CheckResult> result = task.done.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result;
  }

 private:
  struct Task {
    std::string path;
    ArchiveKind kind;
    std::promise<CheckResult> done;
  };
  void Run() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task.done.set_value(CheckArchiveFile(task.path, task.kind));
      } catch (...) {
        task.done.set_exception(std::current_exception());
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

unsigned CheckAhead::DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores : 0;
}

CheckAhead::CheckAhead(ScanContext& ctx, uint32_t* walk_errors, unsigned threads)
    : ctx_(ctx), walk_errors_(walk_errors) {
  if (threads == 0 || ctx.classic || ctx.map == nullptr) return;
  if (ctx.reader != nullptr && ctx.reader->device() != nullptr) keep_ = ctx.reader->device()->Identity();
  workers_ = std::make_unique<CheckWorkers>(threads);
  ctx_.map->SetJournal(&journal_);
  ctx_.created = &created_;
}

CheckAhead::~CheckAhead() { Stop(); }

void CheckAhead::Stop() {
  if (!workers_) return;
  WaitAll();
  workers_.reset();
  ctx_.map->SetJournal(nullptr);
  ctx_.created = nullptr;
  ctx_.speculate = false;
}

CheckAhead::Mark CheckAhead::Take() {
  if (pending_.empty()) Trim();  // nothing can be undone before this point
  Mark m;
  m.journal = journal_dropped_ + journal_.size();
  m.created = created_dropped_ + created_.size();
  if (ctx_.report != nullptr) {
    m.report_files = ctx_.report->files().size();
    m.report_lost = ctx_.report->lost().size();
  }
  m.damaged = ctx_.damaged.size();
  m.unchecked = ctx_.unchecked.size();
  m.lost = ctx_.lost.size();
  m.renamed = ctx_.renamed.size();
  m.rescued = ctx_.rescued_count;
  m.reassembled = ctx_.reassembled;
  m.walk_errors = *walk_errors_;
  m.hole_search_bytes = ctx_.hole_search_bytes;
  return m;
}

void CheckAhead::Queue(size_t position, const Mark& before, std::unique_ptr<TNewFileStream> file, ArchiveKind kind) {
  Pending p;
  p.position = position;
  p.before = before;
  struct stat st {};
  p.bytes = ::stat(file->temp_path().c_str(), &st) == 0 ? st.st_size : 0;
  p.result = workers_->Queue(file->temp_path(), kind);
  p.file = std::move(file);
  pending_bytes_ += p.bytes;
  pending_.push_back(std::move(p));
}

bool CheckAhead::WindowFull() const {
  return pending_.size() > kMaxPending || pending_bytes_ > kMaxPendingBytes || journal_.size() > kMaxJournal;
}

std::optional<size_t> CheckAhead::Settle(bool all, const std::function<void()>& idle) {
  while (!pending_.empty()) {
    Pending& oldest = pending_.front();
    const bool wait = all || WindowFull();
    if (!wait && oldest.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
    while (oldest.result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
      if (idle) idle();
    CheckResult result;
    try {
      result = oldest.result.get();
    } catch (const std::exception&) {
      result.verdict = Verdict::kDamaged;  // a check that failed to run proves nothing
    }
    ++settled_;
    if (result.verdict != Verdict::kDamaged && !Name(oldest)) result.verdict = Verdict::kDamaged;
    if (result.verdict == Verdict::kUnchecked) Unchecked(oldest, result.reason);
    if (result.verdict != Verdict::kDamaged) {
      pending_bytes_ -= oldest.bytes;
      pending_.pop_front();
      Trim();
      continue;
    }
    // Walked as if it checked, and it did not: back to where its walk began.
    const size_t position = oldest.position;
    const Mark mark = oldest.before;
    WaitAll();
    Undo(mark);
    ++undone_;
    if (undone_ >= kUndoneBeforeGivingUp && undone_ * 4 > settled_) Stop();
    return position;
  }
  return std::nullopt;
}

bool CheckAhead::Name(Pending& p) {
  // Named as the walk would have named it after its check. Where that is not its own name
  // (the source, a folder or a special file has it), the walk is undone and done again in
  // place, which names it and records that name as always.
  if (p.file->Commit(&keep_) && p.file->final_path() == p.file->path()) return true;
  if (p.file->committed()) ::unlink(p.file->final_path().c_str());
  return false;
}

void CheckAhead::Unchecked(const Pending& p, const std::string& reason) {
  // Saved and counted as it would have been, with the verdict and the reason its check gave:
  // the report's entry is the walk's first, the list entry goes where the walk would have
  // put it, and the later marks count it.
  if (ctx_.report != nullptr && p.before.report_files < ctx_.report->files().size()) {
    RescuedFile& file = ctx_.report->file(p.before.report_files);
    file.verdict = VerdictName(Verdict::kUnchecked);
    if (!reason.empty()) file.check += ": " + reason;
  }
  ctx_.unchecked.insert(ctx_.unchecked.begin() + static_cast<std::ptrdiff_t>(p.before.unchecked),
                        CheckedArchive{p.file->final_path(), reason});
  for (Pending& later : pending_)
    if (&later != &p) ++later.before.unchecked;
}

void CheckAhead::WaitAll() {
  for (Pending& p : pending_)
    if (p.result.valid()) p.result.wait();
  pending_.clear();
  pending_bytes_ = 0;
}

void CheckAhead::Trim() {
  // Entries before the oldest pending mark (all of them, with nothing pending) are needed
  // by no undo; drop them when they are the larger part of the list, so the drop costs
  // little over the run.
  const auto drop = [&](auto& list, size_t& dropped, size_t Mark::*at) {
    const size_t keep = pending_.empty() ? dropped + list.size() : pending_.front().before.*at;
    const size_t n = keep - dropped;
    if (n > 0 && n * 2 >= list.size()) {
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
      dropped = keep;
    }
  };
  drop(journal_, journal_dropped_, &Mark::journal);
  drop(created_, created_dropped_, &Mark::created);
}

void CheckAhead::Undo(const Mark& mark) {
  ctx_.map->UndoTo(mark.journal - journal_dropped_);
  // The files and folders the undone walks created, the last first (a folder is removed
  // only when nothing else is in it).
  const size_t keep = mark.created - created_dropped_;
  for (size_t i = created_.size(); i-- > keep;) {
    const std::string& path = created_[i];
    if (!path.empty() && path.back() == '/') ::rmdir(path.c_str());
    else ::unlink(path.c_str());
  }
  created_.resize(keep);
  if (ctx_.report != nullptr) ctx_.report->Truncate(mark.report_files, mark.report_lost);
  ctx_.damaged.resize(mark.damaged);
  ctx_.unchecked.resize(mark.unchecked);
  ctx_.lost.resize(mark.lost);
  ctx_.renamed.resize(mark.renamed);
  ctx_.rescued_count = mark.rescued;
  ctx_.reassembled = mark.reassembled;
  *walk_errors_ = mark.walk_errors;
  ctx_.hole_search_bytes = mark.hole_search_bytes;
}

}  // namespace quorvex
