#include "session/card_decisions.h"

#include "common/formatting.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/sig_cache.h"
#include "engine/dedup_engine/analysis/signature.h"
#include "engine/normalize/card_cache.h"
#include "engine/model/card.h"
#include "engine/model/track.h"
#include "platform/paths.h"

#include <QSet>

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace ovx {

static_assert(normalize::CARD_SIG_VERSION == dedup::detail::SIG_CACHE_VERSION,
              "the normalisation takes the cards' caches of the analysis's version");
static_assert(normalize::CARD_SIG_LEN == dedup::SIG_LEN, "the normalisation takes the analysis's signatures");

namespace {

// A malformed value met by the coverage test.
struct NotCovered {};

const std::string& text_or_fail(const Json& v)
{
    if (!v.is_string())
        throw NotCovered{};
    return v.get_ref<const std::string&>();
}

bool covers(const Json& tracks, const Json& cache, CoverageRule rule)
{
    // A missing or empty cache reads as an empty map; any other non-map is
    // unreadable.
    if (!cache.is_object() && !is_empty(cache))
        return false;
    static const Json no_cache = Json::object();
    const Json& pc = cache.is_object() ? cache : no_cache;
    if (rule.check_version && member(pc, "_v") != Json(dedup::detail::SIG_CACHE_VERSION))
        return false;
    const Json& items = member(pc, "items");
    if (is_empty(items) || !items.is_object())
        return false;
    if (!tracks.is_array() && !is_empty(tracks))
        return false;
    // The items keep their insertion order, where a look-up walks the map:
    // one set of their keys answers every clip. An item of another length
    // than today's signatures (one stored before the rotation was kept) covers
    // nothing: its clip is probed again.
    std::unordered_set<std::string_view> keys;
    keys.reserve(items.size());
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it.value().is_array() && it.value().size() == std::size_t(dedup::SIG_LEN))
            keys.insert(std::string_view(it.key()));
    long long counted = 0;
    if (tracks.is_array()) {
        for (const Json& t : tracks) {
            if (!t.is_object())
                return false;
            const Json& clips_v = member(t, "clips");
            if (!clips_v.is_array() && !is_empty(clips_v))
                return false;
            std::vector<const Json*> clips;
            if (clips_v.is_array())
                for (const Json& c : clips_v)
                    if (!rule.drop_empty || !is_empty(c))
                        clips.push_back(&c);
            if (clips.empty())
                continue;
            QString label = base_name(dir_name(qs(text_or_fail(*clips.front()))));
            if (label.isEmpty()) {
                const Json& name = member(t, "name");
                label = is_empty(name) ? QString() : str_of(name);
            }
            for (const Json* c : clips) {
                ++counted;
                const QString path = qs(text_or_fail(*c));
                const std::optional<QString> key =
                    dedup::_sig_cache_key(path, label + QLatin1Char('/') + base_name(path));
                if (!key || !keys.count(std::string_view(u8(*key))))
                    return false;
            }
        }
    }
    return counted > 0;
}

}  // namespace

bool cache_covers(const Json& tracks, const Json& cache, CoverageRule rule)
{
    try {
        return covers(tracks, cache, rule);
    } catch (...) {
        return false;
    }
}

bool cache_covered(const Json& tracks, const Json& cache)
{
    return cache_covers(tracks, cache, {.check_version = true, .drop_empty = false});
}

bool card_holds_any(const Json& record, const QStringList& files)
{
    // A clip of the card lies in its own folder, so the files' folders answer
    // for the clips the card lists too.
    QSet<QString> folders;
    for (const QString& f : files)
        folders.insert(platform::path_key(dir_name(f)));
    const auto in_folders = [&folders](const QString& folder) { return folders.contains(platform::path_key(folder)); };
    bool held = false;
    quietly([&] {
        const Json& tracks = model::CardView(record).tracks_value();
        if (!tracks.is_array())
            return;
        for (const Json& t : tracks) {
            const model::TrackView tv(t);
            if (!tv.path().isEmpty() && in_folders(tv.path()))
                held = true;
            for (const QString& c : tv.clips())
                held = held || in_folders(dir_name(c));
            if (held)
                return;
        }
    });
    return held;
}

bool data_cache_ok(const Json& record)
{
    if (!record.is_object())
        return false;
    const model::CardView card(record);
    return cache_covers(card.tracks_value(), card.param_cache(),
                        {.check_version = false, .drop_empty = true});
}

Json idle_track_list(const Json& record)
{
    Json out = Json::array();
    const Json& tracks = model::CardView(record).tracks_value();
    if (!tracks.is_array())
        return out;
    for (const Json& t : tracks) {
        Json m = Json::object();
        m["name"] = member(t, "name");
        Json clips = Json::array();
        const Json& cv = member(t, "clips");
        if (cv.is_array())
            for (const Json& c : cv)
                if (!is_empty(c))
                    clips.push_back(c);
        m["clips"] = std::move(clips);
        m["enabled"] = model::TrackView(t).enabled();
        out.push_back(std::move(m));
    }
    return out;
}

TrimPlan plan_trim(const std::vector<TrimCandidate>& built, int limit)
{
    TrimPlan plan;
    if (int(built.size()) <= limit)
        return plan;
    plan.excess = int(built.size()) - limit;
    for (int i = 0; i < int(built.size()); ++i)
        if (!built[std::size_t(i)].busy)
            plan.order.push_back(i);
    std::stable_sort(plan.order.begin(), plan.order.end(), [&](int a, int b) {
        return built[std::size_t(a)].last_selected_at < built[std::size_t(b)].last_selected_at;
    });
    return plan;
}

// ---- scan slots ---------------------------------------------------------------

bool ScanSlots::acquire(QObject* card, double now)
{
    const double since = last_release_ && *last_release_ != 0.0 ? *last_release_ : now;
    if (running_ >= LIMIT && now - since > STALE_SEC) {
        // The ends of the scans holding both slots never came.
        running_ = 0;
        queue_.clear();
        last_release_ = now;
    }
    if (running_ < LIMIT) {
        ++running_;
        return true;
    }
    if (!queued(card))
        queue_.append(QPointer<QObject>(card));
    return false;
}

void ScanSlots::drop()
{
    running_ = std::max(0, running_ - 1);
}

QList<QPointer<QObject>> ScanSlots::release(double now)
{
    drop();
    last_release_ = now;
    QList<QPointer<QObject>> start;
    while (!queue_.isEmpty() && running_ < LIMIT) {
        QPointer<QObject> next = queue_.takeFirst();
        if (next.isNull())
            continue;  // its editor is gone: no slot for it
        ++running_;
        start.append(next);
    }
    return start;
}

bool ScanSlots::queued(const QObject* card) const
{
    return std::any_of(queue_.cbegin(), queue_.cend(), [card](const QPointer<QObject>& q) { return q.data() == card; });
}

}  // namespace ovx
