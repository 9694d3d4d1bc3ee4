#pragma once
// The two progress windows of a rescue or backup. TForm3 shows the search pass, the
// free-space collection and the backup, with Cancel; TForm2 shows the recovery pass, with
// Pause and Stop. Their buttons only set the run-control flags the running loop tests;
// neither window can be closed by the user, only by the operation once it has set the
// window's flag.
//
// Neither has title-bar buttons under any window manager: the windows ask for no frame
// and draw their own caption strip and border. Window managers differ in what they let a
// window turn off (openbox keeps minimise and close on every titled dialog and ignores the
// Motif functions hint), but all of them leave an undecorated window alone.

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "engine/run_control.h"

namespace quorvex {

/// What the two progress windows share: the caption strip in place of a title bar (it
/// shows windowTitle() and moves the window when dragged), a one-pixel border, and a
/// client area of the layout's size below the strip that holds the controls. A window
/// minimised anyway (from a window manager's menu or key) comes straight back, since
/// the main window is hidden meanwhile and nothing else would be on screen.
class ProgressWindowFrame : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCaptionHeight = 22;
  static constexpr int kBorder = 1;

  /// The caption strip (a label showing the window's title).
  QLabel* CaptionStrip() const { return caption_; }
  /// The area of the layout's client size that holds the controls.
  QWidget* ClientArea() const { return client_; }

 protected:
  ProgressWindowFrame(const char* name, QSize client_size, QWidget* parent);
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* caption_;
  QWidget* client_;
};

/// The recovery window (client area 271 x 153).
class TForm2 : public ProgressWindowFrame {
  Q_OBJECT
 public:
  explicit TForm2(RunControl& run, QWidget* parent = nullptr);

  QLabel* Label1;   ///< rescued-file count
  QLabel* Label2;   ///< progress percentage
  QLabel* Label3;   ///< sector of the candidate being handled
  QLabel* Label4;   ///< source
  QPushButton* SpeedButton1;  ///< Pause (a toggle button)
  QPushButton* Button2;       ///< Stop

  /// The recovery window's may-close flag: cleared when the scan shows the window, set
  /// just before it closes it.
  bool may_close = false;

  QLabel* LabelNumber(int number) const;
  /// The UI font at 12 pixels and the buttons' texts, set each time the window is shown.
  void PrepareFont();

 public slots:
  void SpeedButton1Click();
  void Button2Click();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  RunControl& run_;
};

/// The search, free-space collection and backup window (client area 241 x 172).
class TForm3 : public ProgressWindowFrame {
  Q_OBJECT
 public:
  explicit TForm3(RunControl& run, QWidget* parent = nullptr);

  QLabel* Label1;   ///< current sector, or a status text
  QLabel* Label2;   ///< percentage, or a status text
  QLabel* Label3;   ///< error count (backup) or found count (search)
  QLabel* Label4;   ///< source
  QPushButton* Button1;  ///< Cancel

  QLabel* LabelNumber(int number) const;
  void PrepareFont();

 public slots:
  void Button1Click();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  RunControl& run_;
};

/// Sets a progress label's text, cut in the middle to the width left in its window (the
/// whole text then in its tooltip).
void SetProgressLabel(QLabel* label, const QString& text);

/// Places a window in the middle of the screen it is on.
void CentreOnDesktop(QWidget* window);

}  // namespace quorvex
