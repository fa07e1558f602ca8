/*
 * Keeps clip facts from card caches in memory and answers look-ups by folder, file name and size.
 * The installed map is a read-only snapshot behind an atomic shared pointer: set_card_caches
 * builds a new one, merge_card_cache extends a copy of the current one, and both put it in place
 * with a single store. A reader that has loaded a snapshot keeps it alive, so a replacement never
 * disturbs a look-up under way. Signatures are read into compact records by read_sig and turned
 * back into ClipInfo objects by expand when they are asked for.
 */
#include "engine/normalize/card_cache.h"

#include "common/threads.h"
#include "common/values.h"
#include "platform/file_stamp.h"

#include <QDir>

#include <atomic>
#include <cctype>
#include <charconv>
#include <string_view>
#include <vector>

namespace ovx::normalize {

// Values kept once per map: every text, and any other value a signature holds
// where a text is expected.
struct CardCacheMap::Pool {
    // Records hold positions in this list, so values may only be appended; removing or reordering
    // one would change the texts of existing records.
    std::vector<Json> values;
    std::unordered_map<std::string, std::uint32_t> texts;

    std::uint32_t add(const Json& v)
    {
        if (v.is_string()) {
            const std::string& t = v.get_ref<const std::string&>();
            const auto it = texts.find(t);
            if (it != texts.end())
                return it->second;
            const auto i = std::uint32_t(values.size());
            values.push_back(v);
            texts.emplace(t, i);
            return i;
        }
        // A value that is not text is appended without a search for an equal one.
        const auto i = std::uint32_t(values.size());
        values.push_back(v);
        return i;
    }
};

// One clip's ClipInfo, its texts as pool indexes.
struct CardCacheMap::Record {
    long long sz = 0;
    long long mt = 0;
    std::uint32_t codec = 0, profile = 0, pix = 0, cs = 0, tb = 0, sar = 0, a_codec = 0, avcc = 0, field_order = 0,
                  a_prof = 0;
    double fps = 0.0;
    long long a_sr = 0, a_ch = 0, w = 0, h = 0;
    long long bframes = 0, refs = 0;
    bool has_bframes = false, has_refs = false;
    double dur_gap = 0.0;
    long long bit_rate = 0;
    // Three states: -1 unknown, 0 no, 1 yes. expand writes the unknown state as null, not as
    // false.
    signed char first_is_key = -1;  // -1: unknown
    bool avg_fps_short = false;     // the extra record had no average rate: 0
    double avg_fps = 0.0;
    int rotation = 0;  // the signature's 16th value (0 for one stored without it)
};

namespace {

const Json& at_or_null(const Json& seq, std::size_t i)
{
    // The null lives for the whole run, so the returned reference stays valid when the position is
    // missing.
    static const Json none;
    return seq.is_array() && i < seq.size() ? seq[i] : none;
}

long long int_or_blank(const Json& v)
{
    return is_empty(v) ? 0 : require_int(v, "signature value");
}

double num_or_blank(const Json& v)
{
    return is_empty(v) ? 0.0 : require_num(v, "signature value");
}

// A stored value as the record keeps it, or the fallback when it is blank.
std::uint32_t text_or(CardCacheMap::Pool& pool, const Json& v, const Json& fallback)
{
    return pool.add(is_empty(v) ? fallback : v);
}

// The record of a signature and its extra record; false when the signature is
// shorter than 13 positions or a value does not convert.
bool read_sig(const Json& sig, const Json& extra, CardCacheMap::Pool& pool, CardCacheMap::Record& r)
{
    static const Json empty_list = Json::array();
    static const Json no_audio = Json::array({"", 0, 0});
    static const Json no_size = Json::array({0, 0});
    static const Json dur_ok = Json::array({"dur", "OK"});
    static const Json blank = "";
    static const Json na = "N/A";
    try {
        const Json& s = is_empty(sig) ? empty_list : sig;
        // Positions 0 to 12 are read below without a further bounds check, so this test must come
        // first. Later positions go through at_or_null and may be missing.
        if (!s.is_array() || s.size() < 13)
            return false;
        const Json& e = (is_empty(extra) || !extra.is_array()) ? empty_list : extra;
        // A part that is not a list is replaced by a neutral one: no audio, size 0 by 0, or a
        // duration marked OK.
        const Json& audio = s[7].is_array() ? s[7] : no_audio;
        const Json& size = s[9].is_array() ? s[9] : no_size;
        const Json& dur = s[8].is_array() ? s[8] : dur_ok;
        r.codec = text_or(pool, s[0], blank);
        r.profile = text_or(pool, s[1], blank);
        r.pix = text_or(pool, s[2], blank);
        r.cs = text_or(pool, s[3], blank);
        r.tb = text_or(pool, s[4], blank);
        r.fps = num_or_blank(s[5]);
        r.sar = text_or(pool, s[6], na);
        r.a_codec = text_or(pool, at_or_null(audio, 0), blank);
        r.a_sr = int_or_blank(at_or_null(audio, 1));
        r.a_ch = int_or_blank(at_or_null(audio, 2));
        r.w = int_or_blank(at_or_null(size, 0));
        r.h = int_or_blank(at_or_null(size, 1));
        r.avcc = text_or(pool, s[10], blank);
        r.field_order = text_or(pool, s[11], blank);
        r.a_prof = text_or(pool, s[12], blank);
        const Json& bf = at_or_null(s, 13);
        // Only null means "not known" here; a stored 0 is a real count, and the flag lets expand
        // give back null for one and 0 for the other.
        r.has_bframes = !bf.is_null();
        r.bframes = r.has_bframes ? require_int(bf, "bframes") : 0;
        const Json& refs = at_or_null(s, 14);
        r.has_refs = !refs.is_null();
        r.refs = r.has_refs ? require_int(refs, "refs") : 0;
        const Json& rot = at_or_null(s, 15);
        // A rotation that is not an integer counts as 0 and does not reject the signature.
        r.rotation = rot.is_number_integer() ? int(rot.get<long long>()) : 0;
        // Reduced to a mark: 0.0 when the second element is "OK", otherwise 1.0. A list with fewer
        // than two elements also gives 1.0.
        r.dur_gap = (dur.size() >= 2 && dur[1] == Json("OK")) ? 0.0 : 1.0;
        r.bit_rate = int_or_blank(at_or_null(e, 0));
        // An extra record with fewer than two values leaves this unknown; a blank second value
        // means no.
        r.first_is_key = e.size() < 2 ? -1 : (is_empty(e[1]) ? 0 : 1);
        r.avg_fps_short = e.size() < 5;
        r.avg_fps = r.avg_fps_short ? 0.0 : num_or_blank(e[4]);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

ClipInfo expand(const CardCacheMap::Record& r, const CardCacheMap::Pool& pool)
{
    ClipInfo info = Json::object();
    // The 24 keys are distinct: appended without a look-up each.
    auto& fields = static_cast<Json::object_t::Container&>(*info.get_ptr<Json::object_t*>());
    // One place more than the 24 fixed keys, for the optional rotation. The values are copied out
    // of the pool, so the result does not depend on the map's lifetime.
    fields.reserve(25);
    auto add = [&](const char* key, Json v) { fields.emplace_back(key, std::move(v)); };
    const auto& pv = pool.values;
    add("codec", pv[r.codec]);
    add("profile", pv[r.profile]);
    add("pix", pv[r.pix]);
    add("cs", pv[r.cs]);
    add("tb", pv[r.tb]);
    add("fps", r.fps);
    add("sar", pv[r.sar]);
    add("a_codec", pv[r.a_codec]);
    add("a_sr", r.a_sr);
    add("a_ch", r.a_ch);
    add("w", r.w);
    add("h", r.h);
    add("avcc", pv[r.avcc]);
    add("field_order", pv[r.field_order]);
    add("a_prof", pv[r.a_prof]);
    add("bframes", r.has_bframes ? Json(r.bframes) : Json());
    add("refs", r.has_refs ? Json(r.refs) : Json());
    add("dur_gap", r.dur_gap);
    add("bit_rate", r.bit_rate);
    add("first_is_key", r.first_is_key < 0 ? Json() : Json(r.first_is_key == 1));
    // A missing average is the integer 0, while a stored one is always a floating-point value.
    add("avg_fps", r.avg_fps_short ? Json(0) : Json(r.avg_fps));
    // A signature carries no duration.
    add("dur", 0.0);
    add("frames", 0);
    add("bpp", 0.0);
    // The key appears only for a turned clip, so its absence means 0.
    if (r.rotation != 0)
        add("rotation", r.rotation);
    return info;
}

// The size part of a signature key: a whole number, blanks around it allowed
// ("001048576" is 1048576).
std::optional<long long> size_part(const std::string& k, std::size_t from)
{
    std::size_t b = from, e = k.size();
    while (b < e && std::isspace(static_cast<unsigned char>(k[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(k[e - 1])))
        --e;
    const char* first = k.data() + b;
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    if (b < e && k[b] == '+')
        ++first;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(first, k.data() + e, v);
    // The whole text must be used up: "12x", a lone "+", blanks alone and a number too large for
    // long long are all refused.
    if (ec != std::errc() || ptr != k.data() + e || first == k.data() + e)
        return std::nullopt;
    return v;
}

std::atomic<std::shared_ptr<const CardCacheMap>>& current()
{
    // Starts with an empty map, so a load never yields a null pointer, even before the first
    // install.
    static std::atomic<std::shared_ptr<const CardCacheMap>> m{std::make_shared<const CardCacheMap>()};
    return m;
}

long long install(std::shared_ptr<CardCacheMap> made)
{
    // The size must be read before the move, which leaves the pointer empty.
    const auto n = static_cast<long long>(made->size());
    current().store(std::move(made));
    return n;
}

}  // namespace

CardCacheMap::CardCacheMap()
    : pool_(std::make_unique<Pool>()), map_(std::make_unique<std::unordered_map<std::string, Record>>())
{
}

// Pool and records are copied together, because the indexes in the records are only valid for
// their own pool. The copy can then grow without touching the original.
CardCacheMap::CardCacheMap(const CardCacheMap& o)
    : pool_(std::make_unique<Pool>(*o.pool_)), map_(std::make_unique<std::unordered_map<std::string, Record>>(*o.map_))
{
}

// Defined here, where Pool and Record are complete types, as the owning pointers need that to
// delete them.
CardCacheMap::~CardCacheMap() = default;

std::size_t CardCacheMap::size() const
{
    return map_->size();
}

void CardCacheMap::reserve(std::size_t n)
{
    map_->reserve(n);
}

std::optional<CardCacheEntry> CardCacheMap::find(const QString& key) const
{
    const auto it = map_->find(key.toStdString());
    if (it == map_->end())
        return std::nullopt;
    // A new ClipInfo is built on each call, so a caller may change it without affecting the map.
    return CardCacheEntry{it->second.sz, it->second.mt, expand(it->second, *pool_)};
}

void CardCacheMap::absorb(const Json& cache)
{
    // A cache of another signature version is ignored as a whole, since its positions could mean
    // something else.
    if (!cache.is_object() || member(cache, "_v") != Json(CARD_SIG_VERSION))
        return;
    const Json& items = member(cache, "items");
    if (is_empty(items))
        return;
    if (!items.is_object())
        throw ValueError("a card cache's items are not a map");
    const Json& extra = member(cache, "extra");
    if (!is_empty(extra) && !extra.is_object())
        return;  // no pair of this cache can be read
    // The extra records by key: an ordered map finds a key by walking it.
    std::unordered_map<std::string_view, const Json*> extra_of;
    // The views point at the keys inside the cache itself, which must stay unchanged while this
    // map is used.
    if (extra.is_object()) {
        extra_of.reserve(extra.size());
        for (auto it = extra.begin(); it != extra.end(); ++it)
            extra_of.emplace(it.key(), &it.value());
    }
    static const Json none;
    std::string key;
    for (auto it = items.begin(); it != items.end(); ++it) {
        // A pair that cannot be read is skipped alone.
        quietly([&] {
            const std::string& k = it.key();
            // The last bar is the separator, since a file name may itself contain "|".
            const std::size_t bar = k.rfind('|');
            if (bar == std::string::npos)
                return;
            const auto found = extra_of.find(k);
            const Json& e = found == extra_of.end() ? none : *found->second;
            const std::optional<long long> sz = size_part(k, bar + 1);
            // The third extra value is read below, so a pair without a complete extra record is
            // dropped.
            if (!sz || !e.is_array() || e.size() < 3)
                return;
            Record r;
            if (!it.value().is_array() || it.value().size() < std::size_t(CARD_SIG_LEN) ||
                !read_sig(it.value(), e, *pool_, r))
                return;
            r.sz = *sz;
            r.mt = int_or_blank(e[2]);
            // The key is rebuilt with the size in plain digits: "a/b.mp4|001048576" is stored as
            // "a/b.mp4|1048576", the form _from_card_cache asks for.
            key.assign(k, 0, bar);
            key += '|';
            key += std::to_string(*sz);
            // Comes last, so a value that fails to convert leaves the map's entry as it was. An
            // existing key is overwritten, which makes the later cache win.
            map_->insert_or_assign(key, r);
        });
    }
}

std::optional<ClipInfo> _info_from_sig(const Json& sig, const Json& extra)
{
    // The pool serves this one record and can go afterwards, because expand copies the values out.
    // Unlike absorb, this path accepts signatures from 13 positions on.
    CardCacheMap::Pool pool;
    CardCacheMap::Record r;
    if (!read_sig(sig, extra, pool, r))
        return std::nullopt;
    return expand(r, pool);
}

long long set_card_caches(std::span<const Json* const> caches)
{
    auto m = std::make_shared<CardCacheMap>();
    std::size_t n = 0;
    // The sum is only a size hint; skipped pairs and keys shared between caches make the final map
    // smaller.
    for (const Json* c : caches)
        if (c && member(*c, "items").is_object())
            n += member(*c, "items").size();
    m->reserve(n);
    for (const Json* c : caches)
        if (c)
            m->absorb(*c);
    return install(std::move(m));
}

long long set_card_caches(const Json& caches)
{
    std::vector<const Json*> list;
    // Anything but a list counts as no caches at all: an empty map is installed and 0 returned.
    if (caches.is_array())
        for (const Json& c : caches)
            list.push_back(&c);
    return set_card_caches(std::span<const Json* const>(list));
}

long long merge_card_cache(const Json& cache)
{
    if (!cache.is_object())
        return static_cast<long long>(card_caches()->size());
    // The installed map is shared with readers and must not change, so the new pairs go into a
    // copy.
    auto m = std::make_shared<CardCacheMap>(*card_caches());
    m->absorb(cache);
    return install(std::move(m));
}

std::shared_ptr<const CardCacheMap> card_caches()
{
    return current().load();
}

std::optional<CardCacheEntry> card_cache_entry(const QString& key)
{
    return card_caches()->find(key);
}

QString _rel_of(const QString& p)
{
    if (p.isEmpty())
        return {};
    // Works on the text of the path alone; links are not followed.
    const QString abs = QDir::cleanPath(QDir::current().absoluteFilePath(p));
    const qsizetype slash = abs.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    const QString dir = abs.left(slash);
    // Only the nearest folder is kept: "/lib/A/x.mp4" gives "A/x.mp4", so the same folder under
    // another root has the same key.
    const QString dir_name = dir.mid(dir.lastIndexOf(QLatin1Char('/')) + 1);
    return dir_name + QLatin1Char('/') + abs.mid(slash + 1);
}

std::optional<ClipInfo> _from_card_cache(const QString& p)
{
    const auto m = card_caches();
    // With an empty map the file system need not be asked at all.
    if (m->empty())
        return std::nullopt;
    const std::optional<platform::FileStamp> st = platform::file_stamp(p);
    if (!st || !st->regular)
        return std::nullopt;
    // The size comes from the file as it is now, so a file whose size has changed no longer finds
    // its old entry.
    std::optional<CardCacheEntry> hit = m->find(_rel_of(p) + QLatin1Char('|') + QString::number(st->size));
    if (!hit)
        return std::nullopt;
    return std::move(hit->info);
}

}  // namespace ovx::normalize
