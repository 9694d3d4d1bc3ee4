/*
 * Records a rescue and writes it out as DFXML. Add turns a saved file's sector list into byte runs
 * on the source. Dfxml renders every recorded file, lost archive and unreadable range as XML text,
 * passing each string through XmlEscape. WriteDfxml hands that text to WriteNewFile.
 */
#include "engine/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "engine/output_file.h"

namespace quorvex {

void RescueReport::Add(std::string path, int64_t size, const std::vector<int64_t>& sectors,
                       uint32_t bytes_per_sector, std::string verdict, std::string check) {
  RescuedFile file{std::move(path), size, {}, std::move(verdict), std::move(check), {}};
  const int64_t bps = bytes_per_sector;
  int64_t file_offset = 0;
  for (int64_t sector : sectors) {
    // Sectors past the file's size add nothing, so a sector list longer than the file needs is
    // harmless.
    if (file_offset >= size) break;
    // The last sector is cut to what remains: with bps 512 and size 1300, the runs are 512, 512
    // and 276 bytes long.
    const int64_t len = std::min(bps, size - file_offset);
    if (!file.runs.empty()) {
      ByteRun& last = file.runs.back();
      // A run grows only when the sector follows the previous run directly on the source. With bps
      // 512, sectors 10 and 11 give img_offset 5120 and then 5632 = 5120 + 512, so they make one
      // run of 1024 bytes. Sector 13 after 11 would open a new run.
      if (last.img_offset + last.length == sector * bps && last.file_offset + last.length == file_offset) {
        last.length += len;
        file_offset += len;
        continue;
      }
    }
    file.runs.push_back({file_offset, sector * bps, len});
    file_offset += len;
  }
  files_.push_back(std::move(file));
}

// Replaces the five XML special characters, so a path or command line can sit in element text or
// in a single-quoted attribute. Every other byte, including UTF-8, passes through unchanged.
std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

template <typename... Args>
void Append(std::string& out, const char* format, Args... args) {
  // The first call only measures the formatted length. A result of zero or a formatting error
  // appends nothing.
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return;
  // The extra byte holds the terminator snprintf writes; the resize then drops it before the piece
  // is appended.
  std::string piece(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(piece.data(), piece.size(), format, args...);
  piece.resize(static_cast<size_t>(n));
  out += piece;
}

/// DFXML's time form, in UTC: 2024-03-01T10:20:30Z.
std::string IsoTime(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm {};
  // A time gmtime_r cannot convert gives an empty string, so the mtime element is written empty.
  if (::gmtime_r(&t, &tm) == nullptr) return "";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

std::string RescueReport::Dfxml(const std::string& source_path, const std::string& command_line) const {
  std::string out;
  out += "<?xml version='1.0' encoding='UTF-8'?>\n";
  out += "<dfxml xmloutputversion='1.0' xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML'>\n";
  Append(out, "  <creator>\n    <program>quorvex</program>\n    <version>%s</version>\n", QUORVEX_VERSION);
  Append(out, "    <execution_environment>\n      <command_line>%s</command_line>\n    </execution_environment>\n",
         XmlEscape(command_line).c_str());
  Append(out, "  </creator>\n  <source>\n    <image_filename>%s</image_filename>\n  </source>\n",
         XmlEscape(source_path).c_str());
  for (const RescuedFile& file : files_) {
    Append(out, "  <fileobject>\n    <filename>%s</filename>\n    <filesize>%lld</filesize>\n",
           XmlEscape(file.path).c_str(), static_cast<long long>(file.size));
    // An empty verdict (classic mode) leaves out both the verdict and the check elements.
    if (!file.verdict.empty())
      Append(out, "    <verdict>%s</verdict>\n    <check>%s</check>\n", XmlEscape(file.verdict).c_str(),
             XmlEscape(file.check).c_str());
    const OriginalName& original = file.original;
    // The original-name elements, mtime and match appear only when the file system still named an
    // entry at the archive's start.
    if (!original.filename.empty()) {
      Append(out, "    <original_filename>%s</original_filename>\n    <original_path>%s</original_path>\n",
             XmlEscape(original.filename).c_str(), XmlEscape(original.path).c_str());
      if (original.has_mtime) Append(out, "    <mtime>%s</mtime>\n", IsoTime(original.mtime).c_str());
      Append(out, "    <match>%s</match>\n", XmlEscape(original.match).c_str());
    }
    out += "    <byte_runs>\n";
    for (const ByteRun& run : file.runs)
      Append(out, "      <byte_run file_offset='%lld' img_offset='%lld' len='%lld'/>\n",
             static_cast<long long>(run.file_offset), static_cast<long long>(run.img_offset),
             static_cast<long long>(run.length));
    out += "    </byte_runs>\n  </fileobject>\n";
  }
  // What the rescue could not do: archives found but not written, and source ranges that
  // could not be read (any of them may have held an archive).
  if (!lost_.empty()) {
    out += "  <lost_files>\n";
    for (const LostFile& lost : lost_)
      Append(out, "    <lost_file>\n      <filename>%s</filename>\n      <reason>%s</reason>\n    </lost_file>\n",
             XmlEscape(lost.path).c_str(), XmlEscape(lost.reason).c_str());
    out += "  </lost_files>\n";
  }
  // The count comes from SetUnreadable, next to the ranges; each range gives only its image offset
  // and length.
  if (unreadable_sectors_ > 0) {
    Append(out, "  <unreadable_sectors count='%lld'>\n", static_cast<long long>(unreadable_sectors_));
    for (const ByteRun& run : unreadable_)
      Append(out, "    <byte_run img_offset='%lld' len='%lld'/>\n", static_cast<long long>(run.img_offset),
             static_cast<long long>(run.length));
    out += "  </unreadable_sectors>\n";
  }
  out += "</dfxml>\n";
  return out;
}

bool RescueReport::WriteDfxml(const std::string& report_path, const std::string& source_path,
                              const std::string& command_line, int* err) const {
  // An empty name back from WriteNewFile means the write failed, and err carries the errno out to
  // the caller.
  return !WriteNewFile(report_path, Dfxml(source_path, command_line), nullptr, err).empty();
}

}  // namespace quorvex
