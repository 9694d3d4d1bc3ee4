/*
 * Builds the text shown when a drive cannot be opened. DriveOpenFailureText starts from the slot's
 * message and adds strerror's line for a nonzero error number. For EACCES or EPERM it also appends
 * DiskAccessHint, whose wording follows the current UI variant.
 */
#include "app/gui/drive_access.h"

#include <cerrno>
#include <cstring>

#include "text/ui_text.h"

namespace quorvex {

QString DiskAccessHint() {
  // Disk devices belong to root and the "disk" group (mode 0660): either opens them.
  switch (CurrentUiVariant()) {
    case TextVariant::kSimplifiedChinese:
      return QStringLiteral("读取磁盘需要 root 权限或 disk 组成员身份：请从菜单启动“Quorvex（管理员）”"
                            "（或运行 quorvex-gui-admin）以 root 身份运行本程序，"
                            "或用 sudo usermod -aG disk $USER 把当前用户加入 disk 组后重新登录。");
    case TextVariant::kTraditionalChinese:
      return QStringLiteral("讀取磁碟需要 root 權限或 disk 群組成員身分：請從選單啟動「Quorvex（系統管理員）」"
                            "（或執行 quorvex-gui-admin）以 root 身分執行本程式，"
                            "或用 sudo usermod -aG disk $USER 把目前使用者加入 disk 群組後重新登入。");
    case TextVariant::kEnglish:
      // English is not returned inside the switch; it falls through to the return below, which
      // also answers any variant that has no case.
      break;
  }
  return QStringLiteral("Reading a disk needs root or membership of the \"disk\" group: start \"Quorvex "
                        "(administrator)\" from the menu (or run quorvex-gui-admin) to run this program as root, "
                        "or add your user to the group (sudo usermod -aG disk $USER) and log in again.");
}

QString DriveOpenFailureText(int slot, int error_number) {
  QString text = QString::fromStdString(UiText(slot));
  // Zero means there is no system reason, so the slot's text stands alone, without strerror's line
  // or the hint.
  if (error_number == 0) return text;
  text += QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(error_number));
  // Only these two permission errors add the hint. For ENOENT, for example, the text ends with
  // strerror's line.
  if (error_number == EACCES || error_number == EPERM) text += QLatin1Char('\n') + DiskAccessHint();
  return text;
}

}  // namespace quorvex
