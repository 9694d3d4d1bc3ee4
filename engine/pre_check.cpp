#include "engine/pre_check.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "engine/rar4_block.h"
#include "engine/run_control.h"
#include "platform/sector_device.h"
#include "source/disk_bytes.h"

namespace quorvex {

namespace {

// 7z: signature (6), version (2), start header CRC (4), next header offset (8) and size (8).
constexpr uint8_t k7zSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr int64_t k7zStartHeader = 32;
// Cabinet: "MSCF", a reserved field, then cbCabinet, the whole cabinet's size.
constexpr int64_t kCabHeaderMin = 36;
// RAR 4: the marker block, then blocks (rar4_block.h), the end-of-archive block last.
constexpr uint8_t kRar4Marker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr int kMaxRarBlocks = 4096;
// A check costs about a byte of archive for every 64 bytes it unpacks (RAR's LZSS output
// and its CRC), whatever else the archive's own length costs.
constexpr int64_t kUnpackedPerArchiveByte = 64;
// Offers waiting at most: a search that finds more than the thread can check drops the rest.
constexpr size_t kMaxJobs = 4096;
constexpr size_t kReadPiece = size_t{1} << 20;

/// A RAR 4 archive's length from start to the end of its end-of-archive block, following
/// the blocks whose header CRC holds, and the sizes its files unpack to; false when the
/// blocks do not lead there (a cut or damaged archive: its walk's file is checked instead).
bool Rar4Extent(SectorDevice& source, int64_t start, int64_t last_byte, int64_t* length, int64_t* unpacked) {
  int64_t pos = start;
  *unpacked = 0;
  std::vector<uint8_t> head;
  for (int blocks = 0; blocks < kMaxRarBlocks; ++blocks) {
    uint8_t fixed[kRar4BlockStart];
    if (pos + kRar4BlockStart - 1 > last_byte || source.ReadAt(pos, fixed, sizeof(fixed)) != kRar4BlockStart)
      return false;
    const uint16_t size = Rar4HeaderSize(fixed);
    if (size == 0) return false;
    head.resize(size);
    if (source.ReadAt(pos, head.data(), size) != size) return false;
    const std::optional<Rar4Block> block = ParseRar4Block(head.data(), size);
    if (!block || block->data_size > static_cast<uint64_t>(PreChecks::kMaxBytes)) return false;
    *unpacked += static_cast<int64_t>(std::min<uint64_t>(block->unpacked, uint64_t{1} << 40));
    pos += size + static_cast<int64_t>(block->data_size);
    if (pos - start > PreChecks::kMaxBytes) return false;
    if (block->type == kRar4EndType) {
      *length = pos - start;
      return pos - 1 <= last_byte;
    }
  }
  return false;
}

}  // namespace

PreChecks::PreChecks(std::string source_path, int64_t last_byte, const std::atomic<uint8_t>* run_state)
    : source_path_(std::move(source_path)), last_byte_(last_byte), run_state_(run_state), thread_([this] { Run(); }) {}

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
  } else if (kind == ArchiveKind::kRar && bps >= sizeof(kRar4Marker) &&
             std::memcmp(first_sector, kRar4Marker, sizeof(kRar4Marker)) == 0) {
    length = kUnresolved;  // the thread follows its blocks to their end
  } else {
    return;
  }
  if (length != kUnresolved && (length < kCabHeaderMin || length > kMaxBytes || start + length - 1 > last_byte_))
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_ || closing_ || jobs_.size() >= kMaxJobs) return;
    jobs_.push_back(Job{start, length, length, kind});
  }
  changed_.notify_all();
}

void PreChecks::EndOffers() {
  std::lock_guard<std::mutex> lock(mutex_);
  ending_ = true;
}

void PreChecks::WalksAt(int64_t start) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ending_) return;
    walks_at_ = std::min(walks_at_, start);
    const auto passed = std::remove_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.start > start; });
    if (passed == jobs_.end()) return;
    jobs_.erase(passed, jobs_.end());
  }
  changed_.notify_all();
}

std::optional<PreChecks::Verdict> PreChecks::Find(int64_t start) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto queued = [&] {
    return std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.start == start; });
  };
  // Once the search is over, an archive not yet begun is the walk's to check: it is not
  // waited for. One being checked is.
  for (;;) {
    const auto job = queued();
    if (job != jobs_.end() && ending_) {
      jobs_.erase(job);
      return std::nullopt;
    }
    if (job == jobs_.end() && running_ != start) break;
    changed_.wait(lock);
  }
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
      // Paused, the source is left alone; stopped, nothing more is begun.
      while (!closing_ && run_state_ != nullptr && run_state_->load() == kPause)
        changed_.wait_for(lock, std::chrono::milliseconds(100));
      if (closing_ || (run_state_ != nullptr && run_state_->load() == kStop)) return;
      // A RAR archive's length first (its blocks are followed, which costs a few reads);
      // then the longest check first: the search finds archives in the order they lie on
      // the disk, and a long check begun late would keep the walks waiting for it at the end.
      auto next = std::find_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.length == kUnresolved; });
      if (next == jobs_.end())
        next = std::max_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.cost < b.cost; });
      job = *next;
      jobs_.erase(next);
      running_ = job.start;
    }
    if (!source && !unusable) {
      int err = 0;
      source = OpenPosixDevice(source_path_, &err);
      unusable = source == nullptr;
    }
    if (unusable) continue;
    if (job.length == kUnresolved) {
      int64_t unpacked = 0;
      if (!Rar4Extent(*source, job.start, last_byte_, &job.length, &unpacked)) continue;
      job.cost = std::max(job.length, unpacked / kUnpackedPerArchiveByte);
      std::lock_guard<std::mutex> lock(mutex_);
      if (closing_) return;
      // Queued again, now with its length, unless the walks went past it meanwhile.
      if (job.start <= walks_at_) jobs_.push_back(job);
      continue;
    }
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
