#include "config/encoder_choice.h"

#include "common/text_forms.h"
#include "config/abort.h"
#include "config/encoder_background.h"
#include "config/encoder_detect.h"
#include "config/encoder_fallback.h"
#include "config/encoder_kept.h"
#include "config/probe_sem.h"

#include <QDateTime>

#include <atomic>
#include <mutex>

namespace ovx {

namespace {

struct Choice {
    std::mutex mu;  // short guard of the three values below; never held while waiting
    std::optional<QString> cache;
    double cache_ts = 0.0;
    std::optional<QString> force;

    std::mutex enc_lock;  // held for a whole detection
    std::atomic<int> waiters{0};
    std::atomic<int> detections{0};
};

Choice& ch()
{
    static Choice* c = new Choice;  // a background detection may outlive static destruction
    return *c;
}

double now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

bool hardware_off()
{
    try {
        return !enc_used();
    } catch (...) {
        return false;
    }
}

// Steps that never wait: switch-off, forcing, a hardware choice, a fresh libx264.
// `stale` receives a cached libx264 that is 30 s or older.
std::optional<QString> quick_answer(std::optional<QString>* stale)
{
    if (hardware_off())
        return ENC_SOFTWARE;
    auto& c = ch();
    std::lock_guard lk(c.mu);
    if (c.force)
        return c.force;
    if (c.cache) {
        if (*c.cache != ENC_SOFTWARE || now_s() - c.cache_ts < ENCODER_RETRY_SEC)
            return c.cache;
        if (stale)
            *stale = c.cache;
    }
    return std::nullopt;
}

}  // namespace

bool is_encoder_name(const QString& name)
{
    return name == QLatin1String("libx264") || name == QLatin1String("h264_nvenc") ||
           name == QLatin1String("h264_qsv") || name == QLatin1String("h264_amf");
}

std::optional<QString> detect_encoder_nowait()
{
    std::optional<QString> stale;
    if (auto a = quick_answer(&stale))
        return a;
    if (stale)
        return stale;  // waiting under the lock would only pick up a detection's end
    request_encoder_detection();
    return std::nullopt;
}

bool request_encoder_detection()
{
    return detail::start_encoder_background(detail::EncBgKind::Detect, [] { detect_encoder(); });
}

QString detect_encoder()
{
    if (is_main_thread())
        return detect_encoder_nowait().value_or(ENC_SOFTWARE);
    if (auto a = quick_answer(nullptr))
        return *a;
    auto& c = ch();
    c.waiters.fetch_add(1);
    std::unique_lock lk(c.enc_lock);
    c.waiters.fetch_sub(1);
    if (auto v = encoder_cache())
        return *v;
    // A Stop (or the program's end) stands: nothing is started, nothing cached.
    if (is_aborted() || detail::encoder_shutting_down())
        return ENC_SOFTWARE;
    // What an earlier process found on this machine, while nothing changed.
    if (const std::optional<KeptChoice> kept = kept_encoder_choice())
        return _adopt_kept_choice(*kept);
    c.detections.fetch_add(1);
    return _detect_encoder_inner();
}

void set_force_encoder(const std::optional<QString>& name)
{
    const QString n = textform::strip(name.value_or(QString()));
    auto& c = ch();
    std::lock_guard lk(c.mu);
    c.force = is_encoder_name(n) ? std::optional<QString>(n) : std::nullopt;
    c.cache.reset();
}

std::optional<QString> forced_encoder()
{
    auto& c = ch();
    std::lock_guard lk(c.mu);
    return c.force;
}

void reset_encoder_cache()
{
    {
        auto& c = ch();
        std::lock_guard lk(c.mu);
        c.cache.reset();
        c.cache_ts = 0.0;
    }
    // The next choice tests the encoders again, in this process and the next.
    forget_kept_encoder_choice();
}

std::optional<QString> encoder_cache()
{
    auto& c = ch();
    std::lock_guard lk(c.mu);
    return c.cache;
}

bool gpu_available()
{
    const QString e = detect_encoder();
    return e == QLatin1String("h264_nvenc") || e == QLatin1String("h264_qsv");
}

void _store_encoder_cache(const QString& enc)
{
    auto& c = ch();
    std::lock_guard lk(c.mu);
    c.cache = enc;
    c.cache_ts = now_s();
}

double _encoder_cache_ts()
{
    auto& c = ch();
    std::lock_guard lk(c.mu);
    return c.cache_ts;
}

void _set_encoder_cache_for_tests(const std::optional<QString>& enc, double ts)
{
    auto& c = ch();
    std::lock_guard lk(c.mu);
    c.cache = enc;
    c.cache_ts = ts;
}

int _detection_count()
{
    return ch().detections.load();
}

int _detect_lock_waiters()
{
    return ch().waiters.load();
}

void _reset_encoder_choice_for_tests()
{
    {
        auto& c = ch();
        std::lock_guard lk(c.mu);
        c.cache.reset();
        c.cache_ts = 0.0;
        c.force.reset();
        c.detections.store(0);
    }
    forget_kept_encoder_choice();
}

}  // namespace ovx
