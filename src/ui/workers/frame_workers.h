#pragma once
// Frames of clips turned into pictures in the background: one large frame for
// a zoom window, and the cached thumbnails of a list of clips. Start them with
// keep_started().

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace ovx {

// One frame 720 pixels wide of a clip or still picture, kept in ovy_big for
// the rest of the run: a second request for the same source text reuses it.
class _BigFrameWorker : public QThread {
    Q_OBJECT
public:
    _BigFrameWorker(const QString& src, int gen, bool need_comp);

    const QString _src;
    const int _gen;
    const bool _nc;

    static constexpr int TIMEOUT_MS = 20000;

Q_SIGNALS:
    // Exactly once, last: the frame file, or "" when there is none; `gen` and
    // `need_comp` as given.
    void done(const QString& out, int gen, bool need_comp);

protected:
    void run() override;
};

// The cached thumbnail of every clip of a list, one clip after another;
// reports each clip whose thumbnail is ready. The effect preview grid starts it
// for the first frames of moving stickers (and clips) it found no frame for.
// An extraction waits while a batch has published nothing yet (thumb_gate.h).
class _ThumbExtractWorker : public QThread {
    Q_OBJECT
public:
    explicit _ThumbExtractWorker(const QStringList& clips, int gen = 0);

    const QStringList _clips;
    const int _gen;
    // Checked before each clip; the clip in hand is finished first.
    std::atomic<bool> cancelled{false};

    static constexpr int TIMEOUT_MS = 15000;

Q_SIGNALS:
    void frame_ok(const QString& clip, const QString& jpg);

protected:
    void run() override;
};

// The large frame of `src`: its ovy_big file, extracted when missing; "" when
// there is none. Blocks for the extraction.
QString _extract_big_frame(const QString& src);

}  // namespace ovx
