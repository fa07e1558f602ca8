#pragma once
// The recent end of a run log as lines, and one log line freed of paths,
// media file names and the names the program's step lines carry.

#include <QString>
#include <QStringList>

namespace ovx::diag {

// The lines of the last `max_bytes` bytes of the file (the partial line at
// the cut dropped), each with its "\n" (a last line the file leaves open has
// none); LF, CR LF and CR end a line. Empty on any problem.
QStringList _diag_log_lines(const QString& path, qint64 max_bytes = 524288);

// The line trimmed, the object after "跳过" and after a step name as
// "<对象>", absolute and network paths as "<路径>", and from the first media
// file name on " …（文件名已省略）".
QString _diag_strip_names(const QString& s);

}  // namespace ovx::diag
