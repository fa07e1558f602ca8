// The card editor's widget-free decisions, case tables each.
#include "session/cards/card_rules.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;

namespace {

// Builds a minimal track list, keeping the given order, where each track has only a name and a
// numeric group. Tests that need another kind of group overwrite the field afterwards.
Json tracks_named(std::initializer_list<std::pair<const char*, long long>> name_group)
{
    Json out = Json::array();
    for (const auto& [n, g] : name_group)
        out.push_back(Json{{"name", n}, {"group", g}});
    return out;
}

// Turns a plan's row indices into names, so the expected orders below can be read at a glance.
// Each entry of order must be a valid index into list, because the lookup on a const Json array is
// unchecked.
QStringList names_in(const Json& list, const std::vector<int>& order)
{
    QStringList out;
    for (int k : order)
        out << qs(list[std::size_t(k)]["name"].get<std::string>());
    return out;
}

// Reads every group through move_group_of, so the row move cases cover that reading together with
// plan_move.
std::vector<long long> groups_of(const Json& list)
{
    std::vector<long long> g;
    for (const Json& t : list)
        g.push_back(move_group_of(t));
    return g;
}

}  // namespace

TEST(CardRules, GroupColours)
{
    // The colours repeat after six groups: 1, 7 and 13 share a pair, as do 6 and 12. Zero,
    // negative, null and non-numeric groups give neither colour, while the text "2" counts as
    // group 2. The group stays a Json value so that such types can be passed in.
    struct Case {
        Json g;
        std::optional<QString> bar, num;
    } cases[] = {
        {0, std::nullopt, std::nullopt},        {-1, std::nullopt, std::nullopt},
        {"x", std::nullopt, std::nullopt},      {nullptr, std::nullopt, std::nullopt},
        {1, "#185FA5", "#0C447C"},              {6, "#5F5E5A", "#444441"},
        {7, "#185FA5", "#0C447C"},              {12, "#5F5E5A", "#444441"},
        {13, "#185FA5", "#0C447C"},             {"2", "#0F6E56", "#085041"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g.dump());
        const GroupColor gc = group_color(c.g);
        EXPECT_EQ(gc.bar, c.bar);
        EXPECT_EQ(gc.num, c.num);
    }
}

TEST(CardRules, UsableClipsOfATrack)
{
    // Ten clips stand behind both picked cases, so a result of 10 would show that the pick had
    // been ignored. A picked list wins even when empty, then clips are counted, and count is used
    // when neither list is there.
    const Json ten = Json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
    struct Case {
        const char* label;
        Json t;
        long long n;
    } cases[] = {
        {"empty pick beats clips", Json{{"picked", Json::array()}, {"clips", ten}}, 0},
        {"pick of two", Json{{"picked", Json::array({"1", "2"})}, {"clips", ten}}, 2},
        {"clips", Json{{"clips", Json::array({"a", "b", "c"})}}, 3},
        {"count", Json{{"count", 5}}, 5},
        {"count no number", Json{{"count", "x"}}, 0},
        {"nothing", Json::object(), 0},
        {"none", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(track_avail(c.t), c.n);
    }
}

TEST(CardRules, ReviewNoteAndColour)
{
    EXPECT_EQ(_review_note(nullptr), "");
    // Entries that are not maps are skipped, so a list holding nothing else gives the same empty
    // note as null.
    EXPECT_EQ(_review_note(Json::array({"not a map", 3})), "");
    EXPECT_EQ(_review_color(Json::array()), "#8fd08f");
    // C-2 carries both flags and is counted on both sides: one pending clone source (C-2) and
    // three lost picks (B, C-2, D).
    const Json tracks = Json::array({Json{{"name", "A"}},
                                     Json{{"name", "B"}, {"pick_needs_review", true}},
                                     Json{{"name", "C-2"}, {"clone_src_pending", true}, {"pick_needs_review", true}},
                                     Json{{"name", "D"}, {"pick_needs_review", true}}});
    EXPECT_EQ(_review_counts(tracks), std::make_pair(1, 3));
    EXPECT_EQ(_review_note(tracks),
              QStringLiteral("\u3000· 1 条复制轨来源不明确，请重新确认；3 条轨的原勾选已失效，请重新选文件"));
    EXPECT_EQ(_review_color(tracks), "#c07414");
}

TEST(CardRules, CarryOriginalSettings)
{
    // Settings are matched by track name. The old list holds the awkward matches: a name used
    // twice, a clone sharing a name with a new track, and a pick that is still present among the
    // new clips.
    const Json old = Json::array({
        Json{{"name", "A"}, {"take", 3}, {"use", 2}, {"group", 1}, {"lead", true}, {"enabled", false}, {"tid", "t-a"}},
        Json{{"name", "B"}, {"use", 4}, {"tid", ""}, {"picked", Json::array({"/old/b1.mp4"})}},
        Json{{"name", "B"}, {"take", 7}, {"tid", ""}, {"picked", Json::array({"/old/b1.mp4"})}},  // the later B gives
        Json{{"name", "C"}, {"take", 9}, {"clone_of", "A"}},                                      // a clone never gives
        Json{{"name", "D"}, {"picked", Json::array({"/new/d1.mp4"})}},
    });
    Json fresh = Json::array({
        Json{{"name", "A"}, {"take", 8}, {"clips", Json::array({"/new/a1.mp4"})}},
        Json{{"name", "B"}, {"tid", "t-new"}, {"clips", Json::array({"/new/b1.mp4"})}, {"picked", Json::array()}},
        Json{{"name", "C"}, {"take", 5}, {"picked", Json::array({"x"})}, {"pick_needs_review", true}},
        Json{{"name", "D"}, {"clips", Json::array({"/new/d2.mp4", "/new/d1.mp4"})}},
        Json{{"name", "E"}, {"take", 2}},
    });
    // The new list is edited in place and returned by reference, so the checks below read fresh
    // directly.
    Json& out = _carry_original_settings(old, fresh);
    EXPECT_EQ(&out, &fresh);
    EXPECT_EQ(fresh[0]["take"], 3);
    EXPECT_EQ(fresh[0]["enabled"], false);
    EXPECT_EQ(fresh[0]["tid"], "t-a");
    // The old A had no pick, so no picked key may appear: an empty list there would mean that no
    // clip is usable.
    EXPECT_FALSE(fresh[0].contains("picked"));
    EXPECT_EQ(fresh[1]["take"], 7);  // the later B, whose take wins; its missing use is the default
    EXPECT_EQ(fresh[1]["use"], 0);
    EXPECT_EQ(fresh[1]["tid"], "t-new");  // an empty old tid leaves the new one
    // /old/b1.mp4 and /new/b1.mp4 share a file name but not a path, so the pick does not carry
    // over. What remains is an empty list plus the flag.
    EXPECT_EQ(fresh[1]["picked"], Json::array());
    EXPECT_EQ(fresh[1]["pick_needs_review"], true);  // none of the picks is among the new clips
    EXPECT_EQ(fresh[2]["take"], 5);                  // no non-clone C: untouched
    EXPECT_EQ(fresh[2]["pick_needs_review"], true);
    // /new/d1.mp4 is among D's new clips, so the pick is kept and no flag is raised.
    EXPECT_EQ(fresh[3]["picked"], Json::array({"/new/d1.mp4"}));
    EXPECT_FALSE(fresh[3].contains("pick_needs_review"));
    // E has no old counterpart, so it must come out with no keys added.
    EXPECT_EQ(fresh[4], (Json{{"name", "E"}, {"take", 2}}));
}

TEST(CardRules, RowMoves)
{
    // s is the row being moved and dst the row it is aimed at, both counted in the old list. A
    // group of two or more rows moves as one block: "G2 up" aims row 2 at row 1, yet the order
    // becomes 1, 2, 0, 3, putting G1 and G2 above A. An ungrouped row moves alone and may land
    // inside a block, and a group number held by a single row behaves like no group.
    struct Case {
        const char* label;
        Json list;
        int s, dst;
        QStringList order;
        QString flash;
    } cases[] = {
        {"A down", tracks_named({{"A", 0}, {"B", 0}, {"C", 0}}), 0, 1, {"B", "A", "C"}, "A"},
        {"G2 up moves the group", tracks_named({{"A", 0}, {"G1", 2}, {"G2", 2}, {"B", 0}}), 2, 1,
         {"G1", "G2", "A", "B"}, "G1"},
        {"G1 down moves the group", tracks_named({{"A", 0}, {"G1", 2}, {"G2", 2}, {"B", 0}}), 1, 2,
         {"A", "B", "G1", "G2"}, "G1"},
        {"split group gathers up", tracks_named({{"A", 0}, {"G1", 3}, {"B", 0}, {"G2", 3}}), 3, 2,
         {"G1", "G2", "A", "B"}, "G1"},
        {"split group gathers down", tracks_named({{"A", 0}, {"G1", 3}, {"B", 0}, {"G2", 3}}), 1, 2,
         {"A", "B", "G1", "G2"}, "G1"},
        {"group at the top stays", tracks_named({{"G1", 1}, {"G2", 1}, {"A", 0}}), 1, 0, {"G1", "G2", "A"}, "G1"},
        {"ungrouped into a block", tracks_named({{"A", 0}, {"G1", 2}, {"G2", 2}, {"B", 0}}), 3, 2,
         {"A", "G1", "B", "G2"}, "B"},
        {"lone group number", tracks_named({{"A", 4}, {"B", 0}, {"C", 0}}), 0, 1, {"B", "A", "C"}, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const MovePlan p = plan_move(groups_of(c.list), c.s, c.dst);
        EXPECT_EQ(names_in(c.list, p.order), c.order);
        // highlight is an index into the old list, not a position in the new order. For a moved
        // group it points at the group's first row, even when the move started from another
        // member.
        EXPECT_EQ(qs(c.list[std::size_t(p.highlight)]["name"].get<std::string>()), c.flash);
    }
    // A source row outside the list gives an empty order, which has to be told apart from a real
    // permutation before it is applied.
    EXPECT_TRUE(plan_move({0, 0}, 5, 1).order.empty());
}

TEST(CardRules, GroupGathering)
{
    // A group that is not a number is passed on as nullopt, distinct from 0 for ungrouped. No
    // value in the result means there is no new order to apply.
    auto run = [](const Json& list, long long gid) -> std::optional<QStringList> {
        std::vector<std::optional<long long>> g;
        for (const Json& t : list)
            g.push_back(t["group"].is_number() ? std::optional<long long>(t["group"].get<long long>()) : std::nullopt);
        const auto order = plan_regroup(g, gid);
        if (!order)
            return std::nullopt;
        return names_in(list, *order);
    };
    // The first member keeps its place and later members are pulled up behind it in their old
    // order: rows 1, 3 and 4 hold group 2, so the order is 0, 1, 3, 4, 2.
    EXPECT_EQ(run(tracks_named({{"A", 0}, {"B", 2}, {"C", 0}, {"D", 2}, {"E", 2}}), 2),
              QStringList({"A", "B", "D", "E", "C"}));
    EXPECT_EQ(run(tracks_named({{"A", 3}, {"B", 0}, {"C", 0}, {"D", 3}}), 3), QStringList({"A", "D", "B", "C"}));
    EXPECT_EQ(run(tracks_named({{"A", 0}, {"B", 0}, {"C", 5}, {"D", 0}, {"E", 5}, {"F", 5}}), 5),
              QStringList({"A", "B", "C", "E", "F", "D"}));
    EXPECT_EQ(run(tracks_named({{"A", 0}, {"B", 1}, {"C", 1}, {"D", 0}}), 1), std::nullopt);  // already together
    EXPECT_EQ(run(tracks_named({{"A", 0}, {"B", 4}}), 4), std::nullopt);                      // alone
    EXPECT_EQ(run(tracks_named({{"A", 0}, {"B", 4}}), 0), std::nullopt);
    // A and C would gather as A, C, B, but the unreadable group on B cancels the whole plan,
    // although B is not a member of group 2.
    Json unreadable = tracks_named({{"A", 2}, {"B", 0}, {"C", 2}});
    unreadable[1]["group"] = "x";
    EXPECT_EQ(run(unreadable, 2), std::nullopt);
}

TEST(CardRules, TrackListHeight)
{
    // An absent height and 0 both mean the default of 36. Other values are raised to at least 28,
    // so -4 gives 28 while 40 passes unchanged.
    EXPECT_EQ(track_row_height(std::nullopt), 36);
    EXPECT_EQ(track_row_height(0), 36);
    EXPECT_EQ(track_row_height(20), 28);
    EXPECT_EQ(track_row_height(-4), 28);
    EXPECT_EQ(track_row_height(40), 40);
    struct Case {
        // The rest is what the other widgets need, the hint less list_h. With a viewport of 800
        // and a hint of 900 it is 900 - 360 = 540, and the base is 800 - 540 - 10 = 250. With a
        // viewport of 300 and a rest of 330 nothing is left, so the lower bound of 150 applies.
        // The base never exceeds list_h in these cases.
        int vp, min_hint, size_hint, list_h, base;
    } cases[] = {
        {0, 900, 900, 360, 360},    // no scroll area
        {800, 900, 0, 360, 250},    // rest 540
        {800, 410, 0, 360, 360},    // difference 50: rest stays 330, min(360, 460)
        {240, 900, 0, 360, 360},    // exactly 240
        {300, 0, 200, 360, 150},    // size hint used; difference negative: rest 330
        {800, 0, 0, 360, 360},
    };
    for (const Case& c : cases) {
        // Packs viewport and hint into one number, for example 8000900 for 800 and 900. It is
        // different for every case, as the hints stay below 10000.
        SCOPED_TRACE(c.vp * 10000 + c.min_hint);
        EXPECT_EQ(track_base_height(c.vp, c.min_hint, c.size_hint, c.list_h), c.base);
    }
    // Twenty rows of 30 px beat any floor.
    EXPECT_EQ(std::max(20 * 30 + 12, track_base_height(800, 900, 0, 360)), 612);
}

TEST(CardRules, ExclusionBoxRows)
{
    // Mixes full entries, entries with missing fields, the text form and two entries for the same
    // file. The order is deliberately unsorted.
    const Json excluded = Json::array({
        Json{{"file", "b.mp4"}, {"path", "/x/b.mp4"}, {"reason", "读不出"}, {"date", "2026-03-05"}},
        Json{{"path", "/x/a.mp4"}},
        Json{{"file", "  "}},                          // no name, no path: no row
        Json{{"file", ""}, {"path", "/x/dir/"}},        // path ends in a separator: no row
        "  /y/Z.mp4  ",                                  // older text form, trimmed
        Json{{"file", "B.mp4"}, {"reason", "手动排除"}},  // upper case sorts first
        Json{{"file", "b.mp4"}, {"date", "2026-03-06"}},
    });
    const std::vector<ExclRow> rows = exclusion_rows(excluded);
    // Two of the seven entries have no usable name and drop out. The two b.mp4 entries both stay,
    // as equal names are not merged.
    ASSERT_EQ(rows.size(), 5u);
    // Sorting goes by character code: "/" comes before "B", and "B" before "a". A row without a
    // file takes its name from the end of its path. A missing reason or date also drops its
    // separator, so no line has a double gap.
    EXPECT_EQ(exclusion_lines(rows), QStringList({QStringLiteral("· /y/Z.mp4"), QStringLiteral("· B.mp4\u3000手动排除"),
                                                  QStringLiteral("· a.mp4"),
                                                  QStringLiteral("· b.mp4\u3000读不出\u30002026-03-05"),
                                                  QStringLiteral("· b.mp4\u30002026-03-06")}));
    // A map is not a list of exclusions and gives no rows.
    EXPECT_TRUE(exclusion_rows(Json{{"a", 1}}).empty());

    QStringList lines;
    // Makes 31 lines, one more than the box shows, so the same list tests both sides of the limit.
    for (int i = 0; i < 31; ++i)
        lines << QStringLiteral("· %1").arg(i);
    // Thirty lines fit in full, joined by 29 line breaks with none at the end.
    EXPECT_EQ(exclusion_informative(lines.mid(0, 30)).count('\n'), 29);
    EXPECT_FALSE(exclusion_informative(lines.mid(0, 30)).endsWith(QStringLiteral("…")));
    const QString more = exclusion_informative(lines);
    EXPECT_EQ(more.count('\n'), 30);
    EXPECT_TRUE(more.endsWith(QStringLiteral("· 29\n…")));
}

TEST(CardRules, CloneNamesAndAnchor)
{
    // Numbering starts at 2 and takes the first suffix not already in the list of names.
    EXPECT_EQ(clone_name("A", {"A", "B"}), "A-2");
    EXPECT_EQ(clone_name("A", {"A", "A-2", "B"}), "A-3");
    EXPECT_EQ(clone_name("A", {"A", "A-2", "A-3"}), "A-4");
    // Source 1; tracks after it on its folder become the anchor, the last wins.
    EXPECT_EQ(clone_anchor(1, "/p", {"/p", "/p", "/p", "/q"}), 2);
    // The search does not stop at the first other folder: row 2 is on /q, yet row 3 is on /p again
    // and becomes the anchor.
    EXPECT_EQ(clone_anchor(1, "/p", {"/p", "/p", "/q", "/p"}), 3);
    EXPECT_EQ(clone_anchor(1, "/p", {"/p", "/p", "/q"}), 1);  // one before the source never counts
    EXPECT_EQ(clone_anchor(0, "", {"", "", ""}), 0);           // no folder: the source itself

    // Every field that a clone must reset is given a non-default value here, so a reset can be
    // told from a plain copy.
    const Json src{{"name", "A"}, {"tid", "t1"}, {"take", 3}, {"enabled", false}, {"group", 2}, {"use", 5},
                   {"lead", true}, {"clips", Json::array({"/p/a.mp4"})}, {"picked", Json::array({"/p/a.mp4"})}};
    // Take, enabled, group and picks are copied from the source, while use and lead go back to 0
    // and false. The source's name and folder are recorded in clone_of and clone_path, which later
    // merges use to find it again.
    const Json c = make_clone(src, "A", "/p", "A-2", "abc");
    EXPECT_EQ(c["tid"], "abc");
    EXPECT_EQ(c["name"], "A-2");
    EXPECT_EQ(c["clone_of"], "A");
    EXPECT_EQ(c["clone_path"], "/p");
    EXPECT_EQ(c["path"], "/p");
    EXPECT_EQ(c["take"], 3);
    EXPECT_EQ(c["enabled"], false);
    EXPECT_EQ(c["group"], 2);
    EXPECT_EQ(c["use"], 0);
    EXPECT_EQ(c["lead"], false);
    EXPECT_EQ(c["picked"], src["picked"]);
    // With no folder the path key is left out altogether instead of being stored as empty text.
    EXPECT_FALSE(make_clone(Json{{"name", "A"}}, "A", "", "A-2", "x").contains("path"));
}

TEST(CardRules, PhysicalSource)
{
    const Json tracks = Json::array({Json{{"name", "A"}, {"path", "/p"}},
                                     Json{{"name", "A-2"}, {"clone_of", "A"}, {"clone_path", "/p"}},
                                     Json{{"name", "Z-2"}, {"clone_of", "Z"}, {"clone_path", "/gone"}}});
    EXPECT_EQ(track_physical_source(tracks[0], tracks), std::make_pair(QString("A"), QString("/p")));
    EXPECT_EQ(track_physical_source(tracks[1], tracks), std::make_pair(QString("A"), QString("/p")));
    // Z is not in the list, so the answer comes from the clone's own clone_of and clone_path.
    EXPECT_EQ(track_physical_source(tracks[2], tracks), std::make_pair(QString("Z"), QString("/gone")));
    EXPECT_EQ(track_physical_source("x", tracks), std::make_pair(QString(), QString()));
}

TEST(CardRules, ClonesCarriedOntoANewFolder)
{
    // The clone starts with a pending flag and evidence from an earlier failed match, so that the
    // merge can be seen to clear them.
    const Json clone{{"name", "A-2"}, {"tid", "c1"}, {"clone_of", "A"}, {"clone_path", "/P/A"}, {"take", 3},
                     {"clips", Json::array({"/P/A/1.mp4"})}, {"clone_src_pending", true}, {"clone_src_evidence", "x"}};
    const Json old = Json::array({Json{{"name", "A"}, {"path", "/P/A"}}, clone});
    const Json fresh_a{{"name", "A"}, {"path", "/Q/A"}, {"clips", Json::array({"/Q/A/1.mp4", "/Q/A/2.mp4"})}};

    // The new A is found by name, although its folder changed from /P/A to /Q/A. Clips, count and
    // both paths come from it, while take and tid stay the clone's own. The result holds clones
    // only; place_clones puts them among the tracks.
    Json r = merge_clone_tracks(old, Json::array({fresh_a}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["clips"], fresh_a["clips"]);
    EXPECT_EQ(r[0]["count"], 2);
    EXPECT_EQ(r[0]["clone_of"], "A");
    EXPECT_EQ(r[0]["clone_path"], "/Q/A");
    EXPECT_EQ(r[0]["path"], "/Q/A");
    EXPECT_EQ(r[0]["take"], 3);
    EXPECT_EQ(r[0]["tid"], "c1");
    EXPECT_FALSE(r[0].contains("clone_src_pending"));
    EXPECT_FALSE(r[0].contains("clone_src_evidence"));

    // Without a new A the clone is kept with its old clips, and the reason for the failed match is
    // stored in clone_src_evidence.
    r = merge_clone_tracks(old, Json::array({Json{{"name", "B"}, {"path", "/Q/B"}}}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["clone_src_evidence"], "no-such-track");
    EXPECT_EQ(r[0]["clips"], clone["clips"]);

    // Two originals in the clone's folder and neither is its clone_of.
    const Json amb = Json::array({Json{{"name", "B"}, {"path", "/S"}}, Json{{"name", "C"}, {"path", "/S"}},
                                  Json{{"name", "D-2"}, {"clone_of", "D"}, {"clone_path", "/S"}}});
    // D-2 names D, which is gone, and its folder /S belonged to both B and C. A new C exists, but
    // it is not chosen, because the folder alone cannot tell which of the two was the source.
    r = merge_clone_tracks(amb, Json::array({Json{{"name", "C"}, {"path", "/T"}}}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["clone_src_evidence"], "ambiguous-path");

    // Picks follow the new clips: kept, partly kept, all lost.
    Json picked_clone = clone;
    picked_clone["clone_path"] = "/P/A";
    picked_clone["picked"] = Json::array({"/Q/A/2.mp4", "/Q/A/1.mp4"});
    r = merge_clone_tracks(Json::array({old[0], picked_clone}), Json::array({fresh_a}));
    // The picks went in as 2, 1 and come out as 1, 2: surviving picks take the order of the new
    // clips.
    EXPECT_EQ(r[0]["picked"], Json::array({"/Q/A/1.mp4", "/Q/A/2.mp4"}));
    picked_clone["picked"] = Json::array({"/elsewhere/9.mp4"});
    r = merge_clone_tracks(Json::array({old[0], picked_clone}), Json::array({fresh_a}));
    // The empty list is kept, so track_avail gives 0 for this clone and it does not fall back to
    // all its clips. The flag marks why.
    EXPECT_EQ(r[0]["picked"], Json::array());
    EXPECT_EQ(r[0]["pick_needs_review"], true);

    // Two new tracks named A: the later one takes the clone.
    Json later_a = fresh_a;
    later_a["path"] = "/R/A";
    r = merge_clone_tracks(old, Json::array({fresh_a, later_a}));
    EXPECT_EQ(r[0]["path"], "/R/A");

    // Null for the old list gives an empty array, not null.
    EXPECT_EQ(merge_clone_tracks(nullptr, Json::array({fresh_a})), Json::array());

    // Placing: after the named track, unplaced ones last, each once.
    const Json placed = place_clones(Json::array({Json{{"name", "A"}}, Json{{"name", "B"}}}),
                                     Json::array({Json{{"name", "Z-2"}, {"clone_of", "Z"}},
                                                  Json{{"name", "A-2"}, {"clone_of", "A"}}}));
    QStringList order;
    for (const Json& t : placed)
        order << qs(t["name"].get<std::string>());
    EXPECT_EQ(order, QStringList({"A", "A-2", "B", "Z-2"}));
}

TEST(CardRules, TakesPerMode)
{
    // Decimals are cut, not rounded, so 2.9 gives 2. Zero, missing and unreadable takes all become
    // 1, and each track still yields one entry, so positions match the track list.
    EXPECT_EQ(seed_takes(Json::array({Json{{"take", 2}}, Json{{"take", 0}}, Json::object(), Json{{"take", "abc"}},
                                      Json{{"take", 2.9}}, Json{{"take", ""}}})),
              (std::vector<long long>{2, 1, 1, 1, 2, 1}));
    EXPECT_TRUE(seed_takes(nullptr).empty());
    // The second argument is a position in this list, and the mode decides the default when that
    // position has no entry: 3 for "qing", 1 for "final" and "direct". Numbers stored as text are
    // read.
    const Json saved = Json::array({2, "4", "x"});
    EXPECT_EQ(restore_take(saved, 0, "final"), 2);
    EXPECT_EQ(restore_take(saved, 1, "final"), 4);
    EXPECT_EQ(restore_take(saved, 2, "final"), 1);
    EXPECT_EQ(restore_take(saved, 3, "final"), 1);
    EXPECT_EQ(restore_take(saved, 3, "qing"), 3);
    EXPECT_EQ(restore_take(Json::array({0, 80, 2.9}), 2, "direct"), 2);
    // The key "0" does not make a map usable as a list, so the mode's default applies instead of
    // 5.
    EXPECT_EQ(restore_take(Json{{"0", 5}}, 0, "qing"), 3);  // not a list
    EXPECT_EQ(restore_take(7, 0, "direct"), 1);
}

TEST(CardRules, NamePreview)
{
    // The day is passed in, so the expected lines do not depend on when the test runs. Month and
    // day are written without leading zeros.
    const QDate march5(2026, 3, 5);
    // The prefix is trimmed, loses its trailing dashes and is trimmed again, then one dash joins
    // it to the date. "x - -" loses its last dash and the space, leaving "x -", which gives "x --"
    // after joining. A prefix of dashes alone vanishes together with its joining dash. A signer
    // already starting with 拼 does not get a second one, and a null or empty product becomes 未命名.
    struct Case {
        QString prefix, signer;
        Json product;
        QDate day;
        QString line;
    } cases[] = {
        {"A组-", "小王", "牙膏", march5, "A组-26年3月5日-拼小王-牙膏-素材1+素材2+….mp4"},
        {"", "", nullptr, QDate(2026, 12, 15), "26年12月15日-拼-未命名-素材1+素材2+….mp4"},
        {"", "拼小王", "牙膏", march5, "26年3月5日-拼小王-牙膏-素材1+素材2+….mp4"},
        {" -- ", "", "牙膏", march5, "26年3月5日-拼-牙膏-素材1+素材2+….mp4"},
        {"x--", "", "牙膏", march5, "x-26年3月5日-拼-牙膏-素材1+素材2+….mp4"},
        {"x - -", "", "牙膏", march5, "x --26年3月5日-拼-牙膏-素材1+素材2+….mp4"},
        {QStringLiteral("\u3000B\u3000"), QStringLiteral("\u3000王"), "", march5,
         "B-26年3月5日-拼王-未命名-素材1+素材2+….mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(name_preview(c.prefix, c.signer, c.product, c.day), c.line);
    }
}

TEST(CardRules, OutputBitRateChoice)
{
    // The value is compared as text, so 3500 and "3500" choose the same entry. Null, empty, zero
    // and any rate without an entry of its own, such as "8000", fall back to index 0.
    struct Case {
        Json v;
        int index;
    } cases[] = {{nullptr, 0}, {"", 0}, {0, 0},      {3500, 1},     {"3500", 1},
                 {"src", 5},   {"8000", 0}, {12000, 4}, {3500.0, 0}};  // 3500.0 reads "3500.0"
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.dump());
        EXPECT_EQ(out_bitrate_index(c.v), c.index);
    }
}
