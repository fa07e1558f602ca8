#pragma once
// What the batch benchmarks (bench_run, bench_window_batch) share: their
// clips, the bare side (the same work as a batch, done by plain ffmpeg
// commands run a few at a time), and a logging stand-in for ffmpeg that takes
// down the commands a batch ran.

#include "support/clip_fixtures.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace ovx::bench {

// A clip of one track: 4 s at 30 fps, x264 main without B-frames at a
// constant `kbps`, noise (so the rate is reached) tinted by `hue`.
test::ClipSpec batch_clip(int width, int height, int kbps, int hue);

// Runs every command, `jobs` at a time; false when one failed. `busy_ms`
// gets the commands' own times, summed.
bool run_parallel(const QString& program, const std::vector<QStringList>& commands, int jobs,
                  double* busy_ms = nullptr);

// "ffmpeg -f concat -safe 0 -i list -c copy" of every combination into the
// folder `into` (made), `jobs` at a time: the wall time in ms, or -1 when a
// command failed. `busy_ms` as for run_parallel.
double bare_concat_copy(const QString& ffmpeg, const std::vector<QStringList>& combos, const QString& into, int jobs,
                        double* busy_ms = nullptr);

// A tool folder whose "ffmpeg" writes every call's arguments to a file of its
// own (and the call's start and end to another), then runs the real ffmpeg;
// ffprobe is the real one. Point VELMOR_HOME at `home` to use it.
struct LoggingFfmpeg {
    QString home;
    QString ffmpeg;     // the real one
    QString log_dir;    // per call: its arguments, 0x1f after each
    QString times_dir;  // per call: its start and end, ns

    explicit LoggingFfmpeg(const QString& dir);
    // Forgets the calls taken down so far.
    void clear() const;
    // The final command of every output, as the joins ran it (the last call
    // that wrote into an output's stage folder), now writing into `into`.
    // `encode_ms` gets the summed times of the calls that wrote into a stage
    // folder, `encodes` their number.
    std::vector<QStringList> final_commands(const QString& into, double* encode_ms = nullptr,
                                            long long* encodes = nullptr) const;
};

}  // namespace ovx::bench
