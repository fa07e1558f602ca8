#pragma once
// The desktop's short notification sounds and a program that plays them.

#include <QString>
#include <QStringList>

namespace ovx::platform {

// The first of `names` that exists as a file in the freedesktop sound theme
// ("sounds/freedesktop/stereo/<name>" under each folder of $XDG_DATA_DIRS,
// else /usr/local/share and /usr/share), as an absolute path; names are tried
// in order, each in every folder. Empty when none exists.
QString find_sound_file(const QStringList& names);

// A player for short sound files from the search path (pw-play, else paplay),
// looked up once per process. Empty when there is none.
QString find_sound_player();

}  // namespace ovx::platform
