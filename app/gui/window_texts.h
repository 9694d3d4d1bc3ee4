#pragma once
// Texts of the window's file and folder dialogs that are not in the text table: the Chinese
// variants show the Chinese texts the program always had, English users get English ones.

#include <QString>

#include "text/ui_text.h"

namespace quorvex {

/// Filter of the backup's save dialog: "磁盘映像文件(*.img)" / "Disk image files (*.img)".
QString ImageSaveFilter(TextVariant variant);
/// Filter of the "Open Image" dialog: disk images, then every file.
QString ImageOpenFilter(TextVariant variant);
/// Title of the folder dialog behind the output folder's browse button.
QString OutputFolderCaption(TextVariant variant);
/// "View Folder" when the desktop has no program to open folders with: names the folder.
QString NoFileManagerText(TextVariant variant, const QString& folder);

}  // namespace quorvex
