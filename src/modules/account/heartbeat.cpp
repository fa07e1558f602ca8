#include "modules/account/heartbeat.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/account/notice_slot.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ovx {

namespace {

NoticeSlot& pending()
{
    static NoticeSlot slot;
    return slot;
}

constexpr std::chrono::seconds PERIOD{600};

// Each stop_heartbeat opens a new generation; a loop sleeps until its period
// is over or its generation has passed. Never destroyed: a loop may still be
// waking while the process ends.
struct LoopStop {
    std::mutex mu;
    std::condition_variable cv;
    unsigned gen = 0;
};
LoopStop& loop_stop()
{
    static LoopStop* s = new LoopStop;
    return *s;
}

}  // namespace

void heartbeat(const QString& feature, const QString& token)
{
    QString t = token;
    if (t.isEmpty()) {
        const auto rec = load_token();
        if (rec)
            t = str_or(*rec, "token");
    }
    if (t.isEmpty())
        return;
    const QString f = feature.isEmpty() ? QStringLiteral("使用中") : feature;
    try {
        const Json r = _call(QStringLiteral("/heartbeat"), Json{{"feature", u8(f)}}, QStringLiteral("POST"), t);
        const Json& n = member(r, "notice");
        if (r.is_object() && !is_empty(n))
            pending().store(n);
    } catch (const ServiceError& e) {
        if (!e.refused_token())
            return;  // the next beat tries again
        quietly([] { clear_token(true); });
        throw;
    }
}

Json pop_notice()
{
    return pending().take();
}

bool start_heartbeat(const QString& feature)
{
    unsigned gen = 0;
    {
        std::lock_guard lk(loop_stop().mu);
        gen = loop_stop().gen;
    }
    return start_heartbeat(feature, [gen] {
        LoopStop& s = loop_stop();
        std::unique_lock lk(s.mu);
        return !s.cv.wait_for(lk, PERIOD, [&] { return s.gen != gen; });
    });
}

void stop_heartbeat()
{
    LoopStop& s = loop_stop();
    {
        std::lock_guard lk(s.mu);
        ++s.gen;
    }
    s.cv.notify_all();
}

bool start_heartbeat(const QString& feature, HeartbeatSleep sleep)
{
    if (mode() != QStringLiteral("user"))
        return false;
    const bool started = start_thread(QStringLiteral("heartbeat_loop"), true, [feature, sleep] {
        while (sleep()) {
            try {
                heartbeat(feature);
            } catch (...) {
                return;  // the token was refused: no more periodic beats this run
            }
        }
    });
    if (!started)
        throw std::runtime_error("cannot start the heartbeat thread");
    start_thread(QStringLiteral("heartbeat_once"), true, [feature] { quietly([&] { heartbeat(feature); }); });
    return true;
}

void _hb_quiet(const QString& feature, const QString& token)
{
    quietly([&] { heartbeat(feature, token); });
}

void heartbeat_async(const QString& feature)
{
    quietly([&] { start_thread(QStringLiteral("heartbeat_async"), true, [feature] { _hb_quiet(feature, {}); }); });
}

}  // namespace ovx
