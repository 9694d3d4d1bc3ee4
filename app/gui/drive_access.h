#pragma once
// What the window says when a drive cannot be opened: the message of its slot, then the
// system's reason, and when the reason is missing rights, how a user gets them.

#include <QString>

namespace quorvex {

/// The hint for a disk that may not be read, in the current language.
QString DiskAccessHint();

/// The slot's text; below it the system's reason (strerror of error_number, when not 0);
/// below that, for EACCES and EPERM, DiskAccessHint().
QString DriveOpenFailureText(int slot, int error_number);

}  // namespace quorvex
