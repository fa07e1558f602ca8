// The card list's decisions, from tables: the group store and its older
// form, the group writers' lists, renames, the filter and the counts line,
// identities, copy numbers, overlapping folders and the place of a move.
#include "session/list_decisions.h"

#include "common/values.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace ovx;

namespace {

// Parsing throws on malformed text, so a slip in a table's JSON fails the test instead of being
// compared as null.
Json J(const char* text)
{
    return Json::parse(text);
}

}  // namespace

// groups_store returns the list of one block from inside the settings, and brings card_groups into
// the map form on the way. The tests check what it returns, what it leaves stored and whether it
// reports a conversion.
TEST(GroupStore, ConvertsTheOlderListAndFillsWhatIsMissing)
{
    // The older list shows the cleaning. "  A组 " is trimmed, the blank text, the 5 and the map
    // without a name are dropped, and the name 7 becomes the text "7". The folder " /o/b " keeps
    // its blanks. A list already in map form is returned untouched, text entries included.
    struct Case {
        const char* name;
        const char* settings;
        const char* block;
        const char* list;       // the list returned
        const char* stored;     // card_groups afterwards
        bool converted;
    } cases[] = {
        {"no key", R"({})", "mix", "[]", R"({"mix": []})", false},
        {"older list", R"({"card_groups": ["  A组 ", "   ", {"name": " B组 ", "out": " /o/b "}, 5, {"out": "/x"}, {"name": 7}]})",
         "mix", R"([{"name": "A组", "out": ""}, {"name": "B组", "out": " /o/b "}, {"name": "7", "out": ""}])",
         R"({"mix": [{"name": "A组", "out": ""}, {"name": "B组", "out": " /o/b "}, {"name": "7", "out": ""}], "final": []})",
         true},
        {"older list asked for final", R"({"card_groups": ["A"]})", "final", "[]",
         R"({"mix": [{"name": "A", "out": ""}], "final": []})", true},
        {"neither list nor map", R"({"card_groups": 3})", "final", "[]", R"({"final": []})", false},
        {"block member not a list", R"({"card_groups": {"mix": "A", "final": [{"name": "F"}]}})", "mix", "[]",
         R"({"mix": [], "final": [{"name": "F"}]})", false},
        {"map form kept as it is", R"({"card_groups": {"mix": ["A", {"name": "B", "out": "/b", "x": 1}]}})", "mix",
         R"(["A", {"name": "B", "out": "/b", "x": 1}])", R"({"mix": ["A", {"name": "B", "out": "/b", "x": 1}]})", false},
    };
    for (const Case& c : cases) {
        Json settings = J(c.settings);
        bool converted = false;
        // A reference into settings, so it holds only while card_groups is not replaced.
        Json& list = groups_store(settings, c.block, &converted);
        EXPECT_EQ(list, J(c.list)) << c.name;
        // The older list is put under mix whichever block is asked for, and final is added empty;
        // asking for final therefore returns an empty list while "A" is stored under mix. Without
        // an older list only the block asked for is added.
        EXPECT_EQ(settings["card_groups"], J(c.stored)) << c.name;
        EXPECT_EQ(converted, c.converted) << c.name;
        list.push_back("added");  // the live list, not a copy
        EXPECT_EQ(settings["card_groups"][c.block].back(), "added") << c.name;
    }
}

TEST(GroupStore, ConvertsAnOlderListOnEveryCallNeverEmptyingIt)
{
    // A settings map that gets the older list again (an older program wrote it
    // meanwhile) converts again instead of losing its groups.
    Json settings = J(R"({"card_groups": ["A"]})");
    // The flag is optional; this call leaves it out.
    groups_store(settings, "mix");
    settings["card_groups"] = J(R"(["B"])");
    bool converted = false;
    EXPECT_EQ(groups_store(settings, "mix", &converted), J(R"([{"name": "B", "out": ""}])"));
    EXPECT_TRUE(converted);
}

// Names are listed trimmed but looked up exactly, so a name taken from the list need not find its
// folder: "C " is listed as "C", and "C" has no folder here.
TEST(GroupStore, NamesAndFolders)
{
    const Json list = J(R"([" A组 ", {"name": "B组", "out": "/o/b "}, "  ", 5, {"out": "/x"}, {"name": 7, "out": 0},
                          {"name": "B组", "out": "/later"}, {"name": "C ", "out": "/c"}])");
    // The blank text, the 5 and the map without a name give nothing, the number 7 reads as "7",
    // and the repeated B组 stays twice.
    EXPECT_EQ(group_list_names(list), QStringList({"A组", "B组", "7", "B组", "C"}));
    EXPECT_EQ(group_dir_in(list, "B组"), "/o/b ");  // the first entry of the name, not trimmed
    EXPECT_EQ(group_dir_in(list, "A组"), "");       // a text entry has no folder
    EXPECT_EQ(group_dir_in(list, "C"), "");         // names compare exactly
    EXPECT_EQ(group_dir_in(list, "C "), "/c");
    EXPECT_EQ(group_dir_in(list, "7"), "");         // out 0 is no folder
    EXPECT_EQ(group_dir_in(list, ""), "/x");         // a map without a name has the empty name
    EXPECT_EQ(group_dir_in(Json(), "B组"), "");
}

// Both writers return a new list and leave current alone, and both write every entry as a map with
// a name and a folder.
TEST(GroupWriters, SavedListsAndFolderLists)
{
    // One of each kind of entry: a bare text, maps, a name that comes twice with different
    // folders, and a 9 that is no group and has gone from each rewritten list.
    const Json current = J(R"(["T", {"name": "A", "out": "/a"}, {"name": "B", "out": "/b"}, {"name": "A", "out": "/a2"}, 9])");
    struct Case {
        // saved_groups_list follows the names it is given: a text takes its folder from current,
        // where the later A wins with "/a2", though group_dir_in takes the first. A map brings its
        // own folder. group_dir_list follows current instead: it sets the folder on both entries
        // named A, and adds nothing for the unknown Z.
        const char* name;
        Json result;
        const char* want;
    } cases[] = {
        {"names take their folders, the later entry of a name wins",
         saved_groups_list(current, J(R"([" A ", "", 4, "T", "new", {"name": " O ", "out": " /own "}, {"name": "  "}])")),
         R"([{"name": "A", "out": "/a2"}, {"name": "T", "out": ""}, {"name": "new", "out": ""},
             {"name": "O", "out": " /own "}])"},
        {"empty", saved_groups_list(current, J("[]")), "[]"},
        {"repeats stay", saved_groups_list(current, J(R"(["B", "B"])")),
         R"([{"name": "B", "out": "/b"}, {"name": "B", "out": "/b"}])"},
        {"set a folder", group_dir_list(current, "A", "/set"),
         R"([{"name": "T", "out": ""}, {"name": "A", "out": "/set"}, {"name": "B", "out": "/b"},
             {"name": "A", "out": "/set"}])"},
        {"set on a text entry", group_dir_list(current, "T", "/t"),
         R"([{"name": "T", "out": "/t"}, {"name": "A", "out": "/a"}, {"name": "B", "out": "/b"},
             {"name": "A", "out": "/a2"}])"},
        {"clear", group_dir_list(current, "B", ""),
         R"([{"name": "T", "out": ""}, {"name": "A", "out": "/a"}, {"name": "B", "out": ""},
             {"name": "A", "out": "/a2"}])"},
        {"no such group: rewritten all the same", group_dir_list(current, "Z", "/z"),
         R"([{"name": "T", "out": ""}, {"name": "A", "out": "/a"}, {"name": "B", "out": "/b"},
             {"name": "A", "out": "/a2"}])"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, J(c.want)) << c.name;
}

// A rename touches two places on a card, its list of groups and its folders by group. Each
// function says whether it had anything to do: renamed_groups by an empty optional,
// move_group_out_dir by false.
TEST(GroupRename, CardGroupsAndTheirFolders)
{
    // The new name never appears twice. With old, X, new the old entry becomes new in first place
    // and the later new is dropped, giving new, X.
    struct Case {
        QStringList groups;
        std::optional<QStringList> want;
    } cases[] = {
        {{"A", "old", "B"}, QStringList({"A", "new", "B"})},
        {{"old", "X", "new"}, QStringList({"new", "X"})},   // both: one, where the earlier stood
        {{"new", "old"}, QStringList({"new"})},
        {{"old", "old"}, QStringList({"new"})},
        {{"A"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renamed_groups(c.groups, "old", "new"), c.want) << c.groups.join(',').toStdString();

    Json card = J(R"({"out_dir_by_group": {"x": "/x", "old": "/o", "y": "/y"}})");
    EXPECT_TRUE(move_group_out_dir(card, "old", "new"));
    // Compared as text, because the order of the keys counts too.
    EXPECT_EQ(card["out_dir_by_group"].dump(), R"({"x":"/x","new":"/o","y":"/y"})");  // keeps its place
    Json taken = J(R"({"out_dir_by_group": {"old": "/o", "new": "/n"}})");
    EXPECT_FALSE(move_group_out_dir(taken, "old", "new"));  // the new name has its own folder
    EXPECT_EQ(taken["out_dir_by_group"], J(R"({"old": "/o", "new": "/n"})"));
    Json none = J(R"({"groups": ["old"]})");
    EXPECT_FALSE(move_group_out_dir(none, "old", "new"));
    // Finding nothing to move must not leave an empty map behind on the card.
    EXPECT_FALSE(none.contains("out_dir_by_group"));

    // Entries that are not text are turned into text, null into "None"; a null in place of the
    // list gives no groups.
    EXPECT_EQ(card_group_list(J(R"({"groups": ["a", 5, null]})")), QStringList({"a", "5", "None"}));
    EXPECT_EQ(card_group_list(J(R"({"groups": null})")), QStringList());
    // Both entries named G go, and the others keep their order.
    EXPECT_EQ(groups_without({"A", "G", "B", "G"}, "G"), QStringList({"A", "B"}));
}

TEST(GroupTexts, ButtonLabelsAndTheDeleteQuestion)
{
    // Six characters fit; from the seventh on, the first six are kept and followed by an ellipsis.
    EXPECT_EQ(group_button_label("六个字的组名"), "六个字的组名");
    EXPECT_EQ(group_button_label("七个字的组名字"), "七个字的组名…");
    // Each of these takes two UTF-16 units, so cutting at six units would leave three of them.
    EXPECT_EQ(group_button_label("🎬🎬🎬🎬🎬🎬🎬"), "🎬🎬🎬🎬🎬🎬…");  // characters, not UTF-16 units
    // The first number is the cards found only in this group, the second those that are in others
    // as well. A line whose number is 0 is left out, and with both at 0 one sentence takes their
    // place.
    EXPECT_EQ(delete_group_question("G", 0, 0), "删除分组「G」？\n\n组里没有卡片。\n\n（素材和已生成的成片文件不受影响）");
    EXPECT_EQ(delete_group_question("G", 2, 1),
              "删除分组「G」？\n\n· 2 张卡只在这个组里，会一起删除。\n· 1 张卡还在别的组，只从这组移出。\n\n"
              "（素材和已生成的成片文件不受影响）");
    EXPECT_EQ(delete_group_question("G", 0, 3),
              "删除分组「G」？\n\n· 3 张卡还在别的组，只从这组移出。\n\n（素材和已生成的成片文件不受影响）");
}

namespace {

// The mode is a plain pointer so that nullptr can mean an entry without a record, which an empty
// text could not tell apart from a record with an empty mode.
EntryFacts entry(const char* mode, QStringList groups = {}, const char* status = "", bool on = true, bool running = false)
{
    EntryFacts f;
    f.has_record = mode != nullptr;
    f.mode = mode ? QString::fromUtf8(mode) : QString();
    f.groups = std::move(groups);
    f.status = QString::fromUtf8(status);
    // An entry without a record is never countable, whatever the switch says.
    f.countable = on && mode;
    f.running = running;
    return f;
}

}  // namespace

TEST(ListFilter, GroupViewBlockAndModeWithCounts)
{
    // The empty key counts the cards of every mode in the mix block; final is not among the keys.
    const QStringList keys{"", "direct", "qing"};
    // The rows below name entries by their position here, so a new entry belongs at the end.
    const std::vector<EntryFacts> list{
        entry("direct"),          // 0
        entry("direct"),          // 1
        entry("qing"),            // 2
        entry("final"),           // 3
        entry("direct", {"A"}),   // 4
        entry("qing", {"A"}),     // 5
        entry(nullptr),           // 6: neither editor nor pending record
        entry("direct"),          // 7
        entry("qing"),            // 8
        entry("final", {"A"}),    // 9
    };
    // In the view of cards without a group, 3 is out as a final card, 4, 5 and 9 are in A, and 6
    // has no record. That leaves 0, 1, 2, 7 and 8: three direct and two qing, hence 5, 3, 2. The
    // final rows expect the same counts, since these are taken from the mix cards whichever block
    // is shown.
    struct Case {
        const char* name;
        const char* mode;
        const char* group;
        bool final_block;
        QList<int> visible;
        QList<int> counts;  // "", direct, qing
    } cases[] = {
        {"all view: the cards in no group", "", "", false, {0, 1, 2, 7, 8}, {5, 3, 2}},
        {"mode filter narrows the view, not the counts", "direct", "", false, {0, 1, 7}, {5, 3, 2}},
        {"qing", "qing", "", false, {2, 8}, {5, 3, 2}},
        {"group view", "", "A", false, {4, 5}, {2, 1, 1}},
        {"final block: final cards only", "final", "", true, {3}, {5, 3, 2}},
        {"final block, group", "final", "A", true, {9}, {2, 1, 1}},
        {"a mode outside the keys shows nothing of the mix block", "other", "", false, {}, {5, 3, 2}},
    };
    for (const Case& c : cases) {
        const FilterResult r = filter_entries(list, c.mode, c.group, c.final_block, keys);
        EXPECT_EQ(r.visible, c.visible) << c.name;
        EXPECT_EQ(QList<int>({r.counts[""], r.counts["direct"], r.counts["qing"]}), c.counts) << c.name;
        // Entries outside the group view are hidden; one without a record is
        // left as it is; the rest follow the view.
        for (int i = 0; i < int(list.size()); ++i) {
            // Being outside the group view is tested first, so leave is only for an entry without
            // a record that is inside it.
            const Show want = !r.grouped.contains(i)    ? Show::hide
                              : !list[size_t(i)].has_record ? Show::leave
                              : r.visible.contains(i)    ? Show::show
                                                         : Show::hide;
            EXPECT_EQ(r.show[size_t(i)], want) << c.name << " entry " << i;
        }
    }
    // Groups only of the other block (or deleted) leave a card in no group.
    EXPECT_TRUE(in_group_view({}, ""));
    // The empty group name stands for the cards in no group, not for all cards.
    EXPECT_FALSE(in_group_view({"A"}, ""));
    // One matching group is enough, wherever it stands in the card's list.
    EXPECT_TRUE(in_group_view({"B", "A"}, "A"));
    EXPECT_EQ(mode_button_caption("直出", 3), "直出 3");
    // A count of 0 is not written.
    EXPECT_EQ(mode_button_caption("清水", 0), "清水");
}

// A status is sorted by the words it contains, and the counts line is then built from those kinds
// together with each entry's switch and running flag.
TEST(ListStats, StatusClassesAndTheCountsLine)
{
    // A status with none of the known words is waiting. That covers the empty one as well as a
    // stopped or skipped card.
    struct Case {
        const char* status;
        StatusKind kind;
    } cases[] = {
        {"✅ 完成 20 条", StatusKind::done},
        {"完成但有失败", StatusKind::done},  // the first match wins
        {"准备中…", StatusKind::running},
        {"拼接 3/10", StatusKind::running},
        {"处理素材", StatusKind::running},
        {"运行中", StatusKind::running},
        {"❌ 失败", StatusKind::failed},
        {"编码错误", StatusKind::failed},
        {"", StatusKind::waiting},
        {"已停止（当前条作废）", StatusKind::waiting},
        {"跳过（缺广审图）", StatusKind::waiting},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_status(QString::fromUtf8(c.status)), c.kind) << c.status;

    const std::vector<EntryFacts> list{
        entry("direct", {}, "完成"),
        entry("qing", {}, "失败"),
        entry("direct", {}, "", false, true),   // switched off but running: running
        entry("direct", {}, "完成", false),     // switched off: nowhere
        entry("final", {}, "完成"),             // other block: nowhere
        entry(nullptr, {}, "", false, true),    // no record, running, counted in the mix block
        entry("direct", {}, "等待"),
    };
    const QList<int> all{0, 1, 2, 3, 4, 5, 6};
    // The numbers are done, running, failed, waiting. Done is entry 0; running are 2, which is
    // switched off, and 5, which has no record; failed is 1 and waiting is 6. Entry 3 is off and
    // not running, and 4 belongs to the final block.
    EXPECT_EQ(card_stats(list, all, false), (CardStats{1, 2, 1, 1}));
    // Of the same entries only 4 is a final card; the running one without a record is not counted
    // here.
    EXPECT_EQ(card_stats(list, all, true), (CardStats{1, 0, 0, 0}));
    // Only the positions passed in are counted, so none passed gives zeros even with cards
    // running.
    EXPECT_EQ(card_stats(list, {}, false), CardStats{});
    EXPECT_EQ(stats_text(CardStats{}), "完成 0 · 运行 0 · 失败 0 · 待跑 0");
    EXPECT_EQ(stats_text(CardStats{1, 2, 3, 40}), "完成 1 · 运行 2 · 失败 3 · 待跑 40");
}

// An identity counts as missing when the key is absent or holds null, an empty text, 0 or false.
// Anything else stays, even a number like 7, because replacing it would make the card another one.
TEST(CardIds, MissingIdentitiesAreGivenOnce)
{
    int n = 0;
    // Stands in for the real generator: 32 hex digits, different on each call, with n telling how
    // many were asked for.
    auto uid = [&] { return QStringLiteral("%1").arg(++n, 32, 16, QLatin1Char('0')); };
    // In the row with four tracks, the text is passed over, the track without a tid and the one
    // with null get one each, and "keep" stays: 2 made. A record that is no map is left alone.
    struct Case {
        const char* card;
        bool changed;
        int made;
    } cases[] = {
        {R"({"uid": "u1", "tracks": [{"tid": "t1"}]})", false, 0},
        {R"({"uid": "", "tracks": []})", true, 1},
        {R"({"uid": 0})", true, 1},
        {R"({"uid": false, "tracks": null})", true, 1},
        {R"({})", true, 1},
        {R"({"uid": "u", "tracks": ["text", {"name": "a"}, {"tid": null}, {"tid": "keep"}]})", true, 2},
        {R"({"uid": 7})", false, 0},  // any other value stays
        {R"([1, 2])", false, 0},
    };
    for (const Case& c : cases) {
        Json card = J(c.card);
        const Json before = card;
        // The count is per card, so it starts again for each row.
        n = 0;
        EXPECT_EQ(ensure_card_ids(card, uid), c.changed) << c.card;
        EXPECT_EQ(n, c.made) << c.card;
        if (c.made == 0) {
            // With nothing given out, the record has to be exactly what it was, with no keys
            // added.
            EXPECT_EQ(card, before) << c.card;
        }
    }
    Json card = J(R"({"uid": "u", "tracks": ["text", {"name": "a"}]})");
    ensure_card_ids(card, uid);
    EXPECT_EQ(card["tracks"][0], "text");
    EXPECT_EQ(card["tracks"][1]["tid"].get<std::string>().size(), 32u);
}

TEST(CardCopies, NumbersAndCopiedRecords)
{
    // The same product with its copy number stored in different ways, another product, and records
    // without one.
    const Json a = J(R"({"product": "A"})"), a2 = J(R"({"product": " A ", "copy_index": 2})"),
               a5 = J(R"({"product": "A", "copy_index": "5"})"), ax = J(R"({"product": "A", "copy_index": "x"})"),
               af = J(R"({"product": "A", "copy_index": 7.9})"), b9 = J(R"({"product": "B", "copy_index": 9})"),
               none = J(R"({"copy_index": 3})"), empty = J("{}");
    // The next number is one more than the highest found for the product, and at least 2, as the
    // card first made counts as 1. So none, 2 and "5" give 6, and 7.9 is cut to 7 and gives 8.
    // Product names are compared trimmed, and an empty product matches the records that have none.
    struct Case {
        const char* name;
        // Pointers, because a place in the list may have no record; nullptr is passed over.
        std::vector<const Json*> records;
        const char* product;
        long long want;
    } cases[] = {
        {"never copied", {&a}, "A", 2},
        {"copies 2 and 5 (a text of digits)", {&a, &a2, &a5}, "A", 6},
        {"a copy number that is no number is passed over", {&a, &ax}, "A", 2},
        {"a real is cut", {&af}, "A", 8},
        {"other products do not count", {&a, &b9}, " A ", 2},
        {"no product", {&none, &a5}, "", 4},
        {"empty records and none skipped", {nullptr, &empty}, "", 2},
        {"no card at all", {}, "A", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_copy_index(c.records, c.product), c.want) << c.name;

    int n = 0;
    auto uid = [&] { return QStringLiteral("id%1").arg(++n); };
    const Json src = J(R"({"uid": "old", "product": "A", "groups": ["X", "Y"], "out_dir_by_group": {"X": "/x"},
                          "tracks": [{"tid": "t", "picked": ["a"]}, "text"], "param_cache": {"items": {}}})");
    const Json c = copy_record(src, uid, 4, "G");
    // The card asks for its identity before its tracks do, so it gets id1 and the first track id2.
    // The text among the tracks asks for none.
    EXPECT_EQ(c["uid"], "id1");
    EXPECT_EQ(c["tracks"][0]["tid"], "id2");
    EXPECT_EQ(c["tracks"][0]["picked"], J(R"(["a"])"));
    EXPECT_EQ(c["tracks"][1], "text");
    EXPECT_EQ(c["copy_index"], 4);
    // The copy belongs only to the group it was made in, though it keeps the folders stored for
    // the source's other groups.
    EXPECT_EQ(c["groups"], J(R"(["G"])"));
    EXPECT_EQ(c["out_dir_by_group"], src["out_dir_by_group"]);
    EXPECT_EQ(c["param_cache"], src["param_cache"]);
    // Without a group the list is empty; it does not hold an empty name.
    EXPECT_EQ(copy_record(src, uid, 2, "")["groups"], Json::array());
    EXPECT_EQ(src["uid"], "old");
    EXPECT_EQ(copy_numbers_text({4, 5, 6}), "#4 #5 #6");
}

TEST(CardFromFolder, RecordAndNotice)
{
    const Json tracks = J(R"([{"name": "开头", "count": 12}, {"name": "展示", "count": 30}])");
    const Json c = card_from_folder("/素材/口红", tracks, "qing", "/out");
    // The tracks are null in the text and filled in below, which keeps their place among the keys
    // for the comparison by text.
    Json want = J(R"({"enabled": true, "product": "口红", "operator": "", "count": 100, "dedup_mode": "qing",
        "name_prefix": "", "src_dir": "/素材/口红", "out_dir": "/out", "tracks": null, "qing_border_file": "",
        "folder_suffix": ""})");
    want["tracks"] = tracks;
    EXPECT_EQ(c.dump(), want.dump());  // keys in this order
    // Only a known mode is taken over; an empty or unknown one becomes direct.
    EXPECT_EQ(card_from_folder("/a", tracks, "", "")["dedup_mode"], "direct");
    EXPECT_EQ(card_from_folder("/a", tracks, "final", "")["dedup_mode"], "final");
    EXPECT_EQ(card_from_folder("/a", tracks, "other", "")["dedup_mode"], "direct");
    // The root has no last component to take a name from.
    EXPECT_EQ(folder_name("/"), "");
    EXPECT_EQ(track_summary(tracks), "开头(12) / 展示(30)");
}

// Two folders overlap when they are the same or either holds the other, so the order of the two
// makes no difference.
TEST(SourceFolders, OverlapByWholeComponents)
{
    // The paths are compared component by component. /m/素材/a/b and /m/素材/a/bc share their
    // beginning as text, yet neither holds the other. An empty path overlaps nothing; it is not
    // taken for the current folder.
    struct Case {
        const char* a;
        const char* b;
        bool overlap;
    } cases[] = {
        {"/m/素材/a", "/m/素材/a", true},
        {"/m/素材/a/", "/m/素材/a", true},            // a trailing separator
        {"/m/素材/./a", "/m/素材/x/../a", true},       // cleaned first
        {"/m/素材/a", "/m/素材/a/b", true},            // the chosen folder holds the card's
        {"/m/素材/a/b", "/m/素材/a", true},            // the card's holds the chosen one
        {"/m/素材/a/b", "/m/素材/a/bc", false},        // a sibling sharing a prefix
        {"/m/素材/A", "/m/素材/a", false},             // case counts on this system
        {"/", "/m/素材/a", true},                      // the root holds every folder
        {"/m/x", "/n/x", false},
        {"/m/a\\b", "/m/a\\b/c", true},
        {"/m/a\\b", "/m/a", false},                   // a backslash is part of a name
        {"/m/a\\b", "/m/a/b", false},
        {"", "/m", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folders_overlap(c.a, c.b), c.overlap) << c.a << " | " << c.b;
    // A relative folder is taken from the current folder.
    EXPECT_TRUE(folders_overlap("rel/x", QDir::currentPath()));

    const Json card = J(R"({"tracks": [{"clips": ["/m/a/1.mp4", "/m/a/./2.mp4", "/m/A/3.mp4", "bare.mp4", "/r.mp4"]},
                                       {"clips": null}, "text"]})");
    // The first two clips share /m/a once the "." is cleaned away, and /m/A is another folder by
    // its case. /r.mp4 lies in the root, and the bare name has no folder to give. Null clips and a
    // track that is text are passed over.
    EXPECT_EQ(clip_folders(card), QSet<QString>({"/m/a", "/m/A", "/"}));
    EXPECT_TRUE(clip_folders(J(R"({"tracks": [{"clips": ["bare.mp4"]}]})")).isEmpty());
}

TEST(ListMoves, TargetsAreClampedAndStayingIsNoMove)
{
    // The target is first brought into 0 to n - 1 and then compared with from. So 99 among 7
    // becomes 6, while 5 among 5 becomes 4, where the card already is, and that is no move.
    struct Case {
        int from, n;
        long long to;
        std::optional<int> want;
    } cases[] = {
        {0, 5, -1, std::nullopt},  // the first up
        {4, 5, 5, std::nullopt},   // the last down
        {2, 7, 0, 0},
        {2, 7, 99, 6},
        {2, 7, -5, 0},
        {3, 7, 3, std::nullopt},
        {0, 1, 1, std::nullopt},   // one card never moves
        {-1, 3, 0, std::nullopt},  // not in the list
    };
    for (const Case& c : cases)
        EXPECT_EQ(move_target(c.from, c.n, c.to), c.want) << c.from << "->" << c.to << " of " << c.n;
}

namespace {
// The default trail is what gives the second frame when a caller passes nothing; via() puts
// inner's own frame in front of it.
CallTrail inner(const CallTrail& from = {})
{
    return from.via();
}
}  // namespace

TEST(CallTrails, NearestFirstJoinedByArrows)
{
    const CallTrail t = inner();
    // Both frames are indexed below, so any other number has to stop the test.
    ASSERT_EQ(t.frames().size(), 2);
    // The text is checked only up to the colon, so that moving code in this file does not break
    // the test.
    EXPECT_TRUE(t.frames()[0].startsWith("inner (list_decisions_test.cpp:")) << t.frames()[0].toStdString();
    EXPECT_TRUE(t.frames()[1].contains("list_decisions_test.cpp:")) << t.frames()[1].toStdString();
    EXPECT_EQ(t.text(1), t.frames()[0]);
    // Asking for more frames than there are gives those there are, nearest first.
    EXPECT_EQ(t.text(5), t.frames()[0] + " <- " + t.frames()[1]);
}
