// quorvex: the rescue, backup, hex view, detection and drive list without a window.
// Exit status: 0 the operation ran, 1 it could not (message on stderr), 2 usage error,
// 3 it ran but something was lost or cut short (said on stderr before the final line).

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "text/ui_text.h"
#include "cli/cli_commands.h"

// Parses one subcommand with CLI11, fills that subcommand's argument struct and returns what its
// Run function returns; a parse failure, help or version ends here instead.
int main(int argc, char** argv) {
  using namespace quorvex;
  // The text variant is chosen from the OEM code page the locale implies, before any subcommand
  // runs.
  SelectUiText(VariantForCodePage(OemCodePageFromLocale()));
  // Progress that cannot be written (stderr on a closed pipe) is dropped; the run goes on.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"quorvex: rescues lost and deleted RAR, ZIP, 7Z and CAB archives from raw disks and images"};
  // --version prints the name with QUORVEX_VERSION and ends through the parse-error path with
  // status 0.
  app.set_version_flag("--version", std::string("quorvex ") + QUORVEX_VERSION);
  // CLI11 then requires exactly one subcommand: none, or two, is a parse error that ends with
  // status 2.
  app.require_subcommand(1);

  RescueArgs rescue;
  auto* r = app.add_subcommand("rescue", "rescue the archives of SOURCE into a folder");
  // Positional and required: a missing SOURCE is a parse error.
  r->add_option("SOURCE", rescue.source, "image file, device path, or hd:N for physical drive N")->required();
  r->add_option("--out", rescue.out, "folder the rescued archives are written to")->required();
  // The option is kept so that, after parsing, its count shows whether --types was given at all,
  // which the string alone cannot tell apart from an empty value.
  auto* types = r->add_option("--types", rescue.types, "archive types to save: rar,zip,7z,cab (default rar,zip,7z)");
  r->add_option("--cause", rescue.cause, "cause of the loss: deleted, formatted or repartitioned")
      ->check(CLI::IsMember({"deleted", "formatted", "repartitioned"}));
  r->add_option("--fs", rescue.fs, "file system: fat, fat32, ntfs, exfat, hfs, hfs+ or other")
      ->check(CLI::IsMember({"fat", "fat32", "ntfs", "exfat", "hfs", "hfs+", "other"}));
  // The cluster size stays the text as given; only these nine spellings pass the check.
  r->add_option("--cluster", rescue.cluster, "cluster size: 0.5K 1K 2K 4K 8K 16K 32K 64K 128K")
      ->check(CLI::IsMember({"0.5K", "1K", "2K", "4K", "8K", "16K", "32K", "64K", "128K"}));
  r->add_option("--range", rescue.range, "first and last sector to scan, FIRST-LAST");
  r->add_flag("--free-space-only", rescue.free_space_only, "scan only the space the file system has not allocated");
  r->add_option("--report", rescue.report, "write a DFXML report of the rescued archives to FILE");
  r->add_flag("--quiet", rescue.quiet, "no progress on stderr");
  r->add_flag("--classic", rescue.classic,
              "recognise, walk and save as originally designed: no RAR 5, 7z 0.3 only, no ZIP data descriptors or "
              "ZIP64, and no check of saved archives (docs/default-mode.md)");
  r->add_flag("--original-names", rescue.original_names,
              "save each archive the source's file system still names under that name and date (a name that "
              "is taken gets \" (2)\"); damaged archives keep their TEST_ names");
  r->add_flag("--original-paths", rescue.original_paths,
              "with --original-names, re-create the archive's folder path under the output folder");
  // The range check rejects -1, so the one-per-core default in RescueArgs applies only when the
  // option is left out.
  r->add_option("--check-threads", rescue.check_threads,
                "threads that check the saved archives while the walks go on (default: one per core, none on "
                "one core); 0 checks each archive in turn. The files saved are the same either way")
      ->check(CLI::Range(0, 64));

  BackupArgs backup;
  auto* b = app.add_subcommand("backup", "copy a sector range of SOURCE into an image file");
  b->add_option("SOURCE", backup.source, "image file, device path, or hd:N")->required();
  b->add_option("IMAGE", backup.image, "image file to write")->required();
  b->add_option("--range", backup.range, "first and last sector to copy, FIRST-LAST");
  b->add_flag("--free-space-only", backup.free_space_only, "copy only the sectors the file system has not allocated");
  b->add_flag("--force", backup.force, "replace an existing IMAGE (and its mapfile)");
  b->add_option("--map", backup.map, "where to list unreadable sectors as a GNU ddrescue mapfile (default IMAGE.map)");
  b->add_flag("--quiet", backup.quiet, "no progress on stderr");

  ViewArgs view;
  auto* v = app.add_subcommand("view", "print one sector as a hex dump");
  v->add_option("SOURCE", view.source, "image file, device path, or hd:N")->required();
  // Optional: without it the sector stays 0 from ViewArgs.
  v->add_option("SECTOR", view.sector, "sector number (default 0)");

  std::string detect_source;
  auto* d = app.add_subcommand("detect", "print the file system and geometry of SOURCE");
  d->add_option("SOURCE", detect_source, "image file, device path, or hd:N")->required();

  auto* drives = app.add_subcommand("drives", "list the volumes and physical drives");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the error; it returns 0 for --help and --version,
    // and any other code is folded into kExitUsage.
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kExitUsage;
  }

  if (r->parsed()) {
    // Read after parsing, since the count is only known then.
    rescue.types_given = types->count() > 0;
    // The raw command line goes to the rescue command as well as the parsed arguments.
    return RunRescueCommand(rescue, argc, argv);
  }
  if (b->parsed()) return RunBackupCommand(backup);
  if (v->parsed()) return RunViewCommand(view);
  if (d->parsed()) return RunDetectCommand(detect_source);
  if (drives->parsed()) return RunDrivesCommand();
  // Reached only if no subcommand reports being parsed.
  return kExitUsage;
}
