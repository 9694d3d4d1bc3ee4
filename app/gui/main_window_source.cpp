// The main window's drive and source group: the drive list, Open Drive, Open IMG file and
// Close, and what an opening shows in the rest of the window.

#include "app/gui/drive_access.h"
#include "app/gui/main_window.h"
#include "app/gui/main_window_parts.h"
#include "app/gui/window_texts.h"

namespace quorvex {

using namespace main_window;

void TForm1::CreateSourceControls() {
  Label12 = MakeRightLabel(this, "Label12", 125, 44);
  // The drive list gets a copy of options_.drive_options with upper_case forced on; the combo's
  // text case is set to upper as well.
  DriveComboBox1 = new TMyDriveComboBox(this, [this] {
    DriveListOptions o = options_.drive_options;
    o.upper_case = true;
    return o;
  }());
  DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
  DriveComboBox1->SetTextCase(TTextCase::tcUpperCase);
  DriveComboBox1->setGeometry(128, 42, 337, kEditHeight);
  Button1 = MakeButton(this, "Button1", 471, 40, 78, 25);
  Button10 = MakeButton(this, "Button10", 550, 40, 91, 25);
  Button2 = MakeButton(this, "Button2", 646, 40, 43, 25);
  CheckBox8 = MakeCheck(this, "CheckBox8", 24, 72, 249, 17);
  // Disabled until an opened source's view allows free space (ApplyOpenView); Button2Click
  // unchecks and disables it again.
  CheckBox8->setEnabled(false);
  Label16 = MakeLabel(this, "Label16", 328, 73);
  Label16->setFixedWidth(537);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

void TForm1::Button1Click() {
  // Whatever is open is closed first, so a new source never opens on top of an old one.
  Button2Click();
  const int index = DriveComboBox1->currentIndex();
  // An empty list (index -1) or an index out of range stops here, with the previous source already
  // closed.
  if (index < 0 || index >= DriveComboBox1->EntryCount()) return;
  const OpenView view = OpenDrive(source_, *reader_, DriveComboBox1->Entry(index));
  // Failures that carry an errno get the detailed text here; other failures go on to
  // ApplyOpenView, which shows the slot's error and closes again.
  if (!view.opened && view.error_number != 0) {
    // Say why, and for missing rights how to get them (a user is not in the disk group).
    dialogs_->Message(this, T(kSlotError), DriveOpenFailureText(view.message_slot, view.error_number),
                      QMessageBox::Ok);
    Button2Click();
    return;
  }
  ApplyOpenView(view);
}

void TForm1::Button10Click() {
  Button2Click();
  const std::optional<QString> path = dialogs_->OpenFileName(this, ImageOpenFilter(CurrentUiVariant()));
  // A cancelled file dialog leaves the source closed, since Button2Click has already run.
  if (!path) return;
  OpenImageFile(*path);
}

void TForm1::OpenImageFile(const QString& path) {
  // Closes before opening, so this holds for every caller, not just Button10Click.
  Button2Click();
  ApplyOpenView(OpenImage(source_, *reader_, path.toStdString()));
}

void TForm1::ApplyOpenView(const OpenView& view) {
  if (!view.opened) {
    // A failed opening shows its error and returns the window to the closed state.
    ShowError(view.message_slot);
    Button2Click();
    return;
  }
  ComboBox3->setCurrentIndex(view.cause_item);
  ComboBox2->setEnabled(view.boxes_enabled);
  ComboBox1->setEnabled(view.boxes_enabled);
  // This only ever enables the box; the disabling is left to Button2Click.
  if (view.free_space_enabled) CheckBox8->setEnabled(true);
  ComboBox2->setCurrentIndex(view.fs_item);
  ComboBox1->setCurrentIndex(view.cluster_item);
  Edit3->setText(Q(view.first_sector_text));
  Edit4->setText(Q(view.last_sector_text));
  if (view.set_sector_size_panel) StatusPanel0->setText(Q(view.sector_size_panel));
  StatusPanel1->setText(Q(view.total_sectors_panel));
  // The sector viewer starts again at sector 0 for each new source.
  current_sector_ = 0;
  ViewSector(0);
  Memo1->setEnabled(true);
  Edit1->setEnabled(true);
  Button5->setEnabled(true);
  GroupBox1->show();
  // The open controls stay locked until Close (Button2Click) enables them again.
  DriveComboBox1->setEnabled(false);
  Button1->setEnabled(false);
  Button10->setEnabled(false);
  Label16->setText(Q(view.opened_label));
}

// Close, and also the reset that runs before every opening and after a failed one: it closes the
// source, disables the viewer controls and hides the rescue group.
void TForm1::Button2Click() {
  CloseSource(source_, *reader_);
  Memo1->clear();
  for (QWidget* w : std::initializer_list<QWidget*>{Button3, Button4, Button8, Button9, Memo1, Edit1, Button5})
    w->setEnabled(false);
  GroupBox1->hide();
  DriveComboBox1->setEnabled(true);
  Button1->setEnabled(true);
  Button10->setEnabled(true);
  CheckBox8->setChecked(false);
  CheckBox8->setEnabled(false);
  Label16->clear();
}

}  // namespace quorvex
