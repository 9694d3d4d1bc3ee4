/*
 * Tests the ZIP walker CarveZip and the office and drawing container walkers, each run over a
 * sector image wrapped in a WalkEnv. Every test lays archive bytes into an image padded with a
 * fill byte and starts a walker at the archive's byte offset. An output folder makes the walker
 * save; an empty folder text makes it only mark sectors in the availability map. The checks cover
 * the sectors marked, the rescued count and the files written. Table-driven suites use real
 * fixture archives, hand-built malformed records and multi-GiB sparse sources, and each runs the
 * default walk, the classic walk (ctx.classic), or both.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive_zip/zip_test_support.h"
#include "carvers/carver.h"
#include "engine/walk.h"
#include "support/param_name.h"
#include "support/walk_env.h"

namespace quorvex {
namespace {

using testing::Bytes;
using testing::CentralHeader;
using testing::EndRecord;
using testing::Fixture;
using testing::Image;
using testing::LocalHeader;
using testing::Place;
using testing::ReadBytes;
using testing::SectorsFor;
using testing::SparseDevice;
using testing::TempFolder;
using testing::WalkEnv;

// Returns the sector numbers first, first+1, … first+count-1, in the ascending order that
// env.Taken() is compared against. A count of zero or less gives an empty list.
std::vector<int64_t> SectorRun(int64_t first, int64_t count) {
  std::vector<int64_t> out;
  for (int64_t s = first; s < first + count; ++s) out.push_back(s);
  return out;
}

// Pairs a carver with a printable name so SCOPED_TRACE can say which walker failed.
struct ClaimWalker {
  const char* name;
  CarverFn carve;
};
// The three walkers every claim-only check runs in turn over the same image.
constexpr ClaimWalker kClaimWalkers[] = {
    {"CarveZip", CarveZip}, {"CarveOfficeZip", CarveOfficeZip}, {"CarveCdrZip", CarveCdrZip}};

// --- real archives ---------------------------------------------------------------------------

struct FixtureRow {
  std::string name;
  const char* file;
  int64_t classic_length;  ///< what the classic walk saves: 0 the whole archive, -1 nothing
};

// Runs each test once per kFixtures row; RowName builds the instance name from the row's name
// field.
class ZipFixture : public ::testing::TestWithParam<FixtureRow> {};

// In classic_length, 0 means the classic walk saves the whole archive and -1 means it saves
// nothing. Any other value is the length of the prefix it saves, so StoredStreamed keeps its first
// 19,961 bytes.
const FixtureRow kFixtures[] = {
    {"SeveralEntriesAndComment", "plain.zip", 0},
    // Sizes 0 in the local header: the classic walk lands in the data at byte 71.
    {"DataDescriptors", "descriptor.zip", -1},
    // 0xFFFFFFFF sizes wrap the classic 32-bit sum to 58.
    {"ForcedZip64", "zip64.zip", -1},
    // Known sizes and a descriptor behind each entry: the classic walk cuts at the first one.
    {"StoredStreamed", "stored.zip", 19961},
    {"StreamedFromStdin", "stream.zip", -1},
    {"StreamedZip64", "stream64.zip", -1},
    {"OfficePackage", "office.zip", 0},
};

TEST_P(ZipFixture, SavedByteIdenticalAndOnlyItsSectorsClaimed) {
  const std::vector<uint8_t> archive = Fixture(GetParam().file);
  for (uint32_t bps : {512u, 4096u}) {
    SCOPED_TRACE(bps);
    const int64_t start = 3;
    // The archive starts at sector 3, so a walker that assumed sector 0 would fail. The eight
    // spare sectors of fill byte 0xA5 after it show whether a walker claims past the archive's
    // last sector.
    std::vector<uint8_t> image = Image(start + SectorsFor(static_cast<int64_t>(archive.size()), bps) + 8, bps, 0xA5);
    Place(image, start * bps, archive);
    const std::vector<int64_t> sectors = SectorRun(start, SectorsFor(static_cast<int64_t>(archive.size()), bps));

    WalkEnv env(image, bps);
    TempFolder folder;
    // A saving walk must rescue exactly one file, claim exactly the archive's sectors and write a
    // copy byte for byte equal to the fixture.
    CarveZip(env.ctx, start * bps, folder.text());
    EXPECT_EQ(env.ctx.rescued_count, 1u);
    EXPECT_EQ(env.Taken(), sectors);
    const auto saved = ReadBytes(OutputPath(folder.text(), start * bps, ".ZIP"));
    EXPECT_EQ(saved, archive);
    EXPECT_EQ(folder.Files().size(), 1u);

    for (const ClaimWalker& walker : kClaimWalkers) {
      SCOPED_TRACE(walker.name);
      WalkEnv claim(image, bps);
      TempFolder unused;
      // CarveZip gets an empty folder text, which makes it claim only. The container walkers get a
      // real folder, and the checks below require them to write nothing and rescue nothing while
      // claiming the same sectors.
      walker.carve(claim.ctx, start * bps, walker.carve == CarveZip ? "" : unused.text());
      EXPECT_EQ(claim.Taken(), sectors);
      EXPECT_EQ(claim.ctx.rescued_count, 0u);
      EXPECT_TRUE(unused.Files().empty());
    }
  }
}

// Uses 512-byte sectors and the archive at byte 0. Only the saved prefix and the rescued count are
// checked here, not the claimed sectors.
TEST_P(ZipFixture, ClassicWalkFollowsOnlyTheOriginalRecords) {
  const std::vector<uint8_t> archive = Fixture(GetParam().file);
  std::vector<uint8_t> image = Image(SectorsFor(static_cast<int64_t>(archive.size()), 512) + 8, 512, 0xA5);
  Place(image, 0, archive);
  WalkEnv env(image);
  env.ctx.classic = true;
  // A snapshot of the availability map, so a rejected classic walk can be shown to have left every
  // sector as it was.
  const std::vector<uint8_t> before = env.map.bytes();
  TempFolder folder;
  CarveZip(env.ctx, 0, folder.text());
  const int64_t expected = GetParam().classic_length;
  if (expected < 0) {
    EXPECT_EQ(env.ctx.rescued_count, 0u);
    EXPECT_TRUE(folder.Files().empty());
    EXPECT_EQ(env.map.bytes(), before);
    return;
  }
  // Turns the row's 0 into the whole archive's length. Any positive value is used as the prefix
  // length as it stands.
  const size_t length = expected == 0 ? archive.size() : static_cast<size_t>(expected);
  EXPECT_EQ(env.ctx.rescued_count, 1u);
  const auto saved = ReadBytes(OutputPath(folder.text(), 0, ".ZIP"));
  EXPECT_EQ(saved, std::vector<uint8_t>(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length)));
}

// Runs once saving and once claim-only. In both modes a walk that runs past the range end must
// leave the map exactly as it found it.
TEST_P(ZipFixture, ArchiveCutByTheScanRangeEndIsNotSavedAndFreesItsSectors) {
  const std::vector<uint8_t> archive = Fixture(GetParam().file);
  const int64_t start = 2;
  const int64_t sectors = SectorsFor(static_cast<int64_t>(archive.size()), 512);
  std::vector<uint8_t> image = Image(start + sectors + 8, 512, 0xA5);
  Place(image, start * 512, archive);
  for (bool save : {true, false}) {
    WalkEnv env(image);
    env.SetRangeEnd(start + sectors - 2);  // the archive's last sector lies beyond the range
    env.map.ClaimSector(0);                // something an earlier walk took stays taken
    const std::vector<uint8_t> before = env.map.bytes();
    TempFolder folder;
    CarveZip(env.ctx, start * 512, save ? folder.text() : "");
    // Sector 0 was taken before the walk and must still be taken, so rolling back the walk's
    // claims may not clear sectors it did not take itself.
    EXPECT_EQ(env.map.bytes(), before) << "save " << save;
    EXPECT_EQ(env.ctx.rescued_count, 0u);
    EXPECT_TRUE(folder.Files().empty());
  }
}

// With two-sector clusters, the archive's first cluster is sectors 8–9 and the rest resumes at
// sector 12. The walker must step over the taken cluster 10–11 and still read a continuous
// archive.
TEST_P(ZipFixture, ClusterTakenByAnEarlierFileIsSteppedOver) {
  const std::vector<uint8_t> archive = Fixture(GetParam().file);
  constexpr int64_t kSplit = 1024;  // the first cluster of two sectors
  // An archive of 1,024 bytes or less has nothing left after the first cluster, so there is no gap
  // to step over.
  if (static_cast<int64_t>(archive.size()) <= kSplit) GTEST_SKIP() << "fits in one cluster";
  const int64_t start = 8;
  const int64_t rest = SectorsFor(static_cast<int64_t>(archive.size()) - kSplit, 512);
  std::vector<uint8_t> image = Image(start + 4 + rest + 8, 512, 0xA5);
  Place(image, start * 512, std::vector<uint8_t>(archive.begin(), archive.begin() + kSplit));
  // Sectors 10 and 11 belong to another file; the archive goes on at sector 12.
  Place(image, (start + 4) * 512, std::vector<uint8_t>(archive.begin() + kSplit, archive.end()));
  std::vector<int64_t> expected = {8, 9, 10, 11};
  // The remainder is claimed in whole two-sector clusters. For example, a remainder of 1,500 bytes
  // needs rest = 3 sectors, and 3 + 3 % 2 = 4 sectors are expected from sector 12.
  for (int64_t s : SectorRun(start + 4, rest + rest % 2)) expected.push_back(s);  // + the cluster tail

  for (bool save : {true, false}) {
    SCOPED_TRACE(save);
    WalkEnv env(image, 512, 2, 0);
    env.map.ClaimSector(10);
    env.map.ClaimSector(11);
    TempFolder folder;
    CarveZip(env.ctx, start * 512, save ? folder.text() : "");
    // env.Taken() lists every taken sector, so 10 and 11 appear because the other file holds them,
    // not because the walk claimed them.
    EXPECT_EQ(env.Taken(), expected);
    if (save) {
      // The saved file must hold only the archive's bytes, with the foreign cluster left out.
      EXPECT_EQ(ReadBytes(OutputPath(folder.text(), start * 512, ".ZIP")), archive);
    }
  }
}

// One instance per fixture row, named by the row's name.
INSTANTIATE_TEST_SUITE_P(Archives, ZipFixture, ::testing::ValuesIn(kFixtures), testing::RowName());

// --- the start ---------------------------------------------------------------------------------

TEST(ZipStart, TakenStartSectorChangesNothing) {
  // Sector 1 is taken before the walk starts there. The walker must give up before any device read
  // and leave both the map and the folder untouched.
  const std::vector<uint8_t> archive = Fixture("plain.zip");
  std::vector<uint8_t> image = Image(40, 512);
  Place(image, 512, archive);
  WalkEnv env(image);
  env.map.ClaimSector(1);
  const std::vector<uint8_t> before = env.map.bytes();
  TempFolder folder;
  CarveZip(env.ctx, 512, folder.text());
  EXPECT_EQ(env.map.bytes(), before);
  EXPECT_TRUE(folder.Files().empty());
  EXPECT_EQ(env.device->reads(), 0u);
}

TEST(ZipStart, OutputThatCannotBeCreatedClaimsNothing) {
  const std::vector<uint8_t> archive = Fixture("plain.zip");
  std::vector<uint8_t> image = Image(40, 512);
  Place(image, 512, archive);
  WalkEnv env(image);
  // The output file is opened before anything else. When that fails, no sector is claimed and the
  // device is never read.
  CarveZip(env.ctx, 512, "/nonexistent/quorvex/folder/");
  EXPECT_TRUE(env.Taken().empty());
  EXPECT_EQ(env.ctx.rescued_count, 0u);
  EXPECT_EQ(env.device->reads(), 0u);
}

TEST(ZipStart, OutputNameFollowsTheStartOffset) {
  // An archive at byte 1,048,576 is TEST_AAAAADAU.ZIP.
  const std::vector<uint8_t> archive = Fixture("office.zip");
  // Byte 1,048,576 is sector 2,048, and 2,060 sectors leave twelve sectors for the office fixture
  // after it. The output name is derived from that byte offset.
  std::vector<uint8_t> image = Image(2060, 512);
  Place(image, 1048576, archive);
  WalkEnv env(image);
  TempFolder folder;
  CarveZip(env.ctx, 1048576, folder.text());
  ASSERT_EQ(folder.Files().size(), 1u);
  EXPECT_EQ(folder.Files()[0].filename(), "TEST_AAAAADAU.ZIP");
}

// --- hand-made records: malformed tables ---------------------------------------------------

constexpr int64_t kImageSectors = 16;

// One hand-built record layout, together with the outcome expected from CarveZip and the container
// walkers in claim-only mode.
struct MalformedRow {
  std::string name;
  std::vector<uint8_t> (*build)();
  int64_t zip_length;       ///< what CarveZip saves: -1 nothing
  bool containers_accept;   ///< whether the office and drawing walkers accept
  bool cut_only_classic = false;  ///< the full walk saves nothing where the classic one cuts
};

// Builds a 16-sector image in the given fill byte and copies the bytes to its start. The bytes
// must fit in 8,192 bytes.
std::vector<uint8_t> WithArchive(const std::vector<uint8_t>& bytes, uint8_t fill = 0xA5) {
  std::vector<uint8_t> image = Image(kImageSectors, 512, fill);
  std::copy(bytes.begin(), bytes.end(), image.begin());
  return image;
}

// One stored entry of `data` bytes (filled with 0x11), then the records that follow it.
Bytes Entry(uint32_t data) {
  Bytes b;
  // With a one-letter name the local header is 31 bytes, so the data begins at byte 31.
  b.Add(LocalHeader("a", data)).Fill(data, 0x11);
  return b;
}

// Local header at 0 (31 bytes) and 20 data bytes, then the central header at 51 (47 bytes) and the
// end record (22 bytes). That makes 120 bytes, the length the table expects saved. The end record
// gives the directory size 47 and offset 51.
std::vector<uint8_t> Minimal() {
  Bytes b = Entry(20);
  const auto central_at = static_cast<uint32_t>(b.v.size());
  b.Add(CentralHeader("a", 20, 0));
  b.Add(EndRecord(1, static_cast<uint32_t>(b.v.size()) - central_at, central_at));
  return WithArchive(b.v);
}
// The header claims 1,000,000 data bytes in a source of 8,192.
std::vector<uint8_t> LongerThanSource() { return WithArchive(LocalHeader("a", 1000000)); }
// Writes four unrecognised bytes where the next record should begin, at byte 31 + data. Data sizes
// of 10, 69 and 70 put them at bytes 41, 100 and 101.
std::vector<uint8_t> UnknownAt(uint32_t data) { return WithArchive(Entry(data).Text("JUNK").v); }
std::vector<uint8_t> UnknownAt41() { return UnknownAt(10); }
std::vector<uint8_t> UnknownAt100() { return UnknownAt(69); }
std::vector<uint8_t> UnknownAt101() { return UnknownAt(70); }
std::vector<uint8_t> DescriptorNeverMatches() {
  // A streamed entry whose data runs to the end of the source, with headers inside it that
  // no descriptor precedes.
  Bytes b;
  // Flag 0x0008 marks the entry as streamed, with sizes 0 in the local header. A central header
  // sits inside the 3,000 data bytes, and the image is filled with 0x33 so the walker cannot find
  // a descriptor in the padding.
  b.Add(LocalHeader("a", 0, 0x0008)).Fill(3000, 0x11).Add(CentralHeader("a", 0, 0)).Fill(1000, 0x22);
  b.Add(EndRecord(1, 46, 0));
  return WithArchive(b.v, 0x33);
}
std::vector<uint8_t> DescriptorOffByOne() {
  Bytes b;
  // The descriptor gives 99 for both sizes, one less than the 100 data bytes that precede it.
  b.Add(LocalHeader("a", 0, 0x0008)).Fill(100, 0x11).U32(0x08074B50).U32(0).U32(99).U32(99);
  b.Add(CentralHeader("a", 100, 0)).Add(EndRecord(1, 47, 132));
  return WithArchive(b.v, 0x33);
}
std::vector<uint8_t> CentralCutByEnd() {
  // The central header begins 20 bytes before the end of the source.
  const auto data = static_cast<uint32_t>(kImageSectors * 512 - 20 - 31);
  Bytes b = Entry(data);
  b.Add(CentralHeader("a", data, 0));
  std::vector<uint8_t> image = WithArchive({});
  // Copies only the first 8,192 bytes, which cuts off the rest of the central header.
  std::copy(b.v.begin(), b.v.begin() + kImageSectors * 512, image.begin());
  return image;
}
std::vector<uint8_t> EndRecordCommentPastEnd() {
  Bytes b = Entry(20);
  // Entry and central header take 98 bytes, and the 22-byte end record follows them; its last byte
  // is the high byte of the comment length.
  b.Add(CentralHeader("a", 20, 0)).Add(EndRecord(1, 46, 51));
  b.v[b.v.size() - 1] = 0x60;  // a comment of 24,576 bytes, three times the source
  return WithArchive(b.v);
}
std::vector<uint8_t> Zip64EndHugeSize() {
  Bytes b = Entry(20);
  // After the central header comes the ZIP64 end-record signature, with a 64-bit record size of
  // 2^63 and then 44 zero bytes.
  b.Add(CentralHeader("a", 20, 0)).U32(0x06064B50).U64(0x8000000000000000ull).Fill(44, 0);
  return WithArchive(b.v);
}
std::vector<uint8_t> Zip64FieldOutsideExtra() {
  // The ZIP64 field claims 16 data bytes but the extra block holds only 4 of them: the 32-bit
  // size 0xFFFFFFFF stands, far beyond the source.
  Bytes extra;
  // Extra-field tag 0x0001 with a declared length of 16 bytes, followed by only a single 4-byte
  // value.
  extra.U16(0x0001).U16(16).U32(20);
  return WithArchive(LocalHeader("a", 0xFFFFFFFF, 0, extra.v, 20));
}
// The image begins with an empty end record instead of a local header.
std::vector<uint8_t> NoLocalHeaderFirst() { return WithArchive(EndRecord(0, 0, 0)); }
std::vector<uint8_t> TruncatedLocalHeader() {
  // A local header whose fixed part runs past the source's last byte.
  std::vector<uint8_t> image = Minimal();
  const std::vector<uint8_t> header = LocalHeader("a", 20);
  std::copy(header.begin(), header.begin() + 10, image.end() - 10);
  // A first entry of 8,192 − 10 − 31 = 8,151 data bytes ends exactly at byte 8,182, where the cut
  // header begins. Only its 31-byte header is copied in, so Minimal's records become data bytes.
  std::vector<uint8_t> start = Entry(static_cast<uint32_t>(image.size()) - 10 - 31).v;
  std::copy(start.begin(), start.begin() + 31, image.begin());
  return image;
}

// Only the minimal archive is kept by every walker. UnknownRecordAtByte101 saves 101 bytes in the
// classic walk but nothing in the full walk.
const MalformedRow kMalformed[] = {
    {"MinimalArchiveInOneSector", Minimal, 20 + 31 + 47 + 22, true},
    {"RecordLongerThanTheSource", LongerThanSource, -1, false},
    {"UnknownRecordAtByte41", UnknownAt41, -1, false},
    {"UnknownRecordAtByte100", UnknownAt100, -1, false},
    {"UnknownRecordAtByte101", UnknownAt101, 101, false, true},
    {"DescriptorNeverMatches", DescriptorNeverMatches, -1, false},
    {"DescriptorSizeOffByOne", DescriptorOffByOne, -1, false},
    {"CentralHeaderCutBySourceEnd", CentralCutByEnd, -1, false},
    {"LocalHeaderCutBySourceEnd", TruncatedLocalHeader, -1, false},
    {"EndRecordCommentPastTheEnd", EndRecordCommentPastEnd, -1, false},
    {"Zip64EndRecordOfHugeSize", Zip64EndHugeSize, -1, false},
    {"Zip64FieldOutsideTheExtraField", Zip64FieldOutsideExtra, -1, false},
    {"NoLocalHeaderFirst", NoLocalHeaderFirst, -1, false},
};

class ZipMalformed : public ::testing::TestWithParam<MalformedRow> {};

TEST_P(ZipMalformed, GivesUpCleanlyOrSavesTheDescribedCut) {
  const std::vector<uint8_t> image = GetParam().build();
  // Each build function must give exactly the 16-sector image, so the length checks below measure
  // against the same source.
  ASSERT_EQ(image.size(), static_cast<size_t>(kImageSectors * 512));
  for (bool classic : {false, true}) {
    SCOPED_TRACE(classic);
    // Rows marked cut_only_classic expect a save only from the classic walk; the full walk must
    // give up.
    const int64_t zip_length = GetParam().cut_only_classic && !classic ? -1 : GetParam().zip_length;
    WalkEnv env(image);
    env.ctx.classic = classic;
    TempFolder folder;
    CarveZip(env.ctx, 0, folder.text());
    if (zip_length < 0) {
      // Giving up means no sector is taken and no file is written.
      EXPECT_TRUE(env.Taken().empty());
      EXPECT_TRUE(folder.Files().empty());
    } else {
      // Hand-made records carry no true CRC-32s: the default mode saves them into damaged/.
      namespace fs = std::filesystem;
      const fs::path damaged = fs::path(folder.text()) / "damaged";
      // The full walk writes one file under damaged/, with the same filename as a normal output at
      // offset 0. The classic walk writes its file into the folder itself.
      const std::vector<fs::path> files =
          classic ? folder.Files() : std::vector<fs::path>{damaged / fs::path(OutputPath(folder.text(), 0, ".ZIP")).filename()};
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(ReadBytes(files[0]), std::vector<uint8_t>(image.begin(), image.begin() + zip_length));
      // A file saved into damaged/ is not counted as rescued; only the classic walk's file adds to
      // rescued_count.
      EXPECT_EQ(env.ctx.rescued_count, classic ? 1u : 0u);
      // The claimed run is counted over the saved length plus four bytes. Both saving rows stay in
      // sector 0: 120 + 4 = 124 bytes and 101 + 4 = 105 bytes.
      EXPECT_EQ(env.Taken(), SectorRun(0, SectorsFor(zip_length + 4, 512)));
    }

    for (const ClaimWalker& walker : kClaimWalkers) {
      SCOPED_TRACE(walker.name);
      WalkEnv claim(image);
      claim.ctx.classic = classic;
      walker.carve(claim.ctx, 0, "");
      // In claim-only mode CarveZip accepts exactly when it would save something. The container
      // walkers follow the row's containers_accept flag, and no walker counts a rescue in this
      // mode.
      const bool accepts = walker.carve == CarveZip ? zip_length >= 0 : GetParam().containers_accept;
      EXPECT_EQ(claim.Taken().empty(), !accepts);
      EXPECT_EQ(claim.ctx.rescued_count, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Records, ZipMalformed, ::testing::ValuesIn(kMalformed), testing::RowName());

// A local header that straddles a sector boundary, before an entry long enough to be claimed
// unread: the unread sectors are counted from what is gathered, not from the header, so the
// walk still lands exactly on the next header.
TEST(ZipSkip, HeaderAcrossASectorBoundaryBeforeALongEntry) {
  Bytes b = Entry(469);                      // the second header begins at byte 500
  b.Add(LocalHeader("b", 2022)).Fill(2022, 0x22);  // 31 + 2,022 = 4 sectors + 5 bytes
  const auto central_at = static_cast<uint32_t>(b.v.size());
  b.Add(CentralHeader("a", 469, 0)).Add(CentralHeader("b", 2022, 500));
  b.Add(EndRecord(2, static_cast<uint32_t>(b.v.size()) - central_at, central_at));
  const std::vector<uint8_t> image = WithArchive(b.v);
  for (bool classic : {false, true}) {
    SCOPED_TRACE(classic);
    for (const ClaimWalker& walker : kClaimWalkers) {
      SCOPED_TRACE(walker.name);
      WalkEnv env(image);
      env.ctx.classic = classic;
      walker.carve(env.ctx, 0, "");
      // The second header runs from byte 500 to 531, across the 512 boundary. Its entry ends at
      // 500 + 2,053 = 2,553, and the two 47-byte central headers plus the 22-byte end record bring
      // the total to 2,669 bytes. That is six sectors, 0–5, claimed by every walker in both modes.
      EXPECT_EQ(env.Taken(), SectorRun(0, SectorsFor(static_cast<int64_t>(b.v.size()), 512)));
    }
  }
}

// --- claim-only over a multi-GiB archive ---------------------------------------------------

constexpr int64_t kGiB = 1073741824;

// One multi-GiB or streamed source. Each row gives the walker, the entry size, where the sizes are
// stored, which walk runs, and whether any sector should be claimed.
struct HugeRow {
  std::string name;
  CarverFn carve;
  int64_t entry_bytes;
  bool zip64;        ///< sizes in a ZIP64 extra field
  bool streamed;     ///< sizes in a data descriptor behind the data (only for small entries)
  bool classic;
  bool accepted;
};

// Three GiB does not fit in 32 bits of signed size arithmetic, and five GiB needs ZIP64 fields.
const HugeRow kHuge[] = {
    {"ZipThreeGiB", CarveZip, 3 * kGiB, false, false, false, true},
    {"ZipThreeGiBClassic", CarveZip, 3 * kGiB, false, false, true, true},
    {"DrawingThreeGiB", CarveCdrZip, 3 * kGiB, false, false, false, true},
    // An entry over 200 MiB is no office document.
    {"OfficeThreeGiB", CarveOfficeZip, 3 * kGiB, false, false, false, false},
    {"ZipZip64FiveGiB", CarveZip, 5 * kGiB, true, false, false, true},
    // The classic walk knows no ZIP64: its sum wraps and lands at byte 56.
    {"ZipZip64FiveGiBClassic", CarveZip, 5 * kGiB, true, false, true, false},
    {"ZipStreamedEightMiB", CarveZip, 8 << 20, false, true, false, true},
    {"OfficeStreamedEightMiB", CarveOfficeZip, 8 << 20, false, true, false, true},
};

class ZipHuge : public ::testing::TestWithParam<HugeRow> {};

// Counts the set bits across the map's bytes, which the test compares with numbers of sectors.
int64_t CountTaken(const AvailMap& map) {
  int64_t n = 0;
  for (uint8_t byte : map.bytes()) n += std::popcount(byte);
  return n;
}

TEST_P(ZipHuge, ClaimOnlyWalkReadsOnlyHeaders) {
  const HugeRow& row = GetParam();
  // The archive starts at byte 2,048, which is sector 4.
  const int64_t start = 4 * 512;
  std::vector<uint8_t> header;
  // The extra field holds both 64-bit sizes, with 0xFFFFFFFF in the 32-bit size fields. A streamed
  // header carries flag 0x0008 and zero sizes, and a plain header gives the entry size in 32 bits.
  if (row.zip64) {
    Bytes extra;
    extra.U16(0x0001).U16(16).U64(static_cast<uint64_t>(row.entry_bytes)).U64(static_cast<uint64_t>(row.entry_bytes));
    header = LocalHeader("big.bin", 0xFFFFFFFF, 0, extra.v, 0xFFFFFFFF);
  } else if (row.streamed) {
    header = LocalHeader("big.bin", 0, 0x0008);
  } else {
    header = LocalHeader("big.bin", static_cast<uint32_t>(row.entry_bytes), 0, {},
                         static_cast<uint32_t>(row.entry_bytes));
  }
  // Only the header and the tail are written, so the gigabytes of entry data stay unwritten in the
  // sparse device.
  const int64_t data_end = start + static_cast<int64_t>(header.size()) + row.entry_bytes;
  Bytes tail;
  if (row.streamed)
    tail.U32(0x08074B50).U32(0).U32(static_cast<uint64_t>(row.entry_bytes)).U32(static_cast<uint64_t>(row.entry_bytes));
  // The 53-byte central header (46 fixed bytes plus the 7-byte name) and an end record whose
  // directory size matches it.
  tail.Add(CentralHeader("big.bin", 0xFFFFFFFF, 0)).Add(EndRecord(1, 53, 0xFFFFFFFF));
  const int64_t end = data_end + static_cast<int64_t>(tail.v.size());
  // One MiB of slack after the archive lets the test show the walker stops at the archive's last
  // sector.
  auto device = std::make_shared<SparseDevice>(end + 1048576);
  device->Put(start, header);
  device->Put(data_end, tail.v);

  // The walk is claim-only, with 512-byte sectors and one-sector clusters.
  WalkEnv env(device, 512, 1, 0);
  env.ctx.classic = row.classic;
  row.carve(env.ctx, start, "");
  if (!row.accepted) {
    EXPECT_EQ(CountTaken(env.map), 0);
    return;
  }
  // The claims must run exactly from sector 4 through the sector holding the archive's last byte.
  const int64_t last = (end - 1) / 512;
  EXPECT_EQ(CountTaken(env.map), last - start / 512 + 1);
  EXPECT_TRUE(env.map.IsTaken(start / 512));
  EXPECT_TRUE(env.map.IsTaken(last));
  EXPECT_FALSE(env.map.IsTaken(last + 1));
  // Without a descriptor to search for, the walker must skip the entry data unread: at most four
  // device reads and 256 KiB in all. Streamed rows are not held to this bound.
  if (!row.streamed) {
    // The first read window and the one around the central directory.
    EXPECT_LE(env.reader.device_reads(), 4u);
    EXPECT_LE(device->bytes_read(), 4u * 65536u);
  }
}

// One instance per row of kHuge.
INSTANTIATE_TEST_SUITE_P(Sizes, ZipHuge, ::testing::ValuesIn(kHuge), testing::RowName());

}  // namespace
}  // namespace quorvex
