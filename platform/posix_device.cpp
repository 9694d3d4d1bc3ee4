// The source device on Linux: a block device or an image file, opened read-only.
//
// An image file is also mapped read-only, so the scan sees its bytes in place with no copy:
// pages are made present a stretch at a time with MADV_POPULATE_READ, which reports a page
// that cannot be had (the file shrank, a read error) as an error rather than a signal, and
// are let go behind, eight stretches at a time. A page lost after it was handed out still
// raises SIGBUS: the handler puts a page of zeros in its place and marks the view lost, so a
// source that shrinks or fails under the scan never ends the program; from then on the
// device only reads.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sector_device.h"

namespace quorvex {
namespace {

// --- pages lost under a view --------------------------------------------------------------

/// One mapped image, as the SIGBUS handler sees it (it reads only these atomics).
struct MappedRegion {
  std::atomic<uintptr_t> base{0};  ///< 0: slot free
  std::atomic<size_t> length{0};
  std::atomic<bool> lost{false};
};
constexpr size_t kMappedRegions = 64;
std::array<MappedRegion, kMappedRegions> g_regions;
std::mutex g_regions_mutex;  // taking and freeing slots; never in the handler
std::atomic<uintptr_t> g_page_bytes{4096};
struct sigaction g_previous_bus {};

void OnBus(int sig, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  const uintptr_t page = g_page_bytes.load(std::memory_order_relaxed);
  for (MappedRegion& region : g_regions) {
    const uintptr_t base = region.base.load(std::memory_order_acquire);
    if (base == 0 || address < base || address - base >= region.length.load(std::memory_order_acquire)) continue;
    // A page of a source's view: zeros in its place, and the access runs again.
    void* at = reinterpret_cast<void*>(address & ~(page - 1));
    if (::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      region.lost.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  // Not a page of a source: whatever the program did before, by default its end.
  if ((g_previous_bus.sa_flags & SA_SIGINFO) != 0 && g_previous_bus.sa_sigaction != nullptr) {
    g_previous_bus.sa_sigaction(sig, info, context);
    return;
  }
  if ((g_previous_bus.sa_flags & SA_SIGINFO) == 0 && g_previous_bus.sa_handler != SIG_DFL &&
      g_previous_bus.sa_handler != SIG_IGN) {
    g_previous_bus.sa_handler(sig);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);  // the access runs again and ends the program as it would have
}

/// A slot for a new mapping, the handler installed with the first; null when all are taken.
MappedRegion* TakeRegion(const uint8_t* base, size_t length) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_page_bytes.store(static_cast<uintptr_t>(page));
    struct sigaction action {};
    action.sa_sigaction = OnBus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous_bus);
  });
  std::lock_guard<std::mutex> lock(g_regions_mutex);
  for (MappedRegion& region : g_regions) {
    if (region.base.load() != 0) continue;
    region.lost.store(false);
    region.length.store(length);
    region.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return &region;
  }
  return nullptr;
}

void FreeRegion(MappedRegion* region) {
  std::lock_guard<std::mutex> lock(g_regions_mutex);
  region->base.store(0, std::memory_order_release);
  region->length.store(0);
}

class PosixDevice final : public SectorDevice {
 public:
  PosixDevice(int fd, int64_t length, uint32_t sector_size, DeviceIdentity id)
      : fd_(fd), length_(length), sector_size_(sector_size), id_(id) {}
  ~PosixDevice() override {
    std::free(ahead_);
    if (map_ != nullptr) {
      if (region_ != nullptr) FreeRegion(region_);
      ::munmap(const_cast<uint8_t*>(map_), static_cast<size_t>(length_));
    }
    if (direct_fd_ >= 0) ::close(direct_fd_);
    std::free(bounce_);
    ::close(fd_);
  }
  PosixDevice(const PosixDevice&) = delete;
  PosixDevice& operator=(const PosixDevice&) = delete;

  int64_t ReadAt(int64_t byte_offset, void* dest, size_t count) override {
    if (byte_offset < 0) {
      last_error_ = EINVAL;
      return -1;
    }
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(dest);
    while (done < count) {
      ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(byte_offset) + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        last_error_ = errno;
        return done > 0 ? static_cast<int64_t>(done) : -1;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return Delivered(byte_offset, done, count);
  }

  int64_t ReadUncached(int64_t byte_offset, void* dest, size_t count) override {
    if (!id_.is_block_device || !OpenDirect()) return ReadAt(byte_offset, dest, count);
    if (byte_offset < 0) {
      last_error_ = EINVAL;
      return -1;
    }
    // Reads past the cache must start and end on the device's logical sectors and land
    // in aligned memory: the bytes go through the bounce buffer.
    const auto align = static_cast<int64_t>(sector_size_);
    auto* out = static_cast<unsigned char*>(dest);
    size_t done = 0;
    while (done < count) {
      const int64_t want_start = byte_offset + static_cast<int64_t>(done);
      const int64_t aligned_start = want_start / align * align;
      const int64_t skip = want_start - aligned_start;
      const int64_t rest = static_cast<int64_t>(count - done);
      const int64_t span = std::min<int64_t>(kBounceBytes, (skip + rest + align - 1) / align * align);
      const ssize_t n = ::pread(direct_fd_, bounce_, static_cast<size_t>(span), static_cast<off_t>(aligned_start));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL && done == 0) {
          // The device refuses reads past the cache after all: read through it from now on.
          ::close(direct_fd_);
          direct_fd_ = -1;
          direct_refused_ = true;
          return ReadAt(byte_offset, dest, count);
        }
        last_error_ = errno;
        return done > 0 ? static_cast<int64_t>(done) : -1;
      }
      if (n <= skip) break;
      const auto useful = static_cast<size_t>(std::min<int64_t>(n - skip, rest));
      std::memcpy(out + done, bounce_ + skip, useful);
      done += useful;
      if (n < span) break;
    }
    return Delivered(byte_offset, done, count);
  }

  /// Image files only: maps the whole file read-only for views.
  void MapImage() {
    if (id_.is_block_device || length_ <= 0) return;
    void* at = ::mmap(nullptr, static_cast<size_t>(length_), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (at == MAP_FAILED) return;
    region_ = TakeRegion(static_cast<const uint8_t*>(at), static_cast<size_t>(length_));
    if (region_ == nullptr) {
      ::munmap(at, static_cast<size_t>(length_));
      return;
    }
    ::madvise(at, static_cast<size_t>(length_), MADV_SEQUENTIAL);
    map_ = static_cast<const uint8_t*>(at);
    page_ = static_cast<int64_t>(g_page_bytes.load());
  }

  const uint8_t* View(int64_t byte_offset, size_t count, int64_t read_limit, size_t* delivered) override {
    *delivered = 0;
    if (id_.is_block_device) return AheadView(byte_offset, count, read_limit, delivered);
    if (map_ == nullptr || views_refused_ || ViewLost() || byte_offset < 0 || byte_offset >= length_ || count == 0)
      return nullptr;
    const int64_t end = std::min<int64_t>(length_, byte_offset + static_cast<int64_t>(count));
    if (!Held(byte_offset, end) && !MakePresent(byte_offset, end)) return nullptr;
    *delivered = static_cast<size_t>(end - byte_offset);
    return map_ + byte_offset;
  }

  bool ViewFailed() const override { return ahead_read_failed_; }
  bool ViewLost() const override { return region_ != nullptr && region_->lost.load(std::memory_order_acquire); }

  int64_t Length() const override { return length_; }
  uint32_t SectorSize() const override { return sector_size_; }
  DeviceIdentity Identity() const override { return id_; }

 private:
  static constexpr int64_t kBounceBytes = 256 * 1024;
  static constexpr size_t kBounceAlign = 4096;
  /// Views are made present in aligned stretches of this many bytes.
  static constexpr int64_t kPresentBytes = 2LL << 20;
  /// Stretches stay present until this many were made present; then all are let go at once.
  /// Walks come back to the stretches near the scan, and letting pages go interrupts every
  /// core running one of this program's threads (the checkers) to forget them, so it is done
  /// once per batch rather than once per stretch.
  static constexpr int kHeldStretches = 8;
  /// Pages the system may map around a faulting one (fault-around) lie within this distance.
  static constexpr int64_t kPresentMargin = 64 << 10;

  int64_t PageUp(int64_t bytes) const { return (bytes + page_ - 1) / page_ * page_; }

  /// Block devices read ahead of the scan in large reads aligned to 4 KiB, kept in a buffer the
  /// following views come from. A read ahead that fails is not tried again over the same
  /// stretch: the reader's own window reads then find the bad sectors one by one.
  static constexpr int64_t kAheadBytes = 1LL << 20;
  static constexpr int64_t kAheadAlign = 4096;
  const uint8_t* AheadView(int64_t byte_offset, size_t count, int64_t read_limit, size_t* delivered) {
    ahead_read_failed_ = false;
    const int64_t end = std::min<int64_t>(length_, byte_offset + static_cast<int64_t>(count));
    if (byte_offset < 0 || byte_offset >= end) return nullptr;
    if (ahead_length_ > 0 && byte_offset >= ahead_start_ && end <= ahead_start_ + ahead_length_) {
      *delivered = static_cast<size_t>(end - byte_offset);
      return ahead_ + (byte_offset - ahead_start_);
    }
    const int64_t start = byte_offset / kAheadAlign * kAheadAlign;
    const int64_t stop = std::min({length_, std::max(read_limit, end), start + kAheadBytes});
    if (stop < end || (start < ahead_failed_end_ && stop > ahead_failed_start_)) return nullptr;
    if (ahead_ == nullptr) {
      void* memory = nullptr;
      if (::posix_memalign(&memory, kBounceAlign, static_cast<size_t>(kAheadBytes)) != 0) return nullptr;
      ahead_ = static_cast<uint8_t*>(memory);
    }
    ahead_length_ = 0;
    last_error_ = 0;
    if (ReadAt(start, ahead_, static_cast<size_t>(stop - start)) != stop - start) {
      ahead_failed_start_ = start;
      ahead_failed_end_ = stop;
      ahead_read_failed_ = last_error_ != 0;
      return nullptr;
    }
    ahead_start_ = start;
    ahead_length_ = stop - start;
    *delivered = static_cast<size_t>(end - byte_offset);
    return ahead_ + (byte_offset - start);
  }

  /// Whether the pages of [start, end) lie in one stretch made present.
  bool Held(int64_t start, int64_t end) const {
    return std::any_of(held_.begin(), held_.begin() + held_count_,
                       [&](const Stretch& s) { return start >= s.start && end <= s.end; });
  }

  /// Lets go of every stretch made present (the file's cache keeps the pages), with a margin
  /// for the pages the system mapped around the ones asked for, in one call.
  void LetGo() {
    if (held_count_ == 0) return;
    int64_t low = held_[0].start;
    int64_t high = held_[0].end;
    for (int i = 1; i < held_count_; ++i) {
      low = std::min(low, held_[i].start);
      high = std::max(high, held_[i].end);
    }
    const int64_t from = std::max<int64_t>(0, low - kPresentMargin);
    const int64_t to = std::min(PageUp(length_), high + kPresentMargin);
    ::madvise(const_cast<uint8_t*>(map_) + from, static_cast<size_t>(to - from), MADV_DONTNEED);
    held_count_ = 0;
  }

  /// Makes the pages of [start, end) present: the whole aligned stretches around them while
  /// they can all be read (the system maps pages near a fault too, never across such a
  /// stretch), only the pages asked for after a page that could not be read, until past it.
  /// When the batch of stretches is full, the ones before are let go first.
  bool MakePresent(int64_t start, int64_t end) {
    if (held_count_ == kHeldStretches) LetGo();
    int64_t low = start / page_ * page_;
    const int64_t needed = PageUp(end);
    int64_t high = needed;
    if (start >= failed_until_) {
      low = start / kPresentBytes * kPresentBytes;
      high = std::min(PageUp(length_), (end + kPresentBytes - 1) / kPresentBytes * kPresentBytes);
    }
    auto populate = [&](int64_t from, int64_t to) {
      return ::madvise(const_cast<uint8_t*>(map_) + from, static_cast<size_t>(to - from), MADV_POPULATE_READ) == 0;
    };
    if (!populate(low, high)) {
      if (errno == EINVAL || errno == ENOSYS) {  // a kernel without it: reads from now on
        views_refused_ = true;
        return false;
      }
      failed_until_ = high;
      const int64_t asked = start / page_ * page_;
      if ((asked == low && needed == high) || !populate(asked, needed)) return false;
      low = asked;
      high = needed;
    }
    held_[held_count_++] = Stretch{low, high};
    return true;
  }

  /// A read that delivered nothing inside the length the source had at opening: when the
  /// source has shrunk below where the bytes stopped, it is gone (ENXIO) rather than ended.
  int64_t Delivered(int64_t byte_offset, size_t done, size_t count) {
    const int64_t end = byte_offset + static_cast<int64_t>(done);
    if (done < count && done == 0 && end < length_) {
      // Nothing where the source had bytes at opening is a failed read, never an end:
      // ENXIO when the source has shrunk below it, EIO otherwise.
      const int64_t now = CurrentLength();
      last_error_ = now >= 0 && now <= end ? ENXIO : EIO;
      return -1;
    }
    return static_cast<int64_t>(done);
  }

  /// The source's length now; -1 when it cannot be told.
  int64_t CurrentLength() const {
    if (id_.is_block_device) {
      uint64_t bytes = 0;
      if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return -1;
      return static_cast<int64_t>(bytes);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }

  /// The second descriptor reading past the cache, opened on first use. It is opened
  /// through this process's own descriptor so it is the same device whatever its path
  /// names now, and only ever read-only.
  bool OpenDirect() {
    if (direct_fd_ >= 0) return true;
    if (direct_refused_) return false;
    if (bounce_ == nullptr) {
      void* memory = nullptr;
      if (::posix_memalign(&memory, kBounceAlign, static_cast<size_t>(kBounceBytes)) != 0) {
        direct_refused_ = true;
        return false;
      }
      bounce_ = static_cast<unsigned char*>(memory);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const int fd = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != id_.rdev ||
        sector_size_ == 0 || kBounceAlign % sector_size_ != 0) {
      if (fd >= 0) ::close(fd);
      direct_refused_ = true;
      return false;
    }
    direct_fd_ = fd;
    return true;
  }

  int fd_;
  int64_t length_;
  uint32_t sector_size_;
  DeviceIdentity id_;
  int direct_fd_ = -1;
  bool direct_refused_ = false;
  unsigned char* bounce_ = nullptr;

  const uint8_t* map_ = nullptr;  ///< the whole image file, or null
  MappedRegion* region_ = nullptr;
  int64_t page_ = 4096;
  struct Stretch {
    int64_t start;
    int64_t end;
  };
  std::array<Stretch, kHeldStretches> held_{};  ///< pages made present for views: [start, end)
  int held_count_ = 0;
  int64_t failed_until_ = 0;   ///< a stretch ending here had a page that could not be read
  bool views_refused_ = false;

  uint8_t* ahead_ = nullptr;  ///< block devices: the last read ahead, [start, start + length)
  int64_t ahead_start_ = 0;
  int64_t ahead_length_ = 0;
  int64_t ahead_failed_start_ = 0;  ///< the last read ahead that failed
  int64_t ahead_failed_end_ = 0;
  bool ahead_read_failed_ = false;  ///< the last view's read ahead failed
};

}  // namespace

std::unique_ptr<SectorDevice> OpenPosixDevice(const std::string& path, int* err) {
  // Opened without waiting: a FIFO would otherwise block the open until a writer came.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (err) *err = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (err) *err = errno;
    ::close(fd);
    return nullptr;
  }
  // Only a disk, a partition or an image file is a source.
  if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (err) *err = ENODEV;
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  DeviceIdentity id;
  int64_t length = 0;
  uint32_t sector_size = 512;
  if (S_ISBLK(st.st_mode)) {
    id.is_block_device = true;
    id.rdev = st.st_rdev;
    uint64_t bytes = 0;
    int ssz = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
      if (err) *err = errno;
      ::close(fd);
      return nullptr;
    }
    if (::ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) sector_size = static_cast<uint32_t>(ssz);
    length = static_cast<int64_t>(bytes);
  } else if (S_ISDIR(st.st_mode)) {
    if (err) *err = EISDIR;
    ::close(fd);
    return nullptr;
  } else {
    id.containing = st.st_dev;
    id.inode = st.st_ino;
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
      if (err) *err = errno;
      ::close(fd);
      return nullptr;
    }
    length = static_cast<int64_t>(end);
  }
  // The scan reads forward: the system's read-ahead may go twice as far ahead of it.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto device = std::make_unique<PosixDevice>(fd, length, sector_size, id);
  device->MapImage();
  return device;
}

}  // namespace quorvex
