// The OLE2 and PDF walks on malformed variations: compound files built here with a
// broken FAT, DIFAT or directory chain (the well-formed ones come from msibuild), and PDF
// trailers that do or do not end the document.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "carvers/carver.h"
#include "media_av/av_fixture.h"
#include "support/param_name.h"
#include "support/walk_env.h"

namespace quorvex {
namespace {

using testing::Bytes;
using testing::DiskAround;
using testing::PutLe32;
using testing::ReadFixture;
using testing::RunWithTail;
using testing::SectorsFor;
using testing::WalkEnv;

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFatMark = 0xFFFFFFFD;
constexpr uint32_t kDifatMark = 0xFFFFFFFC;

/// A compound file of `sectors` 512-byte sectors after the header: sector 0 is the FAT,
/// listed in the header's DIFAT; the directory starts at `first_directory`.
struct Compound {
  explicit Compound(int sectors, uint32_t first_directory = 1)
      : bytes(static_cast<size_t>(sectors + 1) * 512, 0x00) {
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(bytes.data(), signature, 8);
    PutLe32(bytes, 28, 0x0009FFFE);
    PutLe32(bytes, 48, first_directory);
    PutLe32(bytes, 68, kEnd);  // no DIFAT sectors
    for (int i = 0; i < 109; ++i) PutLe32(bytes, 76 + 4 * static_cast<size_t>(i), kFree);
    PutLe32(bytes, 76, 0);
    for (int i = 0; i < 128; ++i) Fat(i, kFree);
    Fat(0, kFatMark);
  }
  void Fat(int entry, uint32_t value) { PutLe32(bytes, 512 + 4 * static_cast<size_t>(entry), value); }
  /// Entry `entry` of compound-file sector `sector` read as a table of u32.
  void Put(int sector, int entry, uint32_t value) {
    PutLe32(bytes, static_cast<size_t>(sector + 1) * 512 + 4 * static_cast<size_t>(entry), value);
  }
  std::vector<uint8_t> bytes;
};

/// Eight used sectors: FAT, directory 1 -> 2, a stream 3..7; sectors 8..10 are free.
Compound EightUsed() {
  Compound file(11);
  file.Fat(1, 2);
  file.Fat(2, kEnd);
  for (int s = 3; s < 7; ++s) file.Fat(s, static_cast<uint32_t>(s + 1));
  file.Fat(7, kEnd);
  return file;
}

TEST(CarveOle2, ExtentEndsAtTheLastUsedFatEntry) {
  Compound file = EightUsed();
  // The data after the last used sector is not part of the file: (7 + 2) x 512 = 4,608 bytes.
  WalkEnv env(DiskAround(file.bytes, 4, 8), 512, 4, 0);
  CarveOle2(env.ctx, 4 * 512, "");
  EXPECT_EQ(env.Taken(), RunWithTail(4, SectorsFor(4608), 4));
}

TEST(CarveOle2, FatSectorFromTheDifatChainIsRead) {
  Compound file = EightUsed();
  // The FAT sector is listed by a DIFAT sector (sector 8) instead of the header.
  PutLe32(file.bytes, 76, kFree);
  PutLe32(file.bytes, 68, 8);
  for (int i = 0; i < 128; ++i) file.Put(8, i, kFree);
  file.Put(8, 0, 0);
  file.Put(8, 127, kEnd);
  file.Fat(8, kDifatMark);
  WalkEnv env(DiskAround(file.bytes, 0, 4));
  CarveOle2(env.ctx, 0, "");
  EXPECT_EQ(env.Taken(), RunWithTail(0, SectorsFor((8 + 2) * 512)));
}

struct BrokenRow {
  std::string name;
  void (*change)(Compound&);
};

class BrokenCompound : public ::testing::TestWithParam<BrokenRow> {};

TEST_P(BrokenCompound, ClaimsNothing) {
  Compound file = EightUsed();
  GetParam().change(file);
  WalkEnv env(DiskAround(file.bytes, 0, 8), 512, 4, 0);
  const auto before = env.map.bytes();
  CarveOle2(env.ctx, 0, "");
  EXPECT_EQ(env.map.bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, BrokenCompound,
    ::testing::Values(
        BrokenRow{"SectorShift12", [](Compound& f) { PutLe32(f.bytes, 28, 0x000CFFFE); }},
        BrokenRow{"DirectoryChainGoesBack", [](Compound& f) {  // 3 -> 1
                    PutLe32(f.bytes, 48, 3);
                    f.Fat(3, 1);
                    f.Fat(1, kEnd);
                  }},
        BrokenRow{"DirectoryChainLoop", [](Compound& f) { f.Fat(2, 1); }},  // 1 -> 2 -> 1 ...
        BrokenRow{"DirectoryOutsideTheReadData", [](Compound& f) { PutLe32(f.bytes, 48, 9); }},
        BrokenRow{"DirectoryWithoutFatEntry", [](Compound& f) { PutLe32(f.bytes, 48, 200); }},
        BrokenRow{"DifatPointsOutOfRange", [](Compound& f) { PutLe32(f.bytes, 68, 409599); }},
        BrokenRow{"FatSectorOutOfRange", [](Compound& f) { PutLe32(f.bytes, 80, 409599); }},
        BrokenRow{"HeaderDifatNotRising", [](Compound& f) {
                    PutLe32(f.bytes, 76, 3);
                    PutLe32(f.bytes, 80, 2);
                  }},
        BrokenRow{"DifatChainLoop", [](Compound& f) {  // 8 -> 8
                    PutLe32(f.bytes, 68, 8);
                    for (int i = 0; i < 127; ++i) f.Put(8, i, kFree);
                    f.Put(8, 127, 8);
                  }},
        BrokenRow{"FatSectorListedTwice", [](Compound& f) {  // header and DIFAT both list 0
                    PutLe32(f.bytes, 68, 8);
                    for (int i = 0; i < 127; ++i) f.Put(8, i, kFree);
                    f.Put(8, 0, 0);
                    f.Put(8, 127, kEnd);
                  }},
        BrokenRow{"ExtentPastTheDisk", [](Compound& f) { f.Fat(100, kEnd); }}),
    testing::RowName());

TEST(CarveOle2, DirectoryOfTwentySectorsIsTheMost) {
  for (int length : {20, 21}) {
    Compound file(24, 1);
    for (int s = 1; s < length; ++s) file.Fat(s, static_cast<uint32_t>(s + 1));
    file.Fat(length, kEnd);
    WalkEnv env(DiskAround(file.bytes, 0, 4));
    CarveOle2(env.ctx, 0, "");
    if (length == 20)
      EXPECT_EQ(env.Taken(), RunWithTail(0, length + 2)) << length;
    else
      EXPECT_TRUE(env.Taken().empty()) << length;
  }
}

TEST(CarveOle2, RealCompoundFileInterruptedByAnotherFile) {
  const auto file = ReadFixture("doc.msi");
  std::vector<uint8_t> disk = DiskAround(file, 0, 4);
  disk.insert(disk.begin() + 4 * 512, 512, 0xEE);
  WalkEnv env(disk);
  env.map.ClaimSector(4);
  CarveOle2(env.ctx, 0, "");
  EXPECT_EQ(env.Taken(), RunWithTail(0, SectorsFor(static_cast<int64_t>(file.size())) + 1));
}

// --- PDF --------------------------------------------------------------------------------

/// A small document followed by `tail`. In the tail a '^' marks a byte (and is removed) and
/// "{^}" becomes that byte's offset in the document, so a startxref can point at it.
std::vector<uint8_t> Pdf(const std::string& tail) {
  std::string text = "%PDF-1.4\n%fixture\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  text.append(700, ' ');
  text += '\n';
  text += tail;
  const size_t mark = text.find('^');
  if (mark != std::string::npos) {
    text.erase(mark, 1);
    const size_t placeholder = text.find("{^}");
    if (placeholder != std::string::npos) text.replace(placeholder, 3, std::to_string(mark));
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct PdfRow {
  std::string name;
  std::string tail;
  std::string ends_after;  // the document ends after the last occurrence of this text; "" = refused
  /// Where the default mode ends it instead (same rule), when it differs from --classic.
  std::optional<std::string> default_ends_after = std::nullopt;
};

class PdfTrailer : public ::testing::TestWithParam<PdfRow> {};

TEST_P(PdfTrailer, EndsWhereTheTrailerSays) {
  const PdfRow& row = GetParam();
  const auto file = Pdf(row.tail);
  const std::string text(file.begin(), file.end());
  for (const bool classic : {true, false}) {
    SCOPED_TRACE(classic ? "classic" : "default mode");
    const std::string& ends_after = classic ? row.ends_after : row.default_ends_after.value_or(row.ends_after);
    WalkEnv env(DiskAround(file, 0, 2));
    env.ctx.classic = classic;
    const auto before = env.map.bytes();
    CarvePdf(env.ctx, 0, "");
    if (ends_after.empty()) {
      EXPECT_EQ(env.map.bytes(), before);
      continue;
    }
    const int64_t end = static_cast<int64_t>(text.rfind(ends_after) + ends_after.size());
    EXPECT_EQ(env.Taken(), RunWithTail(0, SectorsFor(end)));
  }
}

const std::string kFirstRevision = "xref\n0 2\ntrailer\n<< /Size 2 >>\nstartxref\n755\n%%EOF\n";
const std::string kInfo = "2 0 obj\n<< /Title (v2) >>\nendobj\n";

INSTANTIATE_TEST_SUITE_P(
    Trailers, PdfTrailer,
    ::testing::Values(
        PdfRow{"CrLfTrailer", "startxref\r\n1234\r\n%%EOF\r\n", "%%EOF\r\n"},
        PdfRow{"BlankBeforeOffsetIsNoTrailer", "startxref 1234\n%%EOF\n", ""},
        PdfRow{"BlankNotRecognisedLaterOneIs",
               "startxref 1234\n%%EOF\n" + std::string(600, 'x') + "\nstartxref\n99\n%%EOF\n", "99\n%%EOF\n"},
        PdfRow{"OffsetZeroIsNoEnd", "startxref\n0\n%%EOF\n" + std::string(600, 'y') + "\nstartxref\n812\n%%EOF\n",
               "812\n%%EOF\n"},
        // The later startxref points nowhere near the "xref" after the first %%EOF: outside
        // classic that is no update.
        PdfRow{"XrefAfterEofGoesOn",
               "startxref\n50\n%%EOF\nxref\n0 1\n" + std::string(700, 'z') + "\nstartxref\n1500\n%%EOF\n",
               "1500\n%%EOF\n", "50\n%%EOF\n"},
        PdfRow{"UpdateWithXrefTable",
               kFirstRevision + kInfo + "^xref\n0 1\n2 1\ntrailer\n<< /Prev 755 >>\nstartxref\n{^}\n%%EOF\n",
               "\n755\n%%EOF\n", "%%EOF\n"},
        PdfRow{"UpdateStartingWithItsXref",
               kFirstRevision + "^xref\n0 1\n" + std::string(600, 'w') + "\nstartxref\n{^}\n%%EOF\n",
               "%%EOF\n", "%%EOF\n"},
        PdfRow{"UpdateWithXrefStream",
               kFirstRevision + kInfo + "^3 0 obj\n<< /Type /XRef /W [1 4 2] /Length 21 >>\nstream\n" +
                   std::string(21, '\x01') + "\nendstream\nendobj\nstartxref\n{^}\n%%EOF\n",
               "\n755\n%%EOF\n", "%%EOF\n"},
        PdfRow{"UpdatePointingBackIsNoUpdate",  // at the first revision's xref
               kFirstRevision + kInfo + "xref\n0 1\ntrailer\n<< >>\nstartxref\n0755\n%%EOF\n", "\n755\n%%EOF\n"},
        PdfRow{"UpdatePointingAtAPlainObjectIsNoUpdate",
               kFirstRevision + "^" + kInfo + "trailer\n<< >>\nstartxref\n{^}\n%%EOF\n", "\n755\n%%EOF\n"},
        PdfRow{"UpdatePointingPastItsStartxrefIsNoUpdate",
               kFirstRevision + kInfo + "xref\n0 1\nstartxref\n4000\n%%EOF\n", "\n755\n%%EOF\n"},
        PdfRow{"TextAfterEofIsNoUpdate",
               kFirstRevision + "More text 2 0 obj\nxref\n0 1\n^xref\nstartxref\n{^}\n%%EOF\n", "\n755\n%%EOF\n"},
        PdfRow{"UpdateWithoutTrailerIsNoUpdate", kFirstRevision + kInfo + "xref\n0 1\n", "\n755\n%%EOF\n"},
        PdfRow{"NoTrailer", std::string(900, 'q'), ""}),
    testing::RowName());

/// updated.pdf: doc.pdf (from Ghostscript) and two incremental updates, the second with a
/// cross-reference stream; qpdf reads the last one's Info object.
struct UpdatedRow {
  std::string name;
  bool classic;
  int eofs_kept;          // the file is cut after its n-th %%EOF line, 3 = whole
  bool without_first_update;  // the second update follows the first revision directly
  uint8_t filler;         // what the disk holds after the (cut) file
  int eofs_expected;      // the walk ends after this %%EOF line
};

class UpdatedPdf : public ::testing::TestWithParam<UpdatedRow> {};

/// The offset after the n-th "%%EOF\n" of the file.
int64_t AfterEof(const std::vector<uint8_t>& file, int n) {
  int64_t at = -1;
  for (int i = 0; i < n; ++i) at = testing::Find(file, Bytes("%%EOF\n"), at + 1);
  EXPECT_GE(at, 0) << n;
  return at + 6;
}

TEST_P(UpdatedPdf, ClaimsUpToTheLastUpdateItsChainReaches) {
  const UpdatedRow& row = GetParam();
  auto file = ReadFixture("updated.pdf");
  ASSERT_EQ(AfterEof(file, 3), static_cast<int64_t>(file.size()));
  if (row.without_first_update)
    file.erase(file.begin() + AfterEof(file, 1), file.begin() + AfterEof(file, 2));
  file.resize(static_cast<size_t>(AfterEof(file, row.eofs_kept)));
  // The cut file, then foreign data of the row's byte: the rest of its last sector and four more.
  std::vector<uint8_t> disk = DiskAround(file, 0, 4);
  std::fill(disk.begin() + static_cast<std::ptrdiff_t>(file.size()), disk.end(), row.filler);
  for (const int64_t cluster : {1, 8}) {
    WalkEnv env(disk, 512, static_cast<uint32_t>(cluster), 0);
    env.ctx.classic = row.classic;
    CarvePdf(env.ctx, 0, "");
    const int64_t sectors = SectorsFor(AfterEof(file, row.eofs_expected));
    std::vector<int64_t> expected = RunWithTail(0, sectors, cluster);
    // The cluster tail never reaches past the disk.
    expected.resize(std::min(expected.size(), disk.size() / 512));
    EXPECT_EQ(env.Taken(), expected) << cluster;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Updates, UpdatedPdf,
    ::testing::Values(UpdatedRow{"ClassicEndsAtTheFirstEof", true, 3, false, 0x00, 1},
                      UpdatedRow{"BothUpdatesFollowed", false, 3, false, 0x00, 3},
                      UpdatedRow{"BothUpdatesThenForeignText", false, 3, false, 'x', 3},
                      UpdatedRow{"CutAfterTheFirstUpdate", false, 2, false, 0x00, 2},
                      // The second update's startxref then points past its own startxref.
                      UpdatedRow{"SecondUpdateAloneIsNoUpdate", false, 2, true, 0x00, 1},
                      UpdatedRow{"FirstRevisionThenForeignDigits", false, 1, false, '7', 1},
                      UpdatedRow{"FirstRevisionThenForeignText", false, 1, false, 'x', 1}),
    testing::RowName());

TEST(CarvePdf, UpdateReadAroundAnotherFile) {
  // doc.pdf's first revision fills 8 sectors; 3 sectors of another file, claimed before,
  // sit between it and its updates' last sectors.
  const auto file = ReadFixture("updated.pdf");
  std::vector<uint8_t> disk = DiskAround(file, 0, 4);
  disk.insert(disk.begin() + 8 * 512, 3 * 512, 0xEE);
  WalkEnv env(disk);
  env.map.ClaimRun(8, 3);
  CarvePdf(env.ctx, 0, "");
  EXPECT_EQ(env.Taken(), RunWithTail(0, SectorsFor(static_cast<int64_t>(file.size())) + 3));
}

TEST(CarvePdf, DocumentInterruptedByAnotherFile) {
  const auto file = ReadFixture("doc.pdf");
  std::vector<uint8_t> disk = DiskAround(file, 0, 4);
  disk.insert(disk.begin() + 2 * 512, 3 * 512, 0xEE);
  WalkEnv env(disk);
  env.map.ClaimRun(2, 3);
  CarvePdf(env.ctx, 0, "");
  EXPECT_EQ(env.Taken(), RunWithTail(0, SectorsFor(static_cast<int64_t>(file.size())) + 3));
}

}  // namespace
}  // namespace quorvex
