// Original names of rescued archives, on volumes made by the file systems' own tools at
// test time: mkfs.fat + mtools (long names, mdel), mkfs.exfat + exfat-fuse on a loop
// device (and, for machines without FUSE, mkfs.exfat with entry sets written by hand),
// mkntfs + ntfs-3g (an archive fragmented by the file system, then deleted), and mkntfs +
// ntfscp for the damaged-structure cases. A case whose tools or FUSE are missing is skipped.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "names/original_names.h"
#include "platform/memory_device.h"
#include "source/sector_reader.h"
#include "support/files.h"
#include "support/param_name.h"
#include "support/run_command.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::Quoted;
using testing::ReadBytes;
using testing::RunCommand;
using testing::Shell;

// Builds FAT, exFAT and NTFS images that each hold a deleted archive and a live one, runs the
// rescue command line on them, and checks the original names, paths and dates it reports and
// restores. Each volume builder writes into a TempDir and returns a Volume; a non-empty skip text
// makes the test skip instead of fail. Mounted ties each FUSE mount to a scope, so unmounting and
// loop detachment happen on every exit path. Bases builds untouched FAT32 and NTFS images once per
// process. Each DamagedStructure row copies one, edits its bytes, and reads it in memory through
// ReadOriginalNames.
const std::string kCli = QUORVEX_CLI;

/// A command line of several commands, all of their output dropped.
bool Sh(const std::string& command) { return Shell("(" + command + ")"); }

// command -v exits non-zero when the tool is not on the PATH, so the result tells whether a case
// can run here.
bool Have(const std::string& tool) { return Sh("command -v " + tool); }

/// A fresh folder for one test, removed afterwards.
struct TempDir {
  // Unique per test and per process, so parameterized cases and concurrent test runs never share a
  // folder.
  fs::path path;
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterized test names contain '/', which would otherwise create nested folders; the loop
    // below replaces it with '_'.
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path = fs::temp_directory_path() / ("quorvex_names_" + std::to_string(::getpid()) + "_" + name);
    // Clears anything a crashed earlier run with the same pid and name left behind before the
    // folder is made.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

/// A ZIP made by zip(1) whose data spans many clusters: random bytes and a text, the
/// file's modification time set to when.
bool MakeZip(const fs::path& dir, const std::string& name, const std::string& when) {
  const fs::path work = dir / "zipwork";
  fs::create_directories(work);
  // 150000 random bytes barely compress, so the archive stays large enough to span many clusters.
  // touch -d reads the time as local time, which MtimeOf later returns as epoch seconds.
  return Sh("cd " + Quoted(work) + " && head -c 150000 /dev/urandom > data.bin && seq 1 30000 > lines.txt && zip -q " +
               Quoted(dir / name) + " data.bin lines.txt && touch -d '" + when + "' " + Quoted(dir / name));
}

int64_t MtimeOf(const fs::path& p) {
  struct stat st {};
  // -1 marks a missing file, so comparisons between two missing files still come out equal.
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

std::string Utc(int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  std::tm tm {};
  ::gmtime_r(&t, &tm);
  char text[32];
  // Formats like 2023-04-05T06:07:08Z, the form the report's mtime element is searched for in.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

/// Mounts a volume through FUSE (on a loop device when the driver wants a block device)
/// and takes it down again, whatever happens in between.
class Mounted {
 public:
  // When losetup fails, mounted_ stays false, so ok() reports failure and Down only has nothing to
  // undo.
  Mounted(const fs::path& image, const fs::path& at, const std::string& driver, bool needs_block) : at_(at) {
    fs::create_directories(at);
    std::string device = image.string();
    if (needs_block) {
      const testing::CommandResult loop = RunCommand("losetup -f --show " + Quoted(image));
      if (loop.status != 0) return;
      // losetup --show prints the device it attached; only the first line is kept, without its
      // newline.
      loop_ = loop.out.substr(0, loop.out.find('\n'));
      device = loop_;
    }
    // timeout keeps a hanging driver from blocking the test for more than 30 seconds.
    mounted_ = Sh("timeout 30 " + driver + " " + Quoted(device) + " " + Quoted(at));
  }
  ~Mounted() { Down(); }
  bool ok() const { return mounted_; }
  /// Unmounts (writing everything back); true when it went.
  bool Down() {
    bool went = true;
    // A failed umount still clears mounted_ and detaches the loop device, but the false result
    // lets the caller report that the image may be incomplete.
    if (mounted_) went = Sh("umount " + Quoted(at_));
    mounted_ = false;
    if (!loop_.empty()) Sh("losetup -d " + loop_);
    loop_.clear();
    return went;
  }

 private:
  fs::path at_;
  std::string loop_;
  bool mounted_ = false;
};

// ---- the volumes -----------------------------------------------------------------------
void PutLe16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // Only the low 16 bits of v are written, least significant byte first.
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is cast to uint32_t before the 24-bit shift; as a promoted int, a byte of 0x80 or
  // more shifted that far would overflow.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

/// What a volume builder leaves: vol.img holding a deleted archive at
/// /Documents/projects/<name> (made from dir/<name>) and a live one at /keep.zip.
struct Volume {
  // Builders return {} for success, leaving skip empty.
  std::string skip;  // why the case cannot run here, or ""
};

constexpr const char* kWhen = "2023-04-05 06:07:08";

// mkfs_options picks the FAT width, as in "-F 32" or "-F 16".
Volume FatVolume(const fs::path& dir, const std::string& name, const std::string& mkfs_options) {
  if (!Have("mkfs.fat") || !Have("mcopy") || !Have("zip")) return {"mkfs.fat, mtools or zip missing"};
  const std::string img = Quoted(dir / "vol.img");
  // Lets mtools work on an image file whose geometry it would otherwise reject.
  const std::string m = "MTOOLS_SKIP_CHECK=1 ";
  // The order matters: both archives are copied before the first is removed with mdel, so its
  // clusters keep their data while its entry is marked deleted. mcopy -m keeps the files'
  // modification times.
  if (!MakeZip(dir, name, kWhen) || !MakeZip(dir, "keep.zip", "2020-01-02 03:04:06") ||
      !Sh("truncate -s 40M " + img + " && mkfs.fat " + mkfs_options + " " + img) ||
      !Sh(m + "mmd -i " + img + " ::/Documents ::/Documents/projects") ||
      !Sh(m + "mcopy -m -i " + img + " " + Quoted(dir / name) + " " + Quoted("::/Documents/projects/" + name)) ||
      !Sh(m + "mcopy -m -i " + img + " " + Quoted(dir / "keep.zip") + " ::/keep.zip") ||
      !Sh(m + "mdel -i " + img + " " + Quoted("::/Documents/projects/" + name)))
    return {"the FAT volume could not be made"};
  return {};
}

Volume ExFatVolume(const fs::path& dir, const std::string& name) {
  if (!Have("mkfs.exfat") || !Have("mount.exfat-fuse") || !Have("losetup") || !Have("zip"))
    return {"exfatprogs, exfat-fuse, losetup or zip missing"};
  if (!MakeZip(dir, name, kWhen) || !MakeZip(dir, "keep.zip", "2020-01-02 03:04:06") ||
      !Sh("truncate -s 40M " + Quoted(dir / "vol.img") + " && mkfs.exfat " + Quoted(dir / "vol.img")))
    return {"the exFAT volume could not be made"};
  // exfat-fuse wants a block device, hence needs_block set to true and a loop device over the
  // image.
  Mounted m(dir / "vol.img", dir / "mnt", "mount.exfat-fuse", true);
  if (!m.ok()) return {"exFAT cannot be mounted here (no loop device or no FUSE)"};
  const fs::path folder = dir / "mnt" / "Documents" / "projects";
  // cp -p keeps the modification time; sync pushes the data to the image before rm deletes the
  // entry. Down's result is checked because only the unmount writes everything back.
  if (!Sh("mkdir -p " + Quoted(folder) + " && cp -p " + Quoted(dir / name) + " " + Quoted(folder / name) +
             " && cp -p " + Quoted(dir / "keep.zip") + " " + Quoted(dir / "mnt" / "keep.zip") + " && sync && rm " +
             Quoted(folder / name)) ||
      !m.Down())
    return {"the exFAT volume could not be written"};
  return {};
}

/// UTF-8 to UTF-16 units (the names used here are in the Basic Multilingual Plane).
std::vector<uint16_t> Units(const std::string& utf8) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      out.push_back(static_cast<uint16_t>((c & 0x1F) << 6 | (utf8[i + 1] & 0x3F)));
      i += 2;
    } else {
      out.push_back(static_cast<uint16_t>((c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F)));
      i += 3;
    }
  }
  return out;
}

/// An exFAT volume made by mkfs.exfat whose folders and files are entry sets written by
/// hand, as a driver writes them (the set checksum over the in-use types), the archive's
/// set then marked deleted by clearing the in-use bits: for machines without FUSE.
Volume ExFatHandVolume(const fs::path& dir, const std::string& name) {
  if (!Have("mkfs.exfat") || !Have("zip")) return {"exfatprogs or zip missing"};
  if (!MakeZip(dir, name, kWhen) || !MakeZip(dir, "keep.zip", "2020-01-02 03:04:06") ||
      !Sh("truncate -s 40M " + Quoted(dir / "vol.img") + " && mkfs.exfat " + Quoted(dir / "vol.img")))
    return {"the exFAT volume could not be made"};
  std::vector<uint8_t> img = ReadBytes(dir / "vol.img");
  // Byte 108 of the exFAT boot sector holds log2 of the bytes per sector, and byte 109 log2 of
  // sectors per cluster, so both sizes come from shifts.
  const size_t bps = size_t{1} << img[108];
  const size_t cluster = bps << img[109];
  // The cluster heap's start, in sectors at byte 88, turned into a byte offset.
  const size_t heap = Le32(img, 88) * bps;
  // The heap begins with cluster 2. With 512-byte sectors, 4096-byte clusters and the heap at byte
  // 1048576, cluster 1000 lies at 1048576 + 998 * 4096.
  auto offset = [&](uint32_t c) { return heap + (c - 2) * cluster; };
  auto end_of = [&](size_t folder) {  // the first free entry of a folder's first cluster
    size_t at = folder;
    while (img[at] != 0) at += 32;
    return at;
  };
  // Writes an entry set at `at`: a folder (attributes 10) or a file, NoFatChain.
  auto write_set = [&](size_t at, const std::string& set_name, bool folder, uint32_t first, uint64_t length,
                       int64_t mtime, bool in_use) {
    const std::vector<uint16_t> units = Units(set_name);
    // Each file name entry holds 15 UTF-16 units, so this rounds up. "Résumé and letters 2021.zip"
    // has 27 units, which gives 2 name entries and a 4-entry, 128-byte set.
    const size_t names = (units.size() + 14) / 15;
    std::vector<uint8_t> set((2 + names) * 32, 0);
    // 0x85 is the file entry type; its secondary count covers the stream extension plus the name
    // entries.
    set[0] = 0x85;
    set[1] = static_cast<uint8_t>(1 + names);
    // The file attributes: 0x10 for a directory, 0x20 for an archive file.
    PutLe16(set, 4, folder ? 0x10 : 0x20);
    const auto t = static_cast<time_t>(mtime);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    // Packs the date and time into DOS format. For 2023-04-05 06:07:08: year 123 - 80 = 43, month
    // 4, day 5, hour 6, minute 7, and 8 / 2 = 4 two-second units.
    const uint32_t stamp = static_cast<uint32_t>((tm.tm_year - 80) << 25 | (tm.tm_mon + 1) << 21 | tm.tm_mday << 16 |
                                                 tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    // The same stamp goes into the create, modified and accessed fields.
    PutLe32(set, 8, stamp);
    PutLe32(set, 12, stamp);
    PutLe32(set, 16, stamp);
    // 0xC0 is the stream extension entry, which holds the flags, name length, sizes and first
    // cluster.
    set[32] = 0xC0;
    set[33] = 0x03;  // allocation possible, NoFatChain
    set[35] = static_cast<uint8_t>(units.size());
    // Fills both the valid-data length at 40 and the data length at 56 with the same 8-byte value.
    for (int i = 0; i < 8; ++i) set[32 + 8 + i] = set[32 + 24 + i] = static_cast<uint8_t>(length >> (8 * i));
    // With NoFatChain the clusters are read as one contiguous run from this first cluster, so no
    // FAT entries need writing.
    PutLe32(set, 32 + 20, first);
    for (size_t k = 0; k < names; ++k) {
      // 0xC1 marks a file name entry; its units start 2 bytes in.
      set[(2 + k) * 32] = 0xC1;
      for (size_t u = 0; u < 15 && k * 15 + u < units.size(); ++u) PutLe16(set, (2 + k) * 32 + 2 + 2 * u, units[k * 15 + u]);
    }
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); ++i)
      if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    // The checksum is taken while the in-use bits are still set, as a driver wrote it before
    // deletion.
    PutLe16(set, 2, sum);
    if (!in_use)
      for (size_t e = 0; e < set.size(); e += 32) set[e] &= 0x7F;
    std::copy(set.begin(), set.end(), img.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // Clusters far into the heap, which the fresh volume does not use.
  const uint32_t documents = 1000, projects = 1001, archive = 1100, keep_at = 1400;
  const std::vector<uint8_t> zip = ReadBytes(dir / name), keep = ReadBytes(dir / "keep.zip");
  // keep.zip sits at the highest chosen cluster, so if it fits, every other write does too.
  if (offset(keep_at) + keep.size() > img.size()) return {"the exFAT volume is too small"};
  // The root folder's first cluster is read from byte 96 of the boot sector.
  const size_t root = offset(Le32(img, 96));
  // Folders are given a length of one cluster, which is all the entries written into them need.
  write_set(end_of(root), "Documents", true, documents, cluster, MtimeOf(dir / name), true);
  write_set(end_of(root), "keep.zip", false, keep_at, keep.size(), MtimeOf(dir / "keep.zip"), true);
  write_set(offset(documents), "projects", true, projects, cluster, MtimeOf(dir / name), true);
  // Only the archive's set is written as not in use; its data is still copied in below, so a
  // rescue can find it.
  write_set(offset(projects), name, false, archive, zip.size(), MtimeOf(dir / name), false);
  std::copy(zip.begin(), zip.end(), img.begin() + static_cast<std::ptrdiff_t>(offset(archive)));
  std::copy(keep.begin(), keep.end(), img.begin() + static_cast<std::ptrdiff_t>(offset(keep_at)));
  std::ofstream(dir / "vol.img", std::ios::binary)
      .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
  return {};
}

Volume NtfsVolume(const fs::path& dir, const std::string& name) {
  if (!Have("mkntfs") || !Have("ntfs-3g") || !Have("zip")) return {"mkntfs, ntfs-3g or zip missing"};
  if (!MakeZip(dir, name, kWhen) || !MakeZip(dir, "keep.zip", "2020-01-02 03:04:06") ||
      !Sh("truncate -s 40M " + Quoted(dir / "vol.img") + " && mkntfs -F -q -Q " + Quoted(dir / "vol.img")))
    return {"the NTFS volume could not be made"};
  // ntfs-3g takes the image file directly, so no loop device is needed.
  Mounted m(dir / "vol.img", dir / "mnt", "ntfs-3g", false);
  if (!m.ok()) return {"NTFS cannot be mounted here (no FUSE)"};
  const fs::path folder = dir / "mnt" / "Documents" / "projects";
  if (!Sh("mkdir -p " + Quoted(folder) + " && cp -p " + Quoted(dir / name) + " " + Quoted(folder / name) +
             " && cp -p " + Quoted(dir / "keep.zip") + " " + Quoted(dir / "mnt" / "keep.zip") + " && sync && rm " +
             Quoted(folder / name)) ||
      !m.Down())
    return {"the NTFS volume could not be written"};
  return {};
}

// ---- a deleted archive comes back under its name, on every file system ---------------------

struct NamedRow {
  std::string name;
  // The same name is used for the source file in the test folder and for the file on the volume.
  std::string archive;  // its long name on the volume
  // Called with the test folder and the archive name; leaves vol.img there or returns a skip
  // reason.
  std::function<Volume(const fs::path&, const std::string&)> make;
};

class DeletedArchiveName : public ::testing::TestWithParam<NamedRow> {};

TEST_P(DeletedArchiveName, ReportTableAndOriginalNames) {
  const NamedRow& row = GetParam();
  TempDir tmp;
  // Builders need external tools, so the volume is made before any assertion; a missing tool turns
  // into a skip below.
  const Volume volume = row.make(tmp.path, row.archive);
  if (!volume.skip.empty()) GTEST_SKIP() << volume.skip;
  const fs::path original = tmp.path / row.archive;
  const std::string image = Quoted(tmp.path / "vol.img");

  // The names table and the report.
  fs::create_directories(tmp.path / "out");
  const auto plain = RunCommand(kCli + " rescue " + image + " --quiet --out " + Quoted(tmp.path / "out") +
                                " --report " + Quoted(tmp.path / "r.xml"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The names table prints each rescued file with "<- original path (match)". The deleted archive
  // must be matched exactly to its folder path, despite being deleted.
  EXPECT_NE(plain.out.find("<- /Documents/projects/" + row.archive + " (exact)"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("<- /keep.zip (exact)"), std::string::npos) << plain.out;
  // Two files are rescued: the deleted archive and the live keep.zip.
  EXPECT_EQ(plain.LastLine(), "Rescued file 2");
  const std::string xml = testing::Slurp((tmp.path / "r.xml").string());
  EXPECT_NE(xml.find("<original_filename>" + row.archive + "</original_filename>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<original_path>/Documents/projects/" + row.archive + "</original_path>"), std::string::npos);
  // The report's mtime is the source file's time in UTC, so the report and the file must agree on
  // the instant.
  EXPECT_NE(xml.find("<mtime>" + Utc(MtimeOf(original)) + "</mtime>"), std::string::npos) << xml;

  // --original-names: the names and dates, and " (2)" where the name is taken.
  const fs::path named = tmp.path / "named";
  fs::create_directories(named);
  { std::ofstream(named / "keep.zip") << "not to be replaced"; }
  const auto renamed = RunCommand(kCli + " rescue " + image + " --quiet --original-names --out " + Quoted(named));
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(ReadBytes(named / row.archive), ReadBytes(original));
  // Original names also restore modification times.
  EXPECT_EQ(MtimeOf(named / row.archive), MtimeOf(original));
  EXPECT_EQ(testing::Slurp((named / "keep.zip").string()), "not to be replaced");
  EXPECT_EQ(ReadBytes(named / "keep (2).zip"), ReadBytes(tmp.path / "keep.zip"));
  EXPECT_EQ(MtimeOf(named / "keep (2).zip"), MtimeOf(tmp.path / "keep.zip"));

  // --original-paths: the folders are made under the output folder.
  const fs::path paths = tmp.path / "paths";
  fs::create_directories(paths);
  const auto with_paths = RunCommand(kCli + " rescue " + image + " --quiet --original-paths --out " + Quoted(paths));
  ASSERT_EQ(with_paths.status, 0) << with_paths.err;
  // The archive lands under the folders of its original path, created inside the output folder.
  EXPECT_EQ(ReadBytes(paths / "Documents" / "projects" / row.archive), ReadBytes(original));
}

// Two FAT widths, two exFAT ways of writing and NTFS, each with a long name using spaces, commas
// or non-ASCII letters.
INSTANTIATE_TEST_SUITE_P(
    Volumes, DeletedArchiveName,
    ::testing::Values(
        NamedRow{"fat32_mtools", "Tax papers 2023.zip",
                 [](const fs::path& d, const std::string& n) { return FatVolume(d, n, "-F 32"); }},
        NamedRow{"fat16_mtools", "Quarterly results, final version.zip",
                 [](const fs::path& d, const std::string& n) { return FatVolume(d, n, "-F 16"); }},
        NamedRow{"exfat_fuse", "Résumé and letters 2021.zip", ExFatVolume},
        NamedRow{"exfat_sets_by_hand", "Résumé and letters 2021.zip", ExFatHandVolume},
        NamedRow{"ntfs_3g", "Übersicht der Projekte.zip", NtfsVolume}),
    testing::RowName());

// ---- what --original-names must not do ------------------------------------------------------

TEST(OriginalNames, DamagedArchiveKeepsItsTestNameAndFoldersNeverLeadOut) {
  TempDir tmp;
  const std::string name = "Tax papers 2023.zip";
  const Volume volume = FatVolume(tmp.path, name, "-F 32");
  if (!volume.skip.empty()) GTEST_SKIP() << volume.skip;
  // The live keep.zip is damaged in place: a byte of its stored data flipped.
  std::vector<uint8_t> image = ReadBytes(tmp.path / "vol.img");
  const std::vector<uint8_t> keep = ReadBytes(tmp.path / "keep.zip");
  // Finds keep.zip's stored data in the image by its first 512 bytes; the flipped byte lies 1000
  // bytes after that start.
  const auto at = std::search(image.begin(), image.end(), keep.begin(), keep.begin() + 512);
  ASSERT_NE(at, image.end());
  at[1000] ^= 0xFF;
  { std::ofstream(tmp.path / "vol.img", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size())); }
  // A folder of the archive's path that is a link out of the output folder.
  const fs::path out = tmp.path / "out", outside = tmp.path / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  // out/Documents leads outside the output folder, so following it would write the deleted
  // archive's path into outside.
  fs::create_directory_symlink(outside, out / "Documents");

  const auto r = RunCommand(kCli + " rescue " + Quoted(tmp.path / "vol.img") + " --quiet --original-paths --out " + Quoted(out));
  // Damage does not remove a file from the names table; it only keeps its original name off the
  // disk.
  EXPECT_NE(r.out.find("<- /keep.zip"), std::string::npos) << r.out;  // still named in the table
  EXPECT_FALSE(fs::exists(out / "keep.zip"));
  bool damaged_kept_test_name = false;
  // A damaged file goes to the damaged folder under a name starting with TEST_, not under
  // keep.zip.
  for (const auto& e : fs::directory_iterator(out / "damaged"))
    damaged_kept_test_name |= e.path().filename().string().rfind("TEST_", 0) == 0;
  EXPECT_TRUE(damaged_kept_test_name);
  // Nothing may be written through the link.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(ReadBytes(out / name), ReadBytes(tmp.path / name));
  // The deleted archive is put straight into the output folder, and stderr says it came back
  // without its folder path.
  EXPECT_NE(r.err.find("without its folder path"), std::string::npos) << r.err;
}

TEST(OriginalNames, ClassicReadsNoNames) {
  TempDir tmp;
  const Volume volume = FatVolume(tmp.path, "Tax papers 2023.zip", "-F 32");
  if (!volume.skip.empty()) GTEST_SKIP() << volume.skip;
  const std::string run = kCli + " rescue " + Quoted(tmp.path / "vol.img") + " --quiet --classic --out " + Quoted(tmp.path);
  const auto classic = RunCommand(run);
  EXPECT_EQ(classic.status, 0) << classic.err;
  // With --classic no names table is printed at all.
  EXPECT_EQ(classic.out.find("<-"), std::string::npos) << classic.out;
  // Combining --classic with --original-names is refused with exit status 2.
  EXPECT_EQ(RunCommand(run + " --original-names").status, 2);
}

// ---- NTFS: an archive the file system fragmented comes back through its data runs ------------

TEST(NtfsDataRuns, FragmentedDeletedArchiveIsByteIdentical) {
  if (!Have("mkntfs") || !Have("ntfs-3g") || !Have("zip")) GTEST_SKIP() << "mkntfs, ntfs-3g or zip missing";
  TempDir tmp;
  ASSERT_TRUE(MakeZip(tmp.path, "report.zip", kWhen));
  ASSERT_TRUE(Sh("truncate -s 24M " + Quoted(tmp.path / "vol.img") + " && mkntfs -F -q -Q " + Quoted(tmp.path / "vol.img")));
  {
    Mounted m(tmp.path / "vol.img", tmp.path / "mnt", "ntfs-3g", false);
    if (!m.ok()) GTEST_SKIP() << "NTFS cannot be mounted here (no FUSE)";
    // Fill the volume with 64 KiB files, free every other one of the first few, and
    // write the archive: it can only go into those holes.
    const fs::path mnt = tmp.path / "mnt";
    // Writes 64 KiB files until the volume is full and removes the partial last one. It then frees
    // the odd-numbered files among the first sixteen, leaving eight separate 64 KiB holes. The
    // trailing true keeps the loop's failing write from failing the command.
    ASSERT_TRUE(Sh("cd " + Quoted(mnt) +
                      " && i=0; while head -c 65536 /dev/zero | tr '\\\\0' x > f$i.bin; do i=$((i+1)); done; "
                      "rm -f f$i.bin; sync; for j in 1 3 5 7 9 11 13 15; do rm -f f$j.bin; done; sync; true"));
    // The archive is larger than one hole, so it must be split over several, then deleted while
    // its record keeps the runs.
    ASSERT_TRUE(Sh("mkdir -p " + Quoted(mnt / "Archive") + " && cp -p " + Quoted(tmp.path / "report.zip") + " " +
                      Quoted(mnt / "Archive" / "report.zip") + " && sync && rm " + Quoted(mnt / "Archive" / "report.zip")));
    ASSERT_TRUE(m.Down());
  }
  fs::create_directories(tmp.path / "out");
  const auto r = RunCommand(kCli + " rescue " + Quoted(tmp.path / "vol.img") + " --quiet --original-names --out " +
                            Quoted(tmp.path / "out") + " --report " + Quoted(tmp.path / "r.xml"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(tmp.path / "out" / "report.zip"), ReadBytes(tmp.path / "report.zip")) << r.out;
  const std::string xml = testing::Slurp((tmp.path / "r.xml").string());
  const size_t at = xml.find("<original_filename>report.zip<");
  ASSERT_NE(at, std::string::npos) << xml;
  // The report's fileobject for report.zip, from its name up to its closing tag.
  const std::string object = xml.substr(at, xml.find("</fileobject>", at) - at);
  size_t runs = 0;
  for (size_t p = object.find("<byte_run "); p != std::string::npos; p = object.find("<byte_run ", p + 1)) ++runs;
  // More than one byte_run proves the archive was rebuilt from several data runs, not one
  // contiguous stretch.
  EXPECT_GT(runs, 1u) << "the volume did not fragment the archive: " << object;
}

// ---- damaged structures: no hang, no crash, no wrong name ----------------------------------

struct Base {
  std::vector<uint8_t> fat32;  // keep.zip at the root, Documents/keep2.zip below
  std::vector<uint8_t> ntfs;   // keep.zip at the root (ntfscp)
  std::string fat_skip, ntfs_skip;
};

const Base& Bases() {
  // Built on first use and kept for the whole process, so the tools run once. Each damage case
  // copies the images instead of rebuilding them.
  static const Base base = [] {
    Base b;
    // A folder shared by no test, named with the pid and removed once both images are read into
    // memory.
    const fs::path dir = fs::temp_directory_path() / ("quorvex_names_base_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (!Have("mkfs.fat") || !Have("mcopy") || !Have("zip") || !MakeZip(dir, "keep.zip", kWhen) ||
        !Sh("(cd " + Quoted(dir) + " && truncate -s 40M fat.img && mkfs.fat -F 32 fat.img && "
               "MTOOLS_SKIP_CHECK=1 mmd -i fat.img ::/Documents && "
               "MTOOLS_SKIP_CHECK=1 mcopy -i fat.img keep.zip ::/keep.zip && "
               "MTOOLS_SKIP_CHECK=1 mcopy -i fat.img keep.zip ::/Documents/keep2.zip)"))
      b.fat_skip = "mkfs.fat, mtools or zip missing";
    else
      b.fat32 = ReadBytes(dir / "fat.img");
    // The NTFS image reuses the keep.zip made above, so it is skipped as well when that step
    // failed.
    if (!Have("mkntfs") || !Have("ntfscp") || !fs::exists(dir / "keep.zip") ||
        !Sh("(cd " + Quoted(dir) + " && truncate -s 24M ntfs.img && mkntfs -F -q -Q ntfs.img && "
               "ntfscp -f ntfs.img keep.zip keep.zip)"))
      b.ntfs_skip = "mkntfs or ntfscp missing";
    else
      b.ntfs = ReadBytes(dir / "ntfs.img");
    fs::remove_all(dir);
    return b;
  }();
  return base;
}

size_t Find(const std::vector<uint8_t>& b, const std::string& needle) {
  const auto it = std::search(b.begin(), b.end(), needle.begin(), needle.end());
  // The offset of the first match, or npos when the needle never occurs.
  return it == b.end() ? std::string::npos : static_cast<size_t>(it - b.begin());
}
std::string Utf16(const std::string& ascii) {
  std::string out;
  // ASCII to UTF-16LE: each character followed by a zero byte, the form NTFS stores names in.
  for (char c : ascii) out += {c, '\0'};
  return out;
}

// FAT32 helpers over the boot record.
size_t FatOffset(const std::vector<uint8_t>& b) { return (b[14] | b[15] << 8) * size_t{512}; }
/// The 32-byte short entry whose 11-byte name is name11.
size_t ShortEntry(const std::vector<uint8_t>& b, const std::string& name11) { return Find(b, name11); }

/// The NTFS file record holding name (1024-byte records on 1024-aligned offsets).
size_t NtfsRecordOf(const std::vector<uint8_t>& b, const std::string& name) {
  // Rounds the first place the UTF-16 name occurs down to its 1024-byte record.
  const size_t at = Find(b, Utf16(name));
  if (at == std::string::npos) return at;
  return at / 1024 * 1024;
}
/// The offset of the first attribute of a type in a record.
size_t NtfsAttribute(const std::vector<uint8_t>& b, size_t record, uint32_t type) {
  // Bytes 20 and 21 of the record header give the offset of the first attribute.
  size_t at = record + (b[record + 20] | b[record + 21] << 8);
  // Stops at the 0xFFFFFFFF end marker, at the record's end, or at a zero length that would
  // otherwise loop forever.
  while (at + 8 < record + 1024 && Le32(b, at) != 0xFFFFFFFF && Le32(b, at + 4) != 0) {
    if (Le32(b, at) == type) return at;
    at += Le32(b, at + 4);
  }
  return std::string::npos;
}

struct DamageRow {
  std::string name;
  bool ntfs;
  // Edits the image in place; false makes the test fail before anything is read.
  std::function<bool(std::vector<uint8_t>&)> damage;  // false: the structure to damage was not found
  // Checks the catalog read from the damaged image.
  std::function<void(const NameCatalog&)> expect;
};

int Count(const NameCatalog& c, const std::string& name) {
  int n = 0;
  // Counts duplicates too, which shows a loop that listed a file twice.
  for (const OriginalEntry& e : c.entries) n += e.name == name;
  return n;
}
const OriginalEntry* Entry(const NameCatalog& c, const std::string& name) {
  // Only the first entry with this name is returned.
  for (const OriginalEntry& e : c.entries)
    if (e.name == name) return &e;
  return nullptr;
}

class DamagedStructure : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DamagedStructure, NeitherHangsNorNamesWrongly) {
  const DamageRow& row = GetParam();
  const Base& base = Bases();
  if (!(row.ntfs ? base.ntfs_skip : base.fat_skip).empty()) GTEST_SKIP() << (row.ntfs ? base.ntfs_skip : base.fat_skip);
  // A copy, so each row damages its own image and leaves the shared one untouched.
  std::vector<uint8_t> bytes = row.ntfs ? base.ntfs : base.fat32;
  ASSERT_TRUE(row.damage(bytes)) << "the structure to damage is not where the test expects it";
  // The image is read from memory in 512-byte sectors; the last sector is the final full one.
  MemoryDevice device(bytes, 512);
  SectorReader reader;
  reader.SetDevice(&device);
  reader.SetBytesPerSector(512);
  Geometry g;
  g.last_sector = static_cast<int64_t>(bytes.size() / 512) - 1;
  g.fs_kind = row.ntfs ? FsKind::kNtfs : FsKind::kFat32;
  reader.SetRangeLastSector(g.last_sector);
  // Reads the names with default options ({}).
  const NameCatalog catalog = ReadOriginalNames(reader, g, {});
  for (const OriginalEntry& e : catalog.entries) {
    // Whatever the damage, no entry may start or run past the image's end.
    EXPECT_LT(e.start_byte, static_cast<int64_t>(bytes.size())) << e.name;
    for (const ByteRun& r : e.runs) EXPECT_LE(r.img_offset + r.length, static_cast<int64_t>(bytes.size())) << e.name;
  }
  row.expect(catalog);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStructure,
    ::testing::Values(
        DamageRow{"fat_root_chain_loops", false,
                  [](std::vector<uint8_t>& b) {
                    // The FAT32 entry for cluster 2 is 4 bytes at offset 8; writing 2 makes the
                    // chain loop. Both files must still be listed once each.
                    PutLe32(b, FatOffset(b) + 2 * 4, 2);  // the root's cluster 2 is followed by itself
                    return true;
                  },
                  [](const NameCatalog& c) {
                    EXPECT_EQ(Count(c, "keep.zip"), 1);
                    EXPECT_EQ(Count(c, "keep2.zip"), 1);
                  }},
        DamageRow{"fat_folder_is_the_root", false,
                  [](std::vector<uint8_t>& b) {
                    const size_t e = ShortEntry(b, "DOCUME~1   ");
                    if (e == std::string::npos) return false;
                    // The first cluster is split into a low half at 26 and a high half at 20; both
                    // now point at cluster 2.
                    PutLe16(b, e + 26, 2);  // Documents points back at the root
                    PutLe16(b, e + 20, 0);
                    return true;
                  },
                  [](const NameCatalog& c) {
                    EXPECT_EQ(Count(c, "keep.zip"), 1);
                    // keep.zip is not listed a second time through Documents, and keep2.zip, no
                    // longer reachable, is not listed at all.
                    EXPECT_EQ(Count(c, "keep2.zip"), 0);
                  }},
        DamageRow{"fat_first_cluster_out_of_range", false,
                  [](std::vector<uint8_t>& b) {
                    const size_t e = ShortEntry(b, "KEEP    ZIP");
                    if (e == std::string::npos) return false;
                    PutLe16(b, e + 26, 0xFFF0);
                    // High 0x0FFF and low 0xFFF0 make cluster 0x0FFFFFF0, beyond the volume's
                    // clusters.
                    PutLe16(b, e + 20, 0x0FFF);
                    return true;
                  },
                  [](const NameCatalog& c) {
                    const OriginalEntry* e = Entry(c, "keep.zip");
                    ASSERT_NE(e, nullptr);
                    EXPECT_EQ(e->start_byte, -1);  // named, but it starts nowhere: it names no archive
                  }},
        DamageRow{"fat_long_name_of_another_entry", false,
                  [](std::vector<uint8_t>& b) {
                    const size_t e = ShortEntry(b, "DOCUME~1   ");
                    if (e == std::string::npos) return false;
                    // A long name entry carries a checksum of its short name, so changing the
                    // short name breaks the match.
                    b[e] = 'X';  // the short name no longer matches its long name's checksum
                    return true;
                  },
                  [](const NameCatalog& c) {
                    const OriginalEntry* e = Entry(c, "keep2.zip");
                    ASSERT_NE(e, nullptr);
                    EXPECT_EQ(e->folder, "/XOCUME~1");  // the short name, not a long name that is not its own
                  }},
        DamageRow{"fat_deleted_folder_keeps_its_long_name", false,
                  [](std::vector<uint8_t>& b) {
                    const size_t e = ShortEntry(b, "DOCUME~1   ");
                    // The entry just before the short entry must be its long name entry, attribute
                    // 0x0F at byte 11.
                    if (e == std::string::npos || b[e - 32 + 11] != 0x0F) return false;
                    // 0xE5 is FAT's deleted marker. The long name still holds a checksum that no
                    // longer matches, yet the name Documents must be kept.
                    b[e] = b[e - 32] = 0xE5;  // deleted as a system deletes it: both entries marked
                    return true;
                  },
                  [](const NameCatalog& c) {
                    const OriginalEntry* e = Entry(c, "keep2.zip");
                    ASSERT_NE(e, nullptr);
                    EXPECT_EQ(e->folder, "/Documents");
                    EXPECT_TRUE(e->deleted);
                  }},
        DamageRow{"fat_deleted_entry_with_a_stranger_long_name", false,
                  [](std::vector<uint8_t>& b) {
                    const size_t e = ShortEntry(b, "DOCUME~1   ");
                    // Byte 1 of the long name entry holds the first character of "Documents".
                    if (e == std::string::npos || b[e - 32 + 11] != 0x0F || b[e - 32 + 1] != 'D') return false;
                    b[e] = b[e - 32] = 0xE5;
                    b[e - 32 + 1] = 'X';  // "Xocuments" cannot be the long name of DOCUME~1
                    return true;
                  },
                  [](const NameCatalog& c) {
                    const OriginalEntry* e = Entry(c, "keep2.zip");
                    ASSERT_NE(e, nullptr);
                    // The deleted short entry's 0xE5 first byte is shown as '_' once the stranger
                    // long name is rejected.
                    EXPECT_EQ(e->folder, "/_OCUME~1");
                  }},
        DamageRow{"fat_long_name_with_a_control_character", false,
                  [](std::vector<uint8_t>& b) {
                    const size_t e = ShortEntry(b, "DOCUME~1   ");
                    // Byte 7 holds the fourth character, the 'u' of "Documents".
                    if (e == std::string::npos || b[e - 32 + 11] != 0x0F || b[e - 32 + 7] != 'u') return false;
                    b[e - 32 + 7] = 0x01;  // "Doc\x01ments"
                    return true;
                  },
                  [](const NameCatalog& c) {
                    const OriginalEntry* e = Entry(c, "keep2.zip");
                    ASSERT_NE(e, nullptr);
                    RescueReport report;
                    // A report with one rescued file at the entry's start, so AttachOriginalNames
                    // can match it to keep2.zip.
                    report.AddRuns("TEST_X.ZIP", e->size, {{0, e->start_byte, e->size}}, "intact", "");
                    AttachOriginalNames(c, report);
                    // The control character becomes '?' in the path, while the match stays exact.
                    EXPECT_EQ(report.files()[0].original.path, "/Doc?ments/keep2.zip");  // nothing XML cannot carry
                    EXPECT_EQ(report.files()[0].original.match, "exact");
                  }},
        DamageRow{"ntfs_record_with_bad_fixup", true,
                  [](std::vector<uint8_t>& b) {
                    const size_t r = NtfsRecordOf(b, "keep.zip");
                    if (r == std::string::npos) return false;
                    // Each 512-byte stride of a record ends with the update sequence number;
                    // changing the byte at 510 breaks it, and the record must then be ignored.
                    b[r + 510] ^= 0xFF;  // the first stride no longer ends with the sequence number
                    return true;
                  },
                  [](const NameCatalog& c) { EXPECT_EQ(Count(c, "keep.zip"), 0); }},
        DamageRow{"ntfs_runs_past_the_volume", true,
                  [](std::vector<uint8_t>& b) {
                    const size_t r = NtfsRecordOf(b, "keep.zip");
                    if (r == std::string::npos) return false;
                    const size_t a = NtfsAttribute(b, r, 0x80);
                    // Byte 8 of an attribute header is non-zero for a non-resident attribute, the
                    // only kind with a run list.
                    if (a == std::string::npos || b[a + 8] == 0) return false;
                    // Bytes 32 and 33 give the run list's offset in the attribute.
                    const size_t list = a + (b[a + 32] | b[a + 33] << 8);
                    // Header 0x41: the low nibble says 1 length byte, the high nibble 4 start
                    // bytes. The run covers 0x40 clusters starting at cluster 0x3FFFFFF0, and the
                    // zero byte ends the list.
                    b[list] = 0x41;  // one run: 1-byte length, 4-byte start cluster far past the end
                    b[list + 1] = 0x40;
                    PutLe32(b, list + 2, 0x3FFFFFF0);
                    b[list + 6] = 0;
                    return true;
                  },
                  [](const NameCatalog& c) {
                    const OriginalEntry* e = Entry(c, "keep.zip");
                    ASSERT_NE(e, nullptr);
                    // The name is kept, but runs outside the volume are dropped, leaving no start.
                    EXPECT_TRUE(e->runs.empty());
                    EXPECT_EQ(e->start_byte, -1);
                  }},
        DamageRow{"ntfs_mft_record_zero_unreadable", true,
                  [](std::vector<uint8_t>& b) {
                    // The $MFT's cluster number, from byte 48 of the boot sector, times sectors
                    // per cluster (byte 13) times 512 gives its record's byte offset.
                    const size_t mft = static_cast<size_t>(Le32(b, 48)) * b[13] * 512;
                    if (mft + 4 > b.size()) return false;
                    // Breaks the record's signature.
                    b[mft] = 'X';  // $MFT's own record gone: no layout, no names
                    return true;
                  },
                  [](const NameCatalog& c) { EXPECT_TRUE(c.entries.empty()); }}),
    testing::RowName());

// ---- names that reach the output folder -------------------------------------------------

TEST(SanitizeComponent, KeepsNamesInsideTheFolder) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"Tax papers 2023.zip", "Tax papers 2023.zip"},
      {"..", ""},
      {".", ""},
      {"a/../../etc.zip", "a_.._.._etc.zip"},
      {"bell\a\nname.zip", "bell__name.zip"},
      {"back\\slash.zip", "back_slash.zip"},
  };
  // Each row becomes one path component: "." and ".." become empty, and slashes, backslashes and
  // control characters become '_'.
  for (const auto& r : rows) EXPECT_EQ(SanitizeComponent(r.in), r.out) << r.in;
  const std::string longest(300, 'a');
  const std::string cut = SanitizeComponent(longest + ".zip");
  // 300 'a' plus ".zip" is cut to 255 bytes, keeping the extension.
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".zip");
}

}  // namespace
}  // namespace quorvex
