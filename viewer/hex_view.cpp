#include "viewer/hex_view.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QStringList>
#include <QStyle>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "viewer/hex_dump.h"

namespace quorvex {
namespace {

constexpr int kSmallestPixelSize = 6;
/// Room kept free beside the text column, so that no horizontal scroll bar appears.
constexpr qreal kWidthSlack = 4;

}  // namespace

void FitDumpFont(QPlainTextEdit* memo, int lines, int columns) {
  QFont font = memo->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  const qreal margins = 2 * memo->document()->documentMargin();
  // The box lays out each line at the face's full line spacing; rounding it up keeps
  // the last line whole however the layout rounds.
  const qreal height_room = memo->height() - 2 * memo->frameWidth() - margins;
  const int scroll_bar = memo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memo);
  const qreal width_room = memo->width() - 2 * memo->frameWidth() - scroll_bar - margins - kWidthSlack;
  const qreal fit = width_room / static_cast<qreal>(columns);
  // The largest size at which the lines fit the box's height and, where the face allows,
  // its width too (a line wider than the box would wrap into two).
  int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  for (; pixels > kSmallestPixelSize; --pixels) {
    font.setPixelSize(pixels);
    const QFontMetricsF metrics(font);
    // A face with negative leading still takes its full height a line.
    const qreal line = std::ceil(std::max(metrics.lineSpacing(), metrics.height()));
    if (lines * line <= height_room && metrics.horizontalAdvance(QLatin1Char('0')) <= fit)
      break;
  }
  font.setPixelSize(pixels);
  const qreal advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
  if (advance > fit) font.setLetterSpacing(QFont::AbsoluteSpacing, fit - advance);
  memo->setFont(font);
}

void ShowSectorDump(QPlainTextEdit* memo, const uint8_t* sector, uint32_t bytes_per_sector) {
  QStringList lines;
  for (const std::string& line : HexDumpLines(sector, bytes_per_sector))
    lines << QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
  memo->setUpdatesEnabled(false);
  memo->clear();
  memo->setPlainText(lines.join(QLatin1Char('\n')));
  memo->setUpdatesEnabled(true);
}

}  // namespace quorvex
