// The combination generator on a card of four tracks of 200 clips: 10,000
// combinations with the attempt loop and with even spread; and a card whose
// every combination is made (four tracks of five clips, 625 made), where the
// call must come back empty at once instead of spending its whole budget.
#include "engine/mix_engine/generator/combo_generator.h"

#include <benchmark/benchmark.h>

using namespace ovx;
using namespace ovx::mix;

namespace {

Json card(int tracks, int clips)
{
    Json out = Json::array();
    for (int t = 0; t < tracks; ++t) {
        Json cl = Json::array();
        for (int i = 0; i < clips; ++i)
            cl.push_back("/footage/track" + std::to_string(t) + "/clip" + std::to_string(i) + ".mp4");
        out.push_back(Json{{"clips", cl}});
    }
    return out;
}

void run(benchmark::State& state, const Json& tracks, long long count, const GenerateOptions& o, long long want)
{
    GenerateResult r;
    for (auto _ : state) {
        r = generate_combos(tracks, count, o);
        benchmark::DoNotOptimize(r);
    }
    state.counters["combos"] = double(r.combos.size());
    state.counters["attempts"] = double(r.attempts);
    if (std::ssize(r.combos) != want)
        state.SkipWithError("unexpected number of combinations");
}

void BM_Generate10kAttemptLoop(benchmark::State& state)
{
    static const Json tracks = card(4, 200);
    GenerateOptions o;
    o.return_plans = true;  // as the worker asks
    run(state, tracks, 10000, o, 10000);
}

void BM_Generate10kEvenSpread(benchmark::State& state)
{
    static const Json tracks = card(4, 200);
    GenerateOptions o;
    o.return_plans = true;
    o.even_spread = true;
    run(state, tracks, 10000, o, 10000);
}

void BM_GenerateExhaustedSpace(benchmark::State& state)
{
    static const Json tracks = card(4, 5);
    static const ComboSet all = [] {
        ComboSet s;
        for (int i = 0; i < 625; ++i) {
            Combo c;
            for (int t = 0, k = i; t < 4; ++t, k /= 5)
                c << QStringLiteral("/footage/track%1/clip%2.mp4").arg(t).arg(k % 5);
            s.insert(c);
        }
        return s;
    }();
    GenerateOptions o;
    o.even_spread = true;  // as the worker passes it
    o.used_combos = &all;
    o.return_plans = true;
    ComboStats stats;
    o.stats = &stats;
    run(state, tracks, 10000, o, 0);
}

}  // namespace

BENCHMARK(BM_Generate10kAttemptLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Generate10kEvenSpread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateExhaustedSpace)->Unit(benchmark::kMillisecond)->UseRealTime();
