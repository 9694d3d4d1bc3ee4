/*
 * Wraps a POSIX file descriptor in read, write, seek and size calls that retry on EINTR and keep
 * the failing errno in last_error_. TNewFileStream in create mode writes under an exclusive hidden
 * temporary name beside the target and records that name in a fixed table that
 * RemovePendingOutputs can read from a signal handler. Commit renames the temporary to the asked
 * name or to a free numbered variant, and Discard or the destructor unlinks it. Other helpers
 * compare a path with the source's device and inode, and probe a folder by creating and discarding
 * a one-byte file.
 */
#include "engine/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/device_identity.h"

namespace quorvex {

// Fills digits from the right, so only the low count digits survive: LetterName(2, 27) gives 27 %
// 26 = 1 ("B"), then 1 % 26 = 1 ("B"), so "BB"; LetterName(1, 27) gives just "B". A count of zero
// or less gives "".
std::string LetterName(int32_t count, int64_t n) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (count <= 0) return {};
  std::string text(static_cast<size_t>(count), 'A');
  uint64_t v = static_cast<uint64_t>(n);
  for (int32_t i = count - 1; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[v % 26];
    v /= 26;
  }
  return text;
}

int64_t TNTHandleStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  // A single read, which may return fewer bytes than asked.
  do n = ::read(fd_, buffer, static_cast<size_t>(count)); while (n < 0 && errno == EINTR);
  // A failure returns 0 just like end of file; only last_error() tells them apart.
  if (n < 0) { last_error_ = errno; return 0; }
  return n;
}

int64_t TNTHandleStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is recorded as ENOSPC so the loop ends instead of spinning.
    if (n <= 0) { last_error_ = n < 0 ? errno : ENOSPC; break; }
    done += n;
  }
  return done;
}

int64_t TNTHandleStream::ReadAt(int64_t position, void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::pread(fd_, p + done, static_cast<size_t>(count - done), static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { last_error_ = errno; break; }
    // End of file leaves a short count with last_error_ unchanged.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TNTHandleStream::WriteAt(int64_t position, const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::pwrite(fd_, p + done, static_cast<size_t>(count - done), static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { last_error_ = n < 0 ? errno : ENOSPC; break; }
    done += n;
  }
  return done;
}

int64_t TNTHandleStream::Seek(int origin, int64_t offset) {
  // Any origin other than 0 or 1 is taken as SEEK_END.
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) { last_error_ = errno; return -1; }
  return r;
}

int64_t TNTHandleStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) { last_error_ = errno; return -1; }
  return st.st_size;
}

bool TNTHandleStream::SetSize(int64_t n) {
  if (::ftruncate(fd_, static_cast<off_t>(n)) != 0) { last_error_ = errno; return false; }
  // ftruncate does not move the offset, so the position is also set to n; true only when the seek
  // lands there.
  return Seek(0, n) == n;
}

bool TNTHandleStream::Flush() {
  // EINVAL and EROFS count as success: descriptors that do not support syncing are treated as
  // flushed.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) { last_error_ = errno; return false; }
  return true;
}

namespace {

// Temporary names of created files not yet committed, for RemovePendingOutputs. Fixed
// storage and atomic flags so a signal handler can read it: one archive, report or image
// is written at a time, besides the finished archives that wait for their check (at most 65,
// check_ahead.cpp).
constexpr int kPendingSlots = 96;
constexpr size_t kPendingPathMax = 4096;
struct PendingSlot {
  // RegisterPending claims a slot by a 0 to 1 exchange, copies the path, then publishes 2. The
  // signal-time reader only touches state 2, so it never sees a half-copied path.
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 holds a path
  char path[kPendingPathMax];
};
PendingSlot g_pending[kPendingSlots];
std::atomic<unsigned> g_temp_counter{0};

int RegisterPending(const std::string& path) {
  // A path this long, or a full table, yields -1. The file is still created, but a signal will not
  // remove it.
  if (path.size() >= kPendingPathMax) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (!g_pending[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
    g_pending[i].state.store(2);
    return i;
  }
  return -1;
}

void UnregisterPending(int slot) {
  if (slot < 0) return;
  // Freeing leaves the old path bytes in place; state 0 alone hides them.
  g_pending[slot].state.store(0);
}

std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BasePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// "folder/NAME.EXT" -> "folder/NAME (n).EXT".
std::string NumberedName(const std::string& path, int n) {
  const std::string base = BasePart(path);
  const size_t dot = base.rfind('.');
  // A dot at position 0 is not an extension, so ".cfg" becomes ".cfg (2)", while "a.tar.gz"
  // becomes "a.tar (2).gz".
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
  return FolderPart(path) + stem + " (" + std::to_string(n) + ")" + ext;
}

/// May the entry at path be replaced by a new file of ours?
bool Replaceable(const std::string& path, const DeviceIdentity* keep, int* err) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    *err = errno;
    // A missing entry may be created (true). Any other lstat failure is refused, and its errno is
    // passed back through err.
    return errno == ENOENT;
  }
  *err = 0;
  // Folders, devices, FIFOs and sockets are never replaced.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  return keep == nullptr || !IsSourceEntry(path, *keep);
}

constexpr int kMaxNumberedNames = 1000;

}  // namespace

TNewFileStream::TNewFileStream(const std::string& path, uint16_t mode) : TNTHandleStream(-1), path_(path) {
  if (mode != kCreateMode) {
    const int access = mode & 3;
    const int flags = O_CLOEXEC | (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR);
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) last_error_ = errno;
    // An opened file has no temporary, so Commit returns false and Discard only closes it.
    final_path_ = path;
    return;
  }
  // A hidden name of our own beside the target: created exclusively, never through a link.
  const std::string base = BasePart(path);
  // The base name is cut to 160 bytes before the prefix, process id, counter and suffix are added.
  const std::string shown = base.size() <= 160 ? base : base.substr(0, 160);
  // Each attempt takes a new counter value, so a name left over from an earlier run only costs a
  // retry; only EEXIST retries, up to 100 times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path_ = FolderPart(path) + "." + shown + ".quorvex-" + std::to_string(::getpid()) + "-" +
                 std::to_string(g_temp_counter.fetch_add(1)) + ".part";
    // Registered before it exists, so a signal arriving while it is created still removes it.
    pending_slot_ = RegisterPending(temp_path_);
    fd_ = ::open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ >= 0) return;
    last_error_ = errno;
    UnregisterPending(pending_slot_);
    pending_slot_ = -1;
    if (errno != EEXIST) break;
  }
  // An empty temp_path_ after failure keeps the destructor and Discard from unlinking anything.
  temp_path_.clear();
}

TNewFileStream::~TNewFileStream() {
  if (!temp_path_.empty() && !committed_) Discard();
  Close();
}

bool TNewFileStream::Close() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  // fd_ is cleared even when close fails, so a second Close returns true.
  fd_ = -1;
  if (rc != 0) { last_error_ = errno; return false; }
  return true;
}

void TNewFileStream::Discard() {
  Close();
  // A committed file is only closed; its final name is never removed.
  if (temp_path_.empty() || committed_) return;
  ::unlink(temp_path_.c_str());
  UnregisterPending(pending_slot_);
  pending_slot_ = -1;
  temp_path_.clear();
}

bool TNewFileStream::Commit(const DeviceIdentity* keep) {
  if (temp_path_.empty() || committed_) return false;
  if (!Close()) {
    const int err = last_error_;
    Discard();
    last_error_ = err;
    return false;
  }
  std::string target = path_;
  int err = 0;
  // Numbered names are always built from path_, starting at "NAME (2).EXT", and the search gives
  // up with EEXIST after 1000.
  for (int n = 2; !Replaceable(target, keep, &err); ++n) {
    // Other lstat errors end the search, and the rename is tried on this target.
    if (err != 0 && err != ENOENT) break;  // rename reports the folder's trouble itself
    if (n > kMaxNumberedNames) {
      Discard();
      last_error_ = EEXIST;
      return false;
    }
    target = NumberedName(path_, n);
  }
  // rename replaces an existing regular file or link in one step; a link is replaced itself and
  // not followed.
  if (::rename(temp_path_.c_str(), target.c_str()) != 0) {
    const int rename_err = errno;
    Discard();
    last_error_ = rename_err;
    return false;
  }
  // The temporary no longer exists under its old name, so its slot is freed.
  UnregisterPending(pending_slot_);
  pending_slot_ = -1;
  committed_ = true;
  final_path_ = std::move(target);
  return true;
}

std::unique_ptr<TNewFileStream> CreateOutputFile(const std::string& path, uint16_t mode, int* err) {
  auto stream = std::make_unique<TNewFileStream>(path, mode);
  if (!stream->ok()) {
    if (err) *err = stream->last_error();
    return nullptr;
  }
  return stream;
}

std::string WriteNewFile(const std::string& path, std::string_view text, const DeviceIdentity* keep, int* err) {
  TNewFileStream file(path, kCreateMode);
  const auto size = static_cast<int64_t>(text.size());
  if (file.ok() && file.Write(text.data(), size) == size && file.Commit(keep)) return file.final_path();
  // EIO stands in when no call recorded an errno; the destructor removes the temporary.
  if (err) *err = file.last_error() != 0 ? file.last_error() : EIO;
  return {};
}

bool IsSourceEntry(const std::string& path, const DeviceIdentity& source) {
  // A block device, or a source without an inode, has no file identity to match, so no entry
  // counts as the source.
  if (source.is_block_device || source.inode == 0) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == source.containing && st.st_ino == source.inode;
}

std::string WriteRefusal(const std::string& path, const DeviceIdentity& source) {
  struct stat st {};
  // stat follows links, unlike IsSourceEntry, so a link to the source or to a device is caught; a
  // missing path yields "".
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISBLK(st.st_mode)) {
    if (source.is_block_device && DeviceOnSource(st.st_rdev, source)) return "it is the source device or lies on it";
    return "it is a device, not a file";
  }
  if (S_ISREG(st.st_mode)) {
    if (!source.is_block_device && source.inode != 0 && st.st_dev == source.containing && st.st_ino == source.inode)
      return "it is the source";
    return {};
  }
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  return "it is not a regular file";
}

int ProbeFolderWritable(const std::string& folder) {
  std::string dir = folder;
  // A trailing slash is added so FolderPart places the probe's temporary inside folder.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // One byte written, so a full destination is found before the scan, not after it.
  TNewFileStream probe(dir + "probe", kCreateMode);
  if (!probe.ok()) return probe.last_error() != 0 ? probe.last_error() : EACCES;
  const char byte = 0;
  const int err = probe.Write(&byte, 1) == 1 ? 0 : (probe.last_error() != 0 ? probe.last_error() : ENOSPC);
  // The probe is always removed, whether or not the write worked.
  probe.Discard();
  return err;
}

void RemovePendingOutputs() {
  for (PendingSlot& slot : g_pending)
    if (slot.state.load() == 2) ::unlink(slot.path);
}

}  // namespace quorvex
