// The service client's costs against the local stand-in service: one _call
// against one bare libcurl request to the same address (the client's own
// share: headers, body, TLS set-up with the extra CA, JSON decoding), the
// device identity once it is cached, and the account chip's caption.

#include "modules/account/chip_text.h"
#include "modules/account/session.h"
#include "modules/net/https.h"
#include "modules/service/call.h"
#include "modules/service/device.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/paths.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>

using namespace ovx;
using namespace ovx::test;

namespace {

struct Env {
    FakeService fake;
    FakeServiceState state;
    TempDir dir;
    QString token;

    Env()
    {
        install_service_routes(fake, state);
        token = state.add_user(QStringLiteral("bench"), QStringLiteral("pw"), 100);
        configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
        init_paths(dir.path());
        save_token(token, QStringLiteral("bench"), true);
        set_cached_balance(100);
    }
};

Env& env()
{
    static auto* e = new Env;
    return *e;
}

size_t sink(char*, size_t size, size_t n, void*)
{
    return size * n;
}

// The same GET /api/me with libcurl alone: same TLS verification, a new
// connection each time, the reply thrown away.
bool bare_request(const Env& e)
{
    const QByteArray url = (e.fake.origin() + QStringLiteral("/api/me")).toUtf8();
    const QByteArray ca = e.fake.ca_file().toUtf8();
    const QByteArray auth = "Authorization: Bearer " + e.token.toUtf8();
    CURL* h = curl_easy_init();
    curl_slist* hs = curl_slist_append(nullptr, auth.constData());
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const bool ok = curl_easy_perform(h) == CURLE_OK;
    curl_slist_free_all(hs);
    curl_easy_cleanup(h);
    return ok;
}

// Bare request and _call in turns, so that a loaded machine weighs on both
// alike; "ratio" is the call's time over the bare request's.
void BM_CallOverBare(benchmark::State& state)
{
    Env& e = env();
    (void)device();
    using C = std::chrono::steady_clock;
    C::duration bare{}, call{};
    for (auto _ : state) {
        const auto t0 = C::now();
        if (!bare_request(e))
            state.SkipWithError("bare request failed");
        const auto t1 = C::now();
        benchmark::DoNotOptimize(me(e.token));
        const auto t2 = C::now();
        bare += t1 - t0;
        call += t2 - t1;
    }
    const double n = double(state.iterations());
    state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bare).count() / n;
    state.counters["call_ms"] = std::chrono::duration<double, std::milli>(call).count() / n;
    state.counters["ratio"] = double(call.count()) / double(bare.count());
}
BENCHMARK(BM_CallOverBare)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseRealTime();

void BM_BareCurl(benchmark::State& state)
{
    Env& e = env();
    const QByteArray url = (e.fake.origin() + QStringLiteral("/api/me")).toUtf8();
    const QByteArray ca = e.fake.ca_file().toUtf8();
    const QByteArray auth = "Authorization: Bearer " + e.token.toUtf8();
    for (auto _ : state) {
        CURL* h = curl_easy_init();
        curl_slist* hs = curl_slist_append(nullptr, auth.constData());
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_perform(h) != CURLE_OK)
            state.SkipWithError("bare request failed");
        curl_slist_free_all(hs);
        curl_easy_cleanup(h);
    }
}
BENCHMARK(BM_BareCurl)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The program's transport alone, with the bare request's one header.
void BM_Transport(benchmark::State& state)
{
    Env& e = env();
    net::HttpsRequest r;
    r.url = e.fake.origin() + QStringLiteral("/api/me");
    r.extra_ca_file = e.fake.ca_file();
    r.headers = {{"Authorization", "Bearer " + e.token.toUtf8()}};
    for (auto _ : state)
        if (!net::https_request(r).ok())
            state.SkipWithError("transport failed");
}
BENCHMARK(BM_Transport)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_ServiceCall(benchmark::State& state)
{
    Env& e = env();
    (void)device();  // the identity is made once per process, as in the program
    for (auto _ : state)
        benchmark::DoNotOptimize(me(e.token));
}
BENCHMARK(BM_ServiceCall)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// After the first call the identity comes from memory: no file is opened.
void BM_DeviceCached(benchmark::State& state)
{
    env();
    (void)device();
    for (auto _ : state)
        benchmark::DoNotOptimize(device());
}
BENCHMARK(BM_DeviceCached)->Unit(benchmark::kNanosecond);

// The chip reads the token file each time (no copy is kept in memory).
void BM_ChipText(benchmark::State& state)
{
    env();
    for (auto _ : state)
        benchmark::DoNotOptimize(chip_text());
}
BENCHMARK(BM_ChipText)->Unit(benchmark::kMicrosecond);

}  // namespace
