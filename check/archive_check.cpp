#include "check/archive_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "source/disk_bytes.h"

namespace quorvex {
namespace {

// 7z start header: signature (6), version (2), CRC-32 (4) of the 20 bytes that follow:
// next header offset (8), size (8) and CRC (4). libarchive does not check this CRC.
constexpr size_t k7zStartHeaderSize = 32;
constexpr size_t k7zStartCrcOffset = 8;
constexpr size_t k7zStartCrcFrom = 12;
constexpr size_t kReadBlock = 65536;


// ZIP end of central directory: signature (4), ... comment length (2) at 20, comment.
constexpr size_t kZipEndFixed = 22;
constexpr size_t kZipEndCommentLength = 20;
constexpr size_t kZipTailMax = kZipEndFixed + 65535;

/// The archive ends exactly where an end-of-central-directory record and its comment end:
/// libarchive finds the central directory through a record cut short all the same.
bool ZipEndIsWhole(const uint8_t* tail, size_t size) {
  if (size < kZipEndFixed) return false;
  for (size_t at = size - kZipEndFixed + 1; at-- > 0;) {
    if (tail[at] != 'P' || tail[at + 1] != 'K' || tail[at + 2] != 5 || tail[at + 3] != 6) continue;
    const size_t comment = static_cast<size_t>(tail[at + kZipEndCommentLength]) |
                           (static_cast<size_t>(tail[at + kZipEndCommentLength + 1]) << 8);
    if (at + kZipEndFixed + comment == size) return true;
  }
  return false;
}

bool StartHeaderCrcMatches(const uint8_t* data, size_t size) {
  if (size < k7zStartHeaderSize) return false;
  const uLong crc = crc32(0L, data + k7zStartCrcFrom, static_cast<uInt>(k7zStartHeaderSize - k7zStartCrcFrom));
  return static_cast<uint32_t>(crc) == Le32(data + k7zStartCrcOffset);
}

void SupportFormat(archive* a, ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kRar:
      archive_read_support_format_rar(a);
      archive_read_support_format_rar5(a);
      break;
    // The seekable reader: the central directory is read and every entry found through it.
    case ArchiveKind::kZip: archive_read_support_format_zip_seekable(a); break;
    case ArchiveKind::kCab: archive_read_support_format_cab(a); break;
    case ArchiveKind::k7z: archive_read_support_format_7zip(a); break;
  }
}

std::string ErrorText(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "read error";
}

/// libarchive's words for data it cannot check here, as opposed to data that is wrong.
bool CannotCheck(const std::string& text) {
  for (const char* words : {"nsupported", "ncrypt", "assphrase", "not supported"})
    if (text.find(words) != std::string::npos) return true;
  return false;
}

/// A name that cannot be shown in this locale: a warning about the name, not the data.
bool NameWarning(archive* a) {
  const std::string text = ErrorText(a);
  return text.find("cannot be converted") != std::string::npos;
}

/// Reads every entry's data to its end. Anything below ARCHIVE_OK is a failure: a bad CRC
/// comes back from libarchive only as a warning for some formats. rar4_data_unreliable: the
/// RAR 4 decoder of the libarchive we build with (3.6) rejects some intact archives
/// (RAR 2.9 LZSS across blocks, PPMd switching to LZSS), so a data error there leaves the
/// archive unchecked; its header CRCs are still checked.
CheckResult ReadAll(archive* a, bool rar4_data_unreliable) {
  CheckResult result;
  std::string unchecked;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r == ARCHIVE_WARN && entry != nullptr && NameWarning(a)) r = ARCHIVE_OK;
    if (r != ARCHIVE_OK) {
      result.reason = ErrorText(a);
      // An encrypted header (7z -mhe, RAR 5 -hp) hides every entry; anything else that cannot
      // be read before the first entry is damage.
      const bool hidden = result.reason.find("ncrypt") != std::string::npos;
      result.verdict = hidden || (CannotCheck(result.reason) && result.entries > 0) ? Verdict::kUnchecked
                                                                                    : Verdict::kDamaged;
      if (result.verdict == Verdict::kDamaged) return result;
      unchecked = result.reason;
      break;
    }
    const char* name = archive_entry_pathname(entry);
    const std::string entry_name = name != nullptr ? name : "?";
    // Folders and links carry no data to read (the RAR 5 reader refuses to try).
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR || type == AE_IFLNK) {
      ++result.entries;
      continue;
    }
    if (archive_entry_is_encrypted(entry)) {
      unchecked = "encrypted";
      ++result.entries;
      continue;  // the header checked; its data cannot be
    }
    // Block by block as the reader delivers them, in its own buffers: the bytes are only
    // decoded and summed, never needed here.
    for (;;) {
      const void* data = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int n = archive_read_data_block(a, &data, &size, &offset);
      if (n == ARCHIVE_EOF) break;
      if (n < ARCHIVE_OK) {
        const std::string text = ErrorText(a);
        if (CannotCheck(text)) {
          unchecked = text;
          break;
        }
        if (rar4_data_unreliable) {
          unchecked = "RAR 4 data the checker cannot decode reliably (" + text + ")";
          break;
        }
        result.verdict = Verdict::kDamaged;
        result.reason = text + " in " + entry_name;
        return result;
      }
    }
    ++result.entries;
  }
  result.verdict = unchecked.empty() ? Verdict::kIntact : Verdict::kUnchecked;
  result.reason = unchecked;
  return result;
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

CheckResult Check(ArchiveKind kind, const uint8_t* head, size_t head_size, const uint8_t* tail, size_t tail_size,
                  const std::function<int(archive*)>& open) {
  if (kind == ArchiveKind::k7z && !StartHeaderCrcMatches(head, head_size)) {
    CheckResult bad;
    bad.reason = "7z start header CRC mismatch";
    return bad;
  }
  if (kind == ArchiveKind::kZip && !ZipEndIsWhole(tail, tail_size)) {
    CheckResult bad;
    bad.reason = "end of central directory missing or cut";
    return bad;
  }
  ArchivePtr a(archive_read_new(), archive_read_free);
  if (!a) {
    CheckResult bad;
    bad.reason = "no memory for the check";
    return bad;
  }
  SupportFormat(a.get(), kind);
  if (open(a.get()) != ARCHIVE_OK) {
    CheckResult bad;
    bad.reason = ErrorText(a.get());
    if (bad.reason.find("ncrypt") != std::string::npos) bad.verdict = Verdict::kUnchecked;
    return bad;
  }
  // RAR 4 starts with its marker block "Rar!" 1A 07 00 (RAR 5 with 1A 07 01 00).
  static constexpr uint8_t kRar4Marker[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  const bool rar4 = kind == ArchiveKind::kRar && head_size >= sizeof kRar4Marker &&
                    std::memcmp(head, kRar4Marker, sizeof kRar4Marker) == 0;
  return ReadAll(a.get(), rar4);
}

}  // namespace

bool ArchiveKindOfName(const std::string& name, ArchiveKind* kind) {
  auto ends = [&](const char* ext) {
    const size_t n = std::strlen(ext);
    return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
  };
  if (ends(".RAR")) *kind = ArchiveKind::kRar;
  else if (ends(".ZIP")) *kind = ArchiveKind::kZip;
  else if (ends(".CAB")) *kind = ArchiveKind::kCab;
  else if (ends(".7Z")) *kind = ArchiveKind::k7z;
  else return false;
  return true;
}

CheckResult CheckArchive(const uint8_t* data, size_t size, ArchiveKind kind) {
  const size_t tail = std::min(size, kZipTailMax);
  return Check(kind, data, size, data + (size - tail), tail,
               [&](archive* a) { return archive_read_open_memory(a, data, size); });
}

CheckResult CheckArchiveFile(const std::string& path, ArchiveKind kind) {
  std::array<uint8_t, k7zStartHeaderSize> head{};
  std::vector<uint8_t> tail;
  size_t got = 0;
  {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    got = static_cast<size_t>(in.gcount());
    in.clear();
    in.seekg(0, std::ios::end);
    const auto size = static_cast<size_t>(std::max<std::streamoff>(0, in.tellg()));
    tail.resize(std::min(size, kZipTailMax));
    in.seekg(static_cast<std::streamoff>(size - tail.size()));
    in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  }
  return Check(kind, head.data(), got, tail.data(), tail.size(),
               [&](archive* a) { return archive_read_open_filename(a, path.c_str(), kReadBlock); });
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kIntact: return "intact";
    case Verdict::kUnchecked: return "unchecked";
    case Verdict::kDamaged: return "damaged";
  }
  return "damaged";
}

}  // namespace quorvex
