#pragma once
// Detection by test encodes: ask ffmpeg which encoders it knows, encode a short
// synthetic clip with every known hardware H.264 encoder under up to four sets
// of options, take the first that makes a valid file, else libx264. Every step
// goes into the encoder test report. Its children are registered, time-limited
// and ended by a Stop (or the program's end), which abandons the detection.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace ovx {

namespace detail {
using EncoderVariants = std::vector<std::pair<QString, std::vector<QStringList>>>;
// Candidates in the order tried, each with its option variants in order.
const EncoderVariants& VARIANTS();
// A listing line holding one of these is copied into the report.
const QStringList& LISTING_MARKERS();
// Error-output lines holding one of these make up a failed test's summary.
const QStringList& ERROR_MARKERS();
}  // namespace detail

// The arguments under which h264_nvenc last passed its test ("-bf" "0" until
// then). Asks for the encoder choice first, so a due detection has run.
QStringList nvenc_opts();

struct DetectOutcome {
    QString enc = QStringLiteral("libx264");
    bool stopped = false;  // abandoned by a Stop: nothing is cached or reported
    // A sure answer for this machine: no hardware encoder listed, or the test
    // source made and the listed ones tried. Only such an answer is kept.
    bool settled = false;
    QStringList unavailable = {};  // hardware encoders that failed every test, in order
};

// One detection; touches no cache. Writes the report when it tested hardware.
DetectOutcome _detect_encoder_run();
// The detection as detect_encoder runs it under its lock: runs it, caches the
// result with its time (not when stopped), keeps a settled one for the
// machine and writes the [ENC] line once.
QString _detect_encoder_inner();
struct KeptChoice;
// A choice kept for the machine taken as a detection's result, under the same
// lock: cached with its time, its NVIDIA options and failed encoders in force,
// the [ENC] line written once. No test encode, no report.
QString _adopt_kept_choice(const KeptChoice& kept);

// Pieces of the report, exposed for tests.
QString _variant_text(const QStringList& variant);
QString _error_summary(const QByteArray& err);

// ---- scratch folders ("enc_detect_<pid>_<random>" in the private temp folder) ----

// Folders of detections that can no longer be running: left by a process
// that has ended, or older than an hour (a detection takes minutes at most),
// never one this process still works in. Removed with their contents; the
// count removed. Never throws. The program sweeps them at start.
int sweep_stale_detect_dirs(const QString& temp_dir);
int sweep_stale_detect_dirs();
// The program's end: asks running detections to stop, waits up to wait_ms
// for the background ones, then removes whatever scratch folder is still
// there, so that no exit path leaves one behind. Never throws.
void end_encoder_detection(int wait_ms);
// Scratch folders of detections running now (tests).
QStringList live_detect_dirs();

// Tool time-outs of a detection (ms); tests shorten them.
struct DetectTimeouts {
    int listing_ms = 8000;
    int source_ms = 15000;
    int test_ms = 15000;
};
DetectTimeouts detect_timeouts();
void _set_detect_timeouts_for_tests(const DetectTimeouts& t);
// Replaces the detection run (tests); an empty function restores the real one.
void _set_detect_run_for_tests(std::function<DetectOutcome()> fn);
void _reset_nvenc_opts_for_tests();

}  // namespace ovx
