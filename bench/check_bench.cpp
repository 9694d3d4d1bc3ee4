// What checking a rescue's saved archives costs on its own: every archive file of the given
// folders (and their subfolders) checked in turn, in one thread, as the rescue checks them.
// Prints per kind the archives, their bytes and the processor seconds of their checks, the
// longest single check, and the least wall time any rescue of those archives could take on
// the machine's cores while it checks them all: the longest check, or the whole processor
// time shared by every core, whichever is more.
//
//   check_bench FOLDER...

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "check/archive_check.h"

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Totals {
  int archives = 0;
  uintmax_t bytes = 0;
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: check_bench FOLDER...\n");
    return 2;
  }
  std::map<std::string, Totals> kinds;
  Totals all;
  double longest = 0;
  std::string longest_name;
  for (int a = 1; a < argc; ++a) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(argv[a], error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      quorvex::ArchiveKind kind{};
      if (!it->is_regular_file() || !quorvex::ArchiveKindOfName(it->path().filename().string(), &kind)) continue;
      const double start = ThreadSeconds();
      quorvex::CheckArchiveFile(it->path().string(), kind);
      const double seconds = ThreadSeconds() - start;
      const uintmax_t bytes = it->file_size();
      // The kind by the name's extension (".ZIP": "ZIP"), which is what told it.
      for (Totals* t : {&kinds[it->path().extension().string().substr(1)], &all}) {
        ++t->archives;
        t->bytes += bytes;
        t->seconds += seconds;
      }
      if (seconds > longest) {
        longest = seconds;
        longest_name = it->path().filename().string();
      }
    }
    if (error) {
      std::fprintf(stderr, "check_bench: %s: %s\n", argv[a], error.message().c_str());
      return 1;
    }
  }
  std::printf("%-6s %9s %10s %9s\n", "kind", "archives", "MiB", "cpu_s");
  for (const auto& [name, t] : kinds)
    std::printf("%-6s %9d %10.1f %9.3f\n", name.c_str(), t.archives, static_cast<double>(t.bytes) / 1048576, t.seconds);
  std::printf("%-6s %9d %10.1f %9.3f\n", "all", all.archives, static_cast<double>(all.bytes) / 1048576, all.seconds);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("longest check %.3f s (%s); the checks alone need at least %.3f s of wall time on %u cores\n",
              longest, longest_name.c_str(), std::max(longest, all.seconds / cores), cores);
  return 0;
}
