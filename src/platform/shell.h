#pragma once
// Handing a file, folder or address to the program the desktop associates with it.

#include <QString>

namespace ovx::platform {

// Opens a file, a folder or an address (http, https, mailto) with the desktop's
// associated program. False when no opener could be started.
bool open_with_default(const QString& target, QString* error = nullptr);

// Shows a file in the file manager: its folder is opened (the file cannot be
// selected portably).
bool show_in_folder(const QString& file, QString* error = nullptr);

// Test seam: the program that does the opening (default "xdg-open").
void set_opener_for_tests(const QString& program);

}  // namespace ovx::platform
