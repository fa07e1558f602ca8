/*
 * Holds one standard for the whole process behind a mutex and turns it into target records and
 * their text keys. The setters convert their JSON input before they take the lock, then change the
 * shared value; readers take a copy through current_standard and work on it without the lock.
 * eff_target and card_target choose a size and hand it to make_target, which adds the rate,
 * profile and bit rate in force at that moment. target_key reads nothing but the record it is
 * given.
 */
#include "engine/normalize/standard.h"

#include "common/pytext.h"
#include "common/values.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace ovx::normalize {

namespace {

std::mutex& std_mutex()
{
    static std::mutex m;
    return m;
}

// Returns the shared object itself, so the caller holds std_mutex() for as long as it uses the
// reference. The mutex is not recursive: code that holds it must not call current_standard or a
// setter.
Standard& std_values()
{
    static Standard s;
    return s;
}

}  // namespace

Standard current_standard()
{
    std::lock_guard lock(std_mutex());
    return std_values();
}

// w decides first: when it is zero or less, keep-size mode starts and h is not converted at all.
// Both conversions come before the first change, so a throw leaves the standard as it was. W and H
// keep their old numbers in keep-size mode.
void set_target(const Json& w, const Json& h)
{
    const long long wi = require_int(w, "w");
    if (wi <= 0) {
        std::lock_guard lock(std_mutex());
        std_values().KEEP_SIZE = true;
        return;
    }
    const long long hi = require_int(h, "h");
    std::lock_guard lock(std_mutex());
    if (hi <= 0) {
        std_values().KEEP_SIZE = true;
        return;
    }
    std_values().KEEP_SIZE = false;
    std_values().W = int(wi);
    std_values().H = int(hi);
}

void set_fps(const Json& v)
{
    int fps = 30;
    try {
        // 60 and above gives 60, the rest 30, so 120 becomes 60 and 50 becomes 30.
        fps = require_int(v, "fps") >= 60 ? 60 : 30;
    } catch (const std::exception&) {
        fps = 30;
    }
    std::lock_guard lock(std_mutex());
    std_values().FPS = fps;
}

void set_bitrate(const Json& kbps)
{
    long long k = 5000;
    try {
        k = require_int(kbps, "kbps");
    } catch (const std::exception&) {
        k = 5000;
    }
    // Only an exact tier is taken, with no rounding to a near one: 9000 stays, 8999 becomes 5000.
    if (std::find(BITRATE_TIERS.begin(), BITRATE_TIERS.end(), k) == BITRATE_TIERS.end())
        k = 5000;
    std::lock_guard lock(std_mutex());
    std_values().BITRATE_KBPS = int(k);
}

void set_profile(const Json& p)
{
    const QString t = is_empty(p) ? QString() : str_of(p).toLower();
    // Empty or unknown text becomes high, while a standard that no setter has touched starts at
    // main.
    const QString v = (t == u"high" || t == u"main" || t == u"baseline") ? t : QStringLiteral("high");
    std::lock_guard lock(std_mutex());
    std_values().PROFILE = v;
}

NormTarget make_target(const Json& w, const Json& h)
{
    const Standard st = current_standard();
    long long wi = 0, hi = 0;
    try {
        wi = require_int_or0(w, "w");
        hi = require_int_or0(h, "h");
    } catch (const std::exception&) {
        wi = hi = 0;
    }
    // One zero side discards both, so a size is never mixed from the arguments and the standard:
    // 720 by 0 under a 1080x1920 standard gives 1080x1920, or 0x0 in keep-size mode.
    if (wi == 0 || hi == 0) {
        wi = st.KEEP_SIZE ? 0 : st.W;
        hi = st.KEEP_SIZE ? 0 : st.H;
    }
    const double fps = double(st.FPS);
    const QString profile = st.PROFILE.isEmpty() ? QStringLiteral("main") : st.PROFILE.toLower();
    NormTarget t = Json::object();
    t["w"] = wi;
    t["h"] = hi;
    t["fps"] = fps;
    t["profile"] = u8(profile);
    // A bare whole number such as 30, which the standard check reads as 1/30.
    t["tb"] = static_cast<long long>(fps);
    t["kbps"] = st.BITRATE_KBPS;
    return t;
}

NormTarget eff_target(const Json& t)
{
    if (is_empty(t))
        return make_target();
    return make_target(member(t, "w"), member(t, "h"));
}

QString target_key(const Json& t)
{
    static const QString bad = QStringLiteral("0x0|0||0");
    // An empty record still yields a key of five fields, 0x0|0||0|0, so it differs from the
    // four-field key of a value that does not convert.
    const Json rec = is_empty(t) ? Json::object() : t;
    if (!rec.is_object())
        return bad;
    try {
        const long long w = require_int_or0(member(rec, "w"), "w");
        const long long h = require_int_or0(member(rec, "h"), "h");
        const double fps = py::round_to(require_num_or0(member(rec, "fps"), "fps"), 2);
        const Json& prof = member(rec, "profile");
        const QString profile = is_empty(prof) ? QString() : str_of(prof).toLower();
        const long long tb = require_int_or0(member(rec, "tb"), "tb");
        const long long kbps = require_int_or0(member(rec, "kbps"), "kbps");
        char g[64];
        // %g drops trailing zeros, so 30.0 is written 30, while 23.976 has been rounded and is
        // written 23.98. The untouched standard gives 1080x1920|30|main|30|5000.
        std::snprintf(g, sizeof g, "%g", fps);
        return QStringLiteral("%1x%2|%3|%4|%5|%6")
            .arg(QString::number(w), QString::number(h), QString::fromLatin1(g), profile, QString::number(tb),
                 QString::number(kbps));
    } catch (const std::exception&) {
        return bad;
    }
}

NormTarget card_target(const Json& /*tracks*/, const Json& cache, const std::optional<Json>& signatures)
{
    try {
        // The signatures are read where they are: a card's cache holds one
        // per clip, and this runs on every refresh of the card's chip.
        std::vector<const Json*> sigs;
        if (signatures) {
            if (signatures->is_array())
                for (const Json& s : *signatures)
                    sigs.push_back(&s);
        } else {
            const Json& items = member(cache, "items");
            if (items.is_object())
                for (auto it = items.begin(); it != items.end(); ++it)
                    sigs.push_back(&it.value());
        }
        // Sizes in the order first counted, with their counts.
        std::vector<std::pair<std::pair<long long, long long>, int>> counted;
        for (const Json* sp : sigs) {
            const Json& s = *sp;
            try {
                if (!s.is_array() || s.size() < 10)
                    continue;
                const Json& size = s[9];
                if (!size.is_array() || size.size() != 2)
                    continue;
                const long long w = require_int_or0(size[0], "width");
                const long long h = require_int_or0(size[1], "height");
                if (w <= 0 || h <= 0)
                    continue;
                const auto key = std::make_pair(w, h);
                auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& e) { return e.first == key; });
                if (it == counted.end())
                    counted.emplace_back(key, 1);
                else
                    ++it->second;
            } catch (const std::exception&) {
                // A signature that does not convert is left out alone; the others still count.
                continue;
            }
        }
        if (counted.empty())
            return make_target();
        auto best = counted.begin();
        // The strict comparison leaves a tie with the size counted first.
        for (auto it = counted.begin(); it != counted.end(); ++it)
            if (it->second > best->second)
                best = it;
        // Both sides are above zero here, so make_target keeps them even in keep-size mode.
        return make_target(best->first.first, best->first.second);
    } catch (const std::exception&) {
        return make_target();
    }
}

}  // namespace ovx::normalize
