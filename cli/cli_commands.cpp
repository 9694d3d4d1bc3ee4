/*
 * Runs the command-line commands (rescue, backup, view, detect, drives) and turns each outcome
 * into an exit status. Every command but drives first opens its source through OpenOrReport, which
 * refuses folders, FIFOs and character devices. It then takes hd:N as a physical drive, any block
 * device as a volume or a whole disk, and anything else as an image. Rescue replays its options as
 * choices in the window's boxes on the source's working geometry, checks the request, scans,
 * renames and writes the report. Messages and warnings go to stderr; results, names tables and
 * dumps go to stdout.
 */
#include "cli/cli_commands.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "text/ui_text.h"
#include "backup/backup.h"
#include "cli/cli_progress.h"
#include "engine/output_file.h"
#include "engine/report.h"
#include "engine/scan_driver.h"
#include "engine/thumbs.h"
#include "names/original_names.h"
#include "platform/device_identity.h"
#include "platform/drive_list.h"
#include "platform/sector_device.h"
#include "source/fs_detect.h"
#include "source/geometry.h"
#include "source/sector_reader.h"
#include "source/source_open.h"
#include "viewer/hex_dump.h"

namespace quorvex {
namespace {

// Slots in the UI text table: the label printed before the rescued count, the question about
// deleting an unfinished image, and the message for a sector outside the source.
constexpr int kSlotRescued = 27;
constexpr int kSlotDeleteQuestion = 44;
constexpr int kSlotGoToRange = 19;

// An err of 0 means no system error, so strerror's text is added only for a nonzero err.
void PrintError(const std::string& text, int err) {
  if (err != 0) std::fprintf(stderr, "%s (%s)\n", text.c_str(), std::strerror(err));
  else std::fprintf(stderr, "%s\n", text.c_str());
}

/// What SOURCE names: hd:N is physical drive N; a whole disk is a physical drive, any
/// other block device a volume; everything else an image file.
OpenView OpenForCommand(const std::string& text, SourceState& source, SectorReader& reader) {
  // rfind at position 0 is a starts-with test, so only a leading "hd:" selects a drive number.
  if (text.rfind("hd:", 0) == 0) {
    int number = -1;
    const char* end = text.data() + text.size();
    // The number must fill the rest of the text: "hd:2x" stops before the x and "hd:" has no
    // digits, so both fail and the lookup is skipped; "hd:-1" parses but is refused as negative.
    auto [ptr, ec] = std::from_chars(text.data() + 3, end, number);
    DriveEntry entry;
    if (ec == std::errc() && ptr == end && number >= 0) entry = FindPhysicalDrive(number);
    // Any entry still of kind kNone here is reported as a failed drive open with ENODEV.
    if (entry.kind == SourceKind::kNone) {
      OpenView failed;
      failed.message_slot = kSlotFailedOpenDrive;
      failed.error_number = ENODEV;
      return failed;
    }
    return OpenDrive(source, reader, entry);
  }
  struct stat st {};
  // A failed stat (missing path, or text like "hd:3") falls through to OpenImage, which reports
  // its own error.
  if (::stat(text.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    DriveEntry entry;
    entry.kind = SourceKind::kVolume;
    entry.device_path = text;
    entry.text = text;
    entry.rdev = st.st_rdev;
    // A partition and its disk have different device numbers, so only a whole disk matches a
    // listed physical drive. It then takes that drive's entry but keeps the path as typed.
    for (const DriveEntry& disk : ListPhysicalDrives()) {
      if (disk.rdev == st.st_rdev) {
        entry = disk;
        entry.device_path = text;
        break;
      }
    }
    return OpenDrive(source, reader, entry);
  }
  return OpenImage(source, reader, text);
}

bool OpenOrReport(const std::string& text, SourceState& source, SectorReader& reader, OpenView* view) {
  // Only a disk, a partition or an image file is a source: opening a FIFO would wait for a
  // writer, and a character device is no disk.
  struct stat st {};
  // Only an existing path of the wrong type is refused here; a path stat cannot see goes on to
  // OpenForCommand, which reports why it cannot be opened.
  if (::stat(text.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    std::fprintf(stderr, "%s (source %s: %s)\n", UiText(kSlotFailedOpenFile).c_str(), text.c_str(),
                 S_ISDIR(st.st_mode) ? "a folder, not a disk or an image file"
                                     : "not a disk, a partition or an image file");
    return false;
  }
  *view = OpenForCommand(text, source, reader);
  if (view->opened) return true;
  // The system error text is added only when the open left an error number.
  if (view->error_number != 0)
    std::fprintf(stderr, "%s (source %s: %s)\n", UiText(view->message_slot).c_str(), text.c_str(),
                 std::strerror(view->error_number));
  else
    std::fprintf(stderr, "%s (source %s)\n", UiText(view->message_slot).c_str(), text.c_str());
  return false;
}

/// A mounted source is read as it is, but files being written may change under the scan.
void WarnIfMounted(const SourceState& source) {
  if (IsMounted(source.path))
    std::fprintf(stderr, "Warning: %s is mounted; files being written to it may change while it is read.\n",
                 source.path.c_str());
}

/// The folder the running program lives in, ending with '/'.
std::string ProgramFolder() {
  char path[4096];
  // readlink does not add a terminating zero, so the string is built from the returned length. For
  // "/opt/q/bin/quorvex" the folder is "/opt/q/bin/"; a failed readlink gives the current folder.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string folder(path, static_cast<size_t>(n));
  return folder.substr(0, folder.rfind('/') + 1);
}

// An unknown value gives -1, which is passed on unchanged as the box item.
int ItemOf(const std::vector<std::string>& items, const std::string& value) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == value) return static_cast<int>(i);
  return -1;
}

const char* FsName(FsKind kind) {
  switch (kind) {
    case FsKind::kFat12: return "FAT12";
    case FsKind::kFat16: return "FAT16";
    case FsKind::kFat32: return "FAT32";
    case FsKind::kNtfs: return "NTFS";
    case FsKind::kExFat: return "exFAT";
    case FsKind::kHfs: return "HFS";
    case FsKind::kHfsPlus: return "HFS+/HFSX";
    case FsKind::kNone: break;
  }
  return "none";
}

// Without --types the default mask is used. Items are comma-separated and empty ones are skipped:
// "zip,,7z" sets the ZIP and 7z bits with ok true. An unknown item clears ok but the loop goes on,
// and a text of only commas gives 0 with ok true.
uint32_t ParseTypes(const std::string& text, bool given, bool* ok) {
  *ok = true;
  if (!given) return kDefaultTypeMask;
  uint32_t mask = 0;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == "rar") mask |= 1u << kMaskBitRar;
    else if (item == "zip") mask |= 1u << kMaskBitZip;
    else if (item == "cab") mask |= 1u << kMaskBitCab;
    else if (item == "7z") mask |= 1u << kMaskBit7z;
    else if (!item.empty()) *ok = false;
  }
  return mask;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// One line per rescued archive the source's file system names: its name in the output
/// folder, then the name and path it had there, and how sure the match is.
std::vector<std::string> NamesTable(const RescueReport& report, const std::string& output_folder) {
  std::vector<std::string> lines;
  size_t width = 0;
  auto shown = [&](const RescuedFile& f) {
    return f.path.rfind(output_folder, 0) == 0 ? f.path.substr(output_folder.size()) : f.path;
  };
  for (const RescuedFile& f : report.files())
    if (!f.original.filename.empty()) width = std::max(width, shown(f).size());
  for (const RescuedFile& f : report.files()) {
    if (f.original.filename.empty()) continue;
    std::string line = shown(f);
    line.resize(width, ' ');
    lines.push_back(line + "  <- " + f.original.path + " (" + f.original.match + ")");
  }
  return lines;
}

// Splits at the first dash only and does not check the numbers: "100-200" gives "100" and "200",
// "-5" gives an empty first, "1-2-3" gives "1" and "2-3".
bool ParseRange(const std::string& text, std::string* first, std::string* last) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) return false;
  *first = text.substr(0, dash);
  *last = text.substr(dash + 1);
  return true;
}

}  // namespace

int RunRescueCommand(const RescueArgs& args, int argc, char** argv) {
  bool types_ok = true;
  RescueRequest request;
  request.type_mask = ParseTypes(args.types, args.types_given, &types_ok);
  if (!types_ok) {
    std::fprintf(stderr, "--types: expected a list of rar, zip, 7z and cab\n");
    return kExitUsage;
  }
  // A range is parsed only when given; otherwise the opened source's own first and last sectors
  // are used below.
  if (!args.range.empty() && !ParseRange(args.range, &request.first_text, &request.last_text)) {
    std::fprintf(stderr, "--range: expected FIRST-LAST\n");
    return kExitUsage;
  }
  SourceState source;
  SectorReader reader;
  OpenView view;
  if (!OpenOrReport(args.source, source, reader, &view)) return kExitCouldNot;
  // The options act as choosing in the window's boxes, in their order on the window:
  // cause of loss, then file system, then cluster size.
  int cluster_item = view.cluster_item;
  bool boxes_enabled = view.boxes_enabled;
  // The cause is replayed first because it decides the cluster item and whether the file system
  // and cluster boxes are enabled; its message is printed as a warning and the run goes on.
  if (!args.cause.empty()) {
    const int cause = ItemOf({"deleted", "formatted", "repartitioned"}, args.cause);
    const CauseOfLossView chosen = CauseOfLossChosen(source.detected, source.working, cause);
    if (chosen.message_slot != 0) PrintError(UiText(chosen.message_slot), 0);
    cluster_item = chosen.cluster_item;
    boxes_enabled = chosen.boxes_enabled;
  }
  if (!args.fs.empty() || !args.cluster.empty()) {
    // The enabled state used here is the one left after --cause, not the one the source opened
    // with.
    if (!boxes_enabled) {
      std::fprintf(stderr, "--fs and --cluster need --cause formatted or repartitioned on a recognised file system\n");
      return kExitUsage;
    }
    if (!args.fs.empty())
      cluster_item = FileSystemChosen(source.working, ItemOf({"fat", "fat32", "ntfs", "exfat", "hfs", "hfs+", "other"}, args.fs));
    if (!args.cluster.empty()) {
      cluster_item = ItemOf({"0.5K", "1K", "2K", "4K", "8K", "16K", "32K", "64K", "128K"}, args.cluster);
      ClusterSizeChosen(source.working, cluster_item, true);
    }
  }
  if (args.range.empty()) {
    request.first_text = view.first_sector_text;
    request.last_text = view.last_sector_text;
  }
  request.folder_text = args.out;
  // Free-space-only needs a recognised file system; without one the whole range is scanned and the
  // user is warned rather than stopped.
  request.free_space_only = args.free_space_only && view.free_space_enabled;
  if (args.free_space_only && !view.free_space_enabled)
    std::fprintf(stderr, "--free-space-only cannot be honoured: no recognised file system on the source; "
                         "every sector of the range is scanned\n");
  request.cluster_bytes = ClusterItemBytes(cluster_item);
  request.classic = args.classic;
  if (args.classic && (args.original_names || args.original_paths)) {
    std::fprintf(stderr, "--original-names and --original-paths read the source's file system, which --classic does not\n");
    return kExitUsage;
  }

  ScanSettings settings;
  const DeviceIdentity identity = source.device->Identity();
  // The report is written at the end; a name it must not take is refused before the scan.
  if (!args.report.empty()) {
    const std::string refusal = WriteRefusal(args.report, identity);
    if (!refusal.empty()) {
      std::fprintf(stderr, "Refusing to write the report to %s: %s\n", args.report.c_str(), refusal.c_str());
      return kExitCouldNot;
    }
  }
  int folder_error = 0;
  // The callback tells CheckRescue whether a folder lies on the source's device. A nonzero slot is
  // the message that blocks the rescue, with folder_error giving any system error.
  const int slot = CheckRescue(request, source,
                               [&](const std::string& folder) { return SameDeviceAsSource(folder, identity); },
                               &settings, &folder_error);
  if (slot != 0) {
    PrintError(UiText(slot), folder_error);
    return kExitCouldNot;
  }
  settings.check_threads = args.check_threads;
  WarnIfMounted(source);
  CliRunControl run(args.quiet);
  run.StartTick();
  // The thumbnail lists beside the program, as the window reads them at start-up.
  std::string thumbs_message;
  const ThumbSettings thumbs = LoadThumbSettings(ProgramFolder(), &thumbs_message);
  if (!thumbs_message.empty()) PrintError(thumbs_message, 0);
  RescueReport report;
  // The default mode always keeps the record: the names table is made from it.
  const bool keep_report = !args.report.empty() || !args.classic;
  RescueOutcome outcome = RunRescue(source, reader, settings, run, keep_report ? &report : nullptr, &thumbs);
  run.CloseWindow(ProgressWindow::kRecovery);
  if (outcome.message_slot != 0) {
    PrintError(UiText(outcome.message_slot), 0);
    return kExitCouldNot;
  }
  // An incomplete rescue still prints its lines, names and count below; only the exit status
  // differs.
  int status = RescueIncomplete(outcome) ? kExitIncomplete : kExitRan;
  if (outcome.free_space_dropped && request.free_space_only)
    std::fprintf(stderr, "--free-space-only could not be honoured (the free sectors could not be collected): "
                         "every sector of the range was scanned\n");
  if (args.original_names || args.original_paths) {
    // Each rename that worked also changes the path in the unchecked list, so the outcome lines
    // printed next name the files as they are now called.
    for (const RenameResult& r : SaveUnderOriginalNames(report, settings.output_folder, args.original_paths)) {
      if (r.error_number != 0)
        PrintError(BaseName(r.from) + (r.to.empty() ? " keeps its name: its original name could not be given"
                                                    : " was saved without its folder path"),
                   r.error_number);
      // The lines below name the archives as they are now called.
      if (!r.to.empty())
        for (CheckedArchive& a : outcome.unchecked)
          if (a.path == r.from) a.path = r.to;
    }
  }
  for (const std::string& line : OutcomeLines(outcome)) std::fprintf(stderr, "%s\n", line.c_str());
  // Empty when the report was not kept, since every file's original name is then empty.
  for (const std::string& line : NamesTable(report, settings.output_folder)) std::printf("%s\n", line.c_str());
  if (!args.report.empty()) {
    std::string command_line;
    // The arguments are joined with single spaces and no quoting, only to record the command in
    // the report.
    for (int i = 0; i < argc; ++i) command_line += (i ? " " : "") + std::string(argv[i]);
    int err = 0;
    // A failed report write lowers the status to incomplete but does not undo or hide the rescue.
    if (!report.WriteDfxml(args.report, args.source, command_line, &err)) {
      PrintError("Failed to write the report " + args.report, err);
      status = kExitIncomplete;
    }
  }
  std::printf("%s%u\n", UiText(kSlotRescued).c_str(), outcome.rescued_count);
  return status;
}

// Unlike rescue, free-space-only here is an error when no file system is recognised, because the
// backup would otherwise image every sector instead.
int RunBackupCommand(const BackupArgs& args) {
  BackupRequest request;
  if (!args.range.empty() && !ParseRange(args.range, &request.first_text, &request.last_text)) {
    std::fprintf(stderr, "--range: expected FIRST-LAST\n");
    return kExitUsage;
  }
  SourceState source;
  SectorReader reader;
  OpenView view;
  if (!OpenOrReport(args.source, source, reader, &view)) return kExitCouldNot;
  if (args.range.empty()) {
    request.first_text = view.first_sector_text;
    request.last_text = view.last_sector_text;
  }
  request.image_path = args.image;
  request.map_path = args.map;
  request.free_space_only = args.free_space_only;
  if (args.free_space_only && !view.free_space_enabled) {
    std::fprintf(stderr, "--free-space-only needs a recognised file system on the source\n");
    return kExitCouldNot;
  }
  request.replace_existing = args.force;
  WarnIfMounted(source);
  CliRunControl run(args.quiet);
  run.StartTick();
  const DeviceIdentity identity = source.device->Identity();
  // The callback tells RunBackup whether a folder lies on the source's device, as in the rescue.
  const BackupOutcome outcome = RunBackup(
      source, reader, request, run, [&](const std::string& folder) { return SameDeviceAsSource(folder, identity); });
  run.CloseWindow(ProgressWindow::kSearch);

  std::string text = outcome.message_slot != 0 ? UiText(outcome.message_slot) : std::string();
  // The slot's text comes first and the reason follows in parentheses; with no slot the reason
  // stands alone.
  if (!outcome.reason.empty()) text += text.empty() ? outcome.reason : " (" + outcome.reason + ")";
  for (const std::string& line : BackupOutcomeLines(outcome)) std::fprintf(stderr, "%s\n", line.c_str());
  switch (outcome.result) {
    case BackupResult::kFinished:
    case BackupResult::kFinishedWithErrors:
      std::printf("%s\n", text.c_str());
      return kExitRan;
    case BackupResult::kExists:
      std::fprintf(stderr, "%s exists: add --force to replace it\n", outcome.reason.c_str());
      return kExitCouldNot;
    // Cancelled before any image was written, so there is nothing to offer for deletion.
    case BackupResult::kCancelledCollecting:
      std::fprintf(stderr, "The backup was cancelled while the free sectors were collected: no image was made.\n");
      return kExitIncomplete;
    case BackupResult::kCancelled:
    case BackupResult::kSourceGone:
    case BackupResult::kWriteFailed: {
      if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
      // The window asks whether to delete the unfinished image; on a terminal so do we,
      // otherwise the image is kept (nothing is lost without being asked) and said so.
      if (outcome.ask_delete && ::isatty(STDIN_FILENO) == 1) {
        std::fprintf(stderr, "%s [y/N] ", UiText(kSlotDeleteQuestion).c_str());
        char answer[16] = {};
        if (std::fgets(answer, sizeof answer, stdin) != nullptr && (answer[0] == 'y' || answer[0] == 'Y')) {
          DeleteBackupImage(outcome.image_path);
          return kExitIncomplete;
        }
      }
      if (outcome.ask_delete)
        std::fprintf(stderr, "The unfinished image is kept: %s (%lld sectors)\n", outcome.image_path.c_str(),
                     static_cast<long long>(outcome.sectors_written));
      return kExitIncomplete;
    }
    // Any other result is a failure to start or run the backup: its text goes to stderr and the
    // exit means it could not be done.
    default:
      std::fprintf(stderr, "%s\n", text.c_str());
      return kExitCouldNot;
  }
}

int RunViewCommand(const ViewArgs& args) {
  SourceState source;
  SectorReader reader;
  OpenView view;
  if (!OpenOrReport(args.source, source, reader, &view)) return kExitCouldNot;
  // The bound is the working geometry's last sector, so any sector from 0 to last_sector inclusive
  // may be dumped.
  if (args.sector < 0 || args.sector > source.working.last_sector) {
    PrintError(UiText(kSlotGoToRange), 0);
    return kExitCouldNot;
  }
  // On a failed read the device's last error is shown alongside the sector number.
  if (!reader.ReadSectorDirect(args.sector)) {
    PrintError("Sector " + std::to_string(args.sector) + " cannot be read", source.device->LastError());
    return kExitCouldNot;
  }
  // One sector of the working geometry's size is dumped from the reader's buffer.
  for (const std::string& line : HexDumpLines(reader.sector_buffer(), source.working.bytes_per_sector))
    std::printf("%s\n", line.c_str());
  return kExitRan;
}

int RunDetectCommand(const std::string& text) {
  SourceState source;
  SectorReader reader;
  OpenView view;
  if (!OpenOrReport(text, source, reader, &view)) return kExitCouldNot;
  // The detected geometry is printed, not the working one the rescue options change. last_sector
  // is an index, so the count is one more.
  const Geometry& g = source.detected;
  std::printf("File system: %s\n", view.recognised ? FsName(g.fs_kind) : "none recognised");
  std::printf("Sector size: %u\n", g.bytes_per_sector);
  std::printf("Sectors per cluster: %u\n", g.sectors_per_cluster);
  std::printf("Cluster offset: %d\n", g.cluster_offset);
  std::printf("Sectors: %lld\n", static_cast<long long>(g.last_sector + 1));
  return kExitRan;
}

int RunDrivesCommand() {
  // One drive per line: its display text, a tab, then the device path to pass as SOURCE.
  for (const DriveEntry& entry : ListDrives()) std::printf("%s\t%s\n", entry.text.c_str(), entry.device_path.c_str());
  return kExitRan;
}

}  // namespace quorvex
