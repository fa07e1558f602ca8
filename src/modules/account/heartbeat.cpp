#include "modules/account/heartbeat.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/account/call.h"
#include "modules/account/notice_slot.h"
#include "modules/account/token_store.h"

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
    return start_heartbeat(feature, [] {
        std::this_thread::sleep_for(PERIOD);
        return true;
    });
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
