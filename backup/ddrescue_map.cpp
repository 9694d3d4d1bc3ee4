/*
 * Builds a GNU ddrescue mapfile for a copied byte range and its bad sector ranges. It walks the
 * ranges in order and records where each block starts and its status, merging neighbours of one
 * status. It then writes a header with the time and the current status, followed by one line per
 * block with position, size and status in hexadecimal.
 */
#include "backup/ddrescue_map.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace quorvex {
namespace {

// Block status characters of the mapfile.
constexpr char kNonTried = '?';
constexpr char kFinished = '+';
constexpr char kBadSector = '-';

std::string Hex(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local {};
  char text[32] = "";
  if (localtime_r(&t, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

/// Appends one block, merging it into the previous one when both have the same status.
void AddBlock(std::vector<std::pair<int64_t, char>>& starts, int64_t start, char status) {
  // Only block starts are stored, so a block with the same status as the last one just extends it;
  // for example, two bad ranges touching at one byte become a single '-' block.
  if (!starts.empty() && starts.back().second == status) return;
  starts.emplace_back(start, status);
}

}  // namespace

std::string DdrescueMapText(int64_t first_byte, int64_t end_byte, const std::vector<SectorRange>& bad,
                            uint32_t bytes_per_sector, std::string_view command_line) {
  first_byte = std::max<int64_t>(first_byte, 0);
  end_byte = std::max(end_byte, first_byte);
  // A sector size of 0 falls back to 512.
  const auto bps = static_cast<int64_t>(bytes_per_sector == 0 ? 512 : bytes_per_sector);

  // Block starts in increasing order; each block runs to the next start (the last to end_byte).
  std::vector<std::pair<int64_t, char>> starts;
  if (first_byte > 0) AddBlock(starts, 0, kNonTried);
  int64_t at = first_byte;
  for (const SectorRange& r : bad) {
    // Each range is clipped to the copied bytes and to where the previous one ended. For example,
    // with 512-byte sectors, range 10..11 starting from byte 0 gives '+' at 0 and '-' from 5120 to
    // 6144.
    const int64_t bad_start = std::max(r.first * bps, at);
    const int64_t bad_end = std::min((r.last + 1) * bps, end_byte);
    if (bad_end <= bad_start) continue;
    if (bad_start > at) AddBlock(starts, at, kFinished);
    AddBlock(starts, bad_start, kBadSector);
    at = bad_end;
  }
  if (at < end_byte) AddBlock(starts, at, kFinished);

  std::string text;
  text += "# Mapfile. Created by Quorvex\n";
  text += "# Command line: ";
  text += command_line;
  text += "\n# Current time: " + Now() + "\n";
  text += "# Finished\n";
  text += "# current_pos  current_status  current_pass\n";
  // The status line puts the finished position at the range's last byte, in pass 1.
  text += Hex(end_byte > 0 ? end_byte - 1 : 0) + "     " + kFinished + "               1\n";
  text += "#      pos        size  status\n";
  for (size_t i = 0; i < starts.size(); ++i) {
    const int64_t start = starts[i].first;
    const int64_t end = i + 1 < starts.size() ? starts[i + 1].first : end_byte;
    // A block with no bytes is not written.
    if (end <= start) continue;
    text += Hex(start) + "  " + Hex(end - start) + "  " + starts[i].second + "\n";
  }
  return text;
}

}  // namespace quorvex
