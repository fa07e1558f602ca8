/*
 * Holds the decisions behind the card list as functions over records and plain facts, with no
 * widget and no state kept between calls. Group functions read or rebuild lists of {name, out}
 * entries, kept per block in the settings; groups_store_in brings that store into shape and the
 * others work on one block's list. For the view, filter_entries picks the entries of a group, and
 * card_stats counts over such indices, which must refer to the same entries vector. Further
 * functions make, copy and number cards, and CallTrail records the places a call came through.
 */
#include "session/list_decisions.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "platform/paths.h"
#include "engine/model/card.h"
#include "session/settings_keys.h"

#include <algorithm>

namespace ovx {

namespace {

QString text_of(const Json& v)
{
    return v.is_string() ? qs(v.get<std::string>()) : str_of(v);
}

Json entry(const QString& name, const QString& out)
{
    return Json{{"name", u8(name)}, {"out", u8(out)}};
}

}  // namespace

// ---- card groups ---------------------------------------------------------

QString member_text(const Json& e, const char* key)
{
    const Json& v = member(e, key);
    // An empty value gives empty text instead of the printed form of a null, so callers can test
    // the result with isEmpty().
    return is_empty(v) ? QString() : text_of(v);
}

// Settings that are no map are replaced by an empty one, which drops their content. The result
// refers into `settings` and may be edited in place, as long as the settings object is not
// reassigned meanwhile.
Json& groups_store(Json& settings, const QString& block, bool* converted)
{
    if (!settings.is_object())
        settings = Json::object();
    return groups_store_in(settings[setting::card_groups.key], block, converted);
}

// Returns the block's own list inside `cg`, creating it when absent. A flat list is first turned
// into the per-block map: ["A", {"name": "B", "out": "/x"}, " "] becomes mix = [A with "", B with
// "/x"] and an empty final. `converted` reports this change only; filling in a missing map or
// block list leaves it false.
Json& groups_store_in(Json& cg, const QString& block, bool* converted)
{
    if (converted)
        *converted = false;
    if (cg.is_array()) {
        Json mix = Json::array();
        for (const Json& e : cg) {
            if (e.is_string()) {
                const QString name = textform::strip(qs(e.get<std::string>()));
                if (!name.isEmpty())
                    mix.push_back(entry(name, {}));
            } else if (e.is_object()) {
                const QString name = textform::strip(member_text(e, "name"));
                if (!name.isEmpty())
                    mix.push_back(entry(name, member_text(e, "out")));
            }
        }
        // cg is replaced only after the loop, because the loop's entries refer into it.
        cg = Json{{"mix", std::move(mix)}, {"final", Json::array()}};
        if (converted)
            *converted = true;
    }
    if (!cg.is_object())
        cg = Json::object();
    Json& list = cg[u8(block)];
    if (!list.is_array())
        list = Json::array();
    return list;
}

// Accepts plain names as well as maps. Blank names are left out; duplicates are kept, in list
// order.
QStringList group_list_names(const Json& list)
{
    QStringList out;
    if (!list.is_array())
        return out;
    for (const Json& e : list) {
        QString name;
        if (e.is_string())
            name = textform::strip(qs(e.get<std::string>()));
        else if (e.is_object())
            name = textform::strip(member_text(e, "name"));
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

QString group_dir_in(const Json& list, const QString& name)
{
    if (!list.is_array())
        return {};
    for (const Json& e : list)
        if (e.is_object() && member_text(e, "name") == name)
            return member_text(e, "out");
    return {};
}

// Builds the list to save from `groups`; a group of `current` that is not named there is gone
// afterwards. A map brings its own folder, a plain name takes the one it has in `current`: with A
// -> "/x" stored, ["A", "B"] gives A with "/x" and B with "". If `current` holds a name twice, the
// later folder wins.
Json saved_groups_list(const Json& current, const Json& groups)
{
    QMap<QString, QString> folders;
    if (current.is_array())
        for (const Json& e : current)
            if (e.is_object() && !member_text(e, "name").isEmpty())
                folders.insert(member_text(e, "name"), member_text(e, "out"));
    Json out = Json::array();
    if (!groups.is_array())
        return out;
    for (const Json& g : groups) {
        if (g.is_object()) {
            const QString name = textform::strip(member_text(g, "name"));
            if (!name.isEmpty())
                out.push_back(entry(name, member_text(g, "out")));
        } else if (g.is_string()) {
            const QString name = textform::strip(qs(g.get<std::string>()));
            if (!name.isEmpty())
                out.push_back(entry(name, folders.value(name)));
        }
    }
    return out;
}

// Sets one group's folder and leaves the order alone. Every entry comes out as a map, so a plain
// name becomes one with an empty folder unless it is the group being set. A name that is not in
// the list is not added.
Json group_dir_list(const Json& current, const QString& name, const QString& path)
{
    Json out = Json::array();
    if (!current.is_array())
        return out;
    for (const Json& e : current) {
        if (e.is_string()) {
            const QString n = qs(e.get<std::string>());
            out.push_back(entry(n, n == name ? path : QString()));
        } else if (e.is_object()) {
            const QString n = member_text(e, "name");
            out.push_back(entry(n, n == name ? path : member_text(e, "out")));
        }
    }
    return out;
}

QStringList card_group_list(const Json& card)
{
    QStringList out;
    const Json& g = model::CardView(card).groups_value();
    if (is_empty(g))
        return out;
    if (g.is_array()) {
        for (const Json& e : g)
            out << text_of(e);
    } else if (g.is_string()) {
        // A hand-edited single name, not a list: one group.
        out << qs(g.get<std::string>());
    }
    return out;
}

// No value means the card is not in the old group and needs no change. If the card is already in
// the new group, the two merge at the first position: renaming A to B in [A, C, B] gives [B, C].
std::optional<QStringList> renamed_groups(const QStringList& groups, const QString& old, const QString& now)
{
    if (!groups.contains(old))
        return std::nullopt;
    QStringList out;
    for (const QString& g : groups) {
        const QString n = g == old ? now : g;
        if (!out.contains(n))
            out << n;
    }
    return out;
}

bool move_group_out_dir(Json& card, const QString& old, const QString& now)
{
    if (!card.is_object() || !model::CardView(card).has_out_dir_by_group())
        return false;
    Json& by = model::CardEdit(card).out_dirs_by_group();
    const std::string o = u8(old), n = u8(now);
    // When the new name already has a folder on this card, nothing moves and both entries stay, so
    // that folder is not overwritten. The same test ends a rename to the same name.
    if (!by.is_object() || !by.contains(o) || by.contains(n))
        return false;
    // Rebuilt so the folder keeps its place among the card's other groups.
    Json moved = Json::object();
    for (auto it = by.begin(); it != by.end(); ++it)
        moved[it.key() == o ? n : it.key()] = it.value();
    by = std::move(moved);
    return true;
}

QStringList groups_without(const QStringList& groups, const QString& group)
{
    QStringList out;
    for (const QString& g : groups)
        if (g != group)
            out << g;
    return out;
}

QString group_button_label(const QString& name)
{
    // The limit is measured with cp_len and cut with cp_left; both must count alike. A name of 6
    // is shown whole, one of 7 becomes its first 6 and the ellipsis.
    if (textform::cp_len(name) <= 6)
        return name;
    return textform::cp_left(name, 6) + QStringLiteral("…");
}

QString delete_group_question(const QString& group, int only, int multi)
{
    // Each piece fills its own %1 before it is joined. Calling arg on the joined text would also
    // replace a "%1" that is part of a group's name.
    QString text = QStringLiteral("删除分组「%1」？\n\n").arg(group);
    if (only)
        text += QStringLiteral("· %1 张卡只在这个组里，会一起删除。\n").arg(only);
    if (multi)
        text += QStringLiteral("· %1 张卡还在别的组，只从这组移出。\n").arg(multi);
    if (!only && !multi)
        text += QStringLiteral("组里没有卡片。\n");
    text += QStringLiteral("\n（素材和已生成的成片文件不受影响）");
    return text;
}

// ---- the list filter and the counts line ----------------------------------

bool in_group_view(const QStringList& membership, const QString& group)
{
    // The empty group selects the cards that belong to no group, not all cards.
    return group.isEmpty() ? membership.isEmpty() : membership.contains(group);
}

FilterResult filter_entries(const std::vector<EntryFacts>& entries, const QString& mode_filter, const QString& group,
                            bool final_block, const QStringList& mode_keys)
{
    FilterResult r;
    // Entries start hidden, so those outside the group need no further step, and `show` keeps one
    // value per entry. `grouped` and `visible` hold indices into `entries` instead.
    r.show.assign(entries.size(), Show::hide);
    for (int i = 0; i < int(entries.size()); ++i) {
        const EntryFacts& e = entries[size_t(i)];
        if (!in_group_view(e.groups, group))
            continue;
        r.grouped << i;
        // An entry without a record stays in `grouped` but is neither visible nor counted for a
        // mode; `leave` keeps it apart from show and hide.
        if (!e.has_record) {
            r.show[size_t(i)] = Show::leave;
            continue;
        }
        const bool fin = e.mode == QStringLiteral("final");
        const bool on = final_block ? fin : (!fin && (mode_filter.isEmpty() || mode_filter == e.mode));
        r.show[size_t(i)] = on ? Show::show : Show::hide;
        if (on)
            r.visible << i;
    }
    // Counts come from the whole group, not from the visible entries, so they stay the same
    // whichever mode filter is set. A group with direct, direct, qing and final gives 3 for the
    // empty key, 2 for direct and 1 for qing; final cards are left out.
    for (const QString& key : mode_keys) {
        int n = 0;
        for (int i : r.grouped) {
            const EntryFacts& e = entries[size_t(i)];
            if (e.has_record && e.mode != QStringLiteral("final") && (key.isEmpty() || e.mode == key))
                ++n;
        }
        r.counts.insert(key, n);
    }
    return r;
}

QString mode_button_caption(const QString& label, int count)
{
    return count ? QStringLiteral("%1 %2").arg(label).arg(count) : label;
}

// The order of the tests decides when a text holds words of several kinds: "处理完成" matches both
// done and running and counts as done. Text without a known word, empty text included, is waiting.
StatusKind classify_status(const QString& t)
{
    auto has = [&](std::initializer_list<const char16_t*> words) {
        for (const char16_t* w : words)
            if (t.contains(QString::fromUtf16(w)))
                return true;
        return false;
    };
    if (has({u"完成", u"✅"}))
        return StatusKind::done;
    if (has({u"运行", u"拼接", u"处理", u"准备"}))
        return StatusKind::running;
    if (has({u"失败", u"错误"}))
        return StatusKind::failed;
    return StatusKind::waiting;
}

CardStats card_stats(const std::vector<EntryFacts>& entries, const QList<int>& grouped, bool final_block)
{
    CardStats s;
    for (int i : grouped) {
        const EntryFacts& e = entries[size_t(i)];
        // An entry without a record counts as not final, so it can appear only in the figures of
        // the other block.
        const bool fin = e.has_record && e.mode == QStringLiteral("final");
        if (fin != final_block)
            continue;
        // The running flag comes before the status text and before `countable`: a running entry
        // whose text still says "完成" counts as running, and only once.
        if (e.running) {
            ++s.running;
            continue;
        }
        if (!e.countable)
            continue;
        switch (classify_status(e.status)) {
        case StatusKind::done: ++s.done; break;
        case StatusKind::running: ++s.running; break;
        case StatusKind::failed: ++s.failed; break;
        case StatusKind::waiting: ++s.waiting; break;
        }
    }
    return s;
}

QString stats_text(const CardStats& s)
{
    return QStringLiteral("完成 %1 · 运行 %2 · 失败 %3 · 待跑 %4").arg(s.done).arg(s.running).arg(s.failed).arg(s.waiting);
}

// ---- cards ----------------------------------------------------------------

bool ensure_card_ids(Json& card, const std::function<QString()>& uid)
{
    // Gives the card and each track map an id where it is missing or empty, and keeps existing
    // ones. True tells the caller that the record changed: a card with a uid and two tracks, one
    // lacking a tid, takes one new id and returns true.
    if (!card.is_object())
        return false;
    bool changed = false;
    auto missing = [](const Json& v) { return is_empty(v) || text_of(v).isEmpty(); };
    model::CardEdit edit(card);
    if (missing(model::CardView(card).uid_value())) {
        edit.set_uid(uid());
        changed = true;
    }
    // The type is checked through the view first, so edit.tracks() is only walked when the card
    // really holds a list.
    if (model::CardView(card).tracks_value().is_array())
        for (Json& t : edit.tracks())
            if (t.is_object() && missing(member(t, "tid"))) {
                t["tid"] = u8(uid());
                changed = true;
            }
    return changed;
}

QString folder_name(const QString& dir)
{
    // Only "/" separates: "/a/b" gives "b", a text without a slash comes back whole, and "/a/b/"
    // gives an empty name.
    const qsizetype cut = dir.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? dir : dir.mid(cut + 1);
}

Json card_from_folder(const QString& dir, const Json& tracks, const QString& current_mode, const QString& out_root)
{
    static const QStringList modes{QStringLiteral("direct"), QStringLiteral("final"), QStringLiteral("qing")};
    Json c = Json::object();
    model::CardEdit edit(c);  // the keys in the order the cards file has always had them
    edit.set_enabled(true);
    edit.set_product(folder_name(dir));
    edit.set_operator_name(QString());
    edit.set_count(model::card_default::COUNT);
    // A current mode outside the three stored ones, such as an empty filter, becomes "direct",
    // since worker_mode would throw on it at launch. The record gets no uid or tid here;
    // ensure_card_ids can add them.
    edit.set_dedup_mode(modes.contains(current_mode) ? current_mode : QStringLiteral("direct"));
    edit.set_name_prefix(QString());
    edit.set_src_dir(dir);
    edit.set_out_dir(out_root);
    edit.set_tracks(tracks.is_array() ? tracks : Json::array());
    edit.set_qing_border_file(QString());
    edit.set_folder_suffix(QString());
    return c;
}

QString track_summary(const Json& tracks)
{
    QStringList parts;
    if (tracks.is_array())
        for (const Json& t : tracks)
            parts << text_of(member(t, "name")) + QStringLiteral("(") + text_of(member(t, "count")) + QStringLiteral(")");
    return parts.join(QStringLiteral(" / "));
}

bool folders_overlap(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Whole path parts are compared, not characters: "/a/b" and "/a/b/c" overlap, "/a/b" and
    // "/a/bc" do not. An empty path overlaps nothing.
    const QStringList pa = platform::path_key(a).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList pb = platform::path_key(b).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype n = std::min(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i)
        if (pa[i] != pb[i])
            return false;
    return true;  // the shorter is the common path: one holds the other
}

QSet<QString> clip_folders(const Json& card)
{
    QSet<QString> out;
    const Json& tracks = model::CardView(card).tracks_value();
    if (!tracks.is_array())
        return out;
    for (const Json& t : tracks) {
        const Json& clips = member(t, "clips");
        if (!clips.is_array())
            continue;
        for (const Json& c : clips) {
            const QString p = text_of(c);
            const qsizetype cut = p.lastIndexOf(QLatin1Char('/'));
            if (cut < 0)
                continue;  // a bare file name names no folder
            // For "/x.mp4" the cut is at 0 and the left part would be empty, so the root is named
            // outright. Storing path keys makes clips of one folder collapse into one entry.
            out.insert(platform::path_key(cut == 0 ? QStringLiteral("/") : p.left(cut)));
        }
    }
    return out;
}

long long next_copy_index(const std::vector<const Json*>& records, const QString& product)
{
    const QString p = textform::strip(product);
    long long m = 1;
    for (const Json* r : records) {
        if (!r || is_empty(*r))
            continue;
        const model::CardView card(*r);
        const Json& prod = card.product_value();
        if (textform::strip(is_empty(prod) ? QString() : text_of(prod)) != p)
            continue;
        const Json& ci = card.copy_index_value();
        // A record without an index counts as number 1, and one whose index cannot be read is
        // skipped. Indices none, 2 and 5 give 6, so gaps are not filled again; with no card of
        // this product the answer is 2.
        const std::optional<long long> n = is_empty(ci) ? std::optional<long long>(1) : int_of(ci);
        if (n)
            m = std::max(m, *n);
    }
    return m + 1;
}

// The copy gets a new uid and a new tid for each track map, so it shares no such id with its
// source. Its groups are replaced, not inherited: it belongs to `group` alone, or to none when
// that is empty. Everything else is carried over, and `src` is not changed.
Json copy_record(const Json& src, const std::function<QString()>& uid, long long copy_index, const QString& group)
{
    Json c = src;
    if (!c.is_object())
        c = Json::object();
    model::CardEdit edit(c);
    edit.set_uid(uid());
    if (model::CardView(c).tracks_value().is_array())
        for (Json& t : edit.tracks())
            if (t.is_object())
                t["tid"] = u8(uid());
    edit.set_copy_index(copy_index);
    edit.set_groups(group.isEmpty() ? Json::array() : Json::array({u8(group)}));
    return c;
}

QString copy_numbers_text(const QList<long long>& numbers)
{
    QStringList parts;
    for (long long n : numbers)
        parts << QStringLiteral("#%1").arg(n);
    return parts.join(QLatin1Char(' '));
}

std::optional<int> move_target(int from, int n, long long to_index)
{
    if (from < 0 || from >= n)
        return std::nullopt;
    // Clamped as long long before the cast, so a huge index cannot wrap. With n = 5, moving 1 to 9
    // gives 4, while moving 4 to 9 lands on itself and gives no value. The check above ensures
    // that n is at least 1.
    const int j = int(std::max<long long>(0, std::min<long long>(to_index, n - 1)));
    if (j == from)
        return std::nullopt;
    return j;
}

// ---- call trails ------------------------------------------------------------

QString describe_place(const std::source_location& at)
{
    QString fn = QString::fromUtf8(at.function_name());
    // Both spellings of the unnamed namespace must go before the cut at "(", because one of them
    // contains a parenthesis itself. "bool ovx::{anonymous}::f(int)" becomes "bool ovx::f(int)",
    // then "bool ovx::f", "ovx::f" and finally "f".
    fn.remove(QStringLiteral("{anonymous}::"));
    fn.remove(QStringLiteral("(anonymous namespace)::"));
    const qsizetype paren = fn.indexOf(QLatin1Char('('));
    if (paren >= 0)
        fn.truncate(paren);
    const qsizetype space = fn.lastIndexOf(QLatin1Char(' '));
    if (space >= 0)
        fn = fn.mid(space + 1);
    if (fn.startsWith(QStringLiteral("ovx::")))
        fn = fn.mid(5);
    const QString file = folder_name(QString::fromUtf8(at.file_name()));
    return textform::strip(QStringLiteral("%1 (%2:%3)").arg(fn, file).arg(at.line()));
}

CallTrail::CallTrail(std::source_location at) : frames_{describe_place(at)} {}

// Returns a new trail with this place in front and leaves the present one as it is, so several
// calls can extend the same trail separately.
CallTrail CallTrail::via(std::source_location at) const
{
    QStringList f{describe_place(at)};
    f += frames_;
    return CallTrail(std::move(f));
}

QString CallTrail::text(int max) const
{
    // The newest places come first, so a limit drops the oldest: places A, B, C added in that
    // order give "C <- B" for max = 2.
    return frames_.mid(0, max).join(QStringLiteral(" <- "));
}

}  // namespace ovx
