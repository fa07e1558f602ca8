// The card editor's widget-free decisions.
#include "session/cards/card_rules.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/clones.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mix_engine/tracks/picked.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace ovx {

namespace {

QString text(const Json& v)
{
    return mix::text_of(v);
}

bool is_map(const Json& v)
{
    return v.is_object();
}

}  // namespace

// ---- group colours -----------------------------------------------------------

const QMap<int, std::pair<QString, QString>>& GROUP_COLORS()
{
    // The keys must run from 1 without gaps: group_color wraps group numbers onto them with a
    // fixed 6, so a seventh colour needs that number changed too.
    static const QMap<int, std::pair<QString, QString>> m{
        {1, {QStringLiteral("#185FA5"), QStringLiteral("#0C447C")}},
        {2, {QStringLiteral("#0F6E56"), QStringLiteral("#085041")}},
        {3, {QStringLiteral("#854F0B"), QStringLiteral("#633806")}},
        {4, {QStringLiteral("#534AB7"), QStringLiteral("#3C3489")}},
        {5, {QStringLiteral("#993C1D"), QStringLiteral("#712B13")}},
        {6, {QStringLiteral("#5F5E5A"), QStringLiteral("#444441")}},
    };
    return m;
}

// Group numbers beyond the table wrap round: 6 stays 6, 7 gives (7 - 1) % 6 + 1 = 1 and 8 gives 2.
// Zero and below get an empty colour pair.
GroupColor group_color(long long g)
{
    if (g <= 0)
        return {};
    const int key = int((g - 1) % 6) + 1;
    const auto it = GROUP_COLORS().constFind(key);
    if (it == GROUP_COLORS().cend())
        return {};
    return {it->first, it->second};
}

GroupColor group_color(const Json& g)
{
    const std::optional<long long> n = int_of(g);
    return n ? group_color(*n) : GroupColor{};
}

// ---- tracks ----------------------------------------------------------------

long long track_avail(const Json& t)
{
    // An array of picks decides alone, even when it is empty: picked [] beside five clips gives 0,
    // not 5.
    const Json& picked = member(t, "picked");
    if (picked.is_array())
        return qsizetype(picked.size());
    const Json& clips = member(t, "clips");
    // Once clips is truthy, count is no longer consulted: a list or object gives its size, a
    // string its length, another kind of value 0.
    if (json_truthy(clips)) {
        if (clips.is_array() || clips.is_object())
            return qsizetype(clips.size());
        if (clips.is_string())
            return textform::cp_len(qs(clips.get<std::string>()));
        return 0;
    }
    const Json& count = member(t, "count");
    if (!json_truthy(count))
        return 0;
    return int_of(count).value_or(0);
}

// The two flags are counted independently, so one track carrying both adds one to each number.
std::pair<int, int> _review_counts(const Json& tracks)
{
    int pend = 0, need = 0;
    if (!tracks.is_array())
        return {0, 0};
    for (const Json& t : tracks) {
        if (!is_map(t))
            continue;
        if (json_truthy(member(t, "clone_src_pending")))
            ++pend;
        if (json_truthy(member(t, "pick_needs_review")))
            ++need;
    }
    return {pend, need};
}

// With both counts at zero the text is empty, without even the leading separator, so it can be
// appended unconditionally.
QString _review_note(const Json& tracks)
{
    const auto [pend, need] = _review_counts(tracks);
    QStringList parts;
    if (pend > 0)
        parts << QStringLiteral("%1 条复制轨来源不明确，请重新确认").arg(pend);
    if (need > 0)
        parts << QStringLiteral("%1 条轨的原勾选已失效，请重新选文件").arg(need);
    if (parts.isEmpty())
        return {};
    return QStringLiteral("\u3000· ") + parts.join(QStringLiteral("；"));
}

QString _review_color(const Json& tracks)
{
    const auto [pend, need] = _review_counts(tracks);
    return (pend > 0 || need > 0) ? QStringLiteral("#c07414") : QStringLiteral("#8fd08f");
}

// Matches tracks by name and changes new_tracks in place, which is also what it returns. Old
// clones are left out, since merge_clone_tracks deals with them. A scanned track with no name or
// no old namesake keeps its values as scanned.
Json& _carry_original_settings(const Json& old_tracks, Json& new_tracks)
{
    static const std::vector<std::pair<const char*, Json>> carried{
        {"take", 1}, {"use", 0}, {"group", 0}, {"lead", false}, {"enabled", true}};
    // The pointers refer into old_tracks, which must stay unchanged during the call. When two old
    // tracks share a name, the later one replaces the earlier.
    QHash<QString, const Json*> old_by;
    if (old_tracks.is_array())
        for (const Json& o : old_tracks) {
            if (!is_map(o) || !text(member(o, "clone_of")).isEmpty())
                continue;
            const QString key = text(member(o, "name"));
            if (!key.isEmpty())
                old_by.insert(key, &o);
        }
    if (!new_tracks.is_array())
        return new_tracks;
    for (Json& n : new_tracks) {
        if (!is_map(n))
            continue;
        const QString key = text(member(n, "name"));
        const Json* o = key.isEmpty() ? nullptr : old_by.value(key, nullptr);
        if (!o)
            continue;
        // The old track decides all five settings: a key it lacks is set to the default, even when
        // the scanned track brought its own value.
        for (const auto& [k, def] : carried)
            n[k] = o->contains(k) ? (*o)[k] : def;
        if (json_truthy(member(*o, "tid")))
            n["tid"] = (*o)["tid"];
        const Json& clips = member(n, "clips");
        // The old picks are judged against the newly scanned clips. Both results are either
        // written or erased, so that no picked list or review mark of the scanned record survives
        // beside them.
        mix::PickCarry pc = mix::carry_picked(*o, json_truthy(clips) ? clips : Json::array());
        if (pc.picked.is_array())
            n["picked"] = std::move(pc.picked);
        else
            n.erase("picked");
        if (pc.needs_review)
            n["pick_needs_review"] = true;
        else
            n.erase("pick_needs_review");
    }
    return new_tracks;
}

// ---- row order -------------------------------------------------------------

long long move_group_of(const Json& track)
{
    // Missing, falsy and unreadable groups all become 0, which plan_move treats as ungrouped.
    const Json& g = member(track, "group");
    if (!json_truthy(g))
        return 0;
    return int_of(g).value_or(0);
}

// The order lists old row indices in their new sequence, and highlight is an old index too. An s
// outside the list leaves the order empty. A track whose group has at least two members takes the
// whole group along; otherwise it moves alone.
MovePlan plan_move(const std::vector<long long>& groups, int s, int dst)
{
    const int n = int(groups.size());
    MovePlan plan;
    if (s < 0 || s >= n)
        return plan;
    const long long g = groups[std::size_t(s)];
    std::vector<int> members;
    if (g > 0)
        for (int i = 0; i < n; ++i)
            if (groups[std::size_t(i)] == g)
                members.push_back(i);
    if (g > 0 && members.size() >= 2) {
        // For a group, dst gives only the direction, and the block passes one outside row per
        // move. With groups {0, 5, 5, 0}, s = 1 and dst = 2, others is {0, 3}, before_first is 1
        // and p is 2, so the order becomes {0, 3, 1, 2}.
        const int d = dst < s ? -1 : 1;
        std::vector<int> others;
        int before_first = 0;
        for (int i = 0; i < n; ++i)
            if (groups[std::size_t(i)] != g) {
                others.push_back(i);
                if (i < members.front())
                    ++before_first;
            }
        // The clamp keeps a block that is already at the top or bottom in its place.
        const int p = std::clamp(before_first + d, 0, int(others.size()));
        plan.order.assign(others.begin(), others.begin() + p);
        plan.order.insert(plan.order.end(), members.begin(), members.end());
        plan.order.insert(plan.order.end(), others.begin() + p, others.end());
        plan.highlight = members.front();
        return plan;
    }
    for (int i = 0; i < n; ++i)
        if (i != s)
            plan.order.push_back(i);
    // dst counts positions in the list with s already taken out: four rows, s = 0 and dst = 2 give
    // {1, 2, 0, 3}. A dst past either end lands at that end.
    const int at = std::clamp(dst, 0, int(plan.order.size()));
    plan.order.insert(plan.order.begin() + at, s);
    plan.highlight = s;
    return plan;
}

// Gathers the members of gid at the place of the first one, keeping the relative order of members
// and of the other rows. The result is nullopt when there is nothing to gather.
std::optional<std::vector<int>> plan_regroup(const std::vector<std::optional<long long>>& groups, long long gid)
{
    if (gid <= 0)
        return std::nullopt;
    std::vector<int> members;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // One unreadable group anywhere in the list calls off the whole regrouping, whichever gid
        // is asked for.
        if (!groups[i])
            return std::nullopt;
        if (*groups[i] == gid)
            members.push_back(int(i));
    }
    if (members.size() < 2)
        return std::nullopt;
    bool together = true;
    // The indices were collected in rising order, so the members are adjacent exactly when the
    // k-th index equals the first plus k.
    for (std::size_t k = 0; k < members.size(); ++k)
        together = together && members[k] == members.front() + int(k);
    if (together)
        return std::nullopt;
    std::vector<int> others;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (*groups[i] != gid)
            others.push_back(int(i));
    const int p = members.front();  // the non-members before the first member
    // For groups {0, 3, 0, 3} and gid 3, members is {1, 3}, others is {0, 2} and p is 1, giving
    // {0, 1, 3, 2}.
    std::vector<int> order(others.begin(), others.begin() + p);
    order.insert(order.end(), members.begin(), members.end());
    order.insert(order.end(), others.begin() + p, others.end());
    return order;
}

// ---- track list height -------------------------------------------------------

int track_row_height(std::optional<int> hint)
{
    if (!hint || *hint == 0)
        return 36;
    // A hint of 20 is raised to 28, while 50 stays 50.
    return std::max(28, *hint);
}

int track_base_height(int viewport_h, int min_hint_h, int size_hint_h, int list_h)
{
    if (viewport_h <= 240)
        return 360;
    int rest = 330;
    const int editor_h = min_hint_h > 0 ? min_hint_h : size_hint_h;
    const int diff = editor_h - list_h;
    // The editor's height without the list replaces the default 330 only when it lies between 80
    // and 1400; a difference outside that range is ignored.
    if (diff >= 80 && diff <= 1400)
        rest = diff;
    // With a viewport of 600 and a rest of 300, 600 - 300 - 10 gives 290. A viewport of 300 with
    // the default 330 gives -40, which is raised to 150.
    return std::max(150, std::min(360, viewport_h - rest - 10));
}

// ---- exclusions box ----------------------------------------------------------

std::vector<ExclRow> exclusion_rows(const Json& excluded)
{
    std::vector<ExclRow> rows;
    if (!excluded.is_array())
        return rows;
    for (const Json& e : excluded) {
        // An entry whose file changed since it was judged leaves nothing out.
        if (!mix::exclusion_applies(e))
            continue;
        ExclRow r;
        // An object entry is named by its file, or by its path when file is blank, and may bring a
        // reason and a date. Any other value is itself the name.
        if (is_map(e)) {
            r.name = textform::strip(text(member(e, "file")));
            if (r.name.isEmpty())
                r.name = mix::file_name_of(text(member(e, "path")));
            const Json& reason = member(e, "reason");
            const Json& date = member(e, "date");
            r.reason = json_truthy(reason) ? text(reason) : QString();
            r.date = json_truthy(date) ? text(date) : QString();
        } else {
            r.name = textform::strip(text(e));
        }
        // A row without a name is dropped, since exclusion_lines starts each line with it.
        if (!r.name.isEmpty())
            rows.push_back(std::move(r));
    }
    return rows;
}

QStringList exclusion_lines(std::vector<ExclRow> rows)
{
    // Compares by code point; QString's own order goes by UTF-16 units and would put characters
    // stored as surrogate pairs before U+E000 to U+FFFF. The stable sort keeps rows of the same
    // name in their given order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ExclRow& a, const ExclRow& b) { return a.name.toUcs4() < b.name.toUcs4(); });
    QStringList lines;
    for (const ExclRow& r : rows) {
        QString line = QStringLiteral("· ") + r.name;
        if (!r.reason.isEmpty())
            line += QStringLiteral("\u3000") + r.reason;
        if (!r.date.isEmpty())
            line += QStringLiteral("\u3000") + r.date;
        lines << line;
    }
    return lines;
}

QString exclusion_informative(const QStringList& lines)
{
    QString out = lines.mid(0, 30).join(QLatin1Char('\n'));
    // Thirty lines appear in full; with 31 or more, one "…" line stands for the rest.
    if (lines.size() > 30)
        out += QStringLiteral("\n…");
    return out;
}

// ---- clone tracks ------------------------------------------------------------

std::pair<QString, QString> track_physical_source(const Json& track, const Json& tracks)
{
    if (!is_map(track))
        return {};
    // An empty clone_of marks an original, which is its own source.
    const QString mark = text(member(track, "clone_of"));
    if (mark.isEmpty())
        return {text(member(track, "name")), mix::track_source_dir(track)};
    // Only originals are offered as candidates, so one clone is not resolved to another.
    Json candidates = Json::array();
    if (tracks.is_array())
        for (const Json& t : tracks)
            if (is_map(t) && text(member(t, "clone_of")).isEmpty())
                candidates.push_back(t);
    const mix::CloneSource found = mix::resolve_clone_source(track, candidates);
    if (!found.hit)
        return {mark, mix::track_source_dir(track)};
    QString name = text(member(*found.hit, "name"));
    QString folder = mix::track_source_dir(*found.hit);
    // Name and folder fall back separately: a source without a name yields the clone's mark, one
    // without a folder the clone's own folder.
    return {name.isEmpty() ? mark : name, folder.isEmpty() ? mix::track_source_dir(track) : folder};
}

QString clone_name(const QString& base, const QStringList& names)
{
    const QSet<QString> taken(names.begin(), names.end());
    // Takes the first free number from 2 up: with A-2 and A-3 taken, A gives A-4; with only A-3
    // taken it gives A-2.
    int k = 2;
    while (taken.contains(QStringLiteral("%1-%2").arg(base).arg(k)))
        ++k;
    return QStringLiteral("%1-%2").arg(base).arg(k);
}

Json make_clone(const Json& src, const QString& base, const QString& folder, const QString& name, const QString& tid)
{
    // Starts from the whole source record, so settings not overwritten below, such as group and
    // take, carry over to the clone.
    Json c = src;
    c["tid"] = u8(tid);
    c["name"] = u8(name);
    const Json& clips = member(src, "clips");
    c["clips"] = clips.is_array() ? clips : Json::array();
    if (member(src, "picked").is_array())
        c["picked"] = src["picked"];
    c["clone_of"] = u8(base);
    // With no folder given, path stays as copied from the source.
    if (!folder.isEmpty()) {
        c["clone_path"] = u8(folder);
        c["path"] = u8(folder);
    }
    // The clone does not inherit these two: it starts with 0 and false even when its source is the
    // lead.
    c["use"] = 0;
    c["lead"] = false;
    return c;
}

// Finds the last row at or after src that has the same folder key. With src = 1 and keys {A, A, B,
// A} the anchor goes 0, 1, 1, 3 and ends at 3.
int clone_anchor(int src, const QString& src_key, const std::vector<QString>& folder_keys)
{
    int anchor = src;
    for (int i = 0; i < int(folder_keys.size()); ++i) {
        if (i == src) {
            // Drops any match found above src, so the anchor cannot lie before it.
            anchor = src;
            continue;
        }
        if (src_key.isEmpty())
            break;
        const QString& k = folder_keys[std::size_t(i)];
        if (!k.isEmpty() && k == src_key)
            anchor = i;
    }
    return anchor;
}

// Returns only the clones, refreshed from the new scan; place_clones puts them among the other
// tracks. Each clone is traced in two steps: to its original in the old list, then by that
// original's name to the scanned track. A clone that fails either step is kept with its old clips
// and marked pending.
Json merge_clone_tracks(const Json& old_list, const Json& new_tracks)
{
    Json out = Json::array();
    if (!old_list.is_array())
        return out;
    Json old_non = Json::array();
    for (const Json& t : old_list)
        if (is_map(t) && text(member(t, "clone_of")).isEmpty())
            old_non.push_back(t);
    QHash<QString, const Json*> by_name;
    if (new_tracks.is_array())
        for (const Json& t : new_tracks)
            if (is_map(t))
                by_name.insert(text(member(t, "name")), &t);

    for (const Json& clone : old_list) {
        if (!is_map(clone) || text(member(clone, "clone_of")).isEmpty())
            continue;
        const mix::CloneSource found = mix::resolve_clone_source(clone, old_non);
        Json c = clone;
        if (!found.hit) {
            c["clone_src_pending"] = true;
            // The resolver's own account of the failure is stored; a source found in the old list
            // but absent from the scan gets "no-such-track" instead.
            c["clone_src_evidence"] = u8(found.how);
            out.push_back(std::move(c));
            continue;
        }
        const QString src_name = text(member(*found.hit, "name"));
        const Json* ns = by_name.value(src_name, nullptr);
        if (!ns) {
            c["clone_src_pending"] = true;
            c["clone_src_evidence"] = "no-such-track";
            out.push_back(std::move(c));
            continue;
        }
        const Json& clips = member(*ns, "clips");
        c["clips"] = clips.is_array() ? clips : Json::array();
        // Written after clips, so that the number agrees with the list just taken over.
        c["count"] = c["clips"].size();
        const QString new_name = text(member(*ns, "name"));
        c["clone_of"] = u8(new_name.isEmpty() ? src_name : new_name);
        // The source is settled again, so marks left by an earlier failed merge must go.
        c.erase("clone_src_pending");
        c.erase("clone_src_evidence");
        const QString dir = mix::track_source_dir(*ns);
        if (!dir.isEmpty())
            c["clone_path"] = u8(dir);
        if (!text(member(*ns, "path")).isEmpty())
            c["path"] = (*ns)["path"];
        // The picks come from the untouched old clone, but are judged against the clips just
        // stored in c.
        mix::PickCarry pc = mix::carry_picked(clone, c["clips"]);
        if (pc.picked.is_array())
            c["picked"] = std::move(pc.picked);
        else
            c.erase("picked");
        if (pc.needs_review)
            c["pick_needs_review"] = true;
        else
            c.erase("pick_needs_review");
        out.push_back(std::move(c));
    }
    return out;
}

// Puts each clone behind the first track whose name equals its clone_of; clones of one track keep
// their order. Tracks A, B with clones A-2 (of A) and X (of a missing track) give A, A-2, B, X.
Json place_clones(const Json& tracks, const Json& clones)
{
    Json out = Json::array();
    // The flags keep a clone from being inserted twice when two tracks share a name. With clones
    // that is no array the vector is empty, so clones is not indexed at all.
    std::vector<bool> placed(clones.is_array() ? clones.size() : 0, false);
    if (tracks.is_array())
        for (const Json& t : tracks) {
            out.push_back(t);
            const QString name = text(member(t, "name"));
            for (std::size_t k = 0; k < placed.size(); ++k)
                if (!placed[k] && text(member(clones[k], "clone_of")) == name) {
                    out.push_back(clones[k]);
                    placed[k] = true;
                }
        }
    // Clones whose source is not in the list go to the end, so none is lost.
    for (std::size_t k = 0; k < placed.size(); ++k)
        if (!placed[k])
            out.push_back(clones[k]);
    return out;
}

// Carries the old settings onto the scanned tracks first, then merges the clones against that
// result. A failure in either step still gives a usable list.
Json source_change_tracks(const Json& old_tracks, const Json& scanned, const CloneMerge& merge)
{
    const Json old = old_tracks.is_array() ? old_tracks : Json::array();
    Json carried = scanned;
    quietly([&] {
        // Works on a copy and hands it over only at the end: when the carry throws halfway,
        // carried is still the plain scan and not a half-changed list.
        Json tmp = scanned;
        _carry_original_settings(old, tmp);
        carried = std::move(tmp);
    });
    Json clones;
    bool merged = false;
    quietly([&] {
        clones = merge(old, carried);
        // Reached only when merge returned, which tells a failed merge from one that found no
        // clones.
        merged = true;
    });
    if (merged)
        return clones.is_array() && !clones.empty() ? place_clones(carried, clones) : carried;
    // The clones keep their rules and tids, marked for the operator's review.
    Json list = carried;
    // These clones are appended at the end in their old order, without going through place_clones.
    for (const Json& t : old)
        if (t.is_object() && mix::is_clone(t)) {
            Json c = t;
            c["clone_src_pending"] = true;
            c["clone_src_evidence"] = "unknown";
            list.push_back(std::move(c));
        }
    return list;
}

// ---- per-mode takes --------------------------------------------------------

std::vector<long long> seed_takes(const Json& tracks)
{
    std::vector<long long> vals;
    if (!tracks.is_array())
        return vals;
    // Each entry gives exactly one value, so positions in the result match those in tracks. A
    // missing, falsy or unreadable take counts as 1.
    for (const Json& t : tracks) {
        const Json& take = member(t, "take");
        vals.push_back(json_truthy(take) ? int_of(take).value_or(1) : 1);
    }
    return vals;
}

long long restore_take(const Json& saved, std::size_t i, const QString& mode)
{
    // This default applies when saved is no list, is too short for i, or holds an unreadable value
    // there.
    const long long d = mode == QLatin1String("qing") ? 3 : 1;
    if (!saved.is_array() || saved.size() <= i)
        return d;
    return int_of(saved[i]).value_or(d);
}

// ---- sample output name ----------------------------------------------------

QString name_preview(const QString& prefix, const QString& signer, const Json& product, const QDate& day)
{
    QString pre = textform::strip(prefix);
    while (pre.endsWith(QLatin1Char('-')))
        pre.chop(1);
    // Stripped again because removing the dash can expose white space: "A -" becomes "A " and then
    // "A".
    pre = textform::strip(pre);
    const QString pre_part = pre.isEmpty() ? QString() : pre + QLatin1Char('-');
    const QString sig = textform::strip(signer);
    // The mark is added only when the signer does not already begin with it; an empty signer gives
    // the mark alone.
    const QString sig_part = sig.startsWith(QStringLiteral("拼")) ? sig : QStringLiteral("拼") + sig;
    const QString prod = json_truthy(product) ? text(product) : QStringLiteral("未命名");
    // The arg calls apply to the date text alone, so a percent sign in prefix, signer or product
    // is not taken for a placeholder. Year 2031 gives 31, and month and day get no leading zero.
    return pre_part + QStringLiteral("%1年%2月%3日-").arg(day.year() - 2000).arg(day.month()).arg(day.day()) + sig_part +
           QLatin1Char('-') + prod + QStringLiteral("-素材1+素材2+….mp4");
}

// ---- output bit rate ---------------------------------------------------------

const std::vector<std::pair<QString, QString>>& OUT_BITRATES()
{
    // The position is the index out_bitrate_index returns, and 0 is also its answer for an unknown
    // value, so "small" has to stay first.
    static const std::vector<std::pair<QString, QString>> items{
        {QStringLiteral("小体积 1500"), QStringLiteral("small")}, {QStringLiteral("标清 3500"), QStringLiteral("3500")},
        {QStringLiteral("高清 5000"), QStringLiteral("5000")},    {QStringLiteral("超清 9000"), QStringLiteral("9000")},
        {QStringLiteral("极清 12000"), QStringLiteral("12000")},  {QStringLiteral("跟素材"), QStringLiteral("src")},
    };
    return items;
}

int out_bitrate_index(const Json& v)
{
    // Compared in text form, so a stored number 3500 finds the entry "3500" just as a string does.
    const QString want = json_truthy(v) ? str_of(v) : QStringLiteral("small");
    for (std::size_t i = 0; i < OUT_BITRATES().size(); ++i)
        if (OUT_BITRATES()[i].second == want)
            return int(i);
    return 0;
}

}  // namespace ovx
