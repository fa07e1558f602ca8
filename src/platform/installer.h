#pragma once
// Starting a downloaded installer. The program hands over to it and quits, so
// it is started the way the operator would start a program of their own: no
// tracking, no waiting, nothing of ours held open in it.

#include <QString>

namespace ovx::platform {

// Makes the file executable for its owner only (mode 0700) and starts it with
// no arguments, in a session of its own, with /dev/null on its standard
// streams and no other descriptor of this process, in the file's folder; it is
// neither registered nor waited for. True once the program is running; false
// with *error when the file could not be made executable or started (the
// failed exec is reported back, so a file on a noexec mount or a script with a
// missing interpreter is a failure too).
bool start_installer(const QString& path, QString* error = nullptr);

}  // namespace ovx::platform
