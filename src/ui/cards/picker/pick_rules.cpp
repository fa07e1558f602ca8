/*
 * Turns a track's JSON and the card's parameter cache into what the picker shows, and writes a
 * confirmed choice back into the track. Ticks, uses and verdicts are keyed by platform::path_key,
 * so that they can be matched with each other, while stored bit rates and durations are found by
 * the signature key that _key_of builds. start_ticks and apply_pick share one rule: a missing
 * `picked` list stands for every clip, an empty one for none. The caption, parameter and duration
 * texts throw on malformed data and catch it themselves, so a bad entry costs a text and not the
 * dialog.
 */
#include "ui/cards/picker/pick_rules.h"

#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/sig_cache.h"
#include "platform/paths.h"
#include "ui/common/theme.h"
#include "engine/model/card.h"

#include <QPainter>

#include <cmath>

namespace ovx::picker {


namespace {

bool blank(const QString& s)
{
    return textform::strip(s).isEmpty();
}

// A value that must be a map when it is not empty: an empty map for a
// false-like value, else the map itself (ValueError for any other kind).
const Json& map_or_empty(const Json& v)
{
    // Static because a reference to it is returned and must outlive the call.
    static const Json empty = Json::object();
    if (is_empty(v))
        return empty;
    if (!v.is_object())
        throw ValueError("not a map");
    return v;
}

// The member `key` of a map, null when missing.
const Json& get(const Json& m, const QString& key)
{
    static const Json none;
    const auto it = m.find(u8(key));
    return it == m.end() ? none : *it;
}

// C++ division drops the fraction towards zero; this rounds down instead. For -7 / 2 the quotient
// is -3 with a remainder, the signs differ, and the result becomes -4.
long long floor_div(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Minutes are not folded into hours: 3725 seconds gives 62:05. Rounding down keeps the seconds
// within 0 to 59 for negative input too.
QString mmss_of(long long t)
{
    const long long m = floor_div(t, 60);
    const long long s = t - m * 60;
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Keeps the stored order and filters nothing, so blank and repeated entries stay in. A `clips`
// value that is not a list gives an empty result.
QStringList track_clips(const Json& t)
{
    QStringList out;
    const Json& c = member(t, "clips");
    if (c.is_array())
        for (const Json& e : c)
            out << str_of(e);
    return out;
}

// Compares the picked entries with the clips the track has now. With 5 clips and 3 picked entries,
// one of which matches no clip, hits is 2 and entries is 3, so the caption is 2/5 with the warning
// sign. Anything malformed falls back to the bare caption.
QString _pick_btn_text(const Json& t)
{
    try {
        if (!t.is_object())
            throw ValueError("track is not a map");
        const Json& c = member(t, "clips");
        if (!is_empty(c) && !c.is_array())
            throw ValueError("clips is not a list");
        QSet<QString> keys;
        qsizetype n = 0;
        if (c.is_array())
            for (const Json& e : c) {
                const QString s = str_of(e);
                if (blank(s))
                    continue;
                ++n;
                keys.insert(platform::path_key(s));
            }
        // Without a list there is no restriction, so the caption says all instead of zero.
        const Json& pk = member(t, "picked");
        if (!pk.is_array())
            return QStringLiteral("选 全部");
        qsizetype hits = 0;
        for (const Json& e : pk) {
            const QString s = str_of(e);
            if (!blank(s) && keys.contains(platform::path_key(s)))
                ++hits;
        }
        const bool review = json_truthy(member(t, "pick_needs_review"));
        const qsizetype entries = qsizetype(pk.size());
        // An empty list warns only while the review flag is set. Without the flag it is a valid
        // choice of nothing and reaches the plain 0/n caption at the end.
        if (review && entries == 0)
            return QStringLiteral("选 0/%1 ⚠ 重选").arg(n);
        // No picked entry matches a clip any more. For a track with no clips this warns only if
        // the review flag is set; otherwise the caption is a plain 0/0.
        if (entries > 0 && hits == 0 && (review || n > 0))
            return QStringLiteral("选 0/%1 ⚠ 重选").arg(n);
        if (n > 0 && hits != entries)
            return QStringLiteral("选 %1/%2 ⚠").arg(hits).arg(n);
        return QStringLiteral("选 %1/%2").arg(hits).arg(n);
    } catch (...) {
        return QStringLiteral("选");
    }
}

// Any `picked` list, even an empty one, turns default_on off and ticks just its own entries;
// without a list every clip given is ticked.
StartTicks start_ticks(const Json& t, const QStringList& clips)
{
    StartTicks s;
    const Json& pk = member(t, "picked");
    if (pk.is_array()) {
        s.default_on = false;
        for (const Json& e : pk) {
            const QString p = str_of(e);
            if (!blank(p))
                s.cur.insert(platform::path_key(p));
        }
    } else {
        for (const QString& c : clips)
            s.cur.insert(platform::path_key(c));
    }
    return s;
}

// The prefix is the name of the folder holding the first clip, so a first clip in D:/a/b gives
// "b/". The track's name stands in when there is no such folder name.
QString rel_pref(const Json& t, const QStringList& clips)
{
    QString folder = clips.isEmpty() ? QString() : base_name(dir_name(clips.first()));
    if (folder.isEmpty()) {
        const Json& name = member(t, "name");
        folder = name.is_null() ? QString() : str_of(name);
    }
    return folder + QLatin1Char('/');
}

// The catch sits inside the loop, so one bad count does not cost the other clips theirs.
QHash<QString, long long> uses_by_key(const Json& used)
{
    QHash<QString, long long> out;
    if (!used.is_object())
        return out;
    for (auto it = used.begin(); it != used.end(); ++it) {
        try {
            out.insert(platform::path_key(qs(it.key())), require_int_or0(member(it.value(), "n"), "n"));
        } catch (...) {
            continue;  // a count that is not a whole number: that clip shows no uses
        }
    }
    return out;
}

// One try covers the whole map: a failure part way returns no verdicts at all, never a partial
// set. A clip missing from the result has no verdict, which param_cell treats differently from
// false.
QHash<QString, bool> verdicts_by_key(const Json& same_result)
{
    QHash<QString, bool> out;
    try {
        const Json& ok = member(map_or_empty(same_result), "ok_clips");
        if (!ok.is_object())
            return {};
        for (auto it = ok.begin(); it != ok.end(); ++it)
            out.insert(platform::path_key(qs(it.key())), json_truthy(it.value()));
    } catch (...) {
        return {};
    }
    return out;
}

// An empty result is passed on as it is: _param_txt and duration_known both accept it and treat
// the clip as unknown.
std::optional<QString> _key_of(const QString& p, const QString& rel_pref)
{
    return dedup::_sig_cache_key(p, rel_pref + base_name(p));
}

// The frame size comes from `items` and the bit rate from `extra`, either of which may be missing.
// A size of 1920 by 1080 with a rate of 4500999 gives "1920×1080 · 4500k".
QString _param_txt(const Json& param_cache, const std::optional<QString>& key)
{
    try {
        const Json& pc = map_or_empty(param_cache);
        static const Json none;
        const Json& items = map_or_empty(member(pc, "items"));
        const Json& extra = map_or_empty(member(pc, "extra"));
        const Json& s = key ? get(items, *key) : none;
        const Json* e = key ? &get(extra, *key) : nullptr;
        QStringList parts;
        if (!is_empty(s)) {
            if (!s.is_array())
                throw ValueError("signature is not a list");
            // Slot 9 holds the width and height pair. A shorter signature, or a zero on either
            // side, leaves the size out without dropping the bit rate.
            if (s.size() > 9) {
                Json z = s[9];
                if (is_empty(z))
                    z = Json::array({0, 0});
                if (!z.is_array() || z.size() < 2)
                    throw ValueError("frame size is not a pair");
                if (json_truthy(z[0]) && json_truthy(z[1]))
                    parts << QStringLiteral("%1×%2").arg(require_int(z[0], "width")).arg(require_int(z[1], "height"));
            }
        }
        if (e && !is_empty(*e)) {
            if (!e->is_array())
                throw ValueError("extra entry is not a list");
            // Whole kbit/s: a rate under 1000 bit/s shows nothing rather than "0k".
            const long long kb = floor_div(require_int_or0((*e)[0], "stored bit_rate"), 1000);
            if (kb > 0)
                parts << QStringLiteral("%1k").arg(kb);
        }
        return parts.join(QStringLiteral(" · "));
    } catch (...) {
        return {};
    }
}

// Tries the duration stored in slot 5 of `extra` first, the slot store_duration fills, and turns
// to `items` only when that has no positive value.
QString _dur_text(const Json& param_cache, const QString& path, const QString& rel)
{
    try {
        const Json& pc = map_or_empty(param_cache);
        const Json& extra = map_or_empty(member(pc, "extra"));
        const std::optional<QString> k = dedup::_sig_cache_key(path, rel);
        if (k) {
            const Json& e = get(extra, *k);
            if (!is_empty(e)) {
                if (!e.is_array())
                    throw ValueError("extra entry is not a list");
                if (e.size() > 5 && require_num_or0(e[5], "stored duration") > 0)
                    return mmss(require_num_or0(e[5], "stored duration"));
            }
        }
        const Json& items = map_or_empty(member(pc, "items"));
        // This lookup goes by path and then by bare file name, not by signature key, and accepts
        // only maps. An entry in the list form that _param_txt reads yields no duration here.
        const Json* ent = &get(items, path);
        if (is_empty(*ent))
            ent = &get(items, base_name(path));
        if (ent->is_object()) {
            for (const char* f : {"duration", "dur", "video_duration"}) {
                const Json& d = member(*ent, f);
                if (!is_empty(d))
                    return mmss(require_num(d, f));
            }
        }
        return {};
    } catch (...) {
        return {};
    }
}

// Throws for a value that has no whole-number form; _dur_text catches that and shows nothing.
QString mmss(double seconds)
{
    const std::optional<long long> t = textform::int_from_float(seconds);
    if (!t)
        throw ValueError("duration is not a finite number");
    return mmss_of(*t);
}

// Applies the same test to slot 5 as _dur_text and store_duration, a value above zero, but ignores
// the durations in `items`. Malformed data counts as unknown.
bool duration_known(const Json& param_cache, const std::optional<QString>& key)
{
    if (!key || !param_cache.is_object())
        return false;
    const Json& extra = member(param_cache, "extra");
    if (!extra.is_object())
        return false;
    const Json& e = get(extra, *key);
    if (!e.is_array() || e.size() <= 5)
        return false;
    try {
        return require_num_or0(e[5], "stored duration") > 0;
    } catch (...) {
        return false;
    }
}

// Returns true only if a duration was written. One already stored above zero is kept, and a cache
// that is not a map is replaced by a new one carrying the signature cache version.
bool store_duration(Json& param_cache, const QString& key, double seconds)
{
    if (!param_cache.is_object())
        param_cache = Json{{"_v", dedup::detail::SIG_CACHE_VERSION}};
    Json& ex = param_cache["extra"];
    if (!ex.is_object())
        ex = Json::object();
    Json& e = ex[u8(key)];
    // A new entry starts with five slots and the loop below adds the sixth, so e[5] exists before
    // it is read. Its zero bit rate makes _param_txt show no rate. An existing list keeps its
    // other slots.
    if (!e.is_array())
        e = Json::array({0, true, 0, 0, 0.0});
    while (e.size() < 6)
        e.push_back(0);
    if (require_num_or0(e[5], "stored duration") > 0)
        return false;
    e[5] = seconds;
    return true;
}

// A verdict matters only when there is text to show. Text without a verdict keeps the default
// colour and has no tip.
CellLook param_cell(const QString& pt, std::optional<bool> verdict)
{
    CellLook c;
    c.text = pt.isEmpty() ? QStringLiteral("—") : pt;
    if (pt.isEmpty()) {
        c.fg = QColor(th("text_dim"));
        c.tip = QStringLiteral("这张卡还没扫过参数（点开卡片会自动扫）");
    } else if (verdict && *verdict) {
        c.fg = QColor(QStringLiteral("#3B6D11"));
        c.tip = QStringLiteral("参数跟这批的标准一致，可以直接拼");
    } else if (verdict) {
        c.fg = QColor(QStringLiteral("#BA7517"));
        c.tip = QStringLiteral("参数跟这批不一样 —— 出片时这一条要被重编码");
    }
    return c;
}

// Zero is dimmed and three or more is amber with a tip; one or two show the plain count with
// neither.
CellLook use_cell(long long n)
{
    CellLook c;
    c.text = n != 0 ? QStringLiteral("%1 次").arg(n) : QStringLiteral("—");
    if (n >= 3) {
        c.fg = QColor(QStringLiteral("#BA7517"));
        c.tip = QStringLiteral("今天已经被抽中 %1 次了").arg(n);
    } else if (n == 0) {
        c.fg = QColor(th("text_dim"));
        c.tip = QStringLiteral("今天还没用过");
    }
    return c;
}

bool apply_pick(Json& t, const QStringList& ticked, qsizetype clip_count)
{
    QStringList picked;
    for (const QString& p : ticked)
        if (!p.isEmpty())
            picked << p;
    // Of 5 clips, 3 ticked stores those three, none ticked stores an empty list, and all 5 removes
    // `picked`, so that clips added to the track later are included too.
    if (picked.size() < clip_count) {
        Json list = Json::array();
        for (const QString& p : picked)
            list.push_back(u8(p));
        t["picked"] = std::move(list);
    } else {
        t.erase("picked");
    }
    // Read before the erase, because the caller rebuilds the track rows only if the flag was set.
    const bool had_review = json_truthy(member(t, "pick_needs_review"));
    t.erase("pick_needs_review");
    return had_review;
}

// The result points into the card itself, so it holds only until the tracks are replaced;
// pick_track_clips looks the track up again after the modal run for that reason. The first track
// with the exact name wins, and names that are not strings are skipped.
Json* find_track(Json& card, const QString& tname)
{
    if (!card.is_object())
        return nullptr;
    if (!model::CardView(card).tracks_value().is_array())
        return nullptr;
    const std::string name = u8(tname);
    for (Json& t : model::CardEdit(card).tracks()) {
        const Json& n = member(t, "name");
        if (n.is_string() && n.get<std::string>() == name)
            return &t;
    }
    return nullptr;
}

// The canvas has the same size for every clip. The picture is scaled to fit with its proportions
// kept and centred, and the frame colour fills the rest. A picture that fails to load gives no
// pixmap.
std::optional<QPixmap> _pick_thumb_pix(const QString& jpg)
{
    try {
        QPixmap pm(jpg);
        if (pm.isNull())
            return std::nullopt;
        const QPixmap scaled = pm.scaled(_PICK_TW, _PICK_TH, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmap canvas(_PICK_TW, _PICK_TH);
        canvas.fill(QColor(th("frame_bg")));
        QPainter painter(&canvas);
        painter.drawPixmap(int(floor_div(_PICK_TW - scaled.width(), 2)), int(floor_div(_PICK_TH - scaled.height(), 2)),
                           scaled);
        // Painting ends before the canvas is handed out, as the painter would otherwise still be
        // active on it at the return.
        painter.end();
        return canvas;
    } catch (...) {
        return std::nullopt;
    }
}

// Takes 70 percent of each side but at least 360, so an area of 1000 by 500 gives 700 by 360.
QSize zoom_size(const QRect& available)
{
    return {std::max(360, int(std::trunc(available.width() * 0.7))),
            std::max(360, int(std::trunc(available.height() * 0.7)))};
}

// Adds the area's own origin, which need not be zero on a second screen. A window wider than the
// area overhangs evenly: 360 in 300 starts 30 to the left.
QPoint zoom_pos(const QRect& available, const QSize& window)
{
    return {available.x() + int(floor_div(available.width() - window.width(), 2)),
            available.y() + int(floor_div(available.height() - window.height(), 2))};
}

// Leaves 16 across and 36 down free around the picture, so 700 by 360 gives 684 by 324. The
// minimum of 80 keeps the box positive in a tiny window.
QSize zoom_box(const QSize& window_inner)
{
    return {std::max(80, window_inner.width() - 16), std::max(80, window_inner.height() - 36)};
}

// A negative row means no row was found at that edge, as Qt's rowAt reports it, and widens the
// range to the first or last row. With no rows the result is 0 and -1, so a loop from top to
// bottom does nothing.
std::pair<int, int> visible_row_range(int top_row, int bottom_row, int row_count)
{
    const int top = top_row < 0 ? 0 : top_row;
    const int bottom = bottom_row < 0 ? row_count - 1 : bottom_row;
    return {top, std::min(bottom, row_count - 1)};
}

}  // namespace ovx::picker
