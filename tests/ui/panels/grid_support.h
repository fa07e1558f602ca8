#pragma once
// Shared pieces of the preview grid tests: access to the panel's state, a fake
// card editor, fake frame workers, a manual clock, picture files and a way to
// let the event loop run for a while.

#include "common/app_files.h"
#include "support/temp_dirs.h"
#include "ui/panels/result_grid_panel.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>

#include <memory>

namespace ovx {

class ResultGridPanelPeer {
public:
    using P = ResultGridPanel;
    static int& gen(P& p) { return p._gen; }
    static std::optional<int>& tw_gen(P& p) { return p._tw_gen; }
    static QStringList& files(P& p) { return p._files; }
    static QHash<QString, QPixmap>& thumbs(P& p) { return p._thumbs; }
    static QList<P::CellEntry>& labels(P& p) { return p._labels; }
    static QHash<QString, Json>& cell_ovs(P& p) { return p._cell_ovs; }
    static std::optional<Json>& prev_params(P& p) { return p._prev_params; }
    static std::optional<QStringList>& need_thumbs(P& p) { return p._need_thumbs; }
    static std::optional<QStringList>& synth_queue(P& p) { return p._synth_queue; }
    static bool& pending_synth(P& p) { return p._pending_synth; }
    static bool& refresh_pending(P& p) { return p._refresh_pending; }
    static std::optional<std::pair<int, int>>& synth_size(P& p) { return p._synth_size; }
    static bool& dbl(P& p) { return p._dbl; }
    static QList<int>& zoom_workers(P& p) { return p._zoom_workers; }
    static QPointer<QDialog>& zoom_dlg(P& p) { return p._zoom_dlg; }
    static QPointer<QLabel>& zoom_lbl(P& p) { return p._zoom_lbl; }
    static QLabel* title(P& p) { return p.lbl_title; }
    static QLabel* info(P& p) { return p.lbl_info; }
    static PreviewCard* card(P& p) { return p._card.p; }
    static PreviewCard* last_req(P& p) { return p._last_req.p; }
    static auto& fa_cache() { return P::_fa_cache; }
    static auto& ck_cache() { return P::_ck_cache; }

    static void load_page(P& p) { p._load_page(); }
    static void on_thumb_frame(P& p, const QString& c, const QString& j) { p._on_thumb_frame(c, j); }
    static void start_thumb_worker(P& p, const QStringList& c) { p._start_thumb_worker(c); }
    static void synth_start(P& p) { p._synth_start(); }
    static void synth_step(P& p) { p._synth_step(); }
    static void resynth(P& p) { p._resynth_cells(); }
    static void blank(P& p) { p._blank_grid(); }
    static void fit(P& p, QLabel* l, const QPixmap& pm) { p._fit_cell_pixmap(l, pm); }
    static void shuffle(P& p, const QString& c) { p._shuffle_cell(c); }
    static void on_press(P& p, const QString& c, QMouseEvent* e) { p._on_press(c, e); }
    static void on_dbl(P& p, const QString& c) { p._on_dbl(c); }
    static void preview(P& p, const QString& c) { p._preview(c); }
    static void on_big_done(P& p, const QString& out, int gen, bool nc, const QString& path, int wk)
    {
        p._on_big_done(out, gen, nc, path, wk);
    }
};

namespace test {

using Peer = ResultGridPanelPeer;

// A card editor as the grid sees it.
class FakeCard : public QObject, public PreviewCard {
public:
    Json record = Json::object();
    QString mode = "final";
    Json params = Json::object();
    bool params_throw = false;
    int params_calls = 0;

    Json preview_record() const override { return record; }
    QString preview_mode() const override { return mode; }
    Json preview_params() override
    {
        ++params_calls;
        if (params_throw)
            throw std::runtime_error("no params");
        return params;
    }
};

// A record with one track per clip list (each track enabled unless said).
inline Json card_record(const QString& product, const std::vector<QStringList>& tracks,
                        const std::vector<Json>& enabled = {})
{
    Json r{{"product", u8(product)}, {"tracks", Json::array()}};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        Json clips = Json::array();
        for (const QString& c : tracks[i])
            clips.push_back(u8(c));
        Json t{{"name", "t" + std::to_string(i)}, {"clips", clips}};
        if (i < enabled.size() && !enabled[i].is_null())
            t["enabled"] = enabled[i];
        r["tracks"].push_back(t);
    }
    return r;
}

// Fake frame workers: every start is recorded; tests deliver frames by hand.
struct FakeWorkers {
    struct Thumbs {
        QStringList clips;
        int gen;
        GridWorkers::ThumbOk ok;
        std::shared_ptr<bool> running;
    };
    struct Big {
        QString src;
        int gen;
        bool need_comp;
        GridWorkers::BigDone done;
    };
    struct Frames {
        QStringList files;
        GridWorkers::ThumbOk ok;
        GridWorkers::FramesDone done;
    };
    std::shared_ptr<std::vector<Thumbs>> thumbs = std::make_shared<std::vector<Thumbs>>();
    std::shared_ptr<std::vector<Big>> bigs = std::make_shared<std::vector<Big>>();
    std::shared_ptr<std::vector<Frames>> frames = std::make_shared<std::vector<Frames>>();

    GridWorkers make() const
    {
        GridWorkers w;
        auto t = thumbs;
        auto b = bigs;
        auto f = frames;
        w.start_thumbs = [t](const QStringList& clips, int gen, QObject*, GridWorkers::ThumbOk ok) {
            auto running = std::make_shared<bool>(true);
            t->push_back({clips, gen, std::move(ok), running});
            return std::function<bool()>([running] { return *running; });
        };
        w.start_big = [b](const QString& src, int gen, bool nc, QObject*, GridWorkers::BigDone done) {
            b->push_back({src, gen, nc, std::move(done)});
        };
        w.start_frames = [f](const QStringList& files, QObject*, GridWorkers::ThumbOk ok, GridWorkers::FramesDone done) {
            f->push_back({files, std::move(ok), std::move(done)});
        };
        return w;
    }
};

// A manual monotonic clock.
struct ManualClock {
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    ResultGridPanel::Clock fn() const
    {
        auto n = now;
        return [n] { return *n; };
    }
    void advance(double s) { *now += s; }
};

// A panel on a manual clock and fake frame workers.
struct Grid {
    ManualClock clock;
    FakeWorkers workers;
    ResultGridPanel panel{nullptr, clock.fn(), workers.make()};
};

// Runs the event loop for `ms` milliseconds, and once more after: a timer due
// within them has run even when this process got no CPU near their end.
inline void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (t.elapsed() < ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until `done` holds or `ms` (scaled) pass; returns done().
template <class F>
bool pump_until(F done, int ms = 5000)
{
    return spin_until_limit(done, std::chrono::milliseconds(ms));
}

// A picture file of one colour.
inline QString write_picture(const QString& path, int w, int h, const QColor& c, const char* fmt = nullptr)
{
    QImage img(w, h, c.alpha() < 255 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    img.fill(c);
    img.save(path, fmt);
    return path;
}

// A sticker with transparency of its own, so it is never keyed: one colour,
// one transparent pixel in its top-left corner (a picture without any
// transparent pixel loses its alpha channel on loading and is keyed).
inline QString opaque_png(const QString& path, int w, int h, const QColor& c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    img.setPixel(0, 0, qRgba(0, 0, 0, 0));
    img.save(path, "PNG");
    return path;
}

// Lines of the UI log written since `from` bytes.
inline QStringList log_lines_since(qint64 from)
{
    QFile f(ovx::UI_LOG_FILE());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    f.seek(from);
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

inline qint64 log_size()
{
    return QFileInfo(ovx::UI_LOG_FILE()).size();
}

}  // namespace test
}  // namespace ovx
