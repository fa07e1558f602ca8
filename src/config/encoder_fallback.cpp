#include "config/encoder_fallback.h"

#include "common/threads.h"
#include "config/encoder.h"

#include <exception>
#include <mutex>

namespace ovx {

namespace {

// One guard over the whole state, held only for a few field updates and
// never across a detection or a child run.
struct FailState {
    std::mutex mu;
    bool enc_off = false;
    bool hwaccel_off = false;
    int streak = 0;
    int batch_fail = 0;
    int batch_ok = 0;
    QList<EncoderEvent> events;
};

FailState& st()
{
    static FailState* s = new FailState;  // lives as long as the process, also during exit
    return *s;
}

}  // namespace

void enc_off(const QString& reason)
{
    auto& s = st();
    std::lock_guard lk(s.mu);
    s.batch_fail += 1;
    s.enc_off = true;
    // The fallback counts all the same.
    quietly([&] {
        if (s.events.size() >= ENC_EVENTS_MAX)
            s.events.removeFirst();
        s.events.append(EncoderEvent{QStringLiteral("enc"), reason, s.streak, s.batch_fail});
    });
}

void enc_success()
{
    auto& s = st();
    std::lock_guard lk(s.mu);
    s.batch_ok += 1;
    s.streak = 0;
    s.enc_off = false;
}

bool enc_used()
{
    auto& s = st();
    std::lock_guard lk(s.mu);
    return !s.enc_off;
}

void enc_reset_batch()
{
    auto& s = st();
    std::lock_guard lk(s.mu);
    const bool fell_back = s.batch_fail > 0;
    if (s.batch_ok > 0)
        s.streak = 0;
    else if (s.batch_fail > 0)
        s.streak += 1;
    s.batch_fail = 0;
    s.batch_ok = 0;
    if (s.streak < ENC_FAIL_MAX) {
        s.enc_off = false;
        s.hwaccel_off = false;
        // The choice is tested again only when the batch that ended had to
        // fall back: a detection costs ten ffmpeg runs, and a choice that
        // worked stays good for the session.
        if (fell_back)
            quietly([&] { reset_encoder_cache(); });  // takes only the choice's own short guard
    }
}

EncoderFailInfo enc_fail_info()
{
    auto& s = st();
    std::lock_guard lk(s.mu);
    return EncoderFailInfo{s.enc_off, s.streak, ENC_FAIL_MAX, s.batch_fail, s.batch_ok};
}

QList<EncoderEvent> pop_enc_events()
{
    auto& s = st();
    std::lock_guard lk(s.mu);
    QList<EncoderEvent> out;
    out.swap(s.events);
    return out;
}

bool hwaccel_used()
{
    auto& s = st();
    std::lock_guard lk(s.mu);
    return !s.hwaccel_off;
}

void hwaccel_off()
{
    auto& s = st();
    std::lock_guard lk(s.mu);
    s.hwaccel_off = true;
}

QStringList hwaccel_cmd()
{
    if (!hwaccel_used())
        return {};
    bool gpu = false;
    // Nothing of the failure state is held while the choice may detect.
    quietly([&] { gpu = gpu_available(); });
    if (gpu)
        return {QStringLiteral("-hwaccel"), QStringLiteral("auto")};
    return {};
}

void _reset_fail_state_for_tests()
{
    auto& s = st();
    std::lock_guard lk(s.mu);
    s.enc_off = false;
    s.hwaccel_off = false;
    s.streak = 0;
    s.batch_fail = 0;
    s.batch_ok = 0;
    s.events.clear();
}

}  // namespace ovx
