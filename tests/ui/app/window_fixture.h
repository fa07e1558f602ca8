#pragma once
// A main window on a fresh program folder, with the machine, the account and
// the pages stood in for by the window's seams, and helpers to reach its
// widgets by their member names.

#include "common/app_files.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_widget.h"
#include "ui/cards/card_list_item_face.h"
#include "ui/cards/card_list_view.h"
#include "ui/widgets/soft_dialogs.h"
#include "support/test_time.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

namespace ovx::test {

// A status the encoder chip reads at once, so no window of a test starts the
// real encoder detection.
inline EncoderStatus quick_cpu_status()
{
    EncoderStatus st;
    st.enc = QStringLiteral("libx264");
    return st;
}

struct WindowFixture {
    // `settings`: the settings file's text ("" = no file). `before` runs after
    // the seams are set and before the window is built.
    explicit WindowFixture(const QByteArray& settings = {}, const std::function<void()>& before = {})
        : prev(base_dir())
    {
        set_base_dir(dir.path());
        if (!settings.isEmpty())
            dir.write("halvane_settings.json", settings);
        HalvaneApp::seams = {};
        HalvaneApp::seams.encoder_status = quick_cpu_status;
        HalvaneApp::seams.cpu_counts = [] { return platform::CpuCounts{8, 16}; };
        if (before)
            before();
        install_soft_dialogs();
        win = std::make_unique<HalvaneApp>();
    }
    ~WindowFixture()
    {
        win.reset();
        HalvaneApp::seams = {};
        set_base_dir(prev);
    }

    template <class W = QWidget>
    W* find(const char* name) const
    {
        return win->findChild<W*>(QString::fromLatin1(name));
    }
    QByteArray settings_file() const { return read_all(dir.file("halvane_settings.json")); }

    TempDir dir;
    QString prev;
    std::unique_ptr<HalvaneApp> win;
};

// The face the window's side list draws an entry with (made for the entry's
// row when the list has none for it); none for an entry without a row.
inline CardListFace* entry_face(HalvaneApp& w, CardListItem* it)
{
    auto* view = w.findChild<CardListView*>();
    return view ? view->face_for(it) : nullptr;
}

// Runs the event loop for `ms` milliseconds, and once more after: a timer due
// within them has run even when this process got no CPU near their end.
inline void spin(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until `done` holds, at most `ms` milliseconds (scaled); whether it does.
inline bool spin_until(const std::function<bool()>& done, int ms = 30000)
{
    return spin_until_limit(done, std::chrono::milliseconds(ms));
}

// Whether a widget would be on screen once its window is shown (its own
// hidden flags and those of its parents).
inline bool shown(const QWidget* w)
{
    return w && !w->isHidden() && (!w->parentWidget() || w->parentWidget()->isWindow() || shown(w->parentWidget()));
}

// A stand-in for a card's clip check under which every clip it is handed
// meets the standard; `analyses` counts its calls.
inline auto every_clip_matches(std::atomic<int>& analyses)
{
    return [&analyses](const Json& tracks, Json cache, const dedup::AnalyzeOptions&) {
        ++analyses;
        Json ok = Json::object();
        for (const Json& t : tracks)
            for (const Json& c : t["clips"])
                ok[c.get<std::string>()] = true;
        return dedup::CardAnalysisRun{Json{{"total", ok.size()}, {"same", ok.size()}, {"ok_clips", ok}},
                                      std::move(cache)};
    };
}

// Whether the side box shows a verdict on `w`'s clips, whichever: it no longer
// waits for their check (after a few turns of the event loop).
inline bool estimate_has_verdict(const CardWidget* w, const QLabel* banner)
{
    spin(5);
    return !w->param_scanning() && !banner->isHidden() && banner->text() != QStringLiteral("正在核对素材参数…") &&
           banner->text() != QStringLiteral("素材有变动，正在重新核对参数…");
}

// The window's notice line.
inline QString notice(WindowFixture& f)
{
    return f.find<QLabel>("lbl_notice")->text();
}

}  // namespace ovx::test
