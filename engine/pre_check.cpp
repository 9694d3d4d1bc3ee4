#include "engine/pre_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/sector_device.h"

namespace quorvex {

namespace {

// 7z: signature (6), version (2), start header CRC (4), next header offset (8) and size (8).
constexpr uint8_t k7zSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr int64_t k7zStartHeader = 32;
// Cabinet: "MSCF", a reserved field, then cbCabinet, the whole cabinet's size.
constexpr int64_t kCabHeaderMin = 36;
// Offers waiting at most: a search that finds more than the thread can check drops the rest.
constexpr size_t kMaxJobs = 4096;
constexpr size_t kCrcPiece = size_t{1} << 20;

uint64_t Le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t piece = std::min(size, kCrcPiece);
    crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(piece)));
    data += piece;
    size -= piece;
  }
  return crc;
}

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
    const uint64_t offset = Le(first_sector + 12, 8);
    const uint64_t size = Le(first_sector + 20, 8);
    if (offset > static_cast<uint64_t>(kMaxBytes) || size > static_cast<uint64_t>(kMaxBytes)) return;
    length = k7zStartHeader + static_cast<int64_t>(offset + size);
  } else if (kind == ArchiveKind::kCab && bps >= kCabHeaderMin && std::memcmp(first_sector, "MSCF", 4) == 0) {
    length = static_cast<int64_t>(Le(first_sector + 8, 4));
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
      job = jobs_.front();
      jobs_.pop_front();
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
    v.crc = Crc(static_cast<uint32_t>(crc32(0L, Z_NULL, 0)), bytes.data(), bytes.size());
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
  std::vector<char> piece(kCrcPiece);
  auto crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<size_t>(in.gcount());
    crc = Crc(crc, reinterpret_cast<const uint8_t*>(piece.data()), n);
  }
  if (in.bad()) return std::nullopt;
  return crc;
}

}  // namespace quorvex
