// A name lookup that stalls must not hold a call past its bound: the
// transport's resolver thread is left behind, not waited for.
#include "modules/net/https.h"

#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kStalledHost = "stalled-lookup.invalid";

std::mutex g_stall_mu;
std::condition_variable g_stall_cv;
bool g_stall_released = false;

}  // namespace

// Every lookup of this test binary comes here; only the one name stalls, the
// rest go to the C library's own.
extern "C" int getaddrinfo(const char* name, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res)
{
    if (name && std::strcmp(name, kStalledHost) == 0) {
        std::unique_lock lk(g_stall_mu);
        g_stall_cv.wait_for(lk, std::chrono::seconds(60), [] { return g_stall_released; });
        return EAI_NONAME;
    }
    using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real ? real(name, service, hints, res) : EAI_SYSTEM;
}

TEST(HttpsLookup, AStalledNameLookupEndsTheCallAtItsBound)
{
    ovx::net::HttpsRequest r;
    r.url = QStringLiteral("https://%1/api").arg(QLatin1String(kStalledHost));
    r.timeout_s = 1;
    r.deadline_s = 1;
    const auto started = std::chrono::steady_clock::now();
    const ovx::net::HttpsResult res = ovx::net::https_request(r);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
        std::lock_guard lk(g_stall_mu);
        g_stall_released = true;
    }
    g_stall_cv.notify_all();
    EXPECT_FALSE(res.ok());
    // The lookup stalls for a minute; the call's bound is a second. Far
    // under the minute is all that is asked, whatever the machine's load.
    EXPECT_LT(took, 30.0) << res.error.toStdString();
}
