#pragma once
// The record of a rescue for examiners: every saved archive with the byte runs on the
// source it was assembled from, written as DFXML.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {

struct ByteRun {
  int64_t file_offset = 0;
  int64_t img_offset = 0;
  int64_t length = 0;
};

/// What the source's file system still says about a rescued archive (default mode).
struct OriginalName {
  std::string filename;   ///< its name there; "" when no entry starts where the archive does
  std::string path;       ///< its full path there, "/" first ("?" for a folder not rebuilt)
  bool has_mtime = false;
  int64_t mtime = 0;      ///< modification, seconds since 1970 UTC
  int32_t mtime_nsec = 0;
  std::string match;      ///< "exact" (same start and size) or "likely" (same start)
};

struct RescuedFile {
  std::string path;
  int64_t size = 0;
  std::vector<ByteRun> runs;
  std::string verdict;  ///< "intact", "unchecked" or "damaged"; "" when not checked (classic mode)
  std::string check;    ///< what decided it ("libarchive" and the reassembly), with the reason
  OriginalName original;
};

/// An archive found but not written, with the system's reason.
struct LostFile {
  std::string path;
  std::string reason;
};

class RescueReport {
 public:
  /// Records a saved file from the source sectors of its copy, in copy order; runs of
  /// consecutive sectors are merged and the last run is cut at size.
  void Add(std::string path, int64_t size, const std::vector<int64_t>& sectors, uint32_t bytes_per_sector,
           std::string verdict = {}, std::string check = {});
  const std::vector<RescuedFile>& files() const { return files_; }
  /// The recorded file i, to add what was learnt after it was saved (its original name).
  RescuedFile& file(size_t i) { return files_[i]; }
  /// Records a saved file from its byte runs on the source, as they are.
  void AddRuns(std::string path, int64_t size, std::vector<ByteRun> runs, std::string verdict, std::string check) {
    files_.push_back({std::move(path), size, std::move(runs), std::move(verdict), std::move(check), {}});
  }
  /// Records an archive that could not be written.
  void AddLost(std::string path, std::string reason) { lost_.push_back({std::move(path), std::move(reason)}); }
  const std::vector<LostFile>& lost() const { return lost_; }
  /// Forgets the saved and lost files recorded after the first `files` and `lost` (an
  /// undone stretch of the rescue, walked again).
  void Truncate(size_t files, size_t lost) {
    if (files < files_.size()) files_.resize(files);
    if (lost < lost_.size()) lost_.resize(lost);
  }
  /// Records the source ranges that could not be read (img_offset and length in bytes).
  void SetUnreadable(std::vector<ByteRun> runs, int64_t sectors) {
    unreadable_ = std::move(runs);
    unreadable_sectors_ = sectors;
  }

  /// The DFXML document.
  std::string Dfxml(const std::string& source_path, const std::string& command_line) const;
  /// Writes the DFXML document under a temporary name and renames it into place; false
  /// (errno in *err) when it cannot be written.
  bool WriteDfxml(const std::string& report_path, const std::string& source_path, const std::string& command_line,
                  int* err) const;

 private:
  std::vector<RescuedFile> files_;
  std::vector<LostFile> lost_;
  std::vector<ByteRun> unreadable_;
  int64_t unreadable_sectors_ = 0;
};

std::string XmlEscape(const std::string& text);

}  // namespace quorvex
