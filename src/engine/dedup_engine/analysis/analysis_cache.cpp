// The card analysis's signature-cache phases: shape, look-up, write-back.
#include "common/threads.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/analysis_state.h"
#include "engine/dedup_engine/analysis/sig_cache.h"
#include "engine/dedup_engine/analysis/signature.h"

#include <string>
#include <unordered_set>

namespace ovx::dedup::analysis_detail {

namespace {

// One `extra` entry as read: absent/empty, damaged, or its values.
struct ExtraEntry {
    enum State { Empty, Damaged, Ok } state = Empty;
    std::size_t len = 0;
    long long br = 0;
    bool key = true;
    std::optional<long long> mt, sz;  // only for entries of four values or more
    std::optional<double> avg, dur;
    std::optional<QString> bar;       // only for entries of seven values, read by today's rules
    bool cut = false;                 // the ninth value, with the bar
};

ExtraEntry read_extra(const Json& e)
{
    ExtraEntry x;
    if (is_empty(e))
        return x;
    x.state = ExtraEntry::Damaged;
    if (!e.is_array() || e.size() < 2)
        return x;
    try {
        x.len = e.size();
        x.br = require_int_or0(e[0], "stored bit_rate");
        x.key = json_truthy(e[1]);
        if (x.len >= 4) {
            x.mt = require_int(e[2], "stored mtime");
            x.sz = require_int(e[3], "stored size");
        }
    } catch (const std::exception&) {
        return x;
    }
    // Unreadable rates and durations are skipped, not fatal.
    if (x.len > 4) {
        quietly([&] { x.avg = require_num_or0(e[4], "stored avg_fps"); });
    }
    if (x.len > 5) {
        quietly([&] { x.dur = require_num_or0(e[5], "stored duration"); });
    }
    // A bar read before the sound's edit list was (no eighth value) may have
    // passed a clip whose sound hides a lead-in: it is read again.
    if (x.len > 7 && e[6].is_string() && e[7] == Json(detail::COPY_BAR_RULES)) {
        x.bar = qs(e[6].get<std::string>());
        x.cut = x.len > 8 && json_truthy(e[8]);
    }
    x.state = ExtraEntry::Ok;
    return x;
}

// A stored signature is trusted only in the shape this program writes: 16
// values with the audio triple, the duration pair and the size pair. One of
// 15 comes from before the rotation was kept: its clip may be turned, and is
// probed again rather than taken as unturned.
bool well_formed(const Json& s)
{
    return s.is_array() && s.size() == std::size_t(SIG_LEN) && s[7].is_array() && s[7].size() == 3 &&
           s[8].is_array() && s[8].size() == 2 && s[9].is_array() && s[9].size() == 2;
}

}  // namespace

ObjIndex::ObjIndex(Json& obj) : vec_(static_cast<Container&>(obj.get_ref<Json::object_t&>()))
{
    for (std::size_t i = 0; i < vec_.size(); ++i)
        pos_.emplace(vec_[i].first, i);
}

const Json* ObjIndex::find(const std::string& k) const
{
    const auto it = pos_.find(k);
    return it == pos_.end() ? nullptr : &vec_[it->second].second;
}

void ObjIndex::set(const std::string& k, Json v)
{
    const auto it = pos_.find(k);
    if (it != pos_.end()) {
        vec_[it->second].second = std::move(v);
        return;
    }
    vec_.emplace_back(k, std::move(v));
    pos_.emplace(k, vec_.size() - 1);
}

void prepare_cache(AnalysisState& st)
{
    Json& cache = st.cache;
    st.usable = cache.is_object();
    if (st.usable) {
        const auto v = cache.find("_v");
        if (v == cache.end() || *v != Json(detail::SIG_CACHE_VERSION)) {
            cache = Json::object();
            cache["_v"] = detail::SIG_CACHE_VERSION;
        }
        if (!cache.contains("items") || !cache["items"].is_object())
            cache["items"] = Json::object();
        if (!cache.contains("extra") || !cache["extra"].is_object())
            cache["extra"] = Json::object();
    }
    // The pointers stay valid: no key is added to the cache map itself later.
    st.items = st.usable ? &cache["items"] : &st.dummy_items;
    st.extra = st.usable ? &cache["extra"] : &st.dummy_extra;
    if (st.usable) {
        st.items_ix.emplace(*st.items);
        st.extra_ix.emplace(*st.extra);
    }
}

void look_up_cache(AnalysisState& st)
{
    for (const QString& c : st.all_clips) {
        bool trusted = false;
        if (st.usable) {
            const auto k = st.key_of(c);
            if (k) {
                const std::string ks = u8(*k);
                const Json* e_json = st.extra_ix->find(ks);
                const ExtraEntry e = read_extra(e_json ? *e_json : Json());
                // An entry without the copy bar comes from before it was
                // read: the clip is read again, so no trimmed clip or
                // picture passes on an old signature.
                if (const Json* item = st.items_ix->find(ks); item && e.state == ExtraEntry::Ok && e.len >= 4 && e.bar) {
                    const auto [mt, sz] = stamp_of(c);
                    if (*e.mt == mt && *e.sz == sz) {
                        quietly([&] {
                            Json s = _thaw(*item);
                            if (well_formed(s)) {
                                st.put_sig(c, std::move(s));
                                trusted = true;
                            }
                        });
                    }
                }
                // A damaged entry tells nothing; the clip is probed afresh.
                if (e.state == ExtraEntry::Ok) {
                    Facts& f = st.facts[c];
                    f.br = e.br;
                    f.key = e.key;
                    if (e.avg)
                        f.avg = e.avg;
                    if (e.dur)
                        f.dur = e.dur;
                    if (e.bar) {
                        f.bar = e.bar;
                        f.cut = e.cut;
                    }
                }
            }
        }
        if (!trusted)
            st.miss << c;
    }
}

void write_back_cache(AnalysisState& st)
{
    if (!st.usable)
        return;
    std::unordered_set<std::string> live, written, failed;
    for (const QString& c : st.all_clips) {
        const auto k = st.key_of(c);
        if (!k)
            continue;
        const std::string ks = u8(*k);
        live.insert(ks);
        const auto s = st.sigs.find(c);
        if (s != st.sigs.end() && !s->second.is_null()) {
            st.items_ix->set(ks, s->second);
            written.insert(ks);
        } else {
            failed.insert(ks);
        }
        const auto f = st.facts.find(c);
        if (f != st.facts.end() && (f->second.br.has_value() || f->second.key.has_value())) {
            const auto [mt, sz] = stamp_of(c);
            const Facts& x = f->second;
            Json entry = Json::array({x.br.value_or(0), x.key.value_or(true), mt, sz, x.avg.value_or(0.0),
                                      x.dur.value_or(0.0)});
            if (x.bar) {
                entry.push_back(u8(*x.bar));
                entry.push_back(detail::COPY_BAR_RULES);
                entry.push_back(x.cut.value_or(false));
            }
            st.extra_ix->set(ks, std::move(entry));
        }
    }
    // A clip whose probe failed must not keep vouching, through its fresh
    // stamp, for a signature read from an older state of its file.
    Json pruned = Json::object();
    auto& vec = static_cast<Json::object_t::Container&>(pruned.get_ref<Json::object_t&>());
    for (auto it = st.items->begin(); it != st.items->end(); ++it) {
        const std::string& k = it.key();
        if (!live.count(k) || (failed.count(k) && !written.count(k)))
            continue;
        vec.emplace_back(k, std::move(it.value()));
    }
    st.items_ix.reset();  // it points into the map replaced here
    *st.items = std::move(pruned);
}

}  // namespace ovx::dedup::analysis_detail
