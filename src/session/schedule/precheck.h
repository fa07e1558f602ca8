#pragma once
// Which cards a set of plans would run, and a dry check of those cards when
// the operator saves the plans: the things that would make a card fail or
// make nothing when its time comes (no source folder, no output folder, no
// ad-review picture, no tracks or clips, no clips of the same parameters, too
// few combinations left for its count, a folder the last run found used up),
// and music its run would go without.
// Nothing is written and nothing runs. What a card's editor knows (scan
// results, tracks as they will run) and the stores are asked through hooks;
// a card's output folder is the one its plan's run would take, by the one
// folder rule with the plan's group, never the editor's group of the moment.

#include "common/json.h"
#include "engine/core/picture_look.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QObject>

#include <any>
#include <functional>
#include <optional>

namespace ovx::schedule {

// A card as the check reads it: its record, its editor while one is built,
// and the groups of the plans that run it, each once, in plan order ("" for
// a plan that names none; none given: one such plan). A plan's run writes
// into the card's folder for the plan's group: that folder is checked.
struct PlanCard {
    Json record;
    QPointer<QObject> editor;
    QStringList groups = {};
};

// Group names stored for a block in the settings' card_groups.
QSet<QString> valid_groups(const Json& card_groups, const QString& block);

// The cards the enabled plans select, in list order, each once with the
// groups of the plans that select it: by block ("final" cards for "final",
// the other modes for "mix", any card for every block), by group (when the
// plan names one, a group still stored for its block that the card is in) and
// by mode (when the plan names one). With no list entries at all, every built
// editor (`editors`) stands in, with the groups of every enabled plan.
QList<PlanCard> cards_for_plans(const Json& plans, const QList<PlanCard>& list_cards,
                                const QList<PlanCard>& editors, const Json& card_groups);

// Steps 1–2 of a check: timed runs on and some plan enabled.
bool plans_worth_checking(const Json& plans, bool schedule_on);

struct EffectiveTracks {
    Json tracks;  // null when the editor has none to give
    QString status;
};

struct Capacity {
    long long possible = 0;
    long long target = 0;
    bool enough = true;
    QString reason;
};

// Hooks of the card check. A hook left empty, or one that throws, counts as
// the fallback its step names (no root, not offered, enough).
struct CheckHooks {
    std::function<bool(const QString&)> is_dir;   // empty: the file system
    std::function<bool(const QString&)> is_file;  // empty: the file system
    std::function<core::PictureAt(const QString&)> picture_at;  // empty: the picture rule on the file system
    std::function<QString(const Json& card, const QString& group)> resolve_out_root;
    // Editor calls; none when the editor offers no such call.
    std::function<std::optional<bool>(QObject*)> only_same_params;
    std::function<Json(QObject*)> same_result;
    std::function<std::optional<EffectiveTracks>(QObject*)> effective_tracks;
    // Stores.
    std::function<Json(const Json& tracks, const QString& uid)> used_by_track_for;
    std::function<std::any()> load_combos;  // at most once per check
    std::function<Capacity(const Json& tracks, long long target, const Json& used_by_track, const std::any& combos)>
        estimate;
    // The music the card's run will be given (card_music of launch_args.h);
    // empty: the music is not checked. One that throws is the card's check error.
    std::function<Json(const Json& card)> music;
};

struct CheckResult {
    QStringList problems;  // one line per failing card, in scope order
    int ok = 0;
    int combo_loads = 0;   // how often the combinations were loaded
};
CheckResult check_cards(const QList<PlanCard>& scope, const CheckHooks& hooks);

// Texts of the check.
QString no_match_text();
QString busy_text(int cards);
QString scope_note(int in_scope, int enabled_total);
struct Report {
    bool warning = false;
    QString text;
};
Report report(const CheckResult& r, const QString& note);

}  // namespace ovx::schedule
