#pragma once
// The window side of the hex view: puts the dump lines of one sector (viewer/hex_dump.h)
// into the main window's read-only text box, with redrawing suspended meanwhile, in a
// font fitted so that the whole sector shows.

#include <cstdint>

class QPlainTextEdit;

namespace quorvex {

/// Fits the box's fixed-pitch font to the box, whatever face stands in for the one asked
/// for: the pixel size comes down from the one set until `lines` lines fit the height, then
/// a face still too wide for `columns` characters is drawn a little tighter.
void FitDumpFont(QPlainTextEdit* memo, int lines, int columns);

/// Replaces the box's text by the dump of a sector of bytes_per_sector bytes.
void ShowSectorDump(QPlainTextEdit* memo, const uint8_t* sector, uint32_t bytes_per_sector);

}  // namespace quorvex
