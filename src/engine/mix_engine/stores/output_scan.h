#pragma once
// What stands in an output folder before a batch: the names already taken
// there (full case folding, so a new output never lands on a name that differs
// only in case) and the number of videos, which tells a folder the operator
// emptied from one that still holds the card's outputs. One pass over the
// listing; nothing is opened or kept.

#include <QSet>
#include <QString>

#include <utility>

namespace ovx::mix {

struct OutputScan {
    QSet<QString> names;     // every entry's name, case-folded
    long long n_videos = 0;  // regular files with a video suffix, hidden and lock files aside
    bool ok = false;         // false: the folder could not be read (then names empty, 0)
};

OutputScan scan_output_dir(const QString& dir_path);
std::pair<QSet<QString>, bool> scan_output_names_ex(const QString& dir_path);
QSet<QString> scan_output_names(const QString& dir_path);

}  // namespace ovx::mix
