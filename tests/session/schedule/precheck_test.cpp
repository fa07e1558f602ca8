// The cards a set of plans selects, and the dry check of those cards with
// its report texts.
#include "common/values.h"
#include "session/schedule/plans.h"
#include "session/schedule/precheck.h"

#include "session/cards/estimate_rules.h"
#include "session/cards/out_root.h"
#include "session/launch_args.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace ovx;
using namespace ovx::schedule;

namespace {

// Cards of a small library: product names say mode, group and state.
const char* const kLibrary = R"([
    {"product": "direct", "dedup_mode": "direct"},
    {"product": "qing", "dedup_mode": "qing"},
    {"product": "final", "dedup_mode": "final"},
    {"product": "blank-mode", "dedup_mode": ""},
    {"product": "off", "dedup_mode": "direct", "enabled": false},
    {"product": "direct-A", "dedup_mode": "direct", "groups": ["A"]},
    {"product": "qing-Gone", "dedup_mode": "qing", "groups": ["Gone"]},
    {"product": "final-F", "dedup_mode": "final", "groups": ["F"]}])";

// Group entries may be plain names or objects with a name; the blank name and the number 3 are
// there to be passed over. Gone, which one library card carries, is in neither list, so a mix plan
// for it must select nothing.
const char* const kGroups = R"({"mix": ["A", {"name": "B", "out": ""}, {"name": ""}, 3], "final": [{"name": "F"}]})";

// These cards stand for list entries without an open editor, hence the null second member.
QList<PlanCard> library()
{
    QList<PlanCard> out;
    for (const Json& c : Json::parse(kLibrary))
        out << PlanCard{c, nullptr};
    return out;
}

// The names are joined in the order returned, so a comparison also catches a changed order or a
// card listed twice.
QString products(const QList<PlanCard>& cards)
{
    QStringList names;
    for (const PlanCard& c : cards)
        names << plan_text(c.record, "product");
    return names.join(',');
}

}  // namespace

TEST(SchedulePrecheck, CardsForPlansTable)
{
    struct Case {
        const char* name;
        const char* plans;
        const char* groups;
        const char* cards;
    };
    // The card named off is disabled and appears in no expected list. For mix and final plans the
    // group is first looked up in the store of that block, so F under mix gives nothing, while an
    // unknown block text skips that lookup and still matches the card's own group. An empty group
    // takes grouped and ungrouped cards alike.
    const Case cases[] = {
        {"no plans", "[]", kGroups, ""},
        {"only disabled plans", R"([{"block": "mix", "enabled": false}])", kGroups, ""},
        {"mix, no group or mode: direct and qing cards, blank mode is direct",
         R"([{"block": "mix", "group": "", "mode": ""}])", kGroups, "direct,qing,blank-mode,direct-A,qing-Gone"},
        {"final", R"([{"block": "final"}])", kGroups, "final,final-F"},
        {"final block with mode qing", R"([{"block": "final", "mode": "qing"}])", kGroups, ""},
        {"mix with mode qing takes grouped cards too", R"([{"block": "mix", "mode": "qing"}])", kGroups,
         "qing,qing-Gone"},
        {"a group no longer stored", R"([{"block": "mix", "group": "Gone"}])", kGroups, ""},
        {"a mix plan naming a final group", R"([{"block": "mix", "group": "F"}])", kGroups, ""},
        {"a stored group", R"([{"block": "mix", "group": "A"}])", kGroups, "direct-A"},
        {"another block text: groups not looked up", R"([{"block": "video", "group": "Gone"}])", kGroups,
         "qing-Gone"},
        {"every block", R"([{"block": ""}])", kGroups,
         "direct,qing,final,blank-mode,direct-A,qing-Gone,final-F"},
        {"group store as a list: named groups select nothing", R"([{"block": "mix", "group": "A"}])", R"(["A"])",
         ""},
        {"a card matched by several plans is listed once", R"([{"block": "final"}, {"block": "", "mode": "final"}])",
         kGroups, "final,final-F"},
        {"a missing block reads from the mode", R"([{"mode": "final"}])", kGroups, "final,final-F"},
    };
    // The third argument, the open editors, is empty here: the selection comes from the list
    // entries alone.
    for (const Case& c : cases)
        EXPECT_EQ(products(cards_for_plans(Json::parse(c.plans), library(), {}, Json::parse(c.groups))),
                  QString::fromUtf8(c.cards))
            << c.name;
}

TEST(SchedulePrecheck, CardsWithoutListEntries)
{
    auto live = std::make_unique<QObject>();
    // A QPointer becomes null when its object is deleted, which gives the test an editor that was
    // open once and no longer is.
    QPointer<QObject> gone = new QObject();
    delete gone.data();
    // e1 is disabled and in final mode, so a mix plan would refuse it twice over if it were a list
    // entry. Its appearing in the next check shows that live editors are taken without those
    // filters.
    const QList<PlanCard> editors{{Json::parse(R"({"product": "e1", "enabled": false, "dedup_mode": "final"})"), live.get()},
                                  {Json::parse(R"({"product": "e2"})"), gone}};
    const Json mix = Json::parse(R"([{"block": "mix"}])");
    // No list entries at all: every live editor, whatever the plans say.
    EXPECT_EQ(products(cards_for_plans(mix, {}, editors, Json())), "e1");
    // ...but only with an enabled plan.
    EXPECT_EQ(products(cards_for_plans(Json::parse(R"([{"enabled": false}])"), {}, editors, Json())), "");
    // Entries that select nothing do not fall back to the editors.
    const QList<PlanCard> pending{{Json::object(), nullptr}, {Json::parse(R"({"dedup_mode": "final"})"), nullptr}};
    // What opens the way to the editors is an empty list of entries, not an empty selection. If it
    // were the selection, e1 would show up here.
    EXPECT_EQ(products(cards_for_plans(mix, pending, editors, Json())), "");
}

namespace {

// A card that passes every check with the hooks below.
Json good_card(const char* product)
{
    // Two enabled tracks have clips, one by default and one by an explicit flag. The third is off
    // and empty, so a check that forgot to skip disabled tracks would fail cards that should pass.
    // The count of 10 is the target quoted in the capacity lines.
    Json c = Json::parse(R"({"dedup_mode": "direct", "src_dir": "/src", "out_dir": "/out", "count": 10,
        "tracks": [{"name": "A", "clips": ["a1", "a2"]}, {"name": "B", "clips": ["b1"], "enabled": true},
                   {"name": "Off", "clips": [], "enabled": false}]})");
    c["product"] = product;
    return c;
}

// The estimate hook captures this, so a Hooks object must not be copied: the copy's hook would
// still count and answer through the first object. The helpers take it by reference for that
// reason.
struct Hooks {
    CheckHooks h;
    Capacity cap;  // what the estimate answers
    // Counts the calls of the estimate hook, so that a test can show that a card was settled
    // before any estimate was made.
    int estimates = 0;
    Hooks()
    {
        // The whole file system of these tests is one folder, /src, and one file, /pic.png. Every
        // other path is missing, and nothing on the real disk is touched.
        h.is_dir = [](const QString& p) { return p == "/src"; };
        h.is_file = [](const QString& p) { return p == "/pic.png"; };
        h.picture_at = [](const QString& p) {
            core::PictureAt at;
            if (p == "/pic.png")
                at.kind = platform::FileKind::regular;
            else
                at.why = QStringLiteral("找不到这个文件");
            return at;
        };
        // A named group reads its own folder and has no fallback to out_dir. The test of the
        // plan's group replaces this hook with resolve_out_root_from, where a group without a
        // folder takes the card's.
        h.resolve_out_root = [](const Json& card, const QString& grp) {
            if (grp.isEmpty())
                return str_or(card, "out_dir");
            return str_or(member(card, "out_dir_by_group"), u8(grp).c_str());
        };
        h.used_by_track_for = [](const Json&, const QString&) { return Json::object(); };
        h.load_combos = [] { return std::any(1); };
        h.estimate = [this](const Json&, long long target, const Json&, const std::any&) {
            ++estimates;
            // The configured answer is copied and given the target that was asked for, so the
            // number in the problem line comes from the card's count and not from the test's
            // setting.
            Capacity c = cap;
            c.target = target;
            return c;
        };
    }
};

QString check_line(const Json& card, Hooks& hooks, QObject* editor = nullptr)
{
    const CheckResult r = check_cards({PlanCard{card, editor}}, hooks.h);
    // value(0) gives an empty text when the list is empty, so an empty line means that the card
    // passed.
    return r.problems.value(0);
}

Json with(Json card, const char* patch)
{
    // update() replaces whole top-level keys: a patch with tracks swaps the entire array and does
    // not merge single tracks. The card is taken by value, so the caller's record stays as it was
    // and can be reused for the next row.
    card.update(Json::parse(patch));
    return card;
}

}  // namespace

TEST(SchedulePrecheck, EachCheckNamesTheFirstProblem)
{
    Hooks hooks;
    const Json ok = good_card("杯子");
    struct Case {
        const char* name;
        Json card;
        const char* line;
    };
    // A card yields one line, that of the first check it fails, so the order of the checks is part
    // of what is expected: a bad source folder hides a missing output root. A src_dir of one blank
    // counts as set and missing, while an empty one passes. Values of the wrong type become a line
    // of the card as well and do not escape as an exception.
    const Case cases[] = {
        {"ready", ok, ""},
        {"no source folder and no output root: only the first", with(ok, R"({"src_dir": " ", "out_dir": ""})"),
         "杯子 — 素材目录不存在，到点直接跳过"},
        {"source folder gone", with(ok, R"({"src_dir": "/nowhere"})"), "杯子 — 素材目录不存在，到点直接跳过"},
        {"no output root", with(ok, R"({"out_dir": ""})"), "杯子 — 没选输出目录"},
        // A plan that names no group runs the card into its folder for no group.
        {"a folder for a group only is not the plan's",
         with(ok, R"({"out_dir": "", "out_dir_by_group": {"G": "/g"}})"), "杯子 — 没选输出目录"},
        {"a folder for a listed group", with(ok, R"({"out_dir": "", "out_dir_by_group": {"X": " "}, "groups": ["H"]})"),
         "杯子 — 没选输出目录"},
        {"qing without the ad-review picture", with(ok, R"({"dedup_mode": "qing"})"), "杯子 — 清水模式但没配广审图"},
        {"qing with no picture at its picture's path", with(ok, R"({"dedup_mode": "qing", "qing_border_file": "/gone.png"})"),
         "杯子 — 清水模式的广审图「/gone.png」找不到这个文件"},
        {"qing with it", with(ok, R"({"dedup_mode": "qing", "qing_border_file": "/pic.png"})"), ""},
        {"final is not asked for it", with(ok, R"({"dedup_mode": "final", "qing_border_file": ""})"), ""},
        {"every track off", with(ok, R"({"tracks": [{"name": "A", "clips": ["x"], "enabled": false}]})"),
         "杯子 — 一条轨道都没有"},
        {"no clips picked", with(ok, R"({"tracks": [{"name": "A", "clips": []}, {"name": "B"}]})"),
         "杯子 — 素材一条都没勾选"},
        {"no product name", with(ok, R"({"product": "", "src_dir": "/nowhere"})"), "? — 素材目录不存在，到点直接跳过"},
        // As a run of all cards has it: no source folder runs on the stored
        // tracks; the picture's path is the stored text, blanks included.
        {"no source folder set", with(ok, R"({"src_dir": ""})"), ""},
        {"the picture's path with a blank stored after it",
         with(ok, R"({"dedup_mode": "qing", "qing_border_file": "/pic.png "})"),
         "杯子 — 清水模式的广审图「/pic.png 」找不到这个文件"},
        {"a copied track whose source is not confirmed",
         with(ok, R"({"tracks": [{"name": "A", "clips": ["a1"]}, {"name": "B", "clone_of": "A",
             "clone_src_pending": true, "clips": ["b1"]}]})"),
         "杯子 — 复制轨来源待确认（B），到点会跳过"},
        {"an output root that is a file", with(ok, R"({"out_dir": "/pic.png"})"), "杯子 — 产出路径是文件，到点会跳过"},
        {"count not a number", with(ok, R"({"count": "lots"})"), "杯子 — 检查出错：count: not a whole number: \"lots\""},
        {"source folder not text", with(ok, R"({"src_dir": 5})"), "杯子 — 检查出错：src_dir 不是文本"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_line(c.card, hooks), QString::fromUtf8(c.line)) << c.name;
    }
}

TEST(SchedulePrecheck, SameParameterClipsAndEditorAnswers)
{
    Hooks hooks;
    auto editor = std::make_unique<QObject>();
    // Both this and the flag below are captured by reference, so assigning to them changes what
    // the hooks answer at the next check.
    Json same = Json::object();
    bool only_same = true;
    hooks.h.only_same_params = [&](QObject*) { return std::optional<bool>(only_same); };
    hooks.h.same_result = [&](QObject*) { return same; };
    const Json card = good_card("杯子");

    // No scan yet: passes.
    EXPECT_EQ(check_line(card, hooks, editor.get()), "");
    // Neither track has an accepted clip: both named.
    same = Json::parse(R"({"ok_clips": {"a1": false, "zz": true}})");
    // a1 is listed but refused, and zz belongs to no track, so neither A nor B has an accepted
    // clip. The disabled track has none either and is not named.
    EXPECT_EQ(check_line(card, hooks, editor.get()), "杯子 — 轨道 A、B 没有同参数素材，到点会出 0 条");
    same = Json::parse(R"({"ok_clips": {"a2": true}})");
    // One accepted clip is enough for a track: a2 clears A although a1 is not in the answer, and B
    // is left with b1, which is not accepted.
    EXPECT_EQ(check_line(card, hooks, editor.get()), "杯子 — 轨道 B 没有同参数素材，到点会出 0 条");
    // Not in that mode, or without editor: not asked.
    only_same = false;
    EXPECT_EQ(check_line(card, hooks, editor.get()), "");
    only_same = true;
    // The mode is on again but there is no editor to ask, so the hooks do not come into play.
    EXPECT_EQ(check_line(card, hooks), "");
}

TEST(SchedulePrecheck, CapacityStep)
{
    Hooks hooks;
    const Json card = good_card("杯子");
    // At most 3 can be made. The 0 is a target that the estimate hook overwrites with the card's
    // count, which is how the line comes to compare 3 with 10.
    hooks.cap = Capacity{3, 0, false, QStringLiteral("轨道「A」可用素材只剩 3 个，不够「拿 1」")};
    EXPECT_EQ(check_line(card, hooks), "杯子 — 最多只能出 3 条，目标 10 条（轨道「A」可用素材只剩 3 个，不够「拿 1」）");
    // Without a reason from the estimate the line falls back to a general text, so the brackets
    // are never left empty.
    hooks.cap.reason.clear();
    EXPECT_EQ(check_line(card, hooks), "杯子 — 最多只能出 3 条，目标 10 条（组合空间不足）");

    // No count, or 0: not estimated.
    hooks.estimates = 0;
    // The counter was reset just before, since the two checks above did estimate. A count of 0 or
    // null sets no target that could be missed.
    EXPECT_EQ(check_line(with(card, R"({"count": 0})"), hooks), "");
    EXPECT_EQ(check_line(with(card, R"({"count": null})"), hooks), "");
    EXPECT_EQ(hooks.estimates, 0);

    // The editor's tracks as they will run decide; not "ok": no estimate.
    auto editor = std::make_unique<QObject>();
    // The capacity is still 3 of 10 here, so the pass comes from the status: with tracks not fully
    // settled the check says nothing and does not guess.
    hooks.h.effective_tracks = [](QObject*) { return std::optional<EffectiveTracks>({Json(), "partial"}); };
    EXPECT_EQ(check_line(card, hooks, editor.get()), "");
    EXPECT_EQ(hooks.estimates, 0);
    // A failing hook is treated differently from a status that is not ok: the check goes on with
    // the card's enabled tracks, reaches the estimate and reports the shortage again.
    hooks.h.effective_tracks = [](QObject*) -> std::optional<EffectiveTracks> { throw std::runtime_error("x"); };
    EXPECT_NE(check_line(card, hooks, editor.get()), "");  // the enabled tracks stand

    // A failing estimate or use lookup counts as enough.
    hooks.h.estimate = [](const Json&, long long, const Json&, const std::any&) -> Capacity {
        throw std::runtime_error("broken");
    };
    EXPECT_EQ(check_line(card, hooks), "");
    // An empty hook ends like one that throws: the card passes. A shortage is reported when an
    // estimate proves it, not when none could be made.
    hooks.h.estimate = {};
    EXPECT_EQ(check_line(card, hooks), "");
}

// What the card's last run learned, and the clips it excludes, make the
// check's line as they make the estimate's reason.
TEST(SchedulePrecheck, TheLastRunsVerdictAndExcludedClipsName)
{
    Hooks hooks;
    Json card = good_card("杯子");
    card["uid"] = "u1";
    mix::BatchStop used_up;
    used_up.kind = mix::BatchStop::Kind::used_up;
    // The verdict is made by the function a finished run uses, for the batch folder under /out
    // with nothing produced, so the test does not depend on how the stored record is laid out.
    const std::optional<Json> v =
        verdict_after_run(card, run_batch_dir(card, QStringLiteral("/out")), 0, used_up, {}, {});
    // An assertion that stops the test, because the value is dereferenced below.
    ASSERT_TRUE(v);
    Json told = card;
    told["run_verdict"] = *v;
    EXPECT_EQ(check_line(told, hooks),
              QStringLiteral("杯子 — 这个产出目录里能出的组合都出过了（上次运行已用完）：换一个产出目录、明天再跑"
                             "（新的日期目录会开新一轮），或给轨道加素材"));
    // The verdict settles the card by itself, so no estimate is spent on it.
    EXPECT_EQ(hooks.estimates, 0);
    // In another folder it is no reason.
    EXPECT_EQ(check_line(with(told, R"({"out_dir": "/elsewhere"})"), hooks), "");

    // The exclusion is matched by the clip's path. B loses its single clip while A keeps a1, so B
    // alone is named, and the line shows the file name b1 in place of the full path.
    const Json cut = with(card, R"({"excluded": [{"path": "/s/b1", "reason": "坏了"}],
        "tracks": [{"name": "A", "clips": ["a1"]}, {"name": "B", "clips": ["/s/b1"]}]})");
    EXPECT_EQ(check_line(cut, hooks),
              QStringLiteral("杯子 — 轨道「B」的素材都已排除（b1）：换上完好的素材，或在「排除」里移出后再跑"));
}

// A plan's run writes into the card's folder for the plan's group, by the one
// folder rule: the check judges that folder (its output root, and what the
// last run learned there), whatever the card's folder for no group says.
TEST(SchedulePrecheck, ThePlansGroupDecidesTheFolderChecked)
{
    // The plans that select a card give their groups, each once.
    const QList<PlanCard> picked = cards_for_plans(
        Json::parse(R"([{"block": "mix", "group": "A"}, {"block": "mix"}, {"block": "", "group": "A"}])"), library(),
        {}, Json::parse(kGroups));
    ASSERT_EQ(products(picked), "direct,qing,blank-mode,direct-A,qing-Gone");
    EXPECT_EQ(picked[0].groups, QStringList{""});
    // Three plans select this card, two of them for group A, yet A is listed once. The groups come
    // in the order of the plans, with the empty text for the plan that names none.
    EXPECT_EQ(picked[3].groups, QStringList({"A", ""}));

    Hooks hooks;
    OutRootWindow window;  // no general root, no folder for a group of the window
    hooks.h.resolve_out_root = [&window](const Json& card, const QString& grp) {
        return resolve_out_root_from(card, &window, grp);
    };
    // Three situations in one card: no group leads to /out, A to its own /gA, and H is a group of
    // the card without a folder of its own.
    Json card = with(good_card("杯子"), R"({"uid": "u1", "groups": ["A", "H"], "out_dir_by_group": {"A": "/gA"}})");
    mix::BatchStop used_up;
    used_up.kind = mix::BatchStop::Kind::used_up;
    // Gives the card a verdict that belongs to the batch folder under root. The rows differ in
    // which root that is and which groups are checked, which shows that a verdict counts for its
    // own folder and no other.
    const auto used_up_in = [&](const QString& root) {
        Json told = card;
        told["run_verdict"] = *verdict_after_run(card, run_batch_dir(card, root), 0, used_up, {}, {});
        return told;
    };
    const QString why = QStringLiteral("这个产出目录里能出的组合都出过了（上次运行已用完）：换一个产出目录、明天再跑"
                                       "（新的日期目录会开新一轮），或给轨道加素材");
    struct Case {
        const char* name;
        Json card;
        QStringList groups;
        QString line;
    };
    // The group is named in the line when the failing folder was reached through one, and left out
    // for a plan without a group. With several groups each folder is judged until one fails: for A
    // and H with no out_dir, /gA is fine and H has nowhere to write.
    const Case cases[] = {
        {"the group's folder used up", used_up_in("/gA"), {"A"}, QStringLiteral("杯子（分组「A」） — ") + why},
        {"the folder for no group used up, the group's can still make", used_up_in("/out"), {"A"}, ""},
        {"a plan for no group: that folder", used_up_in("/out"), {""}, QStringLiteral("杯子 — ") + why},
        {"a plan for no group: the group's folder is not its", used_up_in("/gA"), {""}, ""},
        {"two plans: the one whose folder is used up", used_up_in("/gA"), {"", "A"},
         QStringLiteral("杯子（分组「A」） — ") + why},
        {"a group without a folder of its own takes the card's", used_up_in("/out"), {"H"},
         QStringLiteral("杯子（分组「H」） — ") + why},
        {"a group without any folder", with(card, R"({"out_dir": ""})"), {"A", "H"},
         QStringLiteral("杯子（分组「H」） — 没选输出目录")},
        {"the group's folder is a file", with(card, R"({"out_dir_by_group": {"A": "/pic.png"}})"), {"A"},
         QStringLiteral("杯子（分组「A」） — 产出路径是文件，到点会跳过")},
    };
    for (const Case& c : cases) {
        const CheckResult r = check_cards({PlanCard{c.card, nullptr, c.groups}}, hooks.h);
        EXPECT_EQ(r.problems.value(0), c.line) << c.name;
    }
}

TEST(SchedulePrecheck, CombinationsLoadOncePerCheck)
{
    Hooks hooks;
    // Too little for every card that has a target, so each card that does reach the estimate must
    // give a problem.
    hooks.cap = Capacity{0, 0, false, {}};
    int loads = 0;
    hooks.h.load_combos = [&] {
        ++loads;
        throw std::runtime_error("unreadable");
        // Never reached, but it gives the lambda its return type. With the throw alone the type
        // would be void and the lambda would not fit the hook.
        return std::any();
    };
    QList<PlanCard> scope;
    for (int i = 0; i < 3; ++i)
        scope << PlanCard{good_card("c"), nullptr};
    // With a count of 0 this card needs no estimate and is the one counted as ok below.
    scope.prepend(PlanCard{with(good_card("zero"), R"({"count": 0})"), nullptr});
    const CheckResult r = check_cards(scope, hooks.h);
    EXPECT_EQ(loads, 1);  // a failed load is not retried within the check
    // The failed load does not end the check or excuse the cards: the three with a target are
    // still estimated and reported.
    EXPECT_EQ(r.problems.size(), 3);
    EXPECT_EQ(r.ok, 1);
}

// The music a plan's run will be given, read as the launch reads it from the
// mode's set and judged as the batch's start judges it: what the outputs
// would go without is the card's line, after what it makes.
TEST(SchedulePrecheck, MusicTheRunWouldGoWithoutIsSaidLast)
{
    test::TempDir dir;
    dir.write("songs/a.mp3", "x");
    QDir().mkpath(dir.file("empty"));
    // Captured by reference in the music hook, so every row can swap the settings without building
    // new hooks.
    Json sets = Json::object();
    Hooks hooks;
    hooks.h.music = [&sets](const Json& card) { return card_music(card, sets); };
    const Json dedup = with(good_card("杯子"), R"({"dedup_mode": "final"})");
    struct Case {
        const char* name;
        Json card;
        QString music;  // the final set's folder; "" for none
        const char* line;
    };
    const Case cases[] = {
        {"music there", dedup, dir.file("songs"), ""},
        {"folder gone", dedup, dir.file("usb/songs"), "杯子 — 找不到 BGM，出片将无背景音"},
        {"file gone", dedup, dir.file("songs/b.mp3"), "杯子 — 找不到 BGM，出片将无背景音"},
        {"empty folder", dedup, dir.file("empty"), "杯子 — BGM 文件夹里没有音乐，出片将无背景音"},
        {"none set", dedup, "", ""},
        {"a direct card takes no music", good_card("杯子"), dir.file("usb/songs"), ""},
        {"what it makes comes first", with(dedup, R"({"out_dir": ""})"), dir.file("usb/songs"), "杯子 — 没选输出目录"},
    };
    for (const Case& c : cases) {
        // The direct set always has its music switched on and gets the same folder. The direct
        // card with a missing folder therefore passes because its mode takes no music, not because
        // the set is off.
        sets = Json{{"final", {{"bgm_enable", !c.music.isEmpty()}, {"bgm_dir", u8(c.music)}}},
                    {"direct", {{"bgm_enable", true}, {"bgm_dir", u8(c.music)}}}};
        const CheckResult r = check_cards({PlanCard{c.card, nullptr}}, hooks.h);
        EXPECT_EQ(r.problems.value(0), QString::fromUtf8(c.line)) << c.name;
        // A card counts as ok or gives a line, never both, so missing music takes it out of the ok
        // count too.
        EXPECT_EQ(r.ok, *c.line ? 0 : 1) << c.name;
    }
    // Music the launch could not read fails the card at its time: said.
    sets = Json{{"final", {{"bgm_enable", true}, {"bgm_volume", "loud"}}}};
    // A volume that is text makes the reading of the set fail. The check catches this for the card
    // and turns it into a line, as it does for a count that is no number.
    EXPECT_TRUE(check_line(dedup, hooks).startsWith("杯子 — 检查出错：")) << check_line(dedup, hooks).toStdString();
}

TEST(SchedulePrecheck, ReportTexts)
{
    CheckResult r;
    for (int i = 1; i <= 12; ++i)
        r.problems << QStringLiteral("卡%1 — 没选输出目录").arg(i);
    r.ok = 3;
    const Report rep = report(r, scope_note(15, 15));
    EXPECT_TRUE(rep.warning);
    EXPECT_TRUE(rep.text.startsWith("⚠ 有 12 张卡到点会出问题：\n\n· 卡1 — 没选输出目录\n· 卡2"));
    // The heading ends with an empty line, so the first bullet follows a line break as well and is
    // part of the 12. This also shows that a long list is not cut short.
    EXPECT_EQ(rep.text.count("\n· "), 12);
    EXPECT_TRUE(rep.text.endsWith("· 卡12 — 没选输出目录\n\n其余 3 张没问题。\n\n这次计划会跑 15 张，库里启用的卡都在这范围内。"));

    CheckResult fine;
    fine.ok = 7;
    const Report ok = report(fine, scope_note(7, 10));
    EXPECT_FALSE(ok.warning);
    EXPECT_EQ(ok.text, "✅ 检查通过\n\n这 7 张卡都具备出片条件，到点会自动跑。\n\n"
                       "只查了这次计划会跑的 7 张；库里另有 3 张启用的卡不在计划里，没查。");
    // Fewer enabled cards in the library than cards checked would make the difference negative,
    // here 3 - 7. The note then reads as it does for equal numbers and gives no count of others.
    EXPECT_EQ(scope_note(7, 3), "\n\n这次计划会跑 7 张，库里启用的卡都在这范围内。");
    EXPECT_EQ(busy_text(4), "正在检查这 4 张卡…");
}

TEST(SchedulePrecheck, WorthCheckingOnlyWithSwitchAndAnEnabledPlan)
{
    EXPECT_FALSE(plans_worth_checking(Json::parse(R"([{"time": "08:00"}])"), false));
    EXPECT_FALSE(plans_worth_checking(Json::array(), true));
    // The number 3 is no plan and is passed over, so a list of nothing but disabled plans and
    // stray values is not worth a check.
    EXPECT_FALSE(plans_worth_checking(Json::parse(R"([{"enabled": false}, 3])"), true));
    // The second plan has no enabled key and counts as on.
    EXPECT_TRUE(plans_worth_checking(Json::parse(R"([{"enabled": false}, {"time": "08:00"}])"), true));
}

TEST(SchedulePrecheck, UnreadableRecordHasNoOutputRoot)
{
    // None of the hooks is set and the record is null. The check must still come to an ordinary
    // line, with ? for the missing product name, and must not fail on an empty hook.
    const CheckResult r = check_cards({PlanCard{Json(), nullptr}}, CheckHooks{});
    EXPECT_EQ(r.problems, QStringList{"? — 没选输出目录"});
}
