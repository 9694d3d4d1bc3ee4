/*
 * Maps each main-run type code to the carver that walks its candidates and to the rule for which
 * output folder the scan driver hands it. The table is built at compile time, and DispatchFor
 * answers any code, whether in range or not.
 */
#include <array>

#include "carvers/carver.h"
#include "engine/identify.h"
#include "engine/scan_options.h"

namespace quorvex {
namespace {

using namespace type_code;

// Rows start value-initialized, with a null carver, FolderRule::kNone and mask bit -1, so a code
// not assigned below does nothing. Several codes share one carver: the RIFF kinds use CarveRiff,
// and MP4, 3GP and other ISO codes use CarveMp4.
constexpr std::array<DispatchRow, type_code::kCount> MakeTable() {
  std::array<DispatchRow, type_code::kCount> t{};
  t[kJpegApp] = {CarveJpeg, FolderRule::kAlways, -1};
  t[kBmp] = {CarveBmp, FolderRule::kAlways, -1};
  t[kPng] = {CarvePng, FolderRule::kAlways, -1};
  t[kGif] = {CarveGif, FolderRule::kNone, -1};
  t[kId3] = {CarveMp3, FolderRule::kNone, -1};
  t[kOgg] = {CarveOgg, FolderRule::kNone, -1};
  t[kMpegPack] = {CarveProgramStream, FolderRule::kNone, -1};
  t[kTs188] = {CarveTs188, FolderRule::kNone, -1};
  t[kTs192] = {CarveTs192, FolderRule::kNone, -1};
  t[kFlac] = {CarveFlac, FolderRule::kNone, -1};
  t[kMatroska] = {CarveMatroska, FolderRule::kNone, -1};
  t[kOle2] = {CarveOle2, FolderRule::kAlways, -1};
  t[kRiffAvi] = {CarveRiff, FolderRule::kNone, -1};
  t[kRiffWave] = {CarveRiff, FolderRule::kNone, -1};
  t[kRiffAcon] = {CarveRiff, FolderRule::kNone, -1};
  t[kRiffCdxa] = {CarveRiff, FolderRule::kNone, -1};
  t[kRiffWebp] = {CarveRiff, FolderRule::kNone, -1};
  t[kAsf] = {CarveAsf, FolderRule::kNone, -1};
  t[kAsfOther] = {CarveAsfObjects, FolderRule::kNone, -1};
  t[kRiffCdr] = {CarveRiffCdr, FolderRule::kNone, -1};
  t[kTiffRaw] = {CarveTiffRaw, FolderRule::kAlways, -1};
  t[kX3f] = {CarveX3f, FolderRule::kAlways, -1};
  t[kRaf] = {CarveRaf, FolderRule::kAlways, -1};
  // kIfSelected rows name the TypeMask bit that decides saving. Both RAR codes use kMaskBitRar, so
  // selecting RAR saves either kind.
  t[kRar] = {CarveRar, FolderRule::kIfSelected, kMaskBitRar};
  t[kRar5] = {CarveRar5, FolderRule::kIfSelected, kMaskBitRar};
  t[kZip] = {CarveZip, FolderRule::kIfSelected, kMaskBitZip};
  t[kOfficeZip] = {CarveOfficeZip, FolderRule::kAlways, -1};
  t[kCdrZip] = {CarveCdrZip, FolderRule::kNone, -1};
  t[kCab] = {CarveCab, FolderRule::kIfSelected, kMaskBitCab};
  t[k7z] = {Carve7z, FolderRule::kIfSelected, kMaskBit7z};
  t[kMp4] = {CarveMp4, FolderRule::kAlways, -1};
  t[k3gp] = {CarveMp4, FolderRule::kAlways, -1};
  t[kIsoOther] = {CarveMp4, FolderRule::kAlways, -1};
  t[kPdf] = {CarvePdf, FolderRule::kNone, -1};
  t[kMpegPs] = {CarveMpegPs, FolderRule::kNone, -1};
  t[kMpegTs] = {CarveMpegTs, FolderRule::kNone, -1};
  return t;
}

constexpr std::array<DispatchRow, type_code::kCount> kTable = MakeTable();

}  // namespace

const DispatchRow& DispatchFor(uint8_t code) {
  // A code at or past kTable.size() gets this empty row instead of reading past the array, so
  // callers need no range check of their own.
  static constexpr DispatchRow kNothing{};
  return code < kTable.size() ? kTable[code] : kNothing;
}

}  // namespace quorvex
