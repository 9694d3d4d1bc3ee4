/*
 * Gives the dialog filters, the folder caption and the no-file-manager message in the window's
 * language. Every Chinese variant shares one text, except for the message, which has a separate
 * form for each variant.
 */
#include "app/gui/window_texts.h"

namespace quorvex {
namespace {

// Every variant other than English counts as Chinese here, so each one gets the Chinese filters
// and caption.
bool IsChinese(TextVariant variant) { return variant != TextVariant::kEnglish; }

}  // namespace

QString ImageSaveFilter(TextVariant variant) {
  return IsChinese(variant) ? QStringLiteral("磁盘映像文件(*.img)") : QStringLiteral("Disk image files (*.img)");
}

// "All files" means every file: a "*.*" pattern would miss names without a dot.
QString ImageOpenFilter(TextVariant variant) {
  return IsChinese(variant) ? QStringLiteral("磁盘映像文件(*.img);;所有文件(*)")
                            : QStringLiteral("Disk image files (*.img);;All files (*)");
}

QString OutputFolderCaption(TextVariant variant) {
  return IsChinese(variant) ? QStringLiteral("恢复文件保存到") : QStringLiteral("Select the folder to save rescued files");
}

QString NoFileManagerText(TextVariant variant, const QString& folder) {
  switch (variant) {
    case TextVariant::kSimplifiedChinese:
      // %1 is the folder, placed on a line of its own after the newline.
      return QStringLiteral("没有可用来打开文件夹的文件管理器。恢复的文件在：\n%1").arg(folder);
    case TextVariant::kTraditionalChinese:
      return QStringLiteral("沒有可用來開啟資料夾的檔案管理員。恢復的檔案在：\n%1").arg(folder);
    case TextVariant::kEnglish:
      break;
  }
  return QStringLiteral("No file manager is set up to open folders. The rescued files are in:\n%1").arg(folder);
}

}  // namespace quorvex
