// Rescans merged into a card's tracks: what each previous track becomes.
#include "engine/mix_engine/track_lists.h"
#include "engine/mix_engine/tracks/merge.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using test::names_of;
using test::J;

namespace {

// A scanned record of folder /p/<name> holding the given clip names.
Json scanned(const std::string& name, std::initializer_list<std::string> clips)
{
    Json c = Json::array();
    for (const auto& f : clips)
        c.push_back("/p/" + name + "/" + f);
    return Json{{"name", name}, {"path", "/p/" + name}, {"clips", c}, {"count", c.size()}, {"excluded_count", 0}};
}

}  // namespace

TEST(RescanMerge, UnchangedFoldersKeepEverything)
{
    Json a = scanned("A", {"1.mp4"});
    a.update(J(R"({"tid": "ta", "take": 3, "use": 2, "lead": true, "group": 1, "enabled": false,
                   "picked": ["/p/A/1.mp4"], "pick_needs_review": true, "note": "dropped"})"));
    Json b = scanned("B", {"1.mp4"});
    b["tid"] = "tb";
    b["take"] = nullptr;  // present but null: kept
    const Json previous = Json::array({a, b});
    const Json scan = Json::array({scanned("A", {"1.mp4", "2.mp4"}), scanned("B", {"1.mp4"}), scanned("C", {"c.mp4"})});
    const Json prev_before = previous;
    const Json got = merge_scanned_tracks(previous, scan);

    ASSERT_EQ(names_of(got), (QStringList{"A", "B", "C"}));
    Json want_a = scan[0];
    want_a.update(J(R"({"take": 3, "use": 2, "lead": true, "group": 1, "enabled": false, "tid": "ta",
                        "picked": ["/p/A/1.mp4"]})"));
    EXPECT_EQ(got[0].dump(), want_a.dump());  // review flag removed, unknown keys not carried, key order
    Json want_b = scan[1];
    want_b.update(J(R"({"take": null, "use": 0, "lead": false, "group": 0, "enabled": true, "tid": "tb"})"));
    EXPECT_EQ(got[1].dump(), want_b.dump());
    EXPECT_EQ(got[2], scan[2]);  // new folder: scan fields only
    EXPECT_EQ(previous, prev_before);
}

TEST(RescanMerge, RenamedFolderFoundByClipsAndItsCloneFollows)
{
    Json a = scanned("A", {"1.mp4", "2.mp4"});
    a.update(J(R"({"tid": "ta", "take": 2, "picked": ["/p/A/1.mp4"]})"));
    Json clone = a;
    clone.update(J(R"({"name": "A-2", "tid": "tc", "clone_of": "A", "clone_path": "/p/A",
                       "clone_src_evidence": "unmatched", "clone_src_pending": true})"));
    const Json got = merge_scanned_tracks(Json::array({a, clone}), Json::array({scanned("Z", {"1.mp4", "2.mp4", "3.mp4"})}));
    ASSERT_EQ(names_of(got), (QStringList{"Z", "A-2"}));
    EXPECT_EQ(got[0]["tid"], "ta");
    EXPECT_EQ(got[0]["take"], 2);
    EXPECT_EQ(got[0]["path"], "/p/Z");
    EXPECT_EQ(got[0]["picked"], Json::array());  // picks are bound to full paths
    EXPECT_EQ(got[0]["pick_needs_review"], true);
    // The clone follows its source by clip names.
    EXPECT_EQ(got[1]["clone_of"], "Z");
    EXPECT_EQ(got[1]["clone_path"], "/p/Z");
    EXPECT_EQ(got[1]["path"], "/p/Z");
    EXPECT_EQ(got[1]["count"], 3);
    EXPECT_EQ(got[1]["tid"], "tc");
    EXPECT_FALSE(got[1].contains("clone_src_pending"));
    EXPECT_EQ(got[1]["clone_src_evidence"], "unmatched");  // informational: left in place
}

TEST(RescanMerge, LostTracksAndPendingClones)
{
    Json a = scanned("A", {"1.mp4", "2.mp4"});
    a["tid"] = "ta";
    Json b = scanned("B", {"b.mp4"});
    Json clone_b = b;
    clone_b.update(J(R"({"name": "B-2", "clone_of": "B", "clone_path": "/p/B", "picked": ["/p/B/b.mp4"]})"));

    // A renamed folder whose files also lie in a second new folder: no match, both come back bare.
    Json got = merge_scanned_tracks(Json::array({a}), Json::array({scanned("Y", {"1.mp4", "2.mp4"}),
                                                                   scanned("Z", {"1.mp4", "2.mp4", "3.mp4"})}));
    EXPECT_EQ(names_of(got), (QStringList{"Y", "Z"}));
    EXPECT_FALSE(got[0].contains("tid"));

    // A removed folder: its track goes, its clone keeps its clips and is marked.
    got = merge_scanned_tracks(Json::array({a, b, clone_b}), Json::array({scanned("A", {"1.mp4"})}));
    ASSERT_EQ(names_of(got), (QStringList{"A", "B-2"}));
    EXPECT_EQ(got[1]["clone_src_pending"], true);
    EXPECT_EQ(got[1]["clone_src_evidence"], "unmatched");
    EXPECT_EQ(got[1]["clips"], clone_b["clips"]);
    EXPECT_EQ(got[1]["picked"], clone_b["picked"]);

    // No scan at all: every original goes, every clone is pending.
    got = merge_scanned_tracks(Json::array({a, clone_b}), nullptr);
    ASSERT_EQ(names_of(got), (QStringList{"B-2"}));
    EXPECT_EQ(got[0]["clone_src_pending"], true);
    // No previous tracks: copies of the scan (non-maps skipped on both sides).
    const Json scan = Json::array({"junk", scanned("A", {"1.mp4"})});
    EXPECT_EQ(merge_scanned_tracks(nullptr, scan), Json::array({scan[1]}));
    EXPECT_EQ(merge_scanned_tracks(Json::array({1, nullptr}), scan), Json::array({scan[1]}));
}

TEST(RescanMerge, SpareFolderClaimedByTheFirstCloneOnly)
{
    const Json a = scanned("A", {"1.mp4"});
    Json c1 = scanned("B", {"b.mp4"});
    c1.update(J(R"({"name": "B-2", "clone_of": "B", "clone_path": "/p/B"})"));
    Json c2 = c1;
    c2["name"] = "B-3";
    const Json got = merge_scanned_tracks(Json::array({a, c1, c2}),
                                          Json::array({scanned("A", {"1.mp4"}), scanned("B", {"b.mp4", "c.mp4"})}));
    // B's own track is gone from the card, but its folder is still there: the first
    // clone takes it (and it is not added again), the second finds no source.
    ASSERT_EQ(names_of(got), (QStringList{"A", "B-2", "B-3"}));
    EXPECT_EQ(got[1]["count"], 2);
    EXPECT_FALSE(got[1].contains("clone_src_pending"));
    EXPECT_EQ(got[2]["clone_src_pending"], true);
    EXPECT_EQ(got[2]["clone_src_evidence"], "unmatched");
}

TEST(RescanMerge, ClaimOrderAndNamePass)
{
    // Two previous tracks of one folder: the first claims it; the second falls to the
    // name pass (another unclaimed folder of its name) or is dropped.
    Json first = scanned("A", {"1.mp4"});
    first["tid"] = "t1";
    Json second = first;
    second["tid"] = "t2";
    second["name"] = "A";
    Json got = merge_scanned_tracks(Json::array({first, second}), Json::array({scanned("A", {"1.mp4"})}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["tid"], "t1");

    // Names compare exactly; a track without "name" skips the name pass, an empty name takes part.
    Json moved = J(R"({"name": "", "path": "/old/x", "tid": "te"})");
    Json nameless = J(R"({"path": "/old/y", "tid": "tn"})");
    Json empty_named = scanned("", {});
    empty_named["path"] = "/p/empty";
    got = merge_scanned_tracks(Json::array({nameless, moved}), Json::array({scanned("a", {"1.mp4"}), empty_named}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["tid"], "te");
    EXPECT_EQ(got[0]["path"], "/p/empty");
    EXPECT_FALSE(got[1].contains("tid"));
}

TEST(RescanMerge, PickKeepsItsSurvivors)
{
    Json a = scanned("A", {"1.mp4", "2.mp4"});
    a.update(J(R"({"picked": ["/p/A/1.mp4", "/p/A/9.mp4"], "pick_needs_review": true})"));
    const Json got = merge_scanned_tracks(Json::array({a}), Json::array({scanned("A", {"1.mp4", "2.mp4"})}));
    EXPECT_EQ(got[0]["picked"], J(R"(["/p/A/1.mp4"])"));
    EXPECT_FALSE(got[0].contains("pick_needs_review"));
    // An empty pick stays empty and raises no flag.
    a["picked"] = Json::array();
    a.erase("pick_needs_review");
    const Json again = merge_scanned_tracks(Json::array({a}), Json::array({scanned("A", {"1.mp4"})}));
    EXPECT_EQ(again[0]["picked"], Json::array());
    EXPECT_FALSE(again[0].contains("pick_needs_review"));
}
