#pragma once
// The unreadable sectors of a backup as a GNU ddrescue mapfile, so that ddrescue (or
// ddrescuelog) can take the rescue of the same source on from where the image left it:
// the copied range is finished ('+') except the bad sectors ('-'); bytes before the range
// are not tried ('?'). Positions and sizes are byte offsets on the source.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "source/bad_sectors.h"

namespace quorvex {

/// The mapfile's text for the source bytes [first_byte, end_byte) copied, with bad
/// (sorted, merged sector ranges of bytes_per_sector) unreadable. Ranges are clipped to
/// the copied bytes. command_line goes into the header comment.
std::string DdrescueMapText(int64_t first_byte, int64_t end_byte, const std::vector<SectorRange>& bad,
                            uint32_t bytes_per_sector, std::string_view command_line);

}  // namespace quorvex
