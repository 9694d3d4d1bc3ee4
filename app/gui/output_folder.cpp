#include "app/gui/output_folder.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quorvex {
namespace {

/// A folder this user may create files in (root passes for every folder).
bool WritableFolder(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isDir()) return false;
  return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

QString FolderIn(const QString& parent) {
  QString folder = QDir::cleanPath(parent);
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder + QLatin1String(kOutputFolderName) + QLatin1Char('/');
}

}  // namespace

std::optional<uid_t> InvokingUser(uid_t euid, const char* pkexec_uid, const char* sudo_uid) {
  if (euid != 0) return std::nullopt;
  for (const char* text : {pkexec_uid, sudo_uid}) {
    if (text == nullptr || *text == '\0') continue;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || *text == '-' || value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<uid_t>(value);
  }
  return std::nullopt;
}

std::optional<uid_t> CurrentInvokingUser() {
  return InvokingUser(::geteuid(), std::getenv("PKEXEC_UID"), std::getenv("SUDO_UID"));
}

OutputFolderPlaces CurrentOutputFolderPlaces() {
  OutputFolderPlaces places;
  const std::optional<uid_t> invoking = CurrentInvokingUser();
  // pkexec and sudo set HOME to root's; the account of the user they ran the program for
  // is the one to use then.
  if (const char* home = std::getenv("HOME"); home != nullptr && !invoking) places.home_env = QFile::decodeName(home);
  if (const passwd* account = ::getpwuid(invoking.value_or(::getuid())); account != nullptr && account->pw_dir != nullptr)
    places.account_home = QFile::decodeName(account->pw_dir);
  places.temp = QDir::tempPath();
  return places;
}

QString DefaultOutputFolder(const OutputFolderPlaces& places) {
  if (places.home_env && WritableFolder(*places.home_env)) return FolderIn(*places.home_env);
  if (WritableFolder(places.account_home)) return FolderIn(places.account_home);
  return FolderIn(places.temp.isEmpty() ? QStringLiteral("/tmp") : places.temp);
}

bool MakeOutputFolder(const QString& folder) {
  const QString path = QDir::cleanPath(folder);
  if (QFileInfo::exists(path)) return false;
  if (!QDir().mkdir(path)) return false;
  if (const std::optional<uid_t> user = CurrentInvokingUser()) {
    const passwd* account = ::getpwuid(*user);
    // Best effort: a folder that stays root's still takes the rescue.
    (void)::chown(QFile::encodeName(path).constData(), *user, account != nullptr ? account->pw_gid : gid_t(-1));
  }
  return true;
}

}  // namespace quorvex
