// Matroska and WebM (default mode only; claim-only): the EBML header, then the Segment and
// its top-level elements (SeekHead, Info, Tracks, Cues, Cluster, Tags, Chapters,
// Attachments, Void, CRC-32) one after the other by their sizes. Every Cluster is walked
// child by child (blocks of the tracks the file declares), so a Cluster whose stated size
// holds something else is not taken. A Segment of known size ends at its stated end; one of
// unknown size, or a Cluster of unknown size, ends where the next thing is not an element
// that may stand there; the last element counts only when it ends the file (on a sector
// boundary, or zeros after it). Where the elements break, the file ends after the last one
// proven; without a whole first element in the Segment it is given back.

#include <optional>

#include "carvers/carver.h"
#include "carvers/media/av_walk.h"
#include "engine/walk.h"

namespace quorvex {
namespace {

constexpr uint32_t kEbmlHeaderId = 0x1A45DFA3;
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kClusterId = 0x1F43B675;
constexpr uint32_t kTracksId = 0x1654AE6B;
constexpr uint32_t kTrackEntryId = 0xAE;
constexpr uint32_t kSimpleBlockId = 0xA3;
constexpr uint32_t kBlockGroupId = 0xA0;
constexpr uint32_t kBlockId = 0xA1;
constexpr uint32_t kVoidId = 0xEC;
constexpr uint32_t kCrc32Id = 0xBF;
constexpr int64_t kMaxHeader = 12;  // a 4-byte ID and an 8-byte size
constexpr int64_t kMaxEbmlHeader = 4096;
constexpr int64_t kMaxElement = int64_t{1} << 32;  // a single element past 4 GiB is no element
constexpr int kMaxTracks = 127;

struct Element {
  uint32_t id;
  int64_t header;  // ID and size bytes
  int64_t size;    // -1: unknown
};

bool IsTopLevel(uint32_t id) {
  switch (id) {
    case 0x114D9B74:  // SeekHead
    case 0x1549A966:  // Info
    case kTracksId:
    case 0x1C53BB6B:  // Cues
    case kClusterId:
    case 0x1254C367:  // Tags
    case 0x1043A770:  // Chapters
    case 0x1941A469:  // Attachments
    case kVoidId:
    case kCrc32Id:
      return true;
    default:
      return false;
  }
}

bool IsClusterChild(uint32_t id) {
  switch (id) {
    case 0xE7:  // Timestamp
    case 0xA7:  // Position
    case 0xAB:  // PrevSize
    case kSimpleBlockId:
    case kBlockGroupId:
    case 0xAF:    // EncryptedBlock
    case 0x5854:  // SilentTracks
    case kVoidId:
    case kCrc32Id:
      return true;
    default:
      return false;
  }
}

/// Length of a variable-size integer from its first byte (0 when longer than max).
int VintLength(uint8_t first, int max) {
  for (int n = 1; n <= max; ++n)
    if ((first & (0x80 >> (n - 1))) != 0) return n;
  return 0;
}

/// The element header at pos, or nothing when none can be read there.
std::optional<Element> ElementAt(Walk& walk, int64_t pos) {
  if (walk.buffered() < pos + kMaxHeader) walk.ReadAhead(pos + kMaxHeader);  // may stop at the range end
  const int64_t available = std::min<int64_t>(kMaxHeader, walk.buffered() - pos);
  const uint8_t* h = available > 0 ? walk.View(pos, static_cast<size_t>(available)) : nullptr;
  if (h == nullptr) return std::nullopt;
  const int id_length = VintLength(h[0], 4);
  if (id_length == 0 || id_length >= available) return std::nullopt;
  uint32_t id = 0;
  for (int i = 0; i < id_length; ++i) id = id << 8 | h[i];
  const int size_length = VintLength(h[id_length], 8);
  if (size_length == 0 || id_length + size_length > available) return std::nullopt;
  uint64_t size = h[id_length] & (0xFFu >> size_length);
  bool all_ones = size == (0xFFu >> size_length);
  for (int i = 1; i < size_length; ++i) {
    size = size << 8 | h[id_length + i];
    all_ones = all_ones && h[id_length + i] == 0xFF;
  }
  if (!all_ones && size >= static_cast<uint64_t>(kMaxElement)) return std::nullopt;
  return Element{id, id_length + size_length, all_ones ? -1 : static_cast<int64_t>(size)};
}

/// The track number of the block whose data starts at pos (0 when unreadable).
uint64_t BlockTrack(Walk& walk, int64_t pos) {
  if (walk.buffered() < pos + 2 && !walk.ReadAhead(pos + 2)) return 0;
  const uint8_t* b = walk.View(pos, 2);
  if (b == nullptr) return 0;
  if ((b[0] & 0x80) != 0) return b[0] & 0x7Fu;
  if ((b[0] & 0x40) != 0) return (uint64_t{b[0] & 0x3Fu} << 8) | b[1];
  return 0;
}

class MatroskaWalk {
 public:
  explicit MatroskaWalk(Walk& walk) : walk_(walk) {}

  /// Walks the Segment's elements; returns the file's proven length.
  int64_t Segment(int64_t segment_end) {
    int64_t proven = at_.length;  // through the last element taken
    int64_t last_start = proven;  // where that element began
    for (;;) {
      if (segment_end >= 0 && at_.length == segment_end) return segment_end;
      const auto e = ElementAt(walk_, at_.position);
      if (!e || !IsTopLevel(e->id) || (e->size < 0 && e->id != kClusterId)) return EndBeforeJunk(proven, last_start);
      // From here on a valid header follows the element before: that one is proven.
      const int64_t element_end = e->size < 0 ? -1 : at_.length + e->header + e->size;
      if (segment_end >= 0 && element_end > segment_end) return proven;
      if (e->id == kClusterId) {
        switch (Cluster(*e, element_end, segment_end)) {
          case ClusterEnd::kBad:
            return proven;
          case ClusterEnd::kBeforeJunk:
            return cluster_end_;
          case ClusterEnd::kWhole:
            break;
        }
      } else if (e->id == kTracksId) {
        if (!Tracks(*e)) return proven;
      } else if (av::StepOver(walk_, at_, e->header + e->size) != av::StepResult::kDone) {
        return proven;
      }
      last_start = proven;
      proven = at_.length;
      av::CompactBefore(walk_, at_.position);
    }
  }

  av::Cursor& at() { return at_; }

 private:
  enum class ClusterEnd {
    kBad,        ///< its children do not hold
    kWhole,      ///< filled to its stated size, or (unknown size) followed by a top-level element
    kBeforeJunk  ///< unknown size, followed by no element: the file ends at cluster_end_
  };

  /// Where a file that is followed by no element ends: after the last element when that
  /// ends the file (a sector boundary, zeros after it), else before it, as the last
  /// element may be one cut by the file's end.
  int64_t EndBeforeJunk(int64_t proven, int64_t last_start) const {
    return av::EndsInSlack(walk_, at_.position) ? proven : last_start;
  }

  /// A Cluster's children, each a known child of a known size (blocks of a declared track).
  ClusterEnd Cluster(const Element& cluster, int64_t cluster_end, int64_t segment_end) {
    if (av::StepOver(walk_, at_, cluster.header) != av::StepResult::kDone) return ClusterEnd::kBad;
    int64_t proven = at_.length;
    int64_t last_start = proven;
    for (;;) {
      if (cluster_end >= 0 && at_.length == cluster_end) return ClusterEnd::kWhole;
      if (cluster_end < 0 && segment_end >= 0 && at_.length == segment_end) return ClusterEnd::kWhole;
      const auto e = ElementAt(walk_, at_.position);
      // A Cluster of unknown size ends where its children end: before a top-level
      // element, or before something that is no good child.
      const auto no_child = [&] {
        if (cluster_end >= 0) return ClusterEnd::kBad;
        cluster_end_ = EndBeforeJunk(proven, last_start);
        return ClusterEnd::kBeforeJunk;
      };
      if (!e || !IsClusterChild(e->id) || e->size < 0) {
        if (cluster_end < 0 && e && IsTopLevel(e->id)) return ClusterEnd::kWhole;
        return no_child();
      }
      if (cluster_end >= 0 && at_.length + e->header + e->size > cluster_end) return ClusterEnd::kBad;
      if (e->id == kSimpleBlockId && !TrackKnown(BlockTrack(walk_, at_.position + e->header))) return no_child();
      if (e->id == kBlockGroupId) {
        const auto block = ElementAt(walk_, at_.position + e->header);
        if (!block || block->id != kBlockId ||
            !TrackKnown(BlockTrack(walk_, at_.position + e->header + block->header)))
          return no_child();
      }
      if (av::StepOver(walk_, at_, e->header + e->size) != av::StepResult::kDone) return no_child();
      last_start = proven;
      proven = at_.length;
      av::CompactBefore(walk_, at_.position);
    }
  }

  /// Counts the TrackEntry elements of Tracks; true when they fill it.
  bool Tracks(const Element& tracks) {
    const int64_t end = at_.length + tracks.header + tracks.size;
    if (av::StepOver(walk_, at_, tracks.header) != av::StepResult::kDone) return false;
    int count = 0;
    while (at_.length < end) {
      const auto e = ElementAt(walk_, at_.position);
      if (!e || e->size < 0 || at_.length + e->header + e->size > end) return false;
      if (e->id == kTrackEntryId) ++count;
      if (av::StepOver(walk_, at_, e->header + e->size) != av::StepResult::kDone) return false;
    }
    tracks_ = count > 0 && count <= kMaxTracks ? count : kMaxTracks;
    return true;
  }

  bool TrackKnown(uint64_t track) const { return track >= 1 && track <= static_cast<uint64_t>(tracks_); }

  Walk& walk_;
  av::Cursor at_;
  int tracks_ = kMaxTracks;  // until Tracks says otherwise
  int64_t cluster_end_ = 0;  // with ClusterEnd::kBeforeJunk
};

}  // namespace

void CarveMatroska(ScanContext& ctx, int64_t start_offset, std::string_view /*folder*/) {
  if (ctx.classic) return;
  Walk walk(ctx, start_offset);
  if (walk.StartTaken()) return;
  if (!walk.Start()) return;
  MatroskaWalk m(walk);
  const auto header = ElementAt(walk, 0);
  if (!header || header->id != kEbmlHeaderId || header->size < 0 || header->size > kMaxEbmlHeader) return;
  if (av::StepOver(walk, m.at(), header->header + header->size) != av::StepResult::kDone) return;
  const auto segment = ElementAt(walk, m.at().position);
  if (!segment || segment->id != kSegmentId) return;
  const int64_t segment_end = segment->size < 0 ? -1 : m.at().length + segment->header + segment->size;
  if (av::StepOver(walk, m.at(), segment->header) != av::StepResult::kDone) return;
  const int64_t first_element = m.at().length;
  const int64_t length = m.Segment(segment_end);
  if (length <= first_element) return;
  av::TrimToLength(walk, length);
  walk.Accept();
}

}  // namespace quorvex
