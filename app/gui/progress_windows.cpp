/*
 * Builds the two frameless progress windows on a shared frame: ProgressWindowFrame gives each a
 * caption strip, a border and a client area, and TForm2 and TForm3 place their labels and buttons
 * in that area. The buttons only write to the RunControl both windows hold by reference, TForm2 to
 * run_state and TForm3 to search_cancel. Each window refuses a close until its own condition
 * holds, may_close for TForm2 and a set search_cancel for TForm3. The buttons have no text until
 * PrepareFont sets it, together with the 12-pixel UI font.
 */
#include "app/gui/progress_windows.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "text/ui_text.h"

namespace quorvex {
namespace {

// Text slots passed to UiText for the button captions.
constexpr int kSlotPause = 53;
constexpr int kSlotStop = 54;
constexpr int kSlotCancel = 55;
constexpr int kProgressFontPixels = 12;

/// A dialog without the window manager's frame, so without title-bar buttons: no close
/// (only the operation closes these windows), and no minimise or maximise, since while one
/// is on screen the main window is hidden and a minimised progress window would leave
/// nothing on screen at all. The window draws its caption itself.
constexpr Qt::WindowFlags kProgressFlags = Qt::Dialog | Qt::FramelessWindowHint;
constexpr int kCaptionIndent = 6;
// The pixels SetProgressLabel leaves free at a label's right.
constexpr int kLabelMarginRight = 6;

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(left, top);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(left, top, width, height);
  // Auto-default off, so Enter does not press Pause, Stop or Cancel.
  button->setAutoDefault(false);
  return button;
}

void SetProgressFont(QWidget* window) {
  QFont font(QString::fromUtf8(UiFontName().data(), static_cast<qsizetype>(UiFontName().size())));
  font.setPixelSize(kProgressFontPixels);
  // Setting the font sends the window a FontChange, which changeEvent turns into a bold caption.
  window->setFont(font);
}

}  // namespace

ProgressWindowFrame::ProgressWindowFrame(const char* name, QSize client_size, QWidget* parent)
    : QWidget(parent, kProgressFlags) {
  setObjectName(QString::fromLatin1(name));
  // The outer size adds the caption strip and a border on each side; TForm2's 271 x 153 client
  // becomes 273 x 176.
  setFixedSize(client_size.width() + 2 * kBorder, client_size.height() + kCaptionHeight + 2 * kBorder);
  // Closing a progress window must not end the application while the main window is hidden.
  setAttribute(Qt::WA_QuitOnClose, false);
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("CaptionStrip"));
  caption_->setGeometry(kBorder, kBorder, client_size.width(), kCaptionHeight);
  caption_->setIndent(kCaptionIndent);
  caption_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  caption_->setAutoFillBackground(true);
  caption_->setBackgroundRole(QPalette::Highlight);
  caption_->setForegroundRole(QPalette::HighlightedText);
  caption_->setCursor(Qt::SizeAllCursor);
  // The filter lets the frame see presses on the caption, for dragging.
  caption_->installEventFilter(this);
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("ClientArea"));
  client_->setGeometry(kBorder, kBorder + kCaptionHeight, client_size.width(), client_size.height());
}

void ProgressWindowFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowTitleChange) {
    caption_->setText(windowTitle());
  } else if (event->type() == QEvent::FontChange) {
    QFont bold = font();
    bold.setBold(true);
    caption_->setFont(bold);
  } else if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
    // Back at once (after the window manager has finished minimising it), unless the
    // operation has closed the window meanwhile.
    QTimer::singleShot(0, this, [this] {
      if (!isVisible()) return;
      setWindowState(windowState() & ~Qt::WindowMinimized);
      show();
      raise();
      activateWindow();
    });
  }
}

void ProgressWindowFrame::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Dark));
  // The rectangle is shrunk by one pixel on the right and bottom so the one-pixel pen stays inside
  // the window: 0 to 272 for a 273-pixel width.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool ProgressWindowFrame::eventFilter(QObject* watched, QEvent* event) {
  // Dragging the caption moves the window, as a title bar would.
  if (watched == caption_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle() != nullptr) {
    // Returns true so the label itself does not also handle the press; windowHandle is null until
    // the window exists natively.
    windowHandle()->startSystemMove();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SetProgressLabel(QLabel* label, const QString& text) {
  // A long source path is cut in the middle, where the folders are, keeping the start and
  // the file's name; the whole text is the label's tooltip.
  const int room = label->parentWidget()->width() - label->x() - kLabelMarginRight;
  const QString shown = label->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
  label->setText(shown);
  // The tooltip is cleared when nothing was cut.
  label->setToolTip(shown == text ? QString() : text);
  label->adjustSize();
}

void CentreOnDesktop(QWidget* window) {
  // Uses the window's own screen, else the primary one, and leaves the window where it is when
  // there is no screen.
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect desk = screen->availableGeometry();
  window->move(desk.center() - window->rect().center());
}

TForm2::TForm2(RunControl& run, QWidget* parent)
    : ProgressWindowFrame("Form2", QSize(271, 153), parent), run_(run) {
  QWidget* client = ClientArea();
  Label4 = MakeLabel(client, "Label4", 64, 11);
  Label2 = MakeLabel(client, "Label2", 40, 35);
  Label3 = MakeLabel(client, "Label3", 52, 59);
  Label1 = MakeLabel(client, "Label1", 28, 83);
  SpeedButton1 = MakeButton(client, "SpeedButton1", 40, 112, 73, 25);
  // Pause is a toggle, so its checked state says whether the run is paused.
  SpeedButton1->setCheckable(true);
  Button2 = MakeButton(client, "Button2", 160, 112, 75, 25);
  connect(SpeedButton1, &QPushButton::clicked, this, &TForm2::SpeedButton1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
}

// Numbers 1 to 4 map to the labels of the same name; any other number gives null.
QLabel* TForm2::LabelNumber(int number) const {
  switch (number) {
    case 1: return Label1;
    case 2: return Label2;
    case 3: return Label3;
    case 4: return Label4;
    default: return nullptr;
  }
}

void TForm2::PrepareFont() {
  SetProgressFont(this);
  SpeedButton1->setText(QString::fromStdString(UiText(kSlotPause)));
  Button2->setText(QString::fromStdString(UiText(kSlotStop)));
}

// Checked sets kPause and unchecked sets kRun, so a second click resumes.
void TForm2::SpeedButton1Click() { run_.run_state.store(SpeedButton1->isChecked() ? kPause : kRun); }

// Stop only sets kStop; the window stays until the operation closes it.
void TForm2::Button2Click() { run_.run_state.store(kStop); }

void TForm2::closeEvent(QCloseEvent* event) {
  // Closes of any kind are refused until the scan sets may_close.
  if (may_close) event->accept();
  else event->ignore();
}

TForm3::TForm3(RunControl& run, QWidget* parent)
    : ProgressWindowFrame("Form3", QSize(241, 172), parent), run_(run) {
  QWidget* client = ClientArea();
  Label4 = MakeLabel(client, "Label4", 18, 16);
  Label1 = MakeLabel(client, "Label1", 18, 40);
  Label2 = MakeLabel(client, "Label2", 18, 64);
  Label3 = MakeLabel(client, "Label3", 18, 88);
  Button1 = MakeButton(client, "Button1", 88, 128, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
}

QLabel* TForm3::LabelNumber(int number) const {
  switch (number) {
    case 1: return Label1;
    case 2: return Label2;
    case 3: return Label3;
    case 4: return Label4;
    default: return nullptr;
  }
}

void TForm3::PrepareFont() {
  SetProgressFont(this);
  Button1->setText(QString::fromStdString(UiText(kSlotCancel)));
}

// Cancel sets search_cancel, which also lets closeEvent accept the window's close.
void TForm3::Button1Click() { run_.search_cancel.store(true); }

void TForm3::closeEvent(QCloseEvent* event) {
  // Any close is ignored while search_cancel is clear.
  if (run_.search_cancel.load()) event->accept();
  else event->ignore();
}

}  // namespace quorvex
