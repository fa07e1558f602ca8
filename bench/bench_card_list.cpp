// The side card list on the UI thread (offscreen), with 100 and 500 cards of
// both blocks in five groups (three of the mix block, two of the final one,
// one card in six in no group), listed without editors as the card store
// lists them.
//
// BM_EntryConstruction/<n>: making n list entries, which are no widgets (a
//   face is made for an entry when its row scrolls into view; target: 1 ms or
//   less per entry, counter per_entry_ms).
// BM_ApplyModeFilter/<n>: one pass of the list filter (target at 500: 15 ms),
//   each on a cold processor cache, as a pass after the operator's click
//   finds it (BM_ApplyModeFilterHot: the same pass repeated back to back).
//   Counter widgets_made: widgets a pass created (must be 0).
// BM_SwitchGroup/<n>: one switch between two groups of the mix block, with its
//   log line, filter pass and selection (target at 500: 25 ms).
// BM_SwitchMode/<n>: one switch of the side mode filter (target at 500: 15 ms).
// BM_ScrollPage/<n>: scrolling the side list one page and repainting it, the
//   faces of the rows coming in made (target: 16 ms).
// Each figure at 500 should stay within six times the one at 100.
#include "gui_bench.h"
#include "support/card_fixtures.h"
#include "ui/app/app_access.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_list_item.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

using namespace ovx;

namespace {

const char* const kMixGroups[] = {"A组·直播间", "B组·短视频", "C组·清仓"};
const char* const kFinalGroups[] = {"主推终版", "备选终版"};

// Card i of the benchmark: the fixture card with one of the five groups.
Json bench_card(int i)
{
    Json c = test::fixture_card(i, QStringLiteral("/素材库"));
    Json groups = Json::array();
    if (i % 6 != 5) {
        if (c["dedup_mode"] == "final")
            groups.push_back(kFinalGroups[i % 2]);
        else
            groups.push_back(kMixGroups[i % 3]);
    }
    c["groups"] = std::move(groups);
    return c;
}

QByteArray settings_text()
{
    Json mix = Json::array(), fin = Json::array();
    for (const char* g : kMixGroups)
        mix.push_back(Json{{"name", g}, {"out", ""}});
    for (const char* g : kFinalGroups)
        fin.push_back(Json{{"name", g}, {"out", ""}});
    return json_dump_bytes(Json{{"card_groups", Json{{"mix", mix}, {"final", fin}}}});
}

EncoderStatus no_detection()
{
    return EncoderStatus{};
}

// Evicts the processor caches (touches 64 MiB) outside the timing.
void cold(benchmark::State& state)
{
    static std::vector<char> junk(64 << 20);
    state.PauseTiming();
    for (size_t i = 0; i < junk.size(); i += 64)
        junk[i] = char(junk[i] + 1);
    benchmark::ClobberMemory();
    state.ResumeTiming();
}

void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One window per card count, with its cards listed, kept for the run.
std::map<int, std::unique_ptr<HalvaneApp>> g_windows;

HalvaneApp& window(int cards)
{
    auto& w = g_windows[cards];
    if (!w) {
        HalvaneApp::seams.encoder_status = no_detection;
        w = std::make_unique<HalvaneApp>();
        AppAccess::state(*w).settings.values.put(setting::card_groups,
                                                  Json::parse(settings_text().toStdString())["card_groups"]);
        w->_rebuild_group_btns();
        for (int i = 0; i < cards; ++i)
            w->_pend_card(std::make_shared<Json>(bench_card(i)));
        w->_apply_mode_filter();
        w->resize(1400, 900);
        w->show();
        settle(300);
    }
    return *w;
}

void BM_EntryConstruction(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<CardPtr> cards;
    for (int i = 0; i < n; ++i)
        cards.push_back(std::make_shared<Json>(bench_card(i)));
    double total = 0;
    for (auto _ : state) {
        QWidget host;
        QElapsedTimer t;
        t.start();
        for (const CardPtr& c : cards)
            new CardListItem(c, {}, &host);
        total += double(t.nsecsElapsed()) / 1e6;
    }
    state.counters["per_entry_ms"] = total / double(state.iterations()) / n;
}
BENCHMARK(BM_EntryConstruction)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ApplyModeFilter(benchmark::State& state)
{
    HalvaneApp& w = window(int(state.range(0)));
    const int before = w.findChildren<QWidget*>().size();
    for (auto _ : state) {
        cold(state);
        w._apply_mode_filter();
    }
    state.counters["widgets_made"] = w.findChildren<QWidget*>().size() - before;
    state.counters["shown"] = AppAccess::state(w).list.visible_items.size();
}
BENCHMARK(BM_ApplyModeFilter)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ApplyModeFilterHot(benchmark::State& state)
{
    HalvaneApp& w = window(int(state.range(0)));
    for (auto _ : state)
        w._apply_mode_filter();
}
BENCHMARK(BM_ApplyModeFilterHot)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_SwitchGroup(benchmark::State& state)
{
    HalvaneApp& w = window(int(state.range(0)));
    bool a = false;
    for (auto _ : state) {
        cold(state);
        a = !a;
        w._switch_group(QString::fromUtf8(a ? kMixGroups[0] : kMixGroups[1]));
    }
    w._switch_group(QString());
}
BENCHMARK(BM_SwitchGroup)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_SwitchMode(benchmark::State& state)
{
    HalvaneApp& w = window(int(state.range(0)));
    bool direct = false;
    for (auto _ : state) {
        cold(state);
        direct = !direct;
        w._switch_mode(direct ? QStringLiteral("direct") : QString());
    }
    w._switch_mode(QString());
}
BENCHMARK(BM_SwitchMode)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ScrollPage(benchmark::State& state)
{
    HalvaneApp& w = window(int(state.range(0)));
    auto* scroll = w.findChild<QScrollArea*>(QStringLiteral("list_scroll"));
    QScrollBar* bar = scroll->verticalScrollBar();
    bool down = true;
    for (auto _ : state) {
        int next = bar->value() + (down ? bar->pageStep() : -bar->pageStep());
        if (next > bar->maximum() || next < 0) {
            down = !down;
            next = bar->value() + (down ? bar->pageStep() : -bar->pageStep());
        }
        bar->setValue(next);
        scroll->viewport()->repaint();
    }
    state.counters["page_px"] = bar->pageStep();
}
BENCHMARK(BM_ScrollPage)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

// The windows go before the application.
const bool g_steps = bench::set_gui_bench_steps({.after_run = [] { g_windows.clear(); }});
