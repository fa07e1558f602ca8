// The card store on 100 and 500 cards of four tracks of fifty clips, every
// clip's signature in the card's cache (the state after every card was
// scanned).
//
// BM_SavePass/<cards>/<changed>: the UI thread's share of one save pass of the
//   window (the list read, both texts made and compared, writers started),
//   with one card and one cache entry changed (1) or nothing changed (0).
//   Target: at most 1.5 x BM_BareDump and 150 ms at 500 cards.
// BM_BareDump/<cards>: json_dump of the split cards list and cache map, the
//   least any save of these two texts costs.
// BM_WriterTime/<cards>: one writer thread's replacement of both files (backup
//   copy, temporary file, fsync, rename), waited for.
// BM_LoadCards/<cards>: load_cards into a window over that program folder:
//   parse, caches merged back, the first card's editor, the pending entries,
//   the normalisation's signatures, the list filter. Target: 1.5 s at 500
//   cards, at most 6 x the 100-card figure.
// Counters: cards_kb and cache_kb are the two files' sizes.
#include "gui_bench.h"
#include "common/app_files.h"
#include "ui/app/app_access.h"
#include "common/json.h"
#include "engine/mix_engine/tracks/param_cache.h"
#include "session/card_store.h"
#include "support/card_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_list_item.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ovx;

namespace {

// A card of the fixture with a full signature cache.
Json cached_card(int i)
{
    Json card = test::fixture_card(i, QStringLiteral("/素材库"));
    Json items = Json::object();
    Json extra = Json::object();
    int n = 0;
    for (const Json& t : card["tracks"]) {
        const std::string name = t["name"].get<std::string>();
        for (const Json& c : t["clips"]) {
            const std::string path = c.get<std::string>();
            const std::string file = path.substr(path.rfind('/') + 1);
            const long long size = 8000000 + 7919LL * ++n + i;
            const std::string key = name + "/" + file + "|" + std::to_string(size);
            items[key] = Json::array({"h264", "High", "yuv420p", "bt709", "1/15360", "30.00", "1:1",
                                      Json::array({"aac", 44100, 2}), Json::array({"dur", "OK"}),
                                      Json::array({1080, 1920}), "9f2c4be01d7a", "progressive", "LC", 2, 4});
            extra[key] = Json::array({4800000 + n, true, 1712345678 + n, size, 29.97, 12.48 + n / 100.0});
        }
    }
    card["param_cache"] = {{"_v", 6}, {"items", std::move(items)}, {"extra", std::move(extra)}};
    return card;
}

// One program folder per card count, with both files as a save writes them.
QString card_folder(int cards)
{
    static QMap<int, std::shared_ptr<test::TempDir>> folders;
    auto& d = folders[cards];
    if (!d) {
        d = std::make_shared<test::TempDir>();
        std::vector<Json> recs;
        std::vector<const Json*> refs;
        for (int i = 0; i < cards; ++i)
            recs.push_back(cached_card(i));
        for (const Json& r : recs)
            refs.push_back(&r);
        d->write(QStringLiteral("halvane_cards.json"), QByteArray::fromStdString(CardStore::cards_text(refs)));
        d->write(QStringLiteral("param_cache.json"), QByteArray::fromStdString(CardStore::cache_text(refs)));
    }
    return d->path();
}

void file_counters(benchmark::State& state, const QString& folder)
{
    state.counters["cards_kb"] = double(QFileInfo(QDir(folder).filePath("halvane_cards.json")).size()) / 1024.0;
    state.counters["cache_kb"] = double(QFileInfo(QDir(folder).filePath("param_cache.json")).size()) / 1024.0;
}

// A window over a copy of the folder (saves go to the copy).
struct LoadedWindow {
    test::TempDir dir;
    std::unique_ptr<CardStore> store;
    std::unique_ptr<HalvaneApp> win;
    explicit LoadedWindow(int cards)
    {
        for (const char* f : {"halvane_cards.json", "param_cache.json"})
            QFile::copy(QDir(card_folder(cards)).filePath(f), dir.file(f));
        set_base_dir(dir.path());
        store = std::make_unique<CardStore>(CardStorePaths::program());
        HalvaneApp::card_seams.store = store.get();
        win = std::make_unique<HalvaneApp>();
    }
    ~LoadedWindow()
    {
        win.reset();
        store->wait_writers(std::chrono::seconds(10));
        HalvaneApp::card_seams = {};
    }
    Json& record(int k)
    {
        CardListItem* item = AppAccess::state(*win).list.items[k];
        return *(item->editor() ? card_face(item->editor())->face_record() : item->pending_data());
    }
};

void BM_SavePass(benchmark::State& state)
{
    const int cards = int(state.range(0));
    const bool changed = state.range(1) != 0;
    LoadedWindow lw(cards);
    lw.win->_save_cards_now();  // the run's first pass writes both files
    lw.store->wait_writers(std::chrono::seconds(10));
    int k = 0;
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            Json& rec = lw.record(k % cards);
            rec["count"] = 100 + k;
            auto& items = rec["param_cache"]["items"];
            items.begin().value()[1] = k % 2 ? "Main" : "High";
            ++k;
            state.ResumeTiming();
        }
        lw.win->_save_cards_now();
        state.PauseTiming();
        lw.store->wait_writers(std::chrono::seconds(10));
        state.ResumeTiming();
    }
    file_counters(state, lw.dir.path());
}
BENCHMARK(BM_SavePass)->ArgsProduct({{100, 500}, {1, 0}})->Unit(benchmark::kMillisecond);

void BM_BareDump(benchmark::State& state)
{
    const int cards = int(state.range(0));
    Json list = Json::array();
    for (int i = 0; i < cards; ++i)
        list.push_back(cached_card(i));
    const auto [core, caches] = mix::split_param_cache(list);
    for (auto _ : state) {
        std::string a = json_dump(core, JsonStyle::compact());
        std::string b = json_dump(caches, JsonStyle::compact());
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_BareDump)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_WriterTime(benchmark::State& state)
{
    const int cards = int(state.range(0));
    std::vector<Json> recs;
    std::vector<const Json*> refs;
    for (int i = 0; i < cards; ++i)
        recs.push_back(cached_card(i));
    for (const Json& r : recs)
        refs.push_back(&r);
    test::TempDir dir;
    CardStore store(CardStorePaths::in_folder(dir.path()));
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recs[0]["count"] = ++k;  // both texts new each time
        recs[0]["param_cache"]["_n"] = k;
        auto cards_text = std::make_shared<const std::string>(CardStore::cards_text(refs));
        auto cache_text = std::make_shared<const std::string>(CardStore::cache_text(refs));
        state.ResumeTiming();
        store.write_bg(CardFile::cards, cards_text);
        store.write_bg(CardFile::cache, cache_text);
        store.wait_writers(std::chrono::seconds(10));
    }
    file_counters(state, dir.path());
}
BENCHMARK(BM_WriterTime)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadCards(benchmark::State& state)
{
    const int cards = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        test::TempDir dir;
        set_base_dir(dir.path());
        auto store = std::make_unique<CardStore>(CardStorePaths::program());
        HalvaneApp::card_seams.store = store.get();
        auto win = std::make_unique<HalvaneApp>();  // an empty folder: nothing loaded yet
        for (const char* f : {"halvane_cards.json", "param_cache.json"})
            QFile::copy(QDir(card_folder(cards)).filePath(f), dir.file(f));
        state.ResumeTiming();
        win->load_cards();
        state.PauseTiming();
        if (AppAccess::state(*win).list.items.size() != cards || AppAccess::state(*win).cards.card_widgets.size() != 1)
            state.SkipWithError("the cards did not load as expected");
        win.reset();
        store->wait_writers(std::chrono::seconds(10));
        HalvaneApp::card_seams = {};
        state.ResumeTiming();
    }
    file_counters(state, card_folder(cards));
}
BENCHMARK(BM_LoadCards)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
