// The main window's rescue settings (GroupBox1): the archive types, the output folder with
// Browse and View Folder, cause of loss, file system, cluster size and range; and what
// starts from them: Start Rescue and Backup to IMG file.

#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <exception>

#include "app/gui/main_window.h"
#include "app/gui/main_window_parts.h"
#include "app/gui/output_folder.h"
#include "app/gui/window_texts.h"
#include "backup/backup.h"
#include "engine/scan_driver.h"
#include "platform/device_identity.h"
#include "source/fs_detect.h"

namespace quorvex {

using namespace main_window;

namespace {
// The tick period in milliseconds; HiTimer1Timer adds this same amount to run_.ui_tick on each
// tick, so the counter grows by elapsed milliseconds, not by tick count (five ticks make 1000).
constexpr uint32_t kTickMs = 200;
// The row of the cause of loss, file system and cluster size, as the layout places it.
constexpr int kCauseBoxLeft = 81;
// Also the least width LayOutCauseRow gives the cause box: the box can grow past it but never
// shrinks below it.
constexpr int kCauseBoxWidth = 136;
// The labels of this row are placed by their right edge, so LayOutCauseRow takes a label's left as
// this value minus the label's width, keeping the label's end against its box whatever its text.
constexpr int kFsLabelRight = 350;
constexpr int kFsBoxLeft = 353;
constexpr int kClusterLabelRight = 537;
constexpr int kClusterBoxLeft = 540;
// The least gap in pixels kept between the cause box's right edge and the file-system label.
constexpr int kRowGap = 6;
}  // namespace

void TForm1::CreateRescueControls() {
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  // Built hidden: ApplyOpenView shows the group once a source is open, and Button2Click hides it
  // again.
  GroupBox1->setGeometry(8, 92, 753, 146);
  GroupBox1->hide();
  Label9 = MakeRightLabel(GroupBox1, "Label9", 85, 17);
  chkRAR = MakeCheck(GroupBox1, "chkRAR", 88, 16, 54, 17);
  chkZIP = MakeCheck(GroupBox1, "chkZIP", 144, 16, 54, 17);
  chk7Z = MakeCheck(GroupBox1, "chk7Z", 200, 16, 54, 17);
  chkCAB = MakeCheck(GroupBox1, "chkCAB", 256, 16, 54, 17);
  chkRAR->setText(QStringLiteral("RAR"));
  chkZIP->setText(QStringLiteral("ZIP"));
  chk7Z->setText(QStringLiteral("7Z"));
  chkCAB->setText(QStringLiteral("CAB"));
  // The boxes are checked before their toggled signals are connected below, so these starting
  // states do not pass through SetTypeBit.
  chkRAR->setChecked(true);
  chkZIP->setChecked(true);
  chk7Z->setChecked(true);
  Label2 = MakeRightLabel(GroupBox1, "Label2", 117, 44);
  Edit2 = MakeEdit(GroupBox1, "Edit2", 120, 40, 449);
  Button6 = MakeButton(GroupBox1, "Button6", 570, 39, 60, 25);
  Button7 = MakeButton(GroupBox1, "Button7", 632, 39, 97, 25);
  Label8 = MakeRightLabel(GroupBox1, "Label8", 78, 76);
  ComboBox3 = MakeCombo(GroupBox1, "ComboBox3", kCauseBoxLeft, 72, kCauseBoxWidth);
  Label7 = MakeRightLabel(GroupBox1, "Label7", kFsLabelRight, 76);
  ComboBox2 = MakeCombo(GroupBox1, "ComboBox2", kFsBoxLeft, 72, 92);
  // Only the item index leaves this box (to FileSystemChosen, and back from the views as fs_item),
  // so reordering these items changes what every index means.
  ComboBox2->addItems({QStringLiteral("FAT"), QStringLiteral("FAT32"), QStringLiteral("NTFS"), QStringLiteral("exFAT"),
                       QStringLiteral("HFS"), QStringLiteral("HFS+/HFSX"), QStringLiteral("OTHER")});
  Label6 = MakeRightLabel(GroupBox1, "Label6", kClusterLabelRight, 76);
  ComboBox1 = MakeCombo(GroupBox1, "ComboBox1", kClusterBoxLeft, 72, 56);
  // Sizes doubling from 0.5K to 128K; Button12Click turns the chosen index into bytes through
  // ClusterItemBytes, so this order has to match it.
  ComboBox1->addItems({QStringLiteral("0.5K"), QStringLiteral("1K"), QStringLiteral("2K"), QStringLiteral("4K"),
                       QStringLiteral("8K"), QStringLiteral("16K"), QStringLiteral("32K"), QStringLiteral("64K"),
                       QStringLiteral("128K")});
  Label3 = MakeRightLabel(GroupBox1, "Label3", 133, 108);
  // Edit3 and Edit4 hold the first and last sector of the range as text; both Start Rescue and the
  // backup read them.
  Edit3 = MakeEdit(GroupBox1, "Edit3", 136, 104, 121);
  Label11 = MakeLabel(GroupBox1, "Label11", 260, 108);
  SetLabelText(Label11, QStringLiteral("-"));
  Edit4 = MakeEdit(GroupBox1, "Edit4", 268, 104, 121);
  Button12 = MakeButton(GroupBox1, "Button12", 500, 108, 86, 25);
  Button11 = MakeButton(GroupBox1, "Button11", 615, 108, 114, 25);

  SDirDlg1 = new TSDirDlg(this);
  SDirDlg1->Caption = OutputFolderCaption(CurrentUiVariant());
  // The dialog does not pick folders itself: its browser callback hands the parent, caption and
  // start folder to dialogs_->ExistingDirectory.
  SDirDlg1->browser = [this](QWidget* parent, const QString& caption, const QString& start) {
    return dialogs_->ExistingDirectory(parent, caption, start);
  };

  // Set up but not started here; StartTick turns the timer on when a rescue or backup begins.
  HiTimer1.SetInterval(kTickMs);
  HiTimer1.OnTimer = [this](THiResTimer&) { HiTimer1Timer(); };

  // From here on each toggle, by the user or by setChecked, keeps the matching bit of TypeMask in
  // step.
  connect(chkRAR, &QCheckBox::toggled, this, &TForm1::chkRARClick);
  connect(chkZIP, &QCheckBox::toggled, this, &TForm1::chkZIPClick);
  connect(chk7Z, &QCheckBox::toggled, this, &TForm1::chk7ZClick);
  connect(chkCAB, &QCheckBox::toggled, this, &TForm1::chkCABClick);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  // activated: only a choice made by the user, not a selection made by the program.
  connect(ComboBox3, &QComboBox::activated, this, &TForm1::ComboBox3Click);
  connect(ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Click);
  connect(ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Click);
  connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
  connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
}

void TForm1::LayOutCauseRow() {
  // The cause box is as wide as its longest text in the window's font ("Deleted or
  // Disappeared" does not fit the layout's 136 pixels), and the boxes to its right move
  // along as far as it grew into them.
  ComboBox3->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Never narrower than the layout's 136 pixels, and at the shared edit height.
  ComboBox3->resize(std::max(kCauseBoxWidth, ComboBox3->sizeHint().width()), kEditHeight);
  const int fs_label_left = kFsLabelRight - Label7->width();
  // Example: a 70-pixel file-system label starts at 280; a 220-pixel box spans 81 to 300 (right()
  // is left plus width minus one), so shift is 300 + 6 - 280 = 26; a 180-pixel box ends at 260 and
  // the shift stays 0.
  const int shift = std::max(0, ComboBox3->geometry().right() + kRowGap - fs_label_left);
  Label7->move(fs_label_left + shift, Label7->y());
  ComboBox2->move(kFsBoxLeft + shift, ComboBox2->y());
  // The cluster label and box move by the same shift, so the spacing to the right of the cause box
  // is kept.
  Label6->move(kClusterLabelRight - Label6->width() + shift, Label6->y());
  ComboBox1->move(kClusterBoxLeft + shift, ComboBox1->y());
}

void TForm1::SetTypeBit(int bit, bool on) {
  // Sets or clears just one bit and leaves the others; for example, bit 2 on ORs in 4. The bit has
  // to lie in 0 to 31 for the unsigned shift.
  if (on) TypeMask |= 1u << bit;
  else TypeMask &= ~(1u << bit);
}

void TForm1::chkRARClick() { SetTypeBit(kMaskBitRar, chkRAR->isChecked()); }
void TForm1::chkZIPClick() { SetTypeBit(kMaskBitZip, chkZIP->isChecked()); }
void TForm1::chk7ZClick() { SetTypeBit(kMaskBit7z, chk7Z->isChecked()); }
void TForm1::chkCABClick() { SetTypeBit(kMaskBitCab, chkCAB->isChecked()); }

void TForm1::Button6Click() {
  SDirDlg1->Directory = Edit2->text();
  // Browse starts from whatever Edit2 holds; Edit2 changes only when the dialog returns true.
  if (SDirDlg1->Execute(this)) Edit2->setText(SDirDlg1->Directory);
}

void TForm1::Button7Click() {
  const QFileInfo folder(Edit2->text());
  // View Folder does nothing, and says nothing, when the box is empty or does not name an existing
  // folder.
  if (Edit2->text().isEmpty() || !folder.isDir()) return;
  // Without a file manager the desktop opens nothing and says nothing: say where the files are.
  if (!dialogs_->OpenFolder(folder.absoluteFilePath()))
    ShowPlain(NoFileManagerText(CurrentUiVariant(), folder.absoluteFilePath()));
}

void TForm1::ComboBox3Click() {
  // With no source open the cause, file-system and cluster boxes change nothing.
  if (!source_.is_open()) return;
  const CauseOfLossView view = CauseOfLossChosen(source_.detected, source_.working, ComboBox3->currentIndex());
  if (view.message_slot != 0) ShowError(view.message_slot);
  // CauseOfLossChosen can put back a different cause item than the one chosen. None of these
  // setCurrentIndex calls emits activated, so they do not re-enter the Click handlers.
  ComboBox3->setCurrentIndex(view.cause_item);
  ComboBox2->setEnabled(view.boxes_enabled);
  ComboBox1->setEnabled(view.boxes_enabled);
  ComboBox2->setCurrentIndex(view.fs_item);
  ComboBox1->setCurrentIndex(view.cluster_item);
}

void TForm1::ComboBox2Click() {
  if (!source_.is_open()) return;
  // A new file-system choice picks the cluster item through FileSystemChosen, based on
  // source_.working.
  ComboBox1->setCurrentIndex(FileSystemChosen(source_.working, ComboBox2->currentIndex()));
}

void TForm1::ComboBox1Click() {
  if (!source_.is_open()) return;
  // Nothing on screen changes here; the chosen index goes to ClusterSizeChosen with
  // source_.working.
  ClusterSizeChosen(source_.working, ComboBox1->currentIndex(), true);
}

// Runs on each timer tick and only advances the counter the running loops read to know when to
// refresh.
void TForm1::HiTimer1Timer() { run_.ui_tick.fetch_add(kTickMs, std::memory_order_relaxed); }

void TForm1::StartTick() {
  try {
    // A timer that cannot start throws EHiResTimer; the message is shown and the caller still runs
    // the operation.
    HiTimer1.SetEnabled(true);
  } catch (const EHiResTimer& e) {
    // Without the tick the loops refresh nothing until they end; the operation still runs.
    ShowPlain(QString::fromUtf8(e.what()));
  }
}

void TForm1::RestoreMainWindow() {
  // Shown, raised and activated so the main window comes back to the front after the progress
  // windows.
  show();
  raise();
  activateWindow();
}

void TForm1::Button12Click() {
  if (!source_.is_open()) return;
  // Start Rescue gathers the box texts, the type mask, the free-space choice and the cluster
  // bytes; CheckRescue decides from them whether the rescue may run.
  RescueRequest request;
  request.folder_text = Edit2->text().toStdString();
  request.first_text = Edit3->text().toStdString();
  request.last_text = Edit4->text().toStdString();
  request.type_mask = TypeMask;
  request.free_space_only = CheckBox8->isChecked();
  request.cluster_bytes = ClusterItemBytes(ComboBox1->currentIndex());
  const DeviceIdentity identity = source_.device->Identity();
  ScanSettings settings;
  int folder_error = 0;
  // A lambda so that the same check can run again after the default folder is made; each run
  // rewrites settings and folder_error.
  const auto check = [&] {
    return CheckRescue(
        request, source_, [&identity](const std::string& folder) { return SameDeviceAsSource(folder, identity); },
        &settings, &folder_error);
  };
  int slot = check();
  // The default folder is made only now, when a rescue starts with it, and taken away
  // again (still empty) when the rescue is refused for another reason.
  bool made_folder = false;
  // The folder is made only when the check reports it missing with no errno, Edit2 still holds the
  // default folder, and MakeOutputFolder made it. MakeOutputFolder returns false for a folder that
  // already exists.
  if (slot == kSlotNoFolder && folder_error == 0 && Edit2->text() == default_output_folder_ &&
      MakeOutputFolder(default_output_folder_)) {
    made_folder = true;
    slot = check();
  }
  // Removes only the folder made just above. QDir::rmdir does not remove a folder that holds
  // files.
  if (slot != 0 && made_folder) QDir().rmdir(default_output_folder_);
  if (slot != 0) {
    // folder_error is an errno value; std::strerror gives the system's text, shown below the
    // slot's message.
    if (folder_error != 0)  // the folder exists but cannot take a file: say why
      dialogs_->Message(this, T(kSlotError), T(slot) + QStringLiteral("\n") + Q(std::strerror(folder_error)),
                        QMessageBox::Ok);
    else
      ShowError(slot);
    // For the two refusals about the folder, focus goes to the folder box so the user can change
    // it.
    if (slot == kSlotNoFolder || slot == kSlotOnSource) Edit2->setFocus();
    return;
  }
  // The tick starts only once every check has passed.
  StartTick();
  RescueOutcome outcome;
  try {
    outcome = RunRescue(source_, *reader_, settings, run_, nullptr, &thumbs);
  } catch (const std::exception& e) {
    // Whatever ended the rescue, the user gets the main window back and is told why.
    run_.search_cancel.store(true);
    run_.CloseWindow(ProgressWindow::kSearch);
    run_.CloseWindow(ProgressWindow::kRecovery);
    RestoreMainWindow();
    dialogs_->Message(this, T(kSlotError), QString::fromUtf8(e.what()), QMessageBox::Ok);
    return;
  }
  // A message slot in the outcome means no rescued count to report: the window is restored and
  // only that message is shown.
  if (outcome.message_slot != 0) {
    RestoreMainWindow();
    ShowPlain(T(outcome.message_slot));
    return;
  }
  if (outcome.free_space_dropped) {
    CheckBox8->setChecked(false);
    // The free-space box is also disabled when the outcome asks for that, not just unchecked.
    if (outcome.free_space_disable) CheckBox8->setEnabled(false);
  }
  // With 12 rescued files, for example, this is the kSlotRescuedFile text followed by "12"; it
  // goes both into the dialog, as its last line, and into the status panel.
  const QString text = T(kSlotRescuedFile) + QString::number(outcome.rescued_count);
  // What was lost or cut short comes first, as on the command line.
  QString message;
  for (const std::string& line : OutcomeLines(outcome)) message += Q(line) + QLatin1Char('\n');
  dialogs_->Message(this, T(kSlotFinished), message + text, QMessageBox::Ok);
  StatusPanel0->setText(text);
  RestoreMainWindow();
}

void TForm1::Button11Click() {
  if (!source_.is_open()) return;
  BackupRequest request;
  request.first_text = Edit3->text().toStdString();
  request.last_text = Edit4->text().toStdString();
  request.free_space_only = CheckBox8->isChecked();
  const int64_t first = SectorNumber(Edit3->text());
  const int64_t last = SectorNumber(Edit4->text());
  // The range is checked here, before any file dialog. For example, on a source whose last sector
  // is 99, the range 0 to 99 passes, while 0 to 100 and 50 to 40 are refused, as is a negative
  // first sector.
  if (first < 0 || first > last || last > source_.working.last_sector) {
    ShowError(kSlotBackupBadRange);
    return;
  }
  const std::optional<QString> path = dialogs_->SaveFileName(this, ImageSaveFilter(CurrentUiVariant()), QStringLiteral("img"));
  // A cancelled save dialog returns before the tick starts, with nothing run.
  if (!path) return;
  request.image_path = path->toStdString();
  StartTick();
  const DeviceIdentity identity = source_.device->Identity();
  BackupOutcome outcome;
  try {
    // RunBackup gets the same same-device test as the rescue, applied to the image's folder.
    outcome = RunBackup(source_, *reader_, request, run_,
                        [&identity](const std::string& folder) { return SameDeviceAsSource(folder, identity); });
  } catch (const std::exception& e) {
    run_.search_cancel.store(true);
    // The backup uses only the search window, so it is the only window closed here.
    run_.CloseWindow(ProgressWindow::kSearch);
    RestoreMainWindow();
    dialogs_->Message(this, T(kSlotError), QString::fromUtf8(e.what()), QMessageBox::Ok);
    return;
  }
  // Also set on a normal return, so that TForm3's closeEvent accepts the close.
  run_.search_cancel.store(true);
  run_.CloseWindow(ProgressWindow::kSearch);
  if (outcome.free_space_dropped) {
    CheckBox8->setChecked(false);
    if (outcome.free_space_disable) CheckBox8->setEnabled(false);
  }
  QString text = outcome.message_slot != 0 ? T(outcome.message_slot) : QString();
  // Example: slot text "A" with reason "B" gives "A (B)"; with no slot it is "B" alone. Each line
  // from BackupOutcomeLines then follows on its own line.
  if (!outcome.reason.empty()) text += text.isEmpty() ? Q(outcome.reason) : QStringLiteral(" (") + Q(outcome.reason) + QLatin1Char(')');
  for (const std::string& line : BackupOutcomeLines(outcome)) text += QLatin1Char('\n') + Q(line);
  const QString caption = outcome.caption_slot != 0 ? T(outcome.caption_slot) : QString();
  switch (outcome.result) {
    // These results show no dialog at all.
    case BackupResult::kNotRun:
    case BackupResult::kCancelledCollecting:
      break;
    case BackupResult::kCancelled:
    case BackupResult::kSourceGone:
      // A Yes deletes the image at outcome.image_path.
      if (dialogs_->Message(this, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        DeleteBackupImage(outcome.image_path);
      break;
    case BackupResult::kWriteFailed:
      dialogs_->Message(this, caption, text, QMessageBox::Ok);
      // The failure message comes first, and the delete question is asked as a separate dialog
      // only when the outcome sets ask_delete.
      if (outcome.ask_delete &&
          dialogs_->Message(this, T(kSlotPrompt), T(kSlotDeleteQuestion), QMessageBox::Yes | QMessageBox::No) ==
              QMessageBox::Yes)
        DeleteBackupImage(outcome.image_path);
      break;
    default:
      dialogs_->Message(this, caption, text, QMessageBox::Ok);
      break;
  }
  // The main window comes back after every result, kNotRun included.
  RestoreMainWindow();
}

}  // namespace quorvex
