// Nothing the run did not create is ever written, and no loss goes unsaid: the command line
// against the demo image (an 8 MiB FAT16 volume with a deleted ZIP, 7z and RAR) with
// outputs pointed at the source, through links, into folders that cannot take them, onto
// a destination that fills up, and runs ended by signals. The source's bytes are checked
// after every case; an output folder may only ever hold complete archives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "robustness/robustness_fixture.h"
#include "support/param_name.h"
#include "support/run_command.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::Quoted;
using testing::ReadBytes;
using testing::RunCommand;
using testing::Shell;
using testing::TempFolder;

const std::string kCli = QUORVEX_CLI;
const fs::path kDemo = fs::path(QUORVEX_SOURCE_DIR) / "demo";

// The demo image's archives under the names a rescue gives them.
const std::vector<std::pair<std::string, std::string>> kDemoOutputs = {
    {"TEST_AAAAAADY.ZIP", "projects.zip"}, {"TEST_AAAAABEM.7Z", "backup.7z"}, {"TEST_AAAAABOA.RAR", "letters.rar"}};

std::vector<uint8_t> Original(const std::string& name) { return ReadBytes(kDemo / "originals" / name); }

/// Files in a folder that are not complete archives of the demo image, and temporaries.
std::vector<std::string> Unexpected(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    bool complete = false;
    for (const auto& [rescued, original] : kDemoOutputs)
      if (name == rescued) complete = ReadBytes(e.path()) == Original(original);
    if (!complete) out.push_back(name);
  }
  return out;
}

class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = work_.path() / "source.img";
    fs::copy_file(kDemo / "demo.img", source_);
    before_ = ReadBytes(source_);
    out_ = work_.path() / "out";
    fs::create_directories(out_);
  }
  void ExpectSourceUnchanged() {
    ASSERT_TRUE(fs::exists(source_));
    EXPECT_TRUE(ReadBytes(source_) == before_) << "the source changed";
  }
  std::string Rescue(const std::string& extra = "") const {
    return kCli + " rescue " + Quoted(source_) + " --out " + Quoted(out_) + " --quiet" + extra;
  }
  TempFolder work_{"safety"};
  fs::path source_, out_;
  std::vector<uint8_t> before_;
};

// Every command here would destroy the source or a file the user owns; each is refused
// before anything is written.
struct RefusedRow {
  const char* name;
  const char* setup;    ///< what is made first in the work folder
  const char* command;  ///< {SRC} the source image, {DIR} the work folder
  const char* says;     ///< part of the message on stderr
};

class Refused : public OutputSafety, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(Refused, ExitsOneAndLeavesEverythingAsItWas) {
  const RefusedRow& row = GetParam();
  const fs::path dir = work_.path();
  const std::string setup = row.setup;
  if (setup == "hard") fs::create_hard_link(source_, dir / "hard.img");
  if (setup == "soft") fs::create_symlink(source_, dir / "soft.img");
  if (setup == "fifo") {
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  }
  if (setup == "existing") {
    std::ofstream(dir / "existing.img") << "the user's image";
    fs::permissions(dir / "existing.img", fs::perms::owner_read);
  }
  std::string command = row.command;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{SRC}", Quoted(source_)},
                                   std::pair<std::string, std::string>{"{DIR}", dir.string()}}) {
    for (size_t at = command.find(key); at != std::string::npos; at = command.find(key))
      command.replace(at, key.size(), value);
  }
  const auto r = RunCommand(kCli + " " + command + " --quiet");
  EXPECT_EQ(r.status, 1) << command << "\n" << r.err;
  EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  ExpectSourceUnchanged();
  if (setup == "existing") {
    std::ifstream in(dir / "existing.img");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's image");
  }
  EXPECT_TRUE(fs::is_empty(out_));
}

INSTANTIATE_TEST_SUITE_P(
    Destructive, Refused,
    ::testing::Values(
        RefusedRow{"BackupOntoItself", "", "backup {SRC} {SRC} --force", "it is the source"},
        RefusedRow{"BackupOntoAHardLink", "hard", "backup {SRC} {DIR}/hard.img --force", "it is the source"},
        RefusedRow{"BackupThroughASymlink", "soft", "backup {SRC} {DIR}/soft.img --force", "it is the source"},
        RefusedRow{"BackupOverAnExistingImage", "existing", "backup {SRC} {DIR}/existing.img", "add --force"},
        RefusedRow{"BackupOntoADevice", "", "backup {SRC} /dev/null --force", "not a regular file"},
        RefusedRow{"BackupOntoAFolder", "", "backup {SRC} {DIR} --force", "it is a folder"},
        RefusedRow{"ReportOntoTheSource", "", "rescue {SRC} --out {DIR}/out --report {SRC}", "it is the source"},
        RefusedRow{"ReportOntoAHardLink", "hard", "rescue {SRC} --out {DIR}/out --report {DIR}/hard.img",
                   "it is the source"},
        RefusedRow{"SourceIsAFifo", "fifo", "rescue {DIR}/pipe --out {DIR}/out", "not a disk"},
        RefusedRow{"SourceIsACharacterDevice", "", "backup /dev/zero {DIR}/zero.img", "not a disk"}),
    testing::RowName());

TEST_F(OutputSafety, ABackupOntoABlockDeviceIsRefused) {
  // The image named as a block device (a loop device over a scratch file here; the source
  // disk's partition in the case this guards against) is never written.
  if (::geteuid() != 0 || !Shell("command -v losetup")) GTEST_SKIP() << "needs root and losetup";
  const fs::path scratch = work_.path() / "scratch.img";
  std::ofstream(scratch, std::ios::binary) << std::string(1 << 20, 'S');
  const auto attach = RunCommand("losetup -f --show " + Quoted(scratch));
  const std::string loop = attach.LastLine();
  if (attach.status != 0 || loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device here";
  for (const char* extra : {"", " --force"}) {
    const auto r = RunCommand(kCli + " backup " + Quoted(source_) + " " + loop + extra + " --quiet");
    EXPECT_EQ(r.status, 1) << r.err;
  }
  const auto again = RunCommand(kCli + " backup " + loop + " " + loop + " --force --quiet");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("it is the source device or lies on it"), std::string::npos) << again.err;
  Shell("losetup -d " + loop);
  EXPECT_EQ(ReadBytes(scratch), std::vector<uint8_t>(1 << 20, 'S'));
  ExpectSourceUnchanged();
}

TEST_F(OutputSafety, OutputNamesAreNeverWrittenThrough) {
  // Links named like the rescued archives: one to the source, one to a read-only file.
  const fs::path precious = work_.path() / "precious.txt";
  std::ofstream(precious) << "keep me";
  fs::permissions(precious, fs::perms::owner_read);
  fs::create_symlink(source_, out_ / "TEST_AAAAABOA.RAR");
  fs::create_symlink(precious, out_ / "TEST_AAAAABEM.7Z");
  const auto r = RunCommand(Rescue());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.LastLine(), "Rescued file 3");
  ExpectSourceUnchanged();
  std::ifstream in(precious);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_EQ(fs::status(precious).permissions() & fs::perms::all, fs::perms::owner_read);
  // The links were replaced by the archives themselves.
  EXPECT_FALSE(fs::is_symlink(out_ / "TEST_AAAAABOA.RAR"));
  EXPECT_TRUE(Unexpected(out_).empty());
}

TEST_F(OutputSafety, TheSourceKeepsItsNameInTheOutputFolder) {
  // A ZIP file rescued as its own source, into its own folder: the name the rescued
  // archive would get is the source's.
  const fs::path zip = out_ / "TEST_AAAAAAAA.ZIP";
  fs::copy_file(fs::path(QUORVEX_TEST_DATA) / "archive_zip/plain.zip", zip);
  const std::vector<uint8_t> original = ReadBytes(zip);
  fs::resize_file(zip, (original.size() + 511) / 512 * 512);  // whole sectors, as on a disk
  const std::vector<uint8_t> source = ReadBytes(zip);
  const auto r = RunCommand(kCli + " rescue " + Quoted(zip) + " --out " + Quoted(out_) + " --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.LastLine(), "Rescued file 1");
  EXPECT_TRUE(ReadBytes(zip) == source);
  EXPECT_TRUE(ReadBytes(out_ / "TEST_AAAAAAAA (2).ZIP") == original);
  EXPECT_NE(r.err.find("TEST_AAAAAAAA.ZIP is the source itself: that archive was saved as TEST_AAAAAAAA (2).ZIP"),
            std::string::npos)
      << r.err;
}

/// A small tmpfs mounted for the test (root only), unmounted at the end.
class Tmpfs {
 public:
  Tmpfs(const fs::path& where, const std::string& options) : where_(where) {
    fs::create_directories(where);
    if (::geteuid() == 0 && Shell("mount -t tmpfs -o " + options + " quorvex_test " + Quoted(where))) mounted_ = true;
  }
  ~Tmpfs() {
    if (mounted_) Shell("umount " + Quoted(where_));
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(OutputSafety, AFolderThatCannotTakeAFileIsRefusedBeforeTheScan) {
  struct Row {
    const char* name;
    const char* options;  ///< tmpfs options, or "" for a folder without write permission
    const char* reason;
  };
  for (const Row& row : {Row{"read_only", "ro,size=1m", "Read-only file system"},
                         Row{"full", "size=4k", "No space left on device"}, Row{"no_permission", "", ""}}) {
    SCOPED_TRACE(row.name);
    const fs::path folder = work_.path() / row.name;
    std::unique_ptr<Tmpfs> mount;
    if (*row.options != '\0') {
      mount = std::make_unique<Tmpfs>(folder, row.options);
      if (!mount->mounted()) continue;  // not root, or no mount here
      if (std::string(row.name) == "full") {  // filled up to the last byte
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(4096, '\0');
        for (int i = 0; i < 256 && filler.write(block.data(), 4096); ++i) {}
      }
    } else {
      if (::geteuid() == 0) continue;  // root writes anywhere
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const auto r = RunCommand(kCli + " rescue " + Quoted(source_) + " --out " + Quoted(folder) + " --quiet");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Please select folder to save file!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  ExpectSourceUnchanged();
}

TEST_F(OutputSafety, AFullDestinationNamesTheLostArchivesAndExitsThree) {
  // Room for the ZIP and the RAR, not for the 7z between them (the walks run from the
  // last archive to the first, so the 7z fails in the middle of the run).
  const fs::path small = work_.path() / "small";
  Tmpfs mount(small, "size=100k");
  if (!mount.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const fs::path report = work_.path() / "report.xml";
  const auto r = RunCommand(kCli + " rescue " + Quoted(source_) + " --out " + Quoted(small) + " --report " +
                            Quoted(report) + " --quiet");
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string xml = testing::Slurp(report.string());
  EXPECT_NE(xml.find("<filename>" + small.string() + "/TEST_AAAAABEM.7Z</filename>\n      <reason>No space left on device"),
            std::string::npos)
      << xml;
  EXPECT_NE(r.err.find("Lost 1 archive that could not be written: TEST_AAAAABEM.7Z (No space left on device)."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.LastLine(), "Rescued file 2");
  EXPECT_TRUE(Unexpected(small).empty());
  EXPECT_TRUE(fs::exists(small / "TEST_AAAAAADY.ZIP"));
  EXPECT_TRUE(fs::exists(small / "TEST_AAAAABOA.RAR"));
}

// Runs ended from outside while a large archive is being written leave nothing partial.
class EndedFromOutside : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder("signals");
    // A 48 MiB stored ZIP of random bytes after 1 MiB of zeros: long enough to write that
    // the signals land while its file is open.
    const fs::path dir = folder_->path();
    if (!Shell("command -v zip") ||
        !Shell("head -c 48M /dev/urandom > " + Quoted(dir / "big.bin") + " && cd " + Quoted(dir) +
               " && zip -q -0 big.zip big.bin && head -c 1M /dev/zero > source.img && cat big.zip >> source.img"
               " && truncate -s %512 source.img"))
      return;
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static TempFolder* folder_;
  static bool ready_;
};
TempFolder* EndedFromOutside::folder_ = nullptr;
bool EndedFromOutside::ready_ = false;

struct SignalRow {
  const char* name;
  const char* signals;  ///< shell commands run against $pid after the start
};

// Shell lines that wait until the program $pid has taken the signals over (SIGHUP, SIGINT
// and SIGTERM caught: mask 0x4003 of /proc/PID/status), however slowly it starts on a loaded
// machine (or under the sanitizers), so that a signal sent after them meets its handler.
const std::string kTakenOver =
    "i=0; while [ $i -lt 1000 ] && [ -d /proc/$pid ] && "
    "[ $(( 0x$(grep SigCgt /proc/$pid/status | cut -f2) & 0x4003 )) -ne $(( 0x4003 )) ]; do "
    "sleep 0.01; i=$((i + 1)); done; ";

class Signals : public EndedFromOutside, public ::testing::WithParamInterface<SignalRow> {};

TEST_P(Signals, OnlyCompleteArchivesRemain) {
  if (!ready_) GTEST_SKIP() << "needs zip";
  const fs::path dir = folder_->path();
  const fs::path out = dir / (std::string("out_") + GetParam().name);
  fs::create_directories(out);
  const auto r = RunCommand("sh -c '" + kCli + " rescue " + (dir / "source.img").string() + " --out " + out.string() +
                            " --quiet & pid=$!; " + kTakenOver + GetParam().signals + "; wait $pid'");
  // Ended by the signal (3), or done before it came (0): either way nothing partial.
  EXPECT_TRUE(r.status == 3 || r.status == 0) << r.status << " " << r.err;
  const std::vector<uint8_t> original = ReadBytes(dir / "big.zip");
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_EQ(e.path().filename(), "TEST_AAAAADAU.ZIP") << "left behind: " << e.path();
    EXPECT_TRUE(ReadBytes(e.path()) == original) << "incomplete: " << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rescue, Signals,
    ::testing::Values(SignalRow{"Term", "sleep 0.2; kill -TERM $pid"},
                      SignalRow{"Hangup", "sleep 0.4; kill -HUP $pid"},
                      SignalRow{"SecondInterrupt", "sleep 0.2; kill -INT $pid; kill -INT $pid"}),
    testing::RowName());

TEST_F(EndedFromOutside, ProgressIntoAClosedPipeIsDroppedAndTheRescueGoesOn) {
  if (!ready_) GTEST_SKIP() << "needs zip";
  const fs::path dir = folder_->path();
  const fs::path out = dir / "out_pipe";
  fs::create_directories(out);
  // Plain progress lines every 200 ms into a pipe that head closes after the first one.
  const auto r = RunCommand("bash -c 'set -o pipefail; " + kCli + " rescue " + (dir / "source.img").string() +
                            " --out " + out.string() + " 2>&1 | head -1'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(out / "TEST_AAAAADAU.ZIP") == ReadBytes(dir / "big.zip"));
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST_F(EndedFromOutside, AnInterruptedBackupKeepsItsImageAndExitsThree) {
  if (!ready_) GTEST_SKIP() << "needs zip";
  const fs::path dir = folder_->path();
  const fs::path image = dir / "copy.img";
  // The source with 1 GiB of holes after it (read as zeros, written only as far as the copy
  // gets), so the copy is still running when Ctrl-C comes, however fast the machine.
  fs::copy_file(dir / "source.img", dir / "big_source.img", fs::copy_options::overwrite_existing);
  fs::resize_file(dir / "big_source.img", fs::file_size(dir / "source.img") + (uintmax_t{1} << 30));
  const auto r = RunCommand("sh -c '" + kCli + " backup " + (dir / "big_source.img").string() + " " + image.string() +
                            " --quiet & pid=$!; " + kTakenOver + "kill -INT $pid; wait $pid'");
  fs::remove(dir / "big_source.img");
  if (r.status == 0) GTEST_SKIP() << "the copy ended before the interrupt";
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("The unfinished image is kept: " + image.string()), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(image));
  fs::remove(image);
}

}  // namespace
}  // namespace quorvex
