#pragma once
// Small cards for the generator tests.

#include "engine/mix_engine/generator/big_uint.h"
#include "engine/mix_engine/generator/combo_generator.h"

#include <ostream>

#include <initializer_list>

namespace ovx::mix {
inline void PrintTo(const BigUInt& b, std::ostream* os)
{
    *os << b.to_string();
}
}  // namespace ovx::mix

namespace ovx::test {

// Tracks of the given clip lists.
inline Json tracks_of(std::initializer_list<std::initializer_list<const char*>> lists)
{
    Json out = Json::array();
    for (const auto& l : lists) {
        Json clips = Json::array();
        for (const char* c : l)
            clips.push_back(c);
        out.push_back(Json{{"clips", clips}});
    }
    return out;
}

// Track `prefix` with clips prefix0 .. prefix{n-1}.
inline Json numbered_track(const std::string& prefix, int n)
{
    Json clips = Json::array();
    for (int i = 0; i < n; ++i)
        clips.push_back(prefix + std::to_string(i));
    return Json{{"clips", clips}};
}

// A use map: clip -> {"n": count, "t": 1.0}.
inline Json uses(std::initializer_list<std::pair<const char*, long long>> counts)
{
    Json m = Json::object();
    for (const auto& [c, n] : counts)
        m[c] = Json{{"n", n}, {"t", 1.0}};
    return m;
}

inline QString joined(const mix::Combo& c)
{
    return c.join(QLatin1Char(','));
}

inline QStringList joined(const std::vector<mix::Combo>& cs)
{
    QStringList out;
    for (const auto& c : cs)
        out << joined(c);
    return out;
}

}  // namespace ovx::test
