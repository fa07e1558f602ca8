#pragma once
// The file name of every mixed output: the day it was made, the operator, the
// product and the stems of the clips it was joined from, e.g.
//   早班-25年3月7日-拼小王-产品A-a1+b2.mp4
// Too long a name is shortened (product cut to 20, stems cut with "~", a tag of
// the MD5 of the uncut stems); lengths count code points. The function is pure
// (reads no file, holds no state): the combination generator calls it for every
// candidate and the output job once more for the one it makes, and both must
// get the same name.

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx::naming {

// The default greatest name length, in code points.
inline constexpr int _OUTPUT_NAME_LIMIT = 160;
// A Linux file name holds at most this many bytes (UTF-8).
inline constexpr int NAME_MAX_BYTES = 255;

// The output file name (no folder). `date` none: today's local date. A form
// over `max_len` code points takes the next shorter one; the last resort is
// returned even when longer. Whatever `max_len` says, a name never exceeds
// NAME_MAX_BYTES: a longer form takes the next shorter one, and a last resort
// still too long is cut before its tag.
//
// A "/" or a control character in `operator_`, `product` or `prefix` becomes
// "_": those come from the card, and either would put the output in another
// folder or make the publish fail.
QString build_output_name(const QString& operator_, const QString& product, const QStringList& clips,
                          std::optional<QDate> date = std::nullopt, int max_len = _OUTPUT_NAME_LIMIT,
                          const QString& prefix = {});

// Cuts one stem to `n` code points: the first max(3, (n-1)/2), "~", the last
// ones; a stem of at most n stays whole.
QString _shrink(const QString& s, int n);

// The forms a stem takes in the shortened output names, one for each width
// the names are shortened to that cuts it (none for a short stem).
QStringList shortened_stems(const QString& stem);

// The last component of a clip path without its last extension (a dot that is
// the first or the last character of the component starts none).
QString clip_stem(const QString& path);

}  // namespace ovx::naming
