// The check of rescued archives on real archives (zip, bsdtar, 7z, gcab, RAR 4 from
// libarchive's own tests): every one intact as made; a flipped byte in its data, two sectors
// swapped or the file cut short makes it damaged; encrypted entries make it unchecked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

#include "check/archive_check.h"
#include "support/param_name.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Reads a file under QUORVEX_TEST_DATA; a missing file gives an empty vector, which the ASSERT_GT
// in the test then catches.
std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(fs::path(QUORVEX_TEST_DATA) / name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One archive fixture with its kind, plus two flags that loosen the expectations for the damaged
// copies.
struct KindRow {
  const char* name;
  const char* fixture;
  ArchiveKind kind;
  /// Stored CAB data is guarded only by an XOR of words, which cannot see sectors swapped.
  bool order_checked = true;
  /// A RAR archive is whole without its end block (older writers leave it out), and the RAR 4
  /// data errors of the libarchive built with leave an archive unchecked, never intact.
  bool rar4 = false;
};

class EveryKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(EveryKind, IntactAsMadeDamagedWhenFlippedSwappedOrCut) {
  const KindRow& row = GetParam();
  const std::vector<uint8_t> bytes = Fixture(row.fixture);
  ASSERT_GT(bytes.size(), 0u);
  // The unaltered fixture must come out intact; on failure the checker's reason is printed.
  const CheckResult intact = CheckArchive(bytes.data(), bytes.size(), row.kind);
  EXPECT_EQ(intact.verdict, Verdict::kIntact) << intact.reason;
  EXPECT_GT(intact.entries, 0);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> broken;
  std::vector<uint8_t> flipped = bytes;
  // Changes one bit of the middle byte, which for these fixtures lies in entry data covered by a
  // checksum.
  flipped[bytes.size() / 2] ^= 0x40;
  broken.emplace_back("byte flipped in the middle", flipped);
  if (bytes.size() >= 3 * 512) {
    std::vector<uint8_t> swapped = bytes;
    std::swap_ranges(swapped.begin(), swapped.begin() + 512, swapped.begin() + 512);
    // mid is the middle rounded down to a sector boundary: 10000 bytes give 19 sectors, 9, so
    // 4608. The sectors just before and after mid are swapped. Requiring mid >= 1024 keeps sector
    // 0 in place.
    const size_t mid = (bytes.size() / 512 / 2) * 512;
    if (mid >= 1024) {
      swapped = bytes;
      std::swap_ranges(swapped.begin() + static_cast<long>(mid) - 512, swapped.begin() + static_cast<long>(mid),
                       swapped.begin() + static_cast<long>(mid));
      // CAB rows with order_checked false drop this copy, since a swap does not change the XOR of
      // words.
      if (row.order_checked) broken.emplace_back("two sectors swapped", swapped);
    }
  }
  // Drops the last quarter of the bytes, so the trailing structures are lost.
  broken.emplace_back("cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - static_cast<long>(bytes.size() / 4)));
  // RAR rows skip a one-byte cut, which would only shorten the end block an archive can do
  // without.
  if (!row.rar4) broken.emplace_back("cut at the end", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
  for (const auto& [what, copy] : broken) {
    const CheckResult r = CheckArchive(copy.data(), copy.size(), row.kind);
    // RAR 4 copies only have to fail to be intact; damaged and unchecked both pass.
    if (row.rar4) EXPECT_NE(r.verdict, Verdict::kIntact) << what;
    else EXPECT_EQ(r.verdict, Verdict::kDamaged) << what;
    // Every verdict on a broken copy must carry a reason naming what failed.
    EXPECT_FALSE(r.reason.empty()) << what;
  }
}

// Rows that leave out the last two fields keep order_checked true and rar4 false.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, EveryKind,
    ::testing::Values(KindRow{"ZipDeflate", "archive_zip/plain.zip", ArchiveKind::kZip},
                      KindRow{"ZipStored", "archive_zip/stored.zip", ArchiveKind::kZip},
                      KindRow{"ZipDescriptor", "archive_zip/descriptor.zip", ArchiveKind::kZip},
                      KindRow{"ZipStream", "archive_zip/stream.zip", ArchiveKind::kZip},
                      KindRow{"Zip64", "archive_zip/zip64.zip", ArchiveKind::kZip},
                      KindRow{"SevenZipLzma", "archive_cab_7z/lzma.7z", ArchiveKind::k7z},
                      KindRow{"SevenZipSolid", "archive_cab_7z/solid.7z", ArchiveKind::k7z},
                      KindRow{"SevenZipStored", "archive_cab_7z/store_mid.7z", ArchiveKind::k7z},
                      KindRow{"CabMszip", "archive_cab_7z/mszip.cab", ArchiveKind::kCab},
                      KindRow{"CabStoredNoOrder", "archive_cab_7z/multi.cab", ArchiveKind::kCab, false},
                      KindRow{"Rar4Normal", "rar/test_read_format_rar_compress_normal.rar", ArchiveKind::kRar, true, true},
                      KindRow{"Rar4Filter", "rar/test_read_format_rar_filter.rar", ArchiveKind::kRar, true, true},
                      KindRow{"Rar4Stored", "rar/test_read_format_rar.rar", ArchiveKind::kRar, true, true}),
    testing::RowName());

TEST(ArchiveCheck, TheSevenZipStartHeaderIsCheckedItself) {
  std::vector<uint8_t> bytes = Fixture("archive_cab_7z/lzma.7z");
  bytes[20] ^= 0x01;  // next header size: libarchive alone would not notice this CRC
  const CheckResult r = CheckArchive(bytes.data(), bytes.size(), ArchiveKind::k7z);
  EXPECT_EQ(r.verdict, Verdict::kDamaged);
  // The reason text is compared exactly, so the start header CRC must be reported as its own
  // failure.
  EXPECT_EQ(r.reason, "7z start header CRC mismatch");
}

TEST(ArchiveCheck, NotAnArchiveOfItsKindIsDamaged) {
  const std::vector<uint8_t> zip = Fixture("archive_zip/plain.zip");
  // A ZIP checked as 7z or CAB is damaged, not unchecked.
  EXPECT_EQ(CheckArchive(zip.data(), zip.size(), ArchiveKind::k7z).verdict, Verdict::kDamaged);
  EXPECT_EQ(CheckArchive(zip.data(), zip.size(), ArchiveKind::kCab).verdict, Verdict::kDamaged);
  // A length of zero with a valid pointer counts as damaged too.
  EXPECT_EQ(CheckArchive(zip.data(), 0, ArchiveKind::kZip).verdict, Verdict::kDamaged);
}

TEST(ArchiveCheck, RarFourDataTheDecoderRejectsIsUncheckedNotDamaged) {
  // Intact archives (lsar -t passes them) that libarchive 3.6 fails with a CRC error.
  for (const char* name : {"rar/test_read_format_rar_multi_lzss_blocks.rar",
                           "rar/test_read_format_rar_ppmd_lzss_conversion.rar"}) {
    const std::vector<uint8_t> bytes = Fixture(name);
    const CheckResult r = CheckArchive(bytes.data(), bytes.size(), ArchiveKind::kRar);
    // The verdict may be intact or unchecked; only damaged fails the test.
    EXPECT_NE(r.verdict, Verdict::kDamaged) << name << ": " << r.reason;
  }
  const std::vector<uint8_t> unicode = Fixture("rar/test_read_format_rar_unicode.rar");
  // This fixture must be fully intact, so the RAR check cannot simply leave every archive
  // unchecked.
  EXPECT_EQ(CheckArchive(unicode.data(), unicode.size(), ArchiveKind::kRar).verdict, Verdict::kIntact);
}

TEST(ArchiveCheck, EncryptedEntriesAreUnchecked) {
  // The folder name carries the process id, so runs in parallel do not share it.
  const fs::path dir = fs::temp_directory_path() / ("quorvex_check_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "secret.txt") << std::string(5000, 's');
  // zip -P encrypts the entry with a password; if zip is missing or fails, the folder is removed
  // before the test is skipped.
  if (std::system(("cd " + dir.string() + " && zip -q -P pw enc.zip secret.txt >/dev/null 2>&1").c_str()) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "needs zip";
  }
  // This path goes through CheckArchiveFile, which takes a file name instead of a byte buffer.
  const CheckResult r = CheckArchiveFile((dir / "enc.zip").string(), ArchiveKind::kZip);
  EXPECT_EQ(r.verdict, Verdict::kUnchecked) << r.reason;
  EXPECT_EQ(r.reason, "encrypted");
  fs::remove_all(dir);
}

TEST(ArchiveKindOfName, FromTheOutputExtension) {
  ArchiveKind kind{};
  // The name may include folders, and its upper-case extension is recognised.
  EXPECT_TRUE(ArchiveKindOfName("/out/TEST_AAAAAAAA.7Z", &kind));
  EXPECT_EQ(kind, ArchiveKind::k7z);
  EXPECT_TRUE(ArchiveKindOfName("TEST_AAAAAAAA.CAB", &kind));
  EXPECT_EQ(kind, ArchiveKind::kCab);
  // An extension that is not an archive returns false; kind is not checked after that.
  EXPECT_FALSE(ArchiveKindOfName("TEST_AAAAAAAA.JPG", &kind));
}

}  // namespace
}  // namespace quorvex
