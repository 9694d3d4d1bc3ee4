#include "app/gui/window_texts.h"

namespace quorvex {
namespace {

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

}  // namespace quorvex
