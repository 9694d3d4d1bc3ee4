#include "app/gui/dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QSpacerItem>
#include <QUrl>

namespace quorvex {

std::optional<QString> QtDialogs::OpenFileName(QWidget* parent, const QString& filter) {
  QFileDialog dialog(parent, QString(), QString(), filter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

std::optional<QString> QtDialogs::SaveFileName(QWidget* parent, const QString& filter, const QString& default_suffix) {
  QFileDialog dialog(parent, QString(), QString(), filter);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(default_suffix);
  // The dialog asks before an existing file is replaced; the folder must exist because
  // only existing folders can be browsed to.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

std::optional<QString> QtDialogs::ExistingDirectory(QWidget* parent, const QString& caption, const QString& start) {
  const QString folder = QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

QMessageBox::StandardButton QtDialogs::Message(QWidget* parent, const QString& caption, const QString& text,
                                               QMessageBox::StandardButtons buttons) {
  QMessageBox box(parent);
  const QString title = caption.isEmpty() ? QCoreApplication::applicationName() : caption;
  box.setWindowTitle(title);
  box.setText(text);
  box.setStandardButtons(buttons);
  box.setIcon((buttons & QMessageBox::Yes) ? QMessageBox::Question : QMessageBox::NoIcon);
  FitMessageBoxTitle(box, title);  // last: setting the icon lays the box out anew
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool QtDialogs::OpenFolder(const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

int MessageBoxTitleWidth(const QMessageBox& box, const QString& caption) {
  // Window managers draw captions bold, mostly a little larger than the text.
  QFont title_font = box.font();
  title_font.setBold(true);
  if (title_font.pixelSize() > 0) title_font.setPixelSize(title_font.pixelSize() * 5 / 4);
  else title_font.setPointSizeF(title_font.pointSizeF() * 1.25);
  return QFontMetrics(title_font).horizontalAdvance(caption) + kTitleBarExtras;
}

void FitMessageBoxTitle(QMessageBox& box, const QString& caption) {
  // QMessageBox ignores setMinimumWidth; a spacer across its grid holds it open.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  grid->addItem(new QSpacerItem(MessageBoxTitleWidth(box, caption), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace quorvex
