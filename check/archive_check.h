#pragma once
// The check of a rescued archive: every entry's data is read to its end through libarchive and
// every checksum the format holds must match (ZIP CRC-32s and central directory, the 7z start
// header CRC, next header CRC and stream CRCs, RAR header and file CRCs, CAB data checksums and
// sizes). The verdict says whether a user can trust the file:
// intact    - every entry read to its end, every checksum matched;
// unchecked - the data cannot be checked here (encrypted entries, a method libarchive lacks),
//             but nothing that could be checked failed;
// damaged   - anything else.
// Pure: bytes or a file in, a verdict with its reason out. It never writes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex {

enum class ArchiveKind { kRar, kZip, kCab, k7z };
enum class Verdict { kIntact, kUnchecked, kDamaged };

struct CheckResult {
  Verdict verdict = Verdict::kDamaged;
  std::string reason;   ///< why it is not intact ("CRC error in docs/a.txt", "encrypted"), or ""
  int64_t entries = 0;  ///< entries read to their end
};

/// The kind an output name's extension stands for (".ZIP" ...); false for any other.
bool ArchiveKindOfName(const std::string& name, ArchiveKind* kind);

/// Checks an archive held in memory.
CheckResult CheckArchive(const uint8_t* data, size_t size, ArchiveKind kind);

/// Checks the archive in a file (read only).
CheckResult CheckArchiveFile(const std::string& path, ArchiveKind kind);

const char* VerdictName(Verdict verdict);

}  // namespace quorvex
