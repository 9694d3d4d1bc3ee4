/*
 * Tests the output side of a rescue: file names built from a start offset counted in 512-byte
 * units and spelled as base-26 letters, and output streams that write into a temporary ".part"
 * file and take the target name only on Commit. Commit replaces a regular file or a symlink by
 * name. It steps aside to "NAME (2).EXT" for the source's own inode (matched through
 * DeviceIdentity's device and inode), for a folder or for a FIFO. Streams that are dropped,
 * discarded or swept by RemovePendingOutputs leave no temporary behind. WriteRefusal and
 * ProbeFolderWritable vet targets before anything is written, and mode 0 opens an existing file
 * for reading only.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/output_file.h"
#include "engine/walk.h"
#include "support/param_name.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(LetterName, Table) {
  struct Row { int32_t count; int64_t n; const char* text; };
  const int64_t p8 = 208827064576LL;  // 26^8
  // Digits are base 26 with A as zero, most significant first. 2048 = 3·676 + 0·26 + 20 gives DAU
  // after five A's, and 27 with three letters gives ABB. n = 26^8 wraps back to all A's, and a
  // count of zero or less gives an empty name.
  for (const Row& r : {Row{8, 0, "AAAAAAAA"}, Row{8, 25, "AAAAAAAZ"}, Row{8, 26, "AAAAAABA"}, Row{8, 2048, "AAAAADAU"},
                       Row{8, p8, "AAAAAAAA"}, Row{8, p8 - 1, "ZZZZZZZZ"}, Row{0, 5, ""}, Row{-1, 5, ""}, Row{3, 27, "ABB"}})
    EXPECT_EQ(LetterName(r.count, r.n), r.text) << r.n;
}

TEST(OutputPath, NamesByStartIn512ByteUnits) {
  // 1048576 / 512 = 2048 gives AAAAADAU. The same offset written as 256 clusters of 4096 bytes
  // names the same file, because only the byte offset counts.
  EXPECT_EQ(OutputPath("/out/", 1048576, ".ZIP"), "/out/TEST_AAAAADAU.ZIP");
  EXPECT_EQ(OutputPath("/out/", 256 * 4096, ".ZIP"), "/out/TEST_AAAAADAU.ZIP");
  EXPECT_EQ(OutputPath("/out/", 0, ".RAR"), "/out/TEST_AAAAAAAA.RAR");
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorvex_out_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Hidden temporary files left in a folder.
size_t Leftovers(const fs::path& dir) {
  size_t n = 0;
  // Counts names ending in ".part", the suffix a stream's temporary carries until Commit.
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().ends_with(".part") ? 1 : 0;
  return n;
}

TEST_F(OutputFileTest, ReplacesAReadOnlyFileByNameNeverThroughIt) {
  const std::string path = (dir_ / "TEST_AAAAAAAA.RAR").string();
  { std::ofstream(path) << "old contents"; }
  ::chmod(path.c_str(), 0444);
  // The hard link keeps the old inode reachable. Its contents afterwards show that the read-only
  // file was replaced by name and not overwritten in place.
  fs::create_hard_link(path, dir_ / "other_name");  // the old file's bytes, by another name
  auto stream = CreateOutputFile(path, kCreateMode);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 0);
  EXPECT_EQ(stream->Write("new", 3), 3);
  EXPECT_EQ(Contents(path), "old contents");  // nothing under the name until it is complete
  ASSERT_TRUE(stream->Commit());
  stream.reset();
  EXPECT_EQ(Contents(path), "new");
  EXPECT_EQ(Contents(dir_ / "other_name"), "old contents");
  EXPECT_EQ(Leftovers(dir_), 0u);
}

// What Commit does with the entry already at the output's name: a regular file or a link
// is replaced by name (what a link points to is never touched); the source, a folder or a
// FIFO keeps its name and the file takes "NAME (2).EXT".
struct CommitRow {
  const char* name;
  const char* existing;   ///< "none", "file", "link", "source", "source_hardlink", "folder", "fifo"
  const char* saved_as;
};

class CommitCases : public OutputFileTest, public ::testing::WithParamInterface<CommitRow> {};

TEST_P(CommitCases, ExistingEntry) {
  const CommitRow& row = GetParam();
  const fs::path source = dir_ / "source.img";
  { std::ofstream(source) << "the source"; }
  struct stat st {};
  ASSERT_EQ(::stat(source.c_str(), &st), 0);
  // The source is identified by device and inode, so Commit recognises it under any name, a hard
  // link included.
  DeviceIdentity keep;
  keep.containing = st.st_dev;
  keep.inode = st.st_ino;
  const fs::path target = dir_ / "TEST_AAAAAAAA.ZIP";
  const std::string existing = row.existing;
  if (existing == "file") std::ofstream(target) << "old";
  if (existing == "link") fs::create_symlink(source, target);
  if (existing == "source") fs::rename(source, target);
  if (existing == "source_hardlink") fs::create_hard_link(source, target);
  if (existing == "folder") fs::create_directory(target);
  if (existing == "fifo") {
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
  }

  auto stream = CreateOutputFile(target.string(), kCreateMode);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->Write("rescued", 7), 7);
  // Given the source's identity, Commit does not replace it and saves beside it instead.
  ASSERT_TRUE(stream->Commit(&keep));
  EXPECT_EQ(stream->final_path(), (dir_ / row.saved_as).string());
  EXPECT_EQ(Contents(dir_ / row.saved_as), "rescued");
  // The source's bytes are where they were, by whatever name it had.
  EXPECT_EQ(Contents(existing == "source" ? target : source), "the source");
  EXPECT_EQ(Leftovers(dir_), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    OutputFile, CommitCases,
    ::testing::Values(CommitRow{"NoEntry", "none", "TEST_AAAAAAAA.ZIP"},
                      CommitRow{"RegularFile", "file", "TEST_AAAAAAAA.ZIP"},
                      CommitRow{"LinkToTheSource", "link", "TEST_AAAAAAAA.ZIP"},
                      CommitRow{"TheSourceItself", "source", "TEST_AAAAAAAA (2).ZIP"},
                      CommitRow{"HardLinkToTheSource", "source_hardlink", "TEST_AAAAAAAA (2).ZIP"},
                      CommitRow{"Folder", "folder", "TEST_AAAAAAAA (2).ZIP"},
                      CommitRow{"Fifo", "fifo", "TEST_AAAAAAAA (2).ZIP"}),
    testing::RowName());

TEST_F(OutputFileTest, UnfinishedFilesLeaveNothingBehind) {
  const fs::path target = dir_ / "TEST_AAAAAAAB.7Z";
  {
    auto dropped = CreateOutputFile(target.string(), kCreateMode);
    ASSERT_NE(dropped, nullptr);
    dropped->Write("part", 4);
  }  // destroyed without Commit
  auto discarded = CreateOutputFile(target.string(), kCreateMode);
  ASSERT_NE(discarded, nullptr);
  discarded->Discard();
  // What a signal handler does: every temporary still open is removed.
  auto pending = CreateOutputFile(target.string(), kCreateMode);
  ASSERT_NE(pending, nullptr);
  // Only the still-open pending stream's temporary remains, so the dropped and the discarded
  // streams removed theirs.
  EXPECT_EQ(Leftovers(dir_), 1u);
  RemovePendingOutputs();
  EXPECT_EQ(Leftovers(dir_), 0u);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(OutputFileTest, WriteRefusalNamesWhatWouldBeDestroyed) {
  const fs::path source = dir_ / "source.img";
  { std::ofstream(source) << "the source"; }
  struct stat st {};
  ASSERT_EQ(::stat(source.c_str(), &st), 0);
  DeviceIdentity id;
  id.containing = st.st_dev;
  id.inode = st.st_ino;
  fs::create_hard_link(source, dir_ / "hard");
  fs::create_symlink(source, dir_ / "soft");
  EXPECT_EQ(WriteRefusal(source.string(), id), "it is the source");
  // A hard link and a symlink both lead to the source's device and inode, so both are refused like
  // the source's own name.
  EXPECT_EQ(WriteRefusal((dir_ / "hard").string(), id), "it is the source");
  EXPECT_EQ(WriteRefusal((dir_ / "soft").string(), id), "it is the source");
  EXPECT_EQ(WriteRefusal(dir_.string(), id), "it is a folder");
  EXPECT_EQ(WriteRefusal("/dev/null", id), "it is not a regular file");
  // A name with nothing behind it is accepted, which the empty reason shows.
  EXPECT_EQ(WriteRefusal((dir_ / "new.img").string(), id), "");
  // Gives 0 when the folder can be written and the errno otherwise. The probe leaves no temporary,
  // as the check below shows.
  EXPECT_EQ(ProbeFolderWritable(dir_.string()), 0);
  EXPECT_EQ(ProbeFolderWritable((dir_ / "missing").string()), ENOENT);
  EXPECT_EQ(Leftovers(dir_), 0u);
}

TEST_F(OutputFileTest, SetSizeCutsAndExtends) {
  const std::string path = (dir_ / "f").string();
  auto stream = CreateOutputFile(path, kCreateMode);
  ASSERT_NE(stream, nullptr);
  const std::string data(1024, 'x');
  EXPECT_EQ(stream->WriteAt(0, data.data(), 1024), 1024);
  ASSERT_TRUE(stream->SetSize(100));
  EXPECT_EQ(stream->Size(), 100);
  char c;
  // After the cut to 100 bytes, a read at offset 100 is at the end and returns no bytes.
  EXPECT_EQ(stream->ReadAt(100, &c, 1), 0);  // nothing past the cut
  ASSERT_TRUE(stream->SetSize(5000));
  EXPECT_EQ(stream->Size(), 5000);
  EXPECT_EQ(stream->ReadAt(4999, &c, 1), 1);
  // Growing the file fills the new part with zero bytes.
  EXPECT_EQ(c, 0);
}

TEST_F(OutputFileTest, CreationFailsInAMissingFolder) {
  int err = 0;
  // On failure nullptr is returned, and the errno comes back through the optional third argument.
  EXPECT_EQ(CreateOutputFile((dir_ / "gone" / "f").string(), kCreateMode, &err), nullptr);
  EXPECT_EQ(err, ENOENT);
}

TEST_F(OutputFileTest, OpensAnExistingFileForReading) {
  const std::string path = (dir_ / "r").string();
  { std::ofstream(path) << "abc"; }
  // Mode 0 opens an existing file without creating it, so the missing name below yields nullptr.
  auto stream = CreateOutputFile(path, 0);
  ASSERT_NE(stream, nullptr);
  char buf[3];
  EXPECT_EQ(stream->Read(buf, 3), 3);
  EXPECT_EQ(stream->Write("z", 1), 0);  // read access only
  EXPECT_EQ(CreateOutputFile((dir_ / "missing").string(), 0), nullptr);
}

}  // namespace
}  // namespace quorvex
