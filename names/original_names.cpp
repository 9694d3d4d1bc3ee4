/*
 * Finds what a source's own file system still records about the archives a rescue recovered, and
 * gives those archives their original names. ReadOriginalNames limits the reader to the detected
 * volume, hands a bounds-checked VolumeBytes to the FAT, exFAT or NTFS catalog reader, and then
 * restores the reader's range. MatchOriginal and AttachOriginalNames join catalog entries to
 * rescued files by start offset and copy name, path and date into the report.
 * SaveUnderOriginalNames then renames each matched file on disk without replacing anything and
 * updates the report's path to follow each rename.
 */
#include "names/original_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "names/volume_bytes.h"

namespace quorvex {
namespace names_detail {

// Inside is checked first, so a request that runs past the end of the volume fails before any
// sector is read.
bool VolumeBytes::ReadInto(int64_t pos, uint8_t* dest, int64_t count) {
  return Inside(pos, count) && ReadStructureBytes(reader_, bps_, pos, dest, count);
}

namespace {

// Writes one code point as 1 to 4 UTF-8 bytes, chosen by its size; for example 0xE9 becomes C3 A9,
// because 0xE9>>6 = 3 gives 0xC3 and 0xE9&0x3F = 0x29 gives 0xA9.
void PutUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u == 0) break;
    // A high surrogate only combines when a low surrogate follows it; D83D DE00 gives 0x10000 +
    // (0x3D<<10) + 0x200 = 0x1F600, and the low unit is consumed by the ++i below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      PutUtf8(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u), out);
      ++i;
    } else if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF) {
      PutUtf8(kReplacement, out);
    } else {
      PutUtf8(u, out);
    }
  }
  return out;
}

bool DosTime(uint32_t date, uint32_t time, bool offset_known, int utc_offset_minutes, int64_t* seconds) {
  std::tm tm {};
  // The year field counts from 1980 while tm_year counts from 1900, so a field of 40 gives tm_year
  // 120, the year 2020.
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  // The stored value is seconds halved, so 29 gives 58 s; any value the fields could hold but no
  // calendar can is rejected just below.
  tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return false;
  // timegm reads the fields as UTC; subtracting the offset turns local wall time into UTC, so an
  // offset of +60 removes 3600 s.
  if (offset_known) {
    *seconds = static_cast<int64_t>(::timegm(&tm)) - int64_t{utc_offset_minutes} * 60;
  } else {
    // -1 lets mktime decide for itself whether daylight saving was in force at that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    *seconds = static_cast<int64_t>(t);
  }
  return true;
}

}  // namespace names_detail

using namespace names_detail;

// Only the text after the last dot counts, lowered in ASCII: "x.ZIP" matches, while "zip" with no
// dot and "a.zip.bak" do not.
bool HasArchiveExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "zip" || ext == "rar" || ext == "7z" || ext == "cab";
}

std::string OriginalEntry::FullPath() const {
  // A root entry has an empty folder, so it yields "/name"; an entry whose folder is unknown
  // yields "?/name".
  return (folder_known ? folder : std::string("?")) + "/" + name;
}

NameCatalog ReadOriginalNames(SectorReader& reader, const Geometry& detected, const std::vector<int64_t>& wanted_starts,
                              const NameScanLimits& limits, RunControl* run) {
  const uint32_t bps = detected.bytes_per_sector;
  // An empty catalog is returned without touching the reader's range when the geometry gives no
  // usable sector size or no volume end.
  if (bps == 0 || bps > kMaxSectorSize || detected.last_sector < 0) return {};
  const int64_t range_before = reader.range_last_sector();
  reader.SetRangeLastSector(detected.last_sector);
  // The byte size is one past the last sector; last_sector 999 with 512-byte sectors gives 512000
  // bytes.
  VolumeBytes volume(reader, (detected.last_sector + 1) * static_cast<int64_t>(bps), bps, run);
  NameCatalog catalog;
  switch (detected.fs_kind) {
    case FsKind::kFat12:
    case FsKind::kFat16:
    case FsKind::kFat32: catalog = ReadFatNames(volume, detected.fs_kind, wanted_starts, limits); break;
    case FsKind::kExFat: catalog = ReadExFatNames(volume, wanted_starts, limits); break;
    case FsKind::kNtfs: catalog = ReadNtfsNames(volume, wanted_starts, limits); break;
    default: break;
  }
  // The range saved before the switch is put back for every file system kind, including those that
  // read nothing.
  reader.SetRangeLastSector(range_before);
  return catalog;
}

const OriginalEntry* MatchOriginal(const NameCatalog& catalog, int64_t start_byte, int64_t size, bool* exact) {
  const OriginalEntry* best = nullptr;
  // An equal size (4) outranks an archive name (2) and deletion (1) put together, so a same-size
  // entry scoring 4 beats a deleted archive name of another size scoring 3; on equal ranks the
  // earlier entry stays.
  auto rank = [&](const OriginalEntry& e) {
    return (e.size == size ? 4 : 0) + (HasArchiveExtension(e.name) ? 2 : 0) + (e.deleted ? 1 : 0);
  };
  for (const OriginalEntry& e : catalog.entries) {
    if (e.start_byte != start_byte || e.name.empty()) continue;
    if (best == nullptr || rank(e) > rank(*best)) best = &e;
  }
  if (exact) *exact = best != nullptr && best->size == size;
  return best;
}

namespace {

/// A damaged entry may hold control characters, which have no place in the report (XML
/// cannot carry them) nor on a terminal: each becomes '?'.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

}  // namespace

void AttachOriginalNames(const NameCatalog& catalog, RescueReport& report) {
  if (catalog.entries.empty()) return;
  for (size_t i = 0; i < report.files().size(); ++i) {
    RescuedFile& file = report.file(i);
    // Only a file whose first run holds its byte 0 has an image offset at which the archive
    // starts, which is what catalog entries are keyed on.
    if (file.runs.empty() || file.runs.front().file_offset != 0) continue;
    bool exact = false;
    const OriginalEntry* e = MatchOriginal(catalog, file.runs.front().img_offset, file.size, &exact);
    if (e == nullptr) continue;
    file.original.filename = Printable(e->name);
    file.original.path = Printable(e->FullPath());
    file.original.has_mtime = e->has_mtime;
    file.original.mtime = e->mtime;
    file.original.mtime_nsec = e->mtime_nsec;
    file.original.match = exact ? "exact" : "likely";
  }
}

std::string SanitizeComponent(std::string_view name) {
  constexpr size_t kMaxComponent = 255;
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Separators and control characters become '_', so a name cannot reach outside its folder or
    // carry control bytes.
    out += (u < 0x20 || u == 0x7F || c == '/' || c == '\\') ? '_' : c;
  }
  // Trailing dots and spaces mean nothing to the file systems the names come from.
  while (!out.empty() && (out.back() == ' ')) out.pop_back();
  // An empty result tells callers to skip the name.
  if (out == "." || out == "..") return "";
  if (out.size() > kMaxComponent) {
    const size_t dot = out.rfind('.');
    // The extension is kept only if it is at most 8 bytes counting the dot, so a long name keeps
    // ".zip" but a dot far back is truncated like the rest.
    const std::string ext = dot != std::string::npos && out.size() - dot <= 8 ? out.substr(dot) : "";
    // With ".zip", keep starts at 251; if out[251] is a continuation byte, keep moves back until
    // the cut falls just before a lead byte.
    size_t keep = kMaxComponent - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;  // whole UTF-8 characters
    out = out.substr(0, keep) + ext;
  }
  return out;
}

namespace {

// Caps the " (n)" suffixes tried, so a folder full of one name cannot loop without end.
constexpr int kMaxNumbered = 9999;

/// "name (n).ext" for n >= 2, the extension being what follows the last dot.
std::string Numbered(const std::string& name, int n) {
  if (n < 2) return name;
  const size_t dot = name.rfind('.');
  const std::string tag = " (" + std::to_string(n) + ")";
  // A name with no dot, or only a leading one, takes the tag at its end: ".zip" with n 2 becomes
  // ".zip (2)", "a.zip" with n 3 becomes "a (3).zip".
  if (dot == std::string::npos || dot == 0) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

/// Moves from to dir_fd/name without replacing anything. 0, or the errno.
int MoveNoReplace(const std::string& from, int dir_fd, const std::string& name) {
  if (::renameat2(AT_FDCWD, from.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only "not supported" errors fall through to linking; any other failure, EEXIST included, goes
  // back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name.
  if (::linkat(AT_FDCWD, from.c_str(), dir_fd, name.c_str(), 0) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

/// Opens (creating what is missing) the folders of parts under root_fd, never following a
/// symbolic link. -1 when one cannot be had.
int OpenFolders(int root_fd, const std::vector<std::string>& parts) {
  // Starts from a duplicate of root_fd so each step can close the fd it leaves, and the caller's
  // root stays open; with no parts this duplicate is the result.
  int fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  for (const std::string& part : parts) {
    if (fd < 0) return -1;
    if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno from openat is saved across close so the caller sees why the folder could not be
    // opened.
    const int err = errno;
    ::close(fd);
    errno = err;
    fd = next;
  }
  return fd;
}

std::vector<std::string> FolderParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  // A leading slash or a doubled one yields empty parts, dropped below, along with the "?" that
  // FullPath puts in for an unknown folder; "/Documents/2019" gives {"Documents", "2019"}.
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = SanitizeComponent(std::string_view(path).substr(begin, end - begin));
    if (!part.empty() && part != "?") parts.push_back(part);
    begin = end + 1;
  }
  return parts;
}

bool InDamagedFolder(const RescuedFile& file) {
  return file.verdict == "damaged" || file.path.find("/damaged/") != std::string::npos;
}

}  // namespace

std::vector<RenameResult> SaveUnderOriginalNames(RescueReport& report, const std::string& output_folder,
                                                 bool with_paths) {
  std::vector<RenameResult> results;
  const int root_fd = ::open(output_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return results;
  for (size_t i = 0; i < report.files().size(); ++i) {
    RescuedFile& file = report.file(i);
    // Files with no matched name, and damaged ones, keep the names they have.
    if (file.original.filename.empty() || InDamagedFolder(file)) continue;
    RenameResult result{file.path, "", 0};
    const std::string name = SanitizeComponent(file.original.filename);
    if (name.empty()) continue;
    std::vector<std::string> parts;
    if (with_paths) {
      const size_t slash = file.original.path.rfind('/');
      if (slash != std::string::npos) parts = FolderParts(file.original.path.substr(0, slash));
    }
    int dir_fd = OpenFolders(root_fd, parts);
    int folder_error = 0;
    std::string relative;
    if (dir_fd < 0) {  // the folder cannot be made: the name alone, in the output folder
      // errno may be 0 here, and EIO keeps a nonzero code in that case.
      folder_error = errno != 0 ? errno : EIO;
      parts.clear();
      dir_fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
      if (dir_fd < 0) {
        results.push_back({file.path, "", errno});
        continue;
      }
    }
    for (const std::string& part : parts) relative += part + "/";
    int err = EEXIST;
    std::string chosen;
    // n = 1 tries the plain name; each EEXIST moves on to the next " (n)", and if every number up
    // to the cap is taken, err stays EEXIST and is reported.
    for (int n = 1; n <= kMaxNumbered && err == EEXIST; ++n) {
      chosen = Numbered(name, n);
      err = MoveNoReplace(file.path, dir_fd, chosen);
    }
    if (err == 0) {
      // The entry's modification time; the access time is left as it is.
      if (file.original.has_mtime) {
        // The first timespec is the access time, left alone by UTIME_OMIT; the second sets the
        // modification time from the catalog entry.
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(file.original.mtime), file.original.mtime_nsec}};
        ::utimensat(dir_fd, chosen.c_str(), times, AT_SYMLINK_NOFOLLOW);
      }
      result.to = output_folder + relative + chosen;
      file.path = result.to;
      result.error_number = folder_error;  // saved, but without its folders when this is set
    } else {
      result.error_number = err;
    }
    ::close(dir_fd);
    results.push_back(std::move(result));
  }
  ::close(root_fd);
  return results;
}

}  // namespace quorvex
