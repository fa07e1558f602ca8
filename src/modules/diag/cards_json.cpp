/*
 * Builds a masked JSON copy of the card records in a diagnostics snapshot. _cards_json_text hands
 * each usable record to mask_card, which picks a treatment by top-level key: drop it, replace it
 * with a placeholder, number its entries, or pass it to the track, cache or exclusion helper.
 * Whatever has no rule of its own goes through scrub_all, which walks nested values and scrubs the
 * texts but leaves the keys. Lists keep their lengths and positions, so numbers can be matched
 * within a card. A helper that throws aborts its whole card, not the copy.
 */
#include "modules/diag/cards_json.h"

#include "common/pytext.h"
#include "common/threads.h"
#include "common/values.h"

#include <QDir>

#include <stdexcept>

namespace ovx::diag {

namespace {

const QString PATH_TOKEN = QStringLiteral("<PATH>");

// Every text inside `v` (keys excepted) through the scrubber.
Json scrub_all(const Json& v, const TextScrub& scrub)
{
    // Recurses through arrays and objects; numbers, booleans and null come back unchanged. Because
    // object keys pass as they are, a map whose keys hold names needs its own masking, as
    // out_dir_by_group and the cache maps have.
    if (v.is_string())
        return u8(scrub(qs(v.get<std::string>())));
    if (v.is_array()) {
        Json out = Json::array();
        for (const Json& e : v)
            out.push_back(scrub_all(e, scrub));
        return out;
    }
    if (v.is_object()) {
        Json out = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it)
            out[it.key()] = scrub_all(it.value(), scrub);
        return out;
    }
    return v;
}

// The text form of a value as Python's str() gives it, for the emptiness test.
QString text_form(const Json& v)
{
    // Null counts as empty text, so a folder field set to null comes out as "" and not as a masked
    // path.
    if (v.is_null())
        return {};
    if (v.is_string())
        return qs(v.get<std::string>());
    return str_of(v);
}

// Python's len() of a value; throws for a value without one.
std::size_t length_of(const Json& v)
{
    // A string counts by code points, so a two-character text where a list was expected yields two
    // placeholders. The throw for numbers and booleans reaches _cards_json_text, which then leaves
    // the card out.
    if (v.is_array() || v.is_object())
        return v.size();
    if (v.is_string())
        return std::size_t(py::cp_len(qs(v.get<std::string>())));
    throw std::runtime_error("object of type '" + std::string(v.type_name()) + "' has no len()");
}

Json numbered(const char* fmt, std::size_t n)
{
    // Numbers start at 1: "f%1" with n = 3 gives f1, f2, f3; n = 0 gives an empty array.
    Json out = Json::array();
    for (std::size_t i = 1; i <= n; ++i)
        out.push_back(u8(QString::fromUtf8(fmt).arg(i)));
    return out;
}

// The number of a picked clip in its track's clip list ("f?" when it is none of them).
QString picked_label(const QString& p, const Json& clips)
{
    // Two passes, so an exact match anywhere in the list wins over an earlier one that is equal
    // after cleaning. With clips "a//x.mp4" and "a/x.mp4", the pick "a/x.mp4" gives f2, while
    // "a/./x.mp4" matches neither exactly and gives f1.
    if (clips.is_array()) {
        for (std::size_t i = 0; i < clips.size(); ++i)
            if (clips[i].is_string() && qs(clips[i].get<std::string>()) == p)
                return QStringLiteral("f%1").arg(i + 1);
        const QString cp = QDir::cleanPath(p);
        for (std::size_t i = 0; i < clips.size(); ++i)
            if (clips[i].is_string() && QDir::cleanPath(qs(clips[i].get<std::string>())) == cp)
                return QStringLiteral("f%1").arg(i + 1);
    }
    return QStringLiteral("f?");
}

Json mask_track(const Json& t, std::size_t number, const TextScrub& scrub)
{
    if (!t.is_object())
        return scrub_all(t, scrub);
    // Taken from the original record, since picked_label needs the real paths to find a pick's
    // number; the output holds the numbers alone.
    const Json clips = t.contains("clips") ? t.at("clips") : Json();
    const std::size_t n_clips = json_truthy(clips) ? length_of(clips) : 0;
    Json out = Json::object();
    for (auto it = t.begin(); it != t.end(); ++it) {
        const std::string& k = it.key();
        if (k == "name")
            out[k] = u8(QStringLiteral("轨%1").arg(number));
        else if (k == "path")
            out[k] = u8(PATH_TOKEN);
        else if (k == "clips")
            out[k] = numbered("f%1", n_clips);
        else if (k == "picked" && it->is_array()) {
            // Each pick becomes the number of its clip in this track, so it points at the same
            // entry in the masked "clips". Entries that are not text are scrubbed in place, which
            // keeps the array's length.
            Json picked = Json::array();
            for (const Json& e : *it)
                picked.push_back(e.is_string() ? Json(u8(picked_label(qs(e.get<std::string>()), clips)))
                                               : scrub_all(e, scrub));
            out[k] = std::move(picked);
        } else
            out[k] = scrub_all(it.value(), scrub);
    }
    // A track without these fields gets them anyway, so every track that is an object has the same
    // basic shape.
    if (!out.contains("name"))
        out["name"] = u8(QStringLiteral("轨%1").arg(number));
    if (!out.contains("path"))
        out["path"] = u8(PATH_TOKEN);
    if (!out.contains("clips"))
        out["clips"] = numbered("f%1", n_clips);
    return out;
}

Json mask_cache(const Json& cache, const TextScrub& scrub)
{
    if (!cache.is_object())
        return scrub_all(cache, scrub);
    // One numbering for the whole cache: a folder or file seen in both maps carries the same d or
    // f number in each.
    AnoKey ano;
    Json masked_items, masked_extra;
    bool has_items = false, has_extra = false;
    auto rekey = [&](const Json& m) {
        Json out = Json::object();
        for (auto it = m.begin(); it != m.end(); ++it)
            out[u8(ano(qs(it.key())))] = scrub_all(it.value(), scrub);
        return out;
    };
    // items before extra, so a key met in both keeps the numbers items gave it.
    if (cache.contains("items") && cache.at("items").is_object()) {
        masked_items = rekey(cache.at("items"));
        has_items = true;
    }
    if (cache.contains("extra") && cache.at("extra").is_object()) {
        masked_extra = rekey(cache.at("extra"));
        has_extra = true;
    }
    // The masked maps are put in during a second walk, so the numbering does not depend on the
    // order in which this loop meets "items" and "extra".
    Json out = Json::object();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it.key() == "items" && has_items)
            out[it.key()] = masked_items;
        else if (it.key() == "extra" && has_extra)
            out[it.key()] = masked_extra;
        else
            out[it.key()] = scrub_all(it.value(), scrub);
    }
    return out;
}

Json mask_excluded(const Json& ex, const TextScrub& scrub)
{
    if (!ex.is_array())
        return scrub_all(ex, scrub);
    Json out = Json::array();
    // Counts every entry, also those that are not objects, so "x3" is the third entry of the
    // original list.
    std::size_t i = 0;
    for (const Json& e : ex) {
        ++i;
        if (!e.is_object()) {
            out.push_back(scrub_all(e, scrub));
            continue;
        }
        Json m = Json::object();
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (it.key() == "file")
                m[it.key()] = u8(QStringLiteral("x%1").arg(i));
            else if (it.key() == "path")
                m[it.key()] = u8(PATH_TOKEN);
            else
                m[it.key()] = scrub_all(it.value(), scrub);
        }
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

QString AnoKey::operator()(const QString& k)
{
    // Splits at the first "/" and then at the first "|" after it. "a/b/c.mp4|12" has folder "a",
    // file "b/c.mp4" and stamp "12", and as the first key becomes "d1/f1|12". Without a "|" the
    // stamp is empty but the bar is still written: "d1/f1|".
    const qsizetype slash = k.indexOf('/');
    if (slash < 0)
        return QStringLiteral("<K>");
    const QString folder = k.left(slash);
    const QString rest = k.mid(slash + 1);
    const qsizetype bar = rest.indexOf('|');
    const QString file = bar < 0 ? rest : rest.left(bar);
    const QString stamp = bar < 0 ? QString() : rest.mid(bar + 1);
    // The size is read before the insert, so numbers run from 1 without gaps. Files are numbered
    // apart from folders: the same file text under two folders gives d1/f1 and d2/f1.
    if (!dmap_.contains(folder))
        dmap_.insert(folder, QStringLiteral("d%1").arg(dmap_.size() + 1));
    if (!fmap_.contains(file))
        fmap_.insert(file, QStringLiteral("f%1").arg(fmap_.size() + 1));
    return dmap_.value(folder) + '/' + fmap_.value(file) + '|' + stamp;
}

Json mask_card(const Json& rec, const TextScrub& scrub)
{
    if (!rec.is_object())
        throw std::runtime_error("card record is not a map");
    Json out = Json::object();
    for (auto it = rec.begin(); it != rec.end(); ++it) {
        const std::string& k = it.key();
        const Json& v = it.value();
        // Left out with their keys, not replaced by a placeholder.
        if (k == "product" || k == "operator")
            continue;
        // A blank field stays "", so the reader can tell a folder that was set from one that was
        // not.
        if (k == "src_dir" || k == "out_dir" || k == "qing_border_file")
            out[k] = py::strip(text_form(v)).isEmpty() ? "" : u8(PATH_TOKEN);
        else if (k == "out_dir_by_group" && v.is_object()) {
            // The keys are group names, so they are replaced too. The numbers follow this map's
            // own order and need not agree with those under "groups".
            Json m = Json::object();
            for (std::size_t i = 1; i <= v.size(); ++i)
                m[u8(QStringLiteral("<G%1>").arg(i))] = u8(PATH_TOKEN);
            out[k] = std::move(m);
        } else if (k == "groups")
            out[k] = numbered("<G%1>", json_truthy(v) ? length_of(v) : 0);
        else if (k == "tracks" && v.is_array()) {
            Json tracks = Json::array();
            std::size_t n = 0;
            for (const Json& t : v)
                tracks.push_back(mask_track(t, ++n, scrub));
            out[k] = std::move(tracks);
        } else if (k == "param_cache")
            out[k] = mask_cache(v, scrub);
        else if (k == "excluded")
            out[k] = mask_excluded(v, scrub);
        else
            out[k] = scrub_all(v, scrub);
    }
    // The copy has a "groups" list even when the record has none.
    if (!out.contains("groups"))
        out["groups"] = Json::array();
    return out;
}

QString _cards_json_text(const std::optional<DiagSnapshot>& snap, const TextScrub& scrub)
{
    Json list = Json::array();
    if (snap) {
        // mask_card finishes before push_back runs, so a card that throws leaves no partial entry
        // in the list.
        for (const EditorSnap& e : snap->editors) {
            if (!e.record || !e.params_error.isEmpty())
                continue;
            // A card that cannot be masked whole stays out of the copy.
            quietly([&] { list.push_back(mask_card(*e.record, scrub)); });
        }
    }
    // Outside quietly: a failure to write the list as JSON goes to the caller.
    return qs(json_dump(list, JsonStyle::pretty(2)));
}

}  // namespace ovx::diag
