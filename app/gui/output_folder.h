#pragma once
// Where rescued archives go unless the user picks another folder: a folder of their own in
// the home folder, which they can write whoever installed the program and wherever.

#include <QString>
#include <optional>
#include <sys/types.h>

namespace quorvex {

/// The folder name the default output folder has inside the home folder.
inline constexpr char kOutputFolderName[] = "quorvex-rescued";

/// The places the default output folder may be put, in the order they are tried.
struct OutputFolderPlaces {
  std::optional<QString> home_env;  ///< $HOME; nullopt when it is not set
  QString account_home;             ///< the home folder of the user's account (passwd)
  QString temp;                     ///< the temporary folder, when no home folder can be written
};

/// The user a root program was started for through pkexec (PKEXEC_UID) or sudo (SUDO_UID):
/// nullopt unless running as root (euid 0) for another user given by a valid number.
std::optional<uid_t> InvokingUser(uid_t euid, const char* pkexec_uid, const char* sudo_uid);
/// InvokingUser of the running program.
std::optional<uid_t> CurrentInvokingUser();

/// The places of the running program: $HOME, the account's home folder, the temporary
/// folder. Run as root for another user (the desktop's administrator launcher), the
/// places are that user's: their files go to their own home, not to root's.
OutputFolderPlaces CurrentOutputFolderPlaces();

/// "<home>/quorvex-rescued/" in the first of $HOME and the account's home folder that is a
/// folder the user can write, else in the temporary folder. The folder itself is not made
/// here: it appears only when a rescue starts (MakeOutputFolder).
QString DefaultOutputFolder(const OutputFolderPlaces& places);

/// Makes the folder when it is missing and its parent exists; true when it was made. Run
/// as root for another user, the folder is made theirs, so that they may move and delete
/// what the rescue puts into it.
bool MakeOutputFolder(const QString& folder);

}  // namespace quorvex
