// MPEG transport streams (default mode only; claim-only), in 188-byte packets or in the
// 192-byte packets of M2TS (a 4-byte arrival time stamp before each packet). The walk takes
// packet after packet while the sync byte 0x47 holds, the transport-error bit is clear and
// the adaptation field control is not the reserved 00. A packet not followed by a good one is
// the last: it is taken only when its PID came before and it ends the file (on a sector
// boundary, or the rest of its sector is zeros), so neither a stray 0x47 after the stream nor
// a packet cut by the file's end is claimed. Fewer than three packets give the stream back.
// The walk may start at any packet on the cluster grid, so it never steps over sectors
// taken already: a later part of the same stream has been claimed from there.

#include <bitset>
#include <memory>

#include "carvers/carver.h"
#include "carvers/media/av_walk.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

constexpr uint8_t kSyncByte = 0x47;
constexpr uint8_t kTransportError = 0x80;
constexpr uint8_t kAdaptationControl = 0x30;
constexpr uint16_t kPidMask = 0x1FFF;
constexpr int kPidCount = 8192;
constexpr int kMinPackets = 3;

struct Packets {
  int64_t size;         // 188 or 192
  int64_t sync_offset;  // 0 or 4
};

/// The PID of a good packet at pos, or -1.
int PacketAt(Walk& walk, const Packets& form, int64_t pos) {
  if (!av::GatherAdjacent(walk, pos + form.size)) return -1;
  const uint8_t* p = walk.View(pos + form.sync_offset, 4);
  if (p == nullptr || p[0] != kSyncByte || (p[1] & kTransportError) != 0 || (p[3] & kAdaptationControl) == 0) return -1;
  return (p[1] << 8 | p[2]) & kPidMask;
}

void WalkPackets(ScanContext& ctx, int64_t start_offset, const Packets& form) {
  if (ctx.classic) return;
  Walk walk(ctx, start_offset);
  if (walk.StartTaken()) return;
  if (!walk.Start()) return;
  auto seen = std::make_unique<std::bitset<kPidCount>>();
  int64_t pos = 0;
  int64_t packets = 0;
  int pid = PacketAt(walk, form, pos);
  while (pid >= 0) {
    const int next = PacketAt(walk, form, pos + form.size);
    // The last packet must be one of a PID already seen and end the file: on a sector
    // boundary or before zeros. A stream cut inside a packet keeps the packets before it.
    if (next < 0 && (!seen->test(static_cast<size_t>(pid)) || !av::EndsInSlack(walk, pos + form.size))) break;
    seen->set(static_cast<size_t>(pid));
    pos += form.size;
    ++packets;
    av::CompactBefore(walk, pos);
    pid = next;
  }
  if (packets < kMinPackets) return;
  av::TrimToLength(walk, pos);
  walk.Accept();
}

}  // namespace

void CarveTs188(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  WalkPackets(ctx, start_offset, Packets{188, 0});
}

void CarveTs192(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  WalkPackets(ctx, start_offset, Packets{192, 4});
}

}  // namespace quorvex
