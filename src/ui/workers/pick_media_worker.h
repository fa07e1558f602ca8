#pragma once
// Durations and thumbnails of a list of clips, found in the background for the
// clip picker and the effect preview grid.
//
// The worker probes the playing time of every clip of its duration list with
// ffprobe, then makes a 180-pixel-wide picture of every clip of its thumbnail
// list with ffmpeg (kept in the shared cache, so a picture is made once per
// version of a clip), each list spread over a small pool, and hands every
// result to the UI thread the moment it is ready. Start it with keep_started().

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <utility>

namespace ovx {

class _PickMediaWorker : public QThread {
    Q_OBJECT
public:
    // Empty entries are dropped; duplicates stay. `gen` is kept, never acted on.
    explicit _PickMediaWorker(const QStringList& need_dur = {}, const QStringList& need_thumb = {}, int gen = 0);

    // Fixed at construction: the grid reads _need_thumb of running workers.
    const QStringList _need_dur;
    const QStringList _need_thumb;
    const int _gen;
    // Set by the owner to stop early: no further result and no `done`.
    std::atomic<bool> cancelled{false};

    // One clip's duration in seconds (0.0: none) and thumbnail (""
    // none). They use nothing of the worker, so a task abandoned by a cancel
    // may outlive it.
    static std::pair<QString, double> _probe_dur(const QString& clip);
    static std::pair<QString, QString> _shot(const QString& clip);

    static constexpr int PROBE_TIMEOUT_MS = 15000;
    static constexpr int SHOT_TIMEOUT_MS = 15000;

Q_SIGNALS:
    void dur_ok(const QString& clip, double seconds);
    void thumb_ok(const QString& clip, const QString& jpg);
    // Both lists worked through and no cancel seen.
    void done();

protected:
    void run() override;

private:
    void _run_dur_batch();
    void _run_thumb_batch();
};

// How long `clip` plays, from ffprobe's JSON report of its format and
// streams (dedup::played_length): a positive finite number, else 0.0.
double _played_duration(const QString& clip, const QByteArray& out);

}  // namespace ovx
