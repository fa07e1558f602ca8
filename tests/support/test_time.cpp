#include "support/test_time.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#ifndef OVX_TEST_TIME_SCALE_DEFAULT
#define OVX_TEST_TIME_SCALE_DEFAULT 1
#endif

namespace ovx::test {

namespace {

double read_scale()
{
    const char* env = std::getenv("OVX_TEST_TIME_SCALE");
    if (env && *env) {
        char* end = nullptr;
        const double v = std::strtod(env, &end);
        if (end && *end == '\0' && std::isfinite(v) && v > 0)
            return v;
    }
    const double configured = OVX_TEST_TIME_SCALE_DEFAULT;
    return configured > 0 ? configured : 1.0;
}

}  // namespace

double test_time_scale()
{
    static const double scale = read_scale();
    return scale;
}

std::chrono::milliseconds test_limit(std::chrono::milliseconds limit)
{
    const double ms = std::ceil(double(limit.count()) * test_time_scale());
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(std::min(ms, 1e12))));
}

int test_limit_ms(int ms)
{
    if (ms < 0)
        return ms;  // "no limit" stays so
    return int(std::min<long long>(test_limit(std::chrono::milliseconds(ms)).count(), 0x7fffffff));
}

double test_limit_s(double seconds)
{
    return seconds > 0 ? seconds * test_time_scale() : seconds;
}

bool poll_until(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + test_limit(limit);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool spin_until_limit(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + test_limit(limit);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace ovx::test
