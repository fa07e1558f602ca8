#pragma once
// What overlay material is: a numbered picture sequence, a picture with its own
// transparency, or a picture on a plain green/black/white background. Queries
// only: they never throw, a failure is the negative answer.

#include <QByteArray>
#include <QString>

#include <optional>

namespace ovx::dedup {

// A folder holding one numbered picture sequence: the bare ffmpeg file-name
// pattern (e.g. "frame_%03d.png"; a "%" of the names is doubled), how many
// pictures it holds (at least 2) and the smallest frame number. ffmpeg reads the
// pictures from `start` upwards and stops at the first missing number, so a gap
// in the numbering only shortens the looped overlay.
struct SeqInfo {
    QString pattern;
    int count = 0;
    int start = 0;
    bool operator==(const SeqInfo&) const = default;
};

std::optional<SeqInfo> _detect_seq(const QString& d);

// "green", "black" or "white" when the first frame shows such a plain
// background; none otherwise or on any failure. Runs ffmpeg (30 s limit).
std::optional<QString> _detect_bg_color(const QString& path);

// The classification of a 16 x 16 RGB24 frame (768 bytes or more): the mean of
// five sample points against the thresholds. None for a shorter frame.
std::optional<QString> _bg_class_of_frame(const QByteArray& rgb);

// Whether a picture, animation or clip carries an alpha channel. The four
// picture extensions that may hold one answer true at once; others are probed
// with ffprobe (20 s limit) and the answer is kept per path for the process.
// A probe that could not give an answer (no start, time-out, stopped) is not
// kept: the next call asks again.
bool _has_alpha(const QString& path);

// Tests: forget the kept alpha answers; how many are kept.
void _alpha_cache_clear();
std::size_t _alpha_cache_size();

}  // namespace ovx::dedup
