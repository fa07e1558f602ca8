#pragma once
// Generation client: its data folder.

#include <QString>

namespace ovx {

// Creates `app_dir`/video_data (an existing one is fine). Throws
// std::runtime_error when the folder cannot be made. The generation client's
// file paths and configuration defaults join here when that client is built.
void init_paths(const QString& app_dir);

// The data folder set by init_paths ("" before).
QString video_data_dir();

}  // namespace ovx
