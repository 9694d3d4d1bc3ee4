// The source device on Linux: a block device or an image file, opened read-only.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sector_device.h"

namespace quorvex {
namespace {

class PosixDevice final : public SectorDevice {
 public:
  PosixDevice(int fd, int64_t length, uint32_t sector_size, DeviceIdentity id)
      : fd_(fd), length_(length), sector_size_(sector_size), id_(id) {}
  ~PosixDevice() override {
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

  int64_t Length() const override { return length_; }
  uint32_t SectorSize() const override { return sector_size_; }
  DeviceIdentity Identity() const override { return id_; }

 private:
  static constexpr int64_t kBounceBytes = 256 * 1024;
  static constexpr size_t kBounceAlign = 4096;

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
  return std::make_unique<PosixDevice>(fd, length, sector_size, id);
}

}  // namespace quorvex
