#pragma once
// What the main window's source files share: the text slots they show, the sizes of the
// layout, and the small makers of its controls. Private to main_window*.cpp.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <string>

#include "text/ui_text.h"

namespace quorvex::main_window {

// Text slots used by the window.
inline constexpr int kSlotCaption = 1;
inline constexpr int kSlotOpenDrive = 2;
inline constexpr int kSlotOpenImage = 3;
inline constexpr int kSlotClose = 4;
inline constexpr int kSlotSectorLabel = 5;
inline constexpr int kSlotGoto = 6;
inline constexpr int kSlotFileType = 7;
inline constexpr int kSlotSaveTo = 8;
inline constexpr int kSlotBrowse = 9;
inline constexpr int kSlotPreviousFs = 11;
inline constexpr int kSlotClusterSize = 12;
inline constexpr int kSlotScanRange = 13;
inline constexpr int kSlotStartRescue = 14;
inline constexpr int kSlotBackup = 15;
inline constexpr int kSlotError = 17;
inline constexpr int kSlotInvalidSector = 19;
inline constexpr int kSlotNoFolder = 21;
inline constexpr int kSlotOnSource = 22;
inline constexpr int kSlotRescuedFile = 27;
inline constexpr int kSlotFinished = 29;
inline constexpr int kSlotBackupBadRange = 35;
inline constexpr int kSlotDeleteQuestion = 44;
inline constexpr int kSlotPrompt = 45;
inline constexpr int kSlotSteps = 60;
inline constexpr int kSlotMore = 62;
inline constexpr int kSlotReason = 66;
inline constexpr int kSlotDeleted = 67;
inline constexpr int kSlotFormatted = 68;
inline constexpr int kSlotRepartitioned = 69;
inline constexpr int kSlotLostDataOn = 78;
inline constexpr int kSlotViewFolder = 83;
inline constexpr int kSlotFreeSpaceOnly = 85;

inline constexpr int kEditHeight = 21;

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline QString T(int slot) { return Q(UiText(slot)); }

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top);
/// A right-aligned label keeps its right edge where the layout puts it, next to the
/// control it names, whatever the length of its text.
QLabel* MakeRightLabel(QWidget* parent, const char* name, int right, int top);
/// Sets a label's text and fits the label to it (keeping a right-aligned label's right edge).
void SetLabelText(QLabel* label, const QString& text);
QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height);
QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width);
QCheckBox* MakeCheck(QWidget* parent, const char* name, int left, int top, int width, int height);
QComboBox* MakeCombo(QWidget* parent, const char* name, int left, int top, int width);

/// A signed 64-bit decimal number, -1 when the text is not one.
int64_t SectorNumber(const QString& text);

}  // namespace quorvex::main_window
