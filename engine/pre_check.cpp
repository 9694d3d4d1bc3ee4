#include "engine/pre_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/sector_device.h"
#include "source/disk_bytes.h"

namespace quorvex {

namespace {

// 7z: signature (6), version (2), start header CRC (4), next header offset (8) and size (8).
constexpr uint8_t k7zSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr int64_t k7zStartHeader = 32;
// Cabinet: "MSCF", a reserved field, then cbCabinet, the whole cabinet's size.
constexpr int64_t kCabHeaderMin = 36;
// Offers waiting at most: a search that finds more than the thread can check drops the rest.
constexpr size_t kMaxJobs = 4096;
constexpr size_t kReadPiece = size_t{1} << 20;

}  // namespace

PreChecks::PreChecks(std::string source_path, int64_t last_byte)
    : source_path_(std::move(source_path)), last_byte_(last_byte), thread_([this] { Run(); }) {}

PreChecks::~PreChecks() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void PreChecks::Offer(int64_t start, const uint8_t* first_sector, uint32_t bps, ArchiveKind kind) {
  int64_t length = 0;
  if (kind == ArchiveKind::k7z && bps >= k7zStartHeader &&
      std::memcmp(first_sector, k7zSignature, sizeof(k7zSignature)) == 0) {
    const uint64_t offset = Le64(first_sector + 12);
    const uint64_t size = Le64(first_sector + 20);
    if (offset > static_cast<uint64_t>(kMaxBytes) || size > static_cast<uint64_t>(kMaxBytes)) return;
    length = k7zStartHeader + static_cast<int64_t>(offset + size);
  } else if (kind == ArchiveKind::kCab && bps >= kCabHeaderMin && std::memcmp(first_sector, "MSCF", 4) == 0) {
    length = static_cast<int64_t>(Le32(first_sector + 8));
  } else {
    return;
  }
  if (length < kCabHeaderMin || length > kMaxBytes || start + length - 1 > last_byte_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_ || closing_ || jobs_.size() >= kMaxJobs) return;
    jobs_.push_back(Job{start, length, kind});
  }
  changed_.notify_all();
}

void PreChecks::EndOffers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
}

std::optional<PreChecks::Verdict> PreChecks::Find(int64_t start) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto waiting = [&] {
    if (running_ == start) return true;
    for (const Job& job : jobs_)
      if (job.start == start) return true;
    return false;
  };
  changed_.wait(lock, [&] { return !waiting(); });
  const auto it = done_.find(start);
  if (it == done_.end()) return std::nullopt;
  return it->second;
}

void PreChecks::Run() {
  std::unique_ptr<SectorDevice> source;
  bool unusable = false;
  std::vector<uint8_t> bytes;
  for (;;) {
    Job job{};
    {
      std::unique_lock<std::mutex> lock(mutex_);
      running_ = -1;
      changed_.notify_all();
      changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      if (closing_) return;
      // The longest first: the search finds archives in the order they lie on the disk,
      // and a long check begun late would keep the walks waiting for it at the end.
      const auto longest = std::max_element(jobs_.begin(), jobs_.end(),
                                            [](const Job& a, const Job& b) { return a.length < b.length; });
      job = *longest;
      jobs_.erase(longest);
      running_ = job.start;
    }
    if (!source && !unusable) {
      int err = 0;
      source = OpenPosixDevice(source_path_, &err);
      unusable = source == nullptr;
    }
    if (unusable) continue;
    bytes.resize(static_cast<size_t>(job.length));
    if (source->ReadAt(job.start, bytes.data(), bytes.size()) != job.length) continue;
    Verdict v;
    v.length = job.length;
    // At most kMaxBytes: one call.
    v.crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
    try {
      v.result = CheckArchive(bytes.data(), bytes.size(), job.kind);
    } catch (const std::exception&) {
      continue;  // no verdict: the walk's file is checked as always
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_[job.start] = std::move(v);
  }
}

std::optional<uint32_t> PreChecks::FileCrc(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> piece(kReadPiece);
  auto crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<size_t>(in.gcount());
    crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(n)));
  }
  if (in.bad()) return std::nullopt;
  return crc;
}

}  // namespace quorvex
