#pragma once
// The file system's own layout of a deleted archive as one more reassembly (default mode):
// where an NTFS record lists the file's data in more than one fragment, or an exFAT entry
// says its clusters follow each other, the archive's bytes are gathered through those
// runs before the walks of the recovery pass. When that reading checks intact it is the
// rescued archive: saved under its TEST_ name, counted, recorded with its byte runs, and
// its sectors claimed, so the ordinary walk at that start finds its start taken.

#include "engine/scan_context.h"
#include "engine/scan_driver.h"
#include "names/original_names.h"

namespace quorvex {

/// Reads the catalog of the source's file system (keeping every entry that starts where an
/// archive candidate of pass 1 does) and saves the archives its layouts give back. Returns
/// the catalog, for joining to the rescued archives at the end of the rescue.
NameCatalog PrepareOriginalNames(ScanContext& ctx, const Geometry& detected, const ScanSettings& settings,
                                 const CandidateList& list, const CandidateList& off_grid);

/// Saves one entry's layout when it checks intact; true when it was saved.
bool RescueByLayout(ScanContext& ctx, const ScanSettings& settings, const OriginalEntry& entry);

}  // namespace quorvex
