#pragma once
// What the JPEG walk does with a picture whose structure is complete: its sectors are kept,
// unless it decodes and its pixel count is a thumbnail's (ThumbSiz.ini / ThumbSpc.ini), when
// they are given back.

#include <cstddef>
#include <cstdint>

#include "engine/thumbs.h"

namespace quorvex {

enum class JpegVerdict { kKeep, kThumbnail };

/// The walk's decision: the picture is decoded in full only when its header gives a
/// thumbnail's pixel count, since every other picture is kept whether it decodes or not.
JpegVerdict JpegDecision(const uint8_t* data, size_t size, const ThumbSettings& thumbs);

/// The same decision from a full decode of every picture (at an eighth of its size).
JpegVerdict JpegDecisionByFullDecode(const uint8_t* data, size_t size, const ThumbSettings& thumbs);

/// Full decodes run so far in this process.
uint64_t JpegFullDecodes();

}  // namespace quorvex
