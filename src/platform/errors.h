#pragma once
// The errno forms of our messages: "[Errno 13] Permission denied" in the
// reasons stores, saves and installs give, and a std::system_error for code
// that reports a failed system call by exception.

#include <QString>

namespace ovx::platform {

QString errno_text(int e);

[[noreturn]] void throw_errno(int e, const QString& what);

}  // namespace ovx::platform
