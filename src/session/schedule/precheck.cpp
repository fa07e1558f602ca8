/*
 * Finds the cards that the enabled plans would run and says, ahead of time, what would stop each
 * of them. cards_for_plans picks the cards and notes the groups of the plans that chose them;
 * check_cards takes these through making_problem and then the music check; report puts the outcome
 * into words. The first failing check ends a card, so it yields at most one line, and the order of
 * the checks decides which one. Recorded combinations are loaded at most once per check_cards call
 * and shared by its cards.
 */
#include "session/schedule/precheck.h"

#include "engine/mix_engine/tracks/exclusions.h"
#include "session/cards/estimate_rules.h"
#include "session/cards/out_root.h"
#include "session/run/card_checks.h"

#include "common/threads.h"
#include "common/values.h"
#include "session/schedule/plans.h"
#include "engine/model/card.h"
#include "engine/model/track.h"


namespace ovx::schedule {

QSet<QString> valid_groups(const Json& card_groups, const QString& block)
{
    QSet<QString> names;
    if (!card_groups.is_object())
        return names;
    const Json& list = member(card_groups, u8(block).c_str());
    if (!list.is_array())
        return names;
    // Two stored shapes count: a plain text, or a map with a non-empty name. Other entries are
    // passed over. An empty result makes plan_selects refuse every plan that names both this block
    // and a group.
    for (const Json& g : list) {
        if (g.is_string())
            names.insert(qs(g.get<std::string>()));
        else if (g.is_object() && !is_empty(member(g, "name")))
            names.insert(plan_text(g, "name"));
    }
    return names;
}

namespace {

bool plan_selects(const Json& plan, const Json& card, bool final_card, const QString& card_mode, const Json& store)
{
    const QString block = plan_block(plan);
    // A plan for every block sets no block limit and also skips the valid_groups test below, which
    // needs one block to look under.
    const bool named_block = block == QLatin1String("mix") || block == QLatin1String("final");
    if (block == QLatin1String("final") && !final_card)
        return false;
    if (block == QLatin1String("mix") && final_card)
        return false;

    const QString group = plan_text(plan, "group");
    // For a plan with a named block it is not enough that the card carries the group: that block's
    // list in the store must hold the name too, so a card with a name the store no longer lists is
    // not picked.
    if (!group.isEmpty()) {
        const Json& groups = model::CardView(card).groups_value();
        bool in_group = false;
        if (groups.is_array())
            for (const Json& g : groups)
                if (plan_text(g) == group)
                    in_group = true;
        if (!in_group || (named_block && !valid_groups(store, block).contains(group)))
            return false;
    }

    const QString mode = plan_text(plan, "mode");
    return mode.isEmpty() || mode == card_mode;
}

}  // namespace

QList<PlanCard> cards_for_plans(const Json& plans, const QList<PlanCard>& list_cards, const QList<PlanCard>& editors,
                                const Json& card_groups)
{
    QList<PlanCard> out;
    QList<Json> active;
    if (plans.is_array())
        for (const Json& p : plans)
            if (p.is_object() && bool_or(p, "enabled", true))
                active << p;
    if (active.isEmpty())
        return out;
    const Json store = is_empty(card_groups) ? Json::object() : card_groups;

    // Keeps groups distinct and in plan order, with "" for a plan that names none. Each entry
    // later costs one folder lookup in plan_roots, so two plans of the same group share one.
    const auto add_group = [](QStringList& groups, const Json& plan) {
        const QString g = plan_text(plan, "group");
        if (!groups.contains(g))
            groups << g;
    };
    for (const PlanCard& c : list_cards) {
        const model::CardView card(c.record);
        if (!c.record.is_object() || c.record.empty() || !card.enabled())
            continue;
        // A card without a stored mode counts as direct: plans for direct or for any mode can
        // match it, and plans for the final block cannot.
        QString mode = plan_text(card.dedup_mode_value());
        if (mode.isEmpty())
            mode = QStringLiteral("direct");
        const bool final_card = mode == QLatin1String("final");
        PlanCard picked{c.record, c.editor, {}};
        for (const Json& p : active)
            if (plan_selects(p, c.record, final_card, mode, store))
                add_group(picked.groups, p);
        // A matching plan adds at least "", so an empty list here means that no plan chose the
        // card.
        if (!picked.groups.isEmpty())
            out << picked;
    }
    if (out.isEmpty() && list_cards.isEmpty()) {
        QStringList groups;
        for (const Json& p : active)
            add_group(groups, p);
        for (const PlanCard& e : editors)
            if (e.editor)
                out << PlanCard{e.record, e.editor, groups};
    }
    return out;
}

bool plans_worth_checking(const Json& plans, bool schedule_on)
{
    if (!schedule_on || !plans.is_array() || plans.empty())
        return false;
    // Must stay the same enabled test as in cards_for_plans, where a missing key also counts as
    // enabled; otherwise plans could be checked that select nothing, or be passed over although
    // they run.
    for (const Json& p : plans)
        if (p.is_object() && bool_or(p, "enabled", true))
            return true;
    return false;
}

namespace {

// A text field of a card (`v` as stored, `key` naming it in the error),
// trimmed; "" for a missing or false-like value, an error for a value of
// another kind.
QString card_text(const Json& v, const char* key)
{
    if (is_empty(v))
        return {};
    // The throw is not handled in making_problem; check_cards catches it and turns it into the
    // card's 检查出错 line.
    if (!v.is_string())
        throw ValueError(std::string(key) + " 不是文本");
    return qs(v.get<std::string>()).trimmed();
}

Json enabled_tracks(const Json& card)
{
    const Json& tracks = model::CardView(card).tracks_value();
    Json out = Json::array();
    if (is_empty(tracks))
        return out;
    // A value of the wrong type fails the card's check, whereas single entries that are no maps
    // are just left out.
    if (!tracks.is_array())
        throw ValueError("tracks 不是列表");
    for (const Json& t : tracks)
        if (t.is_object() && model::TrackView(t).enabled())
            out.push_back(t);
    return out;
}

// The hooks' file system, or the real one for what they leave out.
KindOf kind_by(const CheckHooks& h)
{
    if (!h.is_dir && !h.is_file)
        return {};
    // The returned function holds the hooks by reference, so it must not outlive them. A path is
    // tried as a file first, then as a folder, and anything else counts as missing.
    return [&h](const QString& p) {
        if (h.is_file ? h.is_file(p) : platform::kind_at(p) == platform::FileKind::regular)
            return platform::FileKind::regular;
        if (h.is_dir ? h.is_dir(p) : platform::kind_at(p) == platform::FileKind::folder)
            return platform::FileKind::folder;
        return platform::FileKind::missing;
    };
}

// The output root of each plan's run of the card, as that run asks the one
// folder rule: with the plan's group. A failing lookup is no root.
struct PlanRoot {
    // Empty when the plan names no group; the problem line then leaves the group out.
    QString group;
    QString root;
};
QList<PlanRoot> plan_roots(const PlanCard& c, const CheckHooks& h)
{
    // A card without groups still gets one lookup, with "", so the returned list is never empty
    // and the root checks always have something to judge.
    const QStringList groups = c.groups.isEmpty() ? QStringList{QString()} : c.groups;
    QList<PlanRoot> roots;
    for (const QString& g : groups) {
        QString root;
        // With no resolver, or one that throws, root stays empty, and output_root_problem reports
        // that as no output folder chosen.
        if (h.resolve_out_root)
            quietly([&] { root = h.resolve_out_root(c.record, g).trimmed(); });
        roots << PlanRoot{g, root};
    }
    return roots;
}

// None when every plan's root can take outputs; else why one cannot.
std::optional<QString> output_root_problem(const PlanRoot& r, const KindOf& kind_of)
{
    if (r.root.isEmpty())
        return QStringLiteral("没选输出目录");
    if (root_check(r.root, kind_of) != RootCheck::ok)
        return QStringLiteral("产出路径是文件，到点会跳过");
    return std::nullopt;
}

// The names of enabled tracks none of whose clips the parameter scan accepted.
QStringList tracks_without_same_params(const Json& tracks, const Json& ok_clips)
{
    // One accepted clip clears a track. A track with no clips, or with no clip list, is named as
    // well, because nothing sets `any` for it.
    QStringList names;
    for (const Json& t : tracks) {
        bool any = false;
        const Json& clips = member(t, "clips");
        if (clips.is_array())
            for (const Json& clip : clips)
                if (clip.is_string() && json_truthy(member(ok_clips, clip.get<std::string>().c_str())))
                    any = true;
        if (!any)
            names << plan_text(t, "name");
    }
    return names;
}

struct ComboCache {
    // Set before the load is tried, so a load that throws is not repeated for the next card; value
    // then stays empty for the whole check.
    bool loaded = false;
    std::any value;
};

// The first failing check of what the card makes: its line, or none.
std::optional<QString> making_problem(const PlanCard& c, const QString& name, const CheckHooks& h,
                                      ComboCache& combos, int& combo_loads)
{
    auto line = [&](const QString& what) -> QString { return name + QStringLiteral(" — ") + what; };
    // A line about one plan's folder names the plan's group, when it names one.
    auto root_line = [&](const PlanRoot& r, const QString& what) -> QString {
        if (r.group.isEmpty())
            return line(what);
        return name + QStringLiteral("（分组「%1」） — ").arg(r.group) + what;
    };
    const Json& card = c.record;
    const KindOf kind_of = kind_by(h);

    // The rules every start asks (session/run/card_checks.h), each answered
    // here as it would be at the plan's time. A card without a source folder
    // runs on its stored tracks, as a run of all cards runs it.
    const model::CardView view(card);
    (void)card_text(view.src_dir_value(), model::card_key::SRC_DIR);  // text, or the check fails
    if (source_check(card, kind_of).missing())
        return line(QStringLiteral("素材目录不存在，到点直接跳过"));

    // Looked up once and used twice: here to see whether outputs can be written, and near the end
    // to find the last run's verdict in each folder.
    const QList<PlanRoot> roots = plan_roots(c, h);
    for (const PlanRoot& r : roots)
        if (const std::optional<QString> why = output_root_problem(r, kind_of))
            return root_line(r, *why);

    (void)card_text(view.qing_border_file_value(), model::card_key::QING_BORDER_FILE);
    if (const BorderCheck border = border_check(card, h.picture_at); border.missing())
        return line(border.path.isEmpty() ? QStringLiteral("清水模式但没配广审图")
                                          : QStringLiteral("清水模式的") + border.problem());

    const Json tracks = enabled_tracks(card);
    if (tracks.empty())
        return line(QStringLiteral("一条轨道都没有"));
    // Takes all stored tracks, not just the enabled ones. Only the unconfirmed-copies answer is
    // used, since the case of no enabled track has its own line just above.
    const TracksCheck copies = tracks_check(view.tracks_value());
    if (copies.kind == TracksCheck::Kind::unconfirmed_copies)
        return line(QStringLiteral("复制轨来源待确认（%1），到点会跳过").arg(copies.copies.join(QStringLiteral("、"))));

    // One enabled track with clips is enough to pass; another enabled track that is empty is not
    // reported at this step.
    bool any_clips = false;
    for (const Json& t : tracks)
        if (member(t, "clips").is_array() && !member(t, "clips").empty())
            any_clips = true;
    if (!any_clips)
        return line(QStringLiteral("素材一条都没勾选"));

    if (c.editor && h.only_same_params) {
        const std::optional<bool> same = h.only_same_params(c.editor);
        // No answer is taken as no restriction. An empty ok_clips is passed over as well, or a
        // card without scan results would have all its enabled tracks named.
        if (same && *same) {
            const Json result = h.same_result ? h.same_result(c.editor) : Json();
            const Json& ok_clips = member(result, "ok_clips");
            if (ok_clips.is_object() && !ok_clips.empty()) {
                const QStringList names = tracks_without_same_params(tracks, ok_clips);
                if (!names.isEmpty())
                    return line(QStringLiteral("轨道 %1 没有同参数素材，到点会出 0 条").arg(names.join(QStringLiteral("、"))));
            }
        }
    }

    const long long target = view.required_count_or_zero();
    // Without a positive target there is no number to fall short of, so the card passes here,
    // before the recorded combinations are loaded.
    if (target <= 0)
        return std::nullopt;
    if (!combos.loaded) {
        combos.loaded = true;
        if (h.load_combos) {
            ++combo_loads;
            // Unreadable history: checked against no recorded combinations.
            quietly([&] { combos.value = h.load_combos(); });
        }
    }
    // Starts as the enabled tracks and is narrowed in steps: the editor's effective tracks, then
    // without excluded clips, then without copies cut short. Each step works on the result of the
    // one before, and the estimate sees the last.
    Json to_estimate = tracks;
    if (c.editor && h.effective_tracks) {
        // A failing answer leaves the enabled tracks.
        quietly([&] {
            // An "ok" answer replaces the tracks, another status makes them null so that the card
            // passes at the test below, and no answer leaves them as they are.
            if (const std::optional<EffectiveTracks> eff = h.effective_tracks(c.editor))
                to_estimate = eff->status == QLatin1String("ok") ? eff->tracks : Json();
        });
    }
    if (!to_estimate.is_array() || to_estimate.empty())
        return std::nullopt;
    // Clips the card excludes are left out of the count, as a run leaves them out.
    {
        // Stays empty when the excluded paths cannot be read; the check then goes on as if nothing
        // were excluded.
        QSet<QString> excluded;
        quietly([&] { excluded = mix::card_excluded_paths(card); });
        Json kept;
        if (const std::optional<QString> why = excluded_track_block(to_estimate, excluded, &kept))
            return line(*why);
        to_estimate = std::move(kept);
    }
    // So are the copies the card's analysis found cut short.
    if (c.editor && h.same_result) {
        std::optional<QString> why;
        // The assignment comes last, so a throw in cut_track_block leaves to_estimate as the
        // exclusion step made it, with `why` empty, and the estimate still runs.
        quietly([&] {
            Json kept;
            why = cut_track_block(to_estimate, h.same_result(c.editor), &kept);
            to_estimate = std::move(kept);
        });
        if (why)
            return line(*why);
    }
    // What the card's last run learned and the count cannot show, in the
    // folder each plan's run writes into.
    for (const PlanRoot& r : roots)
        if (const std::optional<RunVerdict> v = standing_verdict(card, run_batch_dir(card, r.root)))
            return root_line(r, v->why());
    // Both hooks are needed, since the estimate takes the usage as input; if either is unset, the
    // card passes without a count.
    if (!h.used_by_track_for || !h.estimate)
        return std::nullopt;
    Capacity cap;  // an estimate that cannot be made holds no card back
    quietly([&] {
        const Json used = h.used_by_track_for(to_estimate, plan_text(view.uid_value()));
        cap = h.estimate(to_estimate, target, used, combos.value);
    });
    if (cap.enough)
        return std::nullopt;
    // With 12 possible, a target of 20 and no reason given, the line ends in 最多只能出 12 条，目标 20
    // 条（组合空间不足）. Passing all three values in one arg call keeps a "%1" inside the reason from
    // being filled in.
    return line(QStringLiteral("最多只能出 %1 条，目标 %2 条（%3）")
                    .arg(QString::number(cap.possible), QString::number(cap.target),
                         cap.reason.isEmpty() ? QStringLiteral("组合空间不足") : cap.reason));
}

// The first failing check's line, or none: what the card makes, then the
// music its outputs would go without.
std::optional<QString> check_one(const PlanCard& c, const QString& name, const CheckHooks& h, ComboCache& combos,
                                 int& combo_loads)
{
    // Music is asked about only when nothing stops the card from making its outputs, so a stopped
    // card shows the stop and not the missing sound.
    if (std::optional<QString> problem = making_problem(c, name, h, combos, combo_loads))
        return problem;
    if (!h.music)
        return std::nullopt;
    if (const std::optional<QString> lost = music_lost(h.music(c.record)))
        return name + QStringLiteral(" — ") + *lost + QStringLiteral("，出片将无背景音");
    return std::nullopt;
}

}  // namespace

CheckResult check_cards(const QList<PlanCard>& scope, const CheckHooks& hooks)
{
    CheckResult r;
    ComboCache combos;
    for (const PlanCard& c : scope) {
        QString name = plan_text(model::CardView(c.record).product_value());
        if (name.isEmpty())
            name = QStringLiteral("?");
        std::optional<QString> problem;
        // Caught inside the loop, so that a card with broken data gets its own line and the cards
        // after it are still checked. Every card ends in either problems or ok, and together they
        // add up to the size of scope.
        try {
            problem = check_one(c, name, hooks, combos, r.combo_loads);
        } catch (const std::exception& e) {
            problem = name + QStringLiteral(" — 检查出错：") + QString::fromUtf8(e.what());
        } catch (...) {
            problem = name + QStringLiteral(" — 检查出错：未知错误");
        }
        if (problem)
            r.problems << *problem;
        else
            ++r.ok;
    }
    return r;
}

QString no_match_text()
{
    return QStringLiteral(
        "⚠ 这些计划一张卡都匹配不上，到点不会跑任何东西。\n\n常见原因：\n"
        "· 版块选的是「混剪」，可卡是去重卡（或反过来）\n"
        "· 分组点名了某个组，但没有卡挂在这个组上\n"
        "· 卡本身被关掉了（列表里灰显那种）");
}

QString busy_text(int cards)
{
    return QStringLiteral("正在检查这 %1 张卡…").arg(cards);
}

QString scope_note(int in_scope, int enabled_total)
{
    // With 5 cards in scope and 8 enabled, 3 are named as not checked. The clamp covers a scope
    // larger than the enabled count: 5 against 3 gives 0 and the second wording.
    const int rest = std::max(0, enabled_total - in_scope);
    if (rest > 0)
        return QStringLiteral("\n\n只查了这次计划会跑的 %1 张；库里另有 %2 张启用的卡不在计划里，没查。")
            .arg(in_scope)
            .arg(rest);
    return QStringLiteral("\n\n这次计划会跑 %1 张，库里启用的卡都在这范围内。").arg(in_scope);
}

Report report(const CheckResult& r, const QString& note)
{
    Report out;
    if (!r.problems.isEmpty()) {
        QStringList lines;
        for (const QString& p : r.problems)
            lines << QStringLiteral("· ") + p;
        out.warning = true;
        // One arg call fills all four places at once; chained calls would also replace a "%3" that
        // happens to stand in a card's name. Two problems among 7 cards read as 2 at the top and 5
        // in the closing line.
        out.text = QStringLiteral("⚠ 有 %1 张卡到点会出问题：\n\n%2\n\n其余 %3 张没问题。%4")
                       .arg(QString::number(r.problems.size()), lines.join(QLatin1Char('\n')), QString::number(r.ok),
                            note);
        return out;
    }
    // The note follows without a separator because scope_note starts its text with a blank line.
    // An empty scope also lands here, with 0 cards.
    out.text = QStringLiteral("✅ 检查通过\n\n这 %1 张卡都具备出片条件，到点会自动跑。%2").arg(QString::number(r.ok), note);
    return out;
}

}  // namespace ovx::schedule
