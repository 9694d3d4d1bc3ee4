// The main window's frame: creating the controls (each group in its own file), start-up,
// the texts of the current language, "More >>", the messages, and the three windows.

#include "app/gui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>

#include "app/gui/main_window_parts.h"
#include "app/gui/output_folder.h"
#include "app/gui/window_texts.h"

namespace quorvex {
namespace main_window {

// Only the position is set here. The label gets its size later, from SetLabelText's adjustSize.
QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(left, top);
  return label;
}

// Left starts at 0. The stored right_edge lets SetLabelText place the label once its text width is
// known: with right 203 and a 60-pixel text, the label's left edge lands at 143.
QLabel* MakeRightLabel(QWidget* parent, const char* name, int right, int top) {
  QLabel* label = MakeLabel(parent, name, 0, top);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setProperty("right_edge", right);
  return label;
}

// adjustSize must come before the move, because the move reads the fitted width.
void SetLabelText(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
  const QVariant right = label->property("right_edge");
  // Labels made by MakeLabel have no right_edge property, so the QVariant is invalid and their
  // left edge stays put.
  if (right.isValid()) label->move(right.toInt() - label->width(), label->y());
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(left, top, width, height);
  button->setAutoDefault(false);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  // Edits and combo boxes share kEditHeight, so controls in one row line up.
  edit->setGeometry(left, top, width, kEditHeight);
  return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* box = new QCheckBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(left, top, width, height);
  return box;
}

QComboBox* MakeCombo(QWidget* parent, const char* name, int left, int top, int width) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(left, top, width, kEditHeight);
  return box;
}

// Base 10 only. Any parse failure, such as an empty box, letters, or a number beyond qlonglong's
// range, gives -1. A negative typed number also comes back below 0, and callers reject every value
// under 0.
int64_t SectorNumber(const QString& text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  return ok ? static_cast<int64_t>(value) : -1;
}


}  // namespace main_window

using namespace main_window;

namespace {

// Pixel size, not point size, so the window's text size doesn't follow the screen's DPI setting.
constexpr int kWindowFontPixels = 13;
// The status bar is pinned to the client area's bottom: at 264 pixels high it sits at y 245, and
// at 566 at y 547.
constexpr int kStatusBarHeight = 19;

/// The layout's faces are Windows fonts; where they are missing, the nearest installed
/// faces of the same widths stand in (before the generic fallbacks, which run wider).
void InstallFontSubstitutes() {
  // Each list is tried in order, so the first installed face wins. These substitutions must be in
  // place before any control sets the named faces.
  QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"),
                              QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Courier New"),
                             {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                              QStringLiteral("Nimbus Mono PS"), QStringLiteral("DejaVu Sans Mono")});
  // Two more faces, given by their CJK names, get the same treatment.
  QFont::insertSubstitutions(QStringLiteral("宋体"),
                             {QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                              QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Droid Sans Fallback")});
  QFont::insertSubstitutions(QStringLiteral("細明體"),
                             {QStringLiteral("PMingLiU"), QStringLiteral("Noto Sans CJK TC"),
                              QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Droid Sans Fallback")});
}

}  // namespace

// ---- creation -------------------------------------------------------------------------

TForm1::TForm1(WindowRunControl& run, Options options)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      run_(run),
      options_(std::move(options)),
      reader_(std::make_unique<SectorReader>()) {
  setObjectName(QStringLiteral("Form1"));
  // With no seam supplied, the window owns a QtDialogs. Otherwise the caller's seam is only
  // pointed to, so it must outlive the window.
  if (options_.dialogs == nullptr) own_dialogs_ = std::make_unique<QtDialogs>();
  dialogs_ = options_.dialogs != nullptr ? options_.dialogs : own_dialogs_.get();
  // The controls must exist first, because FormCreate writes Edit2 and may show a message.
  CreateControls();
  FormCreate();
}

TForm1::~TForm1() { FormDestroy(); }

void TForm1::CreateControls() {
  // The window always starts collapsed. SpeedButton1's checked state picks between the two
  // heights.
  setFixedSize(kClientWidth, kCollapsedHeight);

  Label5 = MakeLabel(this, "Label5", 16, 8);
  CreateSourceControls();
  CreateRescueControls();

  SpeedButton1 = MakeButton(this, "SpeedButton1", 776, 212, 81, 25);
  // Checkable, so isChecked tells SpeedButton1Click which height to use.
  SpeedButton1->setCheckable(true);

  CreateHexControls();

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setAutoFillBackground(true);  // covers the hex view while the window is collapsed
  StatusPanel0 = new QLabel(StatusBar1);
  // Fixed widths keep the two panels from resizing as their texts change. ApplyUiTexts skips them
  // for the same reason.
  StatusPanel0->setFixedWidth(136);
  StatusPanel1 = new QLabel(StatusBar1);
  StatusPanel1->setFixedWidth(152);
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1);
  // Placed from the current height and raised over the hex view. resizeEvent repeats both steps
  // after every size change.
  StatusBar1->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
  StatusBar1->raise();

  connect(SpeedButton1, &QPushButton::clicked, this, &TForm1::SpeedButton1Click);
}

void TForm1::FormCreate() {
  // A trailing slash is ensured so the folder can be used as a prefix: "/usr/bin" becomes
  // "/usr/bin/" before LoadThumbSettings gets it.
  program_folder_ = options_.program_folder.isEmpty() ? QCoreApplication::applicationDirPath() : options_.program_folder;
  if (!program_folder_.endsWith(QLatin1Char('/'))) program_folder_ += QLatin1Char('/');
  // Archives go to a folder in the user's home, never to the program's folder: installed,
  // that is /usr/bin, which a user cannot write.
  default_output_folder_ = DefaultOutputFolder(CurrentOutputFolderPlaces());
  Edit2->setText(default_output_folder_);
  std::string message;
  thumbs = LoadThumbSettings(program_folder_.toStdString(), &message);
  // A nonempty message is shown as a plain box, but thumbs keeps whatever LoadThumbSettings
  // returned.
  if (!message.empty()) ShowPlain(Q(message));
}

void TForm1::ApplyUiTexts() {
  // The font name is taken as UTF-8 with an explicit length, so the view needs no terminating
  // zero.
  QFont font(QString::fromUtf8(UiFontName().data(), static_cast<qsizetype>(UiFontName().size())));
  font.setPixelSize(kWindowFontPixels);
  setFont(font);
  Button1->setText(T(kSlotOpenDrive));
  Button10->setText(T(kSlotOpenImage));
  Button2->setText(T(kSlotClose));
  SetLabelText(Label5, T(kSlotSteps));
  SetLabelText(Label1, T(kSlotSectorLabel));
  Button5->setText(T(kSlotGoto));
  SetLabelText(Label9, T(kSlotFileType));
  SetLabelText(Label2, T(kSlotSaveTo));
  Button6->setText(T(kSlotBrowse));
  SetLabelText(Label7, T(kSlotPreviousFs));
  SetLabelText(Label6, T(kSlotClusterSize));
  SetLabelText(Label3, T(kSlotScanRange));
  Button12->setText(T(kSlotStartRescue));
  Button11->setText(T(kSlotBackup));
  SpeedButton1->setText(T(kSlotMore));
  SetLabelText(Label8, T(kSlotReason));
  // Cleared first, so calling ApplyUiTexts again does not append the three reasons a second time.
  // FormShow relies on index 0 being the first of them.
  ComboBox3->clear();
  ComboBox3->addItems({T(kSlotDeleted), T(kSlotFormatted), T(kSlotRepartitioned)});
  SetLabelText(Label12, T(kSlotLostDataOn));
  Button7->setText(T(kSlotViewFolder));
  CheckBox8->setText(T(kSlotFreeSpaceOnly));
  // The labels' sizes follow the new font.
  for (QLabel* label : findChildren<QLabel*>()) {
    // setFont changed the text metrics, so every other label is refitted, including those already
    // set above. The status panels keep their fixed widths, and Label16 is left as it is.
    if (label != StatusPanel0 && label != StatusPanel1 && label != Label16) SetLabelText(label, label->text());
  }
  // Runs last, after the labels in the cause row have their new sizes.
  LayOutCauseRow();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // showEvent runs on every show. Centring and FormShow happen only on the first one.
  if (!shown_once_) {
    shown_once_ = true;
    CentreOnDesktop(this);
    FormShow();
  }
}

void TForm1::FormShow() {
  setWindowTitle(T(kSlotCaption));
  ComboBox3->setCurrentIndex(0);
  // Walks backwards, so removing an entry doesn't shift the indices still to be visited.
  for (int i = DriveComboBox1->EntryCount() - 1; i >= 0; --i) {
    if (DriveComboBox1->Entry(i).picture == DrivePicture::kNetwork) DriveComboBox1->RemoveEntry(i);
  }
  DriveListOptions drives = options_.drive_options;
  // Upper case is forced whatever the caller's drive options say.
  drives.upper_case = true;
  for (const DriveEntry& entry : ListPhysicalDrives(drives)) DriveComboBox1->AddEntry(entry);
  // Selects the first drive if none is selected, so a nonempty list always starts with a
  // selection.
  if (DriveComboBox1->currentIndex() < 0 && DriveComboBox1->count() > 0) DriveComboBox1->setCurrentIndex(0);
}

void TForm1::FormDestroy() {
  // The candidate list lives only inside a rescue; what outlives the window is the timer
  // and an open source.
  HiTimer1.SetEnabled(false);
  // Runs from the destructor as well, so an open source is closed even when the window is
  // destroyed without a close event.
  CloseSource(source_, *reader_);
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  // The close is always accepted, after FormClose has run.
  event->accept();
}

void TForm1::FormClose() {
  // The tick stops first. Then Button2Click runs as though Close had been pressed.
  HiTimer1.SetEnabled(false);
  Button2Click();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only growth can push the window off the bottom, so shrinking skips the check.
  if (event->size().height() > event->oldSize().height()) KeepOnScreen();
  StatusBar1->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
  StatusBar1->raise();
}

// ---- messages -------------------------------------------------------------------------

void TForm1::ShowError(int slot) { dialogs_->Message(this, T(kSlotError), T(slot), QMessageBox::Ok); }

// An empty caption makes Message fall back to the application's name as the title.
void TForm1::ShowPlain(const QString& text) { dialogs_->Message(this, QString(), text, QMessageBox::Ok); }

// ---- More >> ---------------------------------------------------------------------------

void TForm1::SpeedButton1Click() {
  // Collapsing moves nothing. Expanding may need the move in KeepOnScreen.
  setFixedSize(kClientWidth, SpeedButton1->isChecked() ? kExpandedHeight : kCollapsedHeight);
  KeepOnScreen();
}

void TForm1::KeepOnScreen() {
  // Centred while collapsed, the expanded window would reach below a small screen's bottom
  // edge, taking the hex view's navigation and the status bar with it: move it up to fit,
  // frame included (known only once the window manager has framed the window, so this runs
  // again when the new size arrives).
  if (!isVisible() || screen() == nullptr) return;
  const QRect desk = screen()->availableGeometry();
  // This is zero until the window manager has framed the window, which is why resizeEvent calls
  // this again.
  const int frame_height = frameGeometry().height() - geometry().height();
  // For example, with a desktop from 0 to 767, a height of 566 and a 30-pixel frame, the lowest
  // allowed top is 768 - 566 - 30 = 172. A window at y 252 moves up to 172. A top above the
  // desktop is pushed down to desk.top().
  const int top = std::max(desk.top(), std::min(pos().y(), desk.bottom() + 1 - height() - frame_height));
  if (top != pos().y()) move(pos().x(), top);
}

// ---- the three windows ----------------------------------------------------------------

QuorvexWindows::QuorvexWindows(TForm1::Options options) {
  InstallFontSubstitutes();
  Form1 = std::make_unique<TForm1>(run, std::move(options));
  Form2 = std::make_unique<TForm2>(run);
  Form3 = std::make_unique<TForm3>(run);
  // Attach runs only once all three windows exist.
  run.Attach(Form1.get(), Form2.get(), Form3.get());
  // The texts come last, after Attach, as start-up step 4.
  Form1->ApplyUiTexts();
}

QuorvexWindows::~QuorvexWindows() {
  // The progress windows go first; the main window's FormDestroy stops the tick.
  Form3.reset();
  Form2.reset();
  Form1.reset();
}

}  // namespace quorvex
