#include "app/gui/output_folder.h"

#include <QDir>
#include <QFileInfo>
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

OutputFolderPlaces CurrentOutputFolderPlaces() {
  OutputFolderPlaces places;
  if (const char* home = std::getenv("HOME"); home != nullptr) places.home_env = QFile::decodeName(home);
  if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir != nullptr)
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
  return QDir().mkdir(path);
}

}  // namespace quorvex
