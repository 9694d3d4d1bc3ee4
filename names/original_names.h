#pragma once
// Original names: what the source's own file system still says about the archives a rescue
// finds. FAT12/16/32 and exFAT keep a deleted file's directory entry (name, size, first
// cluster, dates) until it is reused; NTFS keeps a deleted file record ($FILE_NAME,
// $STANDARD_INFORMATION, the data runs) until the MFT slot is reused. The catalog is read
// once, before the recovery pass, bounded in entries, depth and bytes; a damaged structure
// is skipped, never followed in a loop and never read outside the source.
//
// The catalog is joined to the rescued archives by start offset: an entry whose first
// cluster is where a rescued archive starts names it, "exact" when the sizes agree too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "engine/run_control.h"
#include "source/geometry.h"
#include "source/sector_reader.h"

namespace quorvex {

struct OriginalEntry {
  std::string name;            ///< the long name where there is one, UTF-8
  std::string folder;          ///< "/Documents/2019", "" at the root
  bool folder_known = true;    ///< false when the parents could not be rebuilt
  int64_t size = 0;            ///< bytes, as the entry says
  int64_t start_byte = -1;     ///< byte offset of the first cluster on the source; -1 none
  bool has_mtime = false;
  int64_t mtime = 0;           ///< modification, seconds since 1970 UTC
  int32_t mtime_nsec = 0;      ///< ... and the nanoseconds the file system keeps beyond them
  bool deleted = false;
  bool contiguous = false;     ///< exFAT NoFatChain: the clusters follow each other
  std::vector<ByteRun> runs;   ///< NTFS data runs as byte runs on the source, in file order

  /// folder + "/" + name, with "?" for a folder that could not be rebuilt.
  std::string FullPath() const;
};

/// Bounds of one reading of the catalog, so a large or damaged volume costs a known amount.
struct NameScanLimits {
  int64_t max_directory_entries = 4000000;  ///< FAT and exFAT directory entries examined
  int max_depth = 64;                       ///< folder nesting followed
  int64_t max_directory_bytes = 64 << 20;   ///< bytes of one directory read
  int64_t max_mft_records = 8000000;        ///< NTFS file records examined
  int max_runs = 65536;                     ///< data runs of one NTFS file
};

struct NameCatalog {
  std::string fs;                      ///< "FAT32", "exFAT", "NTFS"; "" when none was read
  std::vector<OriginalEntry> entries;  ///< archives by name, and entries starting at wanted starts
  bool cut_short = false;              ///< a bound was reached before the whole was read
};

/// True when name ends with .zip, .rar, .7z or .cab (any case).
bool HasArchiveExtension(std::string_view name);

/// Reads the catalog of the file system at the start of the source (kind from the
/// detected geometry; its own boot record gives the rest). wanted_starts are sorted byte
/// offsets where archives may start: an entry beginning at one is kept whatever its name.
/// The reader's range is widened to the whole source while reading and put back after.
/// With run, the watcher is pumped at each refresh and Stop ends the reading (cut short).
NameCatalog ReadOriginalNames(SectorReader& reader, const Geometry& detected, const std::vector<int64_t>& wanted_starts,
                              const NameScanLimits& limits = {}, RunControl* run = nullptr);

/// The entry that names an archive saved from start_byte with the given size: one of the
/// same start, preferring equal size, then an archive name, then a deleted entry. Null
/// when none starts there. *exact tells whether the sizes agree.
const OriginalEntry* MatchOriginal(const NameCatalog& catalog, int64_t start_byte, int64_t size, bool* exact);

/// Gives every file of the report that starts where a catalog entry does its original
/// name, path, date and match quality.
void AttachOriginalNames(const NameCatalog& catalog, RescueReport& report);

/// A name fit for a file in the output folder: no separators, no control characters, not
/// "." or ".."; "" when nothing is left.
std::string SanitizeComponent(std::string_view name);

/// What the original-name saving did with one archive.
struct RenameResult {
  std::string from;    ///< its TEST_ name
  std::string to;      ///< the name it got ("" when it kept its TEST_ name)
  int error_number = 0;
};

/// Renames every rescued (not damaged) archive of the report that has an original name to
/// that name in output_folder (with its folder path re-created under it when with_paths),
/// never replacing anything: a name that is taken gets " (2)", " (3)" ... Sets the file's
/// modification time from the entry. The report's paths follow the renames.
std::vector<RenameResult> SaveUnderOriginalNames(RescueReport& report, const std::string& output_folder,
                                                 bool with_paths);

}  // namespace quorvex
