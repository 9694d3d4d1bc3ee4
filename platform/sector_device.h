#pragma once
// The read-only device interface the engine reads every source through.
// Implementations never write to what they read: the POSIX device opens O_RDONLY,
// and the interface has no write operation at all.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace quorvex {

/// Identity of a source for the "destination on the source" checks.
struct DeviceIdentity {
  bool is_block_device = false;
  dev_t rdev = 0;         ///< device number of a block device (st_rdev)
  dev_t containing = 0;   ///< file system an image file lives on (st_dev)
  ino_t inode = 0;        ///< an image file's inode: with containing, the file by any name or link
};

class SectorDevice {
 public:
  virtual ~SectorDevice() = default;

  /// Positioned read. Returns the number of bytes delivered (0 at or past the end),
  /// or -1 on failure with LastError() holding the errno.
  virtual int64_t ReadAt(int64_t byte_offset, void* dest, size_t count) = 0;
  /// The same read past the system's cache: on a block device the cache refuses a whole
  /// area around a sector that failed once, so reads near bad sectors come from the disk
  /// itself. Same results as ReadAt; devices without a cache simply read.
  virtual int64_t ReadUncached(int64_t byte_offset, void* dest, size_t count) {
    return ReadAt(byte_offset, dest, count);
  }
  /// The source's bytes without a copy of the caller's own: makes the bytes from byte_offset
  /// on present and returns a pointer to them, with *delivered set to how many there are
  /// (count, or less at the end of the source). Image files are seen in place (mapped); a
  /// block device reads a large aligned stretch ahead, never at or past read_limit, and serves
  /// the following views from it. Null when the bytes cannot be had this way (no such view of
  /// this source, a page or stretch that cannot be read, a view lost): then ReadAt tells what
  /// is wrong. A view stays readable as long as the device lives, until the next View call; a
  /// mapped page lost under it afterwards (the source shrank, or failed once the page was let
  /// go) reads as zeros and makes ViewLost() true, and no view is given any more.
  virtual const uint8_t* View(int64_t byte_offset, size_t count, int64_t read_limit, size_t* delivered) {
    (void)byte_offset;
    (void)count;
    (void)read_limit;
    *delivered = 0;
    return nullptr;
  }
  /// True when the last View failed because the device could not read the bytes (not merely
  /// because it gives no view); LastError() holds the errno.
  virtual bool ViewFailed() const { return false; }
  /// True once a page of a view handed out could not be had: the bytes read from that view
  /// may be zeros where the source had none to give.
  virtual bool ViewLost() const { return false; }
  /// Length in bytes.
  virtual int64_t Length() const = 0;
  /// Logical sector size the device reports (512 for image files).
  virtual uint32_t SectorSize() const = 0;
  virtual int LastError() const { return last_error_; }
  virtual DeviceIdentity Identity() const { return {}; }

 protected:
  int last_error_ = 0;
};

/// Errors that mean the source itself stopped answering (unplugged, medium removed), not
/// one unreadable sector. A read inside the length the source had at opening that finds
/// the source shrunk below it fails with ENXIO.
inline bool IsSourceGoneError(int err) { return err == ENODEV || err == ENXIO || err == ENOMEDIUM; }

/// Opens a path read-only. Returns nullptr and sets *err (errno) on failure.
std::unique_ptr<SectorDevice> OpenPosixDevice(const std::string& path, int* err);

}  // namespace quorvex
