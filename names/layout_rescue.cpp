/*
 * Rebuilds archives from a file-system entry's own byte runs before the walks get them.
 * PrepareOriginalNames turns every archive candidate of both lists into a byte start, sorts these
 * and reads the catalog with them. It then hands each entry to RescueByLayout until the run is
 * stopped. RescueByLayout accepts a layout only when it fits the scan range and sector grid and
 * its first sector identifies as an enabled archive kind. It copies the runs into a new output
 * file and commits that file only if the check calls it intact. It then claims the sectors, counts
 * the archive and reports it.
 */
#include "names/layout_rescue.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "check/archive_check.h"
#include "engine/identify.h"
#include "engine/output_file.h"
#include "engine/report.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

// Copy block of 1 MiB; the buffer is never smaller than one sector.
constexpr int64_t kCopyBytes = 1 << 20;

struct KindOfCode {
  ArchiveKind kind;
  const char* extension;
  int mask_bit;
};

// Both RAR codes give the RAR kind; any other code is not an archive here.
bool KindOf(uint8_t code, KindOfCode* out) {
  using namespace type_code;
  switch (code) {
    case kRar:
    case kRar5: *out = {ArchiveKind::kRar, ".RAR", kMaskBitRar}; return true;
    case kZip: *out = {ArchiveKind::kZip, ".ZIP", kMaskBitZip}; return true;
    case kCab: *out = {ArchiveKind::kCab, ".CAB", kMaskBitCab}; return true;
    case k7z: *out = {ArchiveKind::k7z, ".7Z", kMaskBit7z}; return true;
    default: return false;
  }
}

bool IsArchive(uint8_t code) {
  KindOfCode unused{};
  return KindOf(code, &unused);
}

}  // namespace

bool RescueByLayout(ScanContext& ctx, const ScanSettings& settings, const OriginalEntry& entry) {
  // Only a layout the walks would not follow by themselves: several fragments, or one
  // stretch the entry vouches for.
  if (entry.runs.empty() || (entry.runs.size() < 2 && !entry.contiguous) || entry.size <= 0) return false;
  const int64_t bps = ctx.bytes_per_sector;
  if (bps <= 0 || entry.start_byte != entry.runs.front().img_offset || entry.start_byte % bps != 0) return false;
  int64_t covered = 0;
  // Runs must be sector-aligned, inside the scan range and back to back in the file. For example,
  // runs of 4096 and 8192 bytes need file offsets 0 and 4096, and the 12288 bytes covered must
  // equal the entry's size.
  for (const ByteRun& run : entry.runs) {
    const int64_t first = run.img_offset / bps;
    const int64_t last = (run.img_offset + run.length - 1) / bps;
    if (run.img_offset % bps != 0 || run.length <= 0 || first < settings.first_sector || last > ctx.range_end ||
        run.file_offset != covered)
      return false;
    covered += run.length;
  }
  if (covered != entry.size) return false;
  const int64_t start_sector = entry.start_byte / bps;
  if (ctx.map->IsTaken(start_sector)) return false;

  // The kind is what the first sector says, not what the name says.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::max<int64_t>(kCopyBytes, bps)));
  // Only one sector is read to identify the kind.
  if (ctx.reader->ReadSource(chunk.data(), static_cast<int32_t>(bps), entry.start_byte) != 0) return false;
  KindOfCode kind{};
  if (!KindOf(IdentifySector(chunk.data(), static_cast<uint32_t>(bps), false), &kind) ||
      !((settings.type_mask >> kind.mask_bit) & 1u))
    return false;

  const std::string path = OutputPath(settings.output_folder, entry.start_byte, kind.extension);
  std::unique_ptr<TNewFileStream> out = CreateOutputFile(path, kCreateMode);
  if (!out) return false;
  for (const ByteRun& run : entry.runs) {
    // A 2.5 MiB run is copied as 1 MiB, 1 MiB and 0.5 MiB, each written at the run's file offset
    // plus at.
    for (int64_t at = 0; at < run.length; at += kCopyBytes) {
      const auto n = static_cast<int32_t>(std::min(kCopyBytes, run.length - at));
      if (ctx.reader->ReadSource(chunk.data(), n, run.img_offset + at) != 0) return false;
      if (out->WriteAt(run.file_offset + at, chunk.data(), n) != n) return false;
    }
  }
  if (!out->SetSize(entry.size)) return false;
  const CheckResult check = CheckArchiveFile(out->temp_path(), kind.kind);
  if (check.verdict != Verdict::kIntact) return false;  // the walks get their turn
  const SectorDevice* device = ctx.reader->device();
  // Commit gets an empty identity when the reader has no device.
  const DeviceIdentity keep = device != nullptr ? device->Identity() : DeviceIdentity{};
  if (!out->Commit(&keep)) return false;
  const std::string saved_as = out->final_path();
  if (saved_as != path) ctx.renamed.push_back(RenamedArchive{path, saved_as});
  for (const ByteRun& run : entry.runs) {
    const int64_t first = run.img_offset / bps;
    // The claim rounds up to whole sectors: 1000 bytes at sector 10 with 512-byte sectors claim
    // sectors 10 and 11.
    ctx.map->ClaimRun(first, (run.img_offset + run.length + bps - 1) / bps - first);
  }
  ++ctx.rescued_count;
  if (ctx.report != nullptr)
    ctx.report->AddRuns(saved_as, entry.size, entry.runs, VerdictName(check.verdict),
                        "libarchive, the file system's data runs");
  return true;
}

NameCatalog PrepareOriginalNames(ScanContext& ctx, const Geometry& detected, const ScanSettings& settings,
                                 const CandidateList& list, const CandidateList& off_grid) {
  std::vector<int64_t> starts;
  const int64_t bps = ctx.bytes_per_sector;
  for (const CandidateList* candidates : {&list, &off_grid})
    for (size_t i = 0; i < candidates->size(); ++i)
      if (IsArchive(candidates->code(i))) starts.push_back(candidates->sector(i) * bps);
  std::sort(starts.begin(), starts.end());
  NameCatalog catalog = ReadOriginalNames(*ctx.reader, detected, starts, {}, ctx.run);
  for (const OriginalEntry& entry : catalog.entries) {
    // The stop request is checked before each entry, so an entry already being saved finishes.
    if (ctx.run->run_state.load() == kStop) break;
    try {
      RescueByLayout(ctx, settings, entry);
    } catch (const std::exception&) {
      // Memory exhausted while checking: the walks still get their turn at this archive.
    }
  }
  return catalog;
}

}  // namespace quorvex
