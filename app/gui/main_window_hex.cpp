// The main window's hex view: Memo1 with one sector's dump, the four navigation buttons,
// the go-to box and its keys.

#include <QKeyEvent>

#include "app/gui/main_window.h"
#include "app/gui/main_window_parts.h"
#include "viewer/hex_dump.h"
#include "viewer/hex_view.h"

namespace quorvex {

using namespace main_window;

namespace {
constexpr int kMemoFontPixels = 12;
// PageUp and PageDown move by this many sectors, clamped at both ends.
constexpr int kPageStep = 10;
constexpr int kSectorDumpLines = 17;  // header and 16 lines of 32 bytes
}  // namespace

void TForm1::CreateHexControls() {
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  // Memo1 runs from y 246 to 509, below the collapsed height of 264. It shows only when expanded;
  // collapsed, the status bar covers its top strip.
  Memo1->setGeometry(8, 246, 854, 263);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  // With the scroll bar always shown, the text area's width stays the same whether or not the dump
  // overflows.
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont memo_font(QStringLiteral("Courier New"));
  memo_font.setStyleHint(QFont::TypeWriter);
  memo_font.setFixedPitch(true);
  memo_font.setPixelSize(kMemoFontPixels);
  Memo1->setFont(memo_font);
  // Runs after the font is set, since FitDumpLines fits that font to the memo.
  FitDumpLines();
  Memo1->setEnabled(false);
  Button8 = MakeButton(this, "Button8", 16, 514, 32, 25);
  Button3 = MakeButton(this, "Button3", 48, 514, 32, 25);
  Button4 = MakeButton(this, "Button4", 80, 514, 32, 25);
  Button9 = MakeButton(this, "Button9", 112, 514, 32, 25);
  Button8->setText(QStringLiteral("|<"));
  Button3->setText(QStringLiteral("<"));
  Button4->setText(QStringLiteral(">"));
  Button9->setText(QStringLiteral(">|"));
  // These stay disabled until ViewSector enables them for a shown sector.
  for (QPushButton* b : {Button8, Button3, Button4, Button9}) b->setEnabled(false);
  Label1 = MakeRightLabel(this, "Label1", 203, 518);
  Edit1 = MakeEdit(this, "Edit1", 206, 514, 80);
  Edit1->setEnabled(false);
  // Edit1's key presses reach eventFilter, which hands them to Edit1KeyDown and Edit1KeyPress.
  Edit1->installEventFilter(this);
  Button5 = MakeButton(this, "Button5", 288, 514, 41, 25);
  Button5->setEnabled(false);

  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

void TForm1::FitDumpLines() {
  // A sector of 512 bytes is 17 lines of 117 characters: all of them show, in a font as
  // near Courier New's 12 pixels as the face that stands in for it allows.
  FitDumpFont(Memo1, kSectorDumpLines, static_cast<int>(kHexDumpLineLength));
}

// ---- the hex view ---------------------------------------------------------------------

bool TForm1::ViewSector(int64_t sector) {
  // Each rejected sector returns before anything is read, so the view, current_sector_ and Edit1
  // stay unchanged.
  if (!source_.is_open() || sector < 0 || sector > source_.working.last_sector) return false;
  // Set before every read, from the open source's current geometry.
  reader_->SetBytesPerSector(source_.working.bytes_per_sector);
  // A failed read also leaves everything as it was.
  if (!reader_->ReadSectorDirect(sector)) return false;
  ShowSectorDump(Memo1, reader_->sector_buffer(), source_.working.bytes_per_sector);
  current_sector_ = sector;
  Edit1->setText(QString::number(sector));
  // For example, with last_sector 999 and sector 0, "<" and "|<" are disabled while ">" and ">|"
  // are enabled.
  Button3->setEnabled(sector > 0);
  Button4->setEnabled(sector < source_.working.last_sector);
  Button8->setEnabled(Button3->isEnabled());
  Button9->setEnabled(Button4->isEnabled());
  return true;
}

void TForm1::Button8Click() {
  if (source_.is_open()) ViewSector(0);
}

void TForm1::Button3Click() {
  if (source_.is_open() && current_sector_ > 0) ViewSector(current_sector_ - 1);
}

void TForm1::Button4Click() {
  if (source_.is_open() && current_sector_ < source_.working.last_sector) ViewSector(current_sector_ + 1);
}

void TForm1::Button9Click() {
  if (source_.is_open()) ViewSector(source_.working.last_sector);
}

void TForm1::Button5Click() {
  if (!source_.is_open()) return;
  const int64_t n = SectorNumber(Edit1->text());
  // Anything SectorNumber rejects (-1) and anything past the last sector gets the error box. With
  // last_sector 999, both "abc" and "1000" are refused.
  if (n >= 0 && n <= source_.working.last_sector) ViewSector(n);
  else ShowError(kSlotInvalidSector);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    Edit1KeyDown(key);
    Edit1KeyPress(key);
    // The keys are left to the edit box as well.
  }
  // The base class returns false, so the event is not consumed and Edit1 still edits its text.
  return QWidget::eventFilter(watched, event);
}

void TForm1::Edit1KeyDown(int key) {
  if (!source_.is_open()) return;
  const int64_t last = source_.working.last_sector;
  switch (key) {
    case Qt::Key_Up: Button3Click(); break;
    case Qt::Key_Down: Button4Click(); break;
    case Qt::Key_PageDown:
      // From 995 with last 999, this goes to min(1005, 999) = 999.
      if (current_sector_ < last) ViewSector(std::min(current_sector_ + kPageStep, last));
      break;
    case Qt::Key_PageUp:
      // From 3, this goes to max(-7, 0) = 0.
      if (current_sector_ > 0) ViewSector(std::max<int64_t>(current_sector_ - kPageStep, 0));
      break;
    default: break;
  }
}

void TForm1::Edit1KeyPress(int key) {
  // Both the main Return key and the keypad's Enter key trigger Go to.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) Button5Click();
}

}  // namespace quorvex
