#pragma once
// Output files: the names rescued archives get and the stream they are written through
// (over a file descriptor, 64-bit positions). The backup writes its image the same way.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sector_device.h"

namespace quorvex {

/// n in base 26 with digits A..Z, most significant first, padded with A to count letters;
/// higher digits are dropped. LetterName(8, 2048) == "AAAAADAU".
std::string LetterName(int32_t count, int64_t n);

/// A stream over an open file descriptor.
class TNTHandleStream {
 public:
  explicit TNTHandleStream(int fd) : fd_(fd) {}
  virtual ~TNTHandleStream() = default;
  TNTHandleStream(const TNTHandleStream&) = delete;
  TNTHandleStream& operator=(const TNTHandleStream&) = delete;

  /// Bytes read at the current position (0 on failure or at the end).
  int64_t Read(void* buffer, int64_t count);
  /// Bytes written at the current position; a failed write returns 0, a short one less.
  int64_t Write(const void* buffer, int64_t count);
  /// Positioned forms that leave the current position alone.
  int64_t ReadAt(int64_t position, void* buffer, int64_t count);
  int64_t WriteAt(int64_t position, const void* buffer, int64_t count);
  /// New position (origin 0 beginning, 1 current, 2 end), or -1.
  int64_t Seek(int origin, int64_t offset);
  int64_t Size();
  void SetPosition(int64_t position) { Seek(0, position); }
  /// Cuts or extends the file to n bytes; false when the system refuses.
  bool SetSize(int64_t n);
  /// Forces the data to the disk; false when the system reports a failure.
  bool Flush();
  int handle() const { return fd_; }
  int last_error() const { return last_error_; }

 protected:
  int fd_;
  int last_error_ = 0;
};

/// A stream that opens or creates its own file. mode 0xFFFF creates: the file is written
/// under a temporary name created exclusively in the target's folder (never through a
/// link, never over an existing file) and only Commit() gives it its final name, so a
/// crash, a signal or a failed walk never leaves a partial file under that name and
/// nothing the run did not create is ever written through. Otherwise (mode & 3) opens an
/// existing file: 0 read, 1 write, 2 read and write.
class TNewFileStream : public TNTHandleStream {
 public:
  TNewFileStream(const std::string& path, uint16_t mode);
  ~TNewFileStream() override;
  bool ok() const { return fd_ >= 0; }
  /// Closes the file; false when the close reports a write error.
  bool Close();

  /// A created file: closes it and renames it to its final name. An existing entry of
  /// that name is replaced when it is a regular file or a symbolic link (the link itself,
  /// never what it points to) that is not `keep`; the source is never replaced: then, as
  /// for a folder, device or other special entry, the next free "NAME (2).EXT" is taken.
  /// False (last_error()) when the file cannot be finished; the temporary is removed.
  bool Commit(const DeviceIdentity* keep = nullptr);
  /// The name Commit gives the file, when it is to go elsewhere than first asked (the same
  /// file system: the temporary is renamed there).
  void Retarget(std::string path) { path_ = std::move(path); }
  /// A created file that is not to be kept: closed and its temporary removed. The
  /// destructor does the same for any created file not committed.
  void Discard();
  /// The name asked for, and the one the file got (they differ when Commit chose another).
  const std::string& path() const { return path_; }
  const std::string& final_path() const { return final_path_; }
  const std::string& temp_path() const { return temp_path_; }
  bool committed() const { return committed_; }

 private:
  std::string path_;
  std::string temp_path_;
  std::string final_path_;
  int pending_slot_ = -1;
  bool committed_ = false;
};

inline constexpr uint16_t kCreateMode = 0xFFFF;

/// Creates (mode 0xFFFF, under a temporary name until Commit) or opens a file. Returns null
/// when the system refuses; *err gets the errno.
std::unique_ptr<TNewFileStream> CreateOutputFile(const std::string& path, uint16_t mode, int* err = nullptr);

/// Writes text as a whole new file at path (a temporary name, then Commit with keep).
/// Returns the name it got, or "" with the errno in *err.
std::string WriteNewFile(const std::string& path, std::string_view text, const DeviceIdentity* keep, int* err);

/// True when the entry at path (not following a final symbolic link) is the file `source`
/// by device and inode: an image file's own name or a hard link to it.
bool IsSourceEntry(const std::string& path, const DeviceIdentity& source);

/// What writing a file at path would destroy that the run did not create, or "" when the
/// path may be used: the source itself (followed through links: same device and inode, or
/// the source device, a partition of the source disk or a device stacked on it) or an
/// entry that is not a regular file (a device, a folder, a FIFO). A missing path is fine.
std::string WriteRefusal(const std::string& path, const DeviceIdentity& source);

/// Tests that a folder can take new files: creates a probe file exclusively and removes it.
/// 0 when it can, else the errno.
int ProbeFolderWritable(const std::string& folder);

/// Removes the temporary files of outputs not yet committed. Safe in a signal handler:
/// a program ended by a signal leaves no partial file.
void RemovePendingOutputs();

}  // namespace quorvex
