// The worker's arguments from a card record and the window's settings.
#include "session/launch_args.h"

#include "common/values.h"
#include "engine/mix_engine/stores/rounds.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <gtest/gtest.h>

namespace ovx {
namespace {
using test::TempDir;

// Base record for the tests below: direct mode unless a test passes another, a count of 8, and the
// source folder, product and uid that the round keys are worked out from. Tests that need a
// missing or bad value change the returned copy, so this one has to stay valid.
Json card_with(Json tracks, const char* mode = "direct")
{
    return Json{{"product", "P"}, {"operator", "op"}, {"name_prefix", "x-"}, {"dedup_mode", mode},
                {"count", 8},     {"uid", "u1"},      {"src_dir", "/src/P"},   {"tracks", std::move(tracks)}};
}

// Gives a track two clips, /src/P/<name>/a.mp4 and b.mp4. The extra keys go on last, so they can
// add a rule or replace the name or clips set here.
Json track(const char* name, Json extra = Json::object())
{
    Json t{{"name", name}, {"clips", Json::array({std::string("/src/P/") + name + "/a.mp4",
                                                  std::string("/src/P/") + name + "/b.mp4"})}};
    for (auto& [k, v] : extra.items())
        t[k] = v;
    return t;
}

// Fixes the output folder and passes no excluded clips. A test that checks either calls
// launch_args itself.
LaunchArgs args_of(const Json& card, const LaunchSettings& s = {})
{
    return launch_args(card, s, QStringLiteral("/out/P/24年1月1日"), {});
}

// The per-track lists run parallel to the card's tracks: a disabled track keeps its slot, so the
// track numbers in lead_tracks and mutex_groups can index all of them.
TEST(LaunchArgs, TracksPicksRulesLeadsAndGroups)
{
    const Json card = card_with(Json::array({
        track("t0", {{"picked", Json::array({"/src/P/t0/b.mp4"})}, {"take", 0}, {"lead", true}, {"group", 2}}),
        track("t1", {{"group", 2}, {"use", 3}}),
        track("t2", {{"group", "2"}, {"lead", true}, {"enabled", false}}),
        track("t3", {{"group", 2}}),
        track("t4", {{"group", 5}}),
        track("t5", {{"group", 5}, {"enabled", false}}),
    }));
    const LaunchArgs a = args_of(card);
    // An assert, not an expect: the lines after it index up to the sixth track.
    ASSERT_EQ(a.tracks.size(), 6u);
    // The picked track keeps only its pick; rules come from the card's own entry.
    EXPECT_EQ(a.tracks[0]["clips"], Json::array({"/src/P/t0/b.mp4"}));
    EXPECT_EQ(a.tracks[0]["picked"], Json::array({"/src/P/t0/b.mp4"}));
    EXPECT_EQ(a.tracks[2]["enabled"], false);
    EXPECT_EQ(a.tracks[1]["enabled"], true);
    // No track here asks for more than one: t0 stores take 0 and the others store none, and both
    // come out as 1.
    EXPECT_EQ(*a.opt.per_track_spec, (std::vector<long long>{1, 1, 1, 1, 1, 1}));
    // Only t1 stores a use, 3; a track without the key gets 0.
    EXPECT_EQ(*a.opt.use_counts, (std::vector<long long>{0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(*a.opt.enabled, (std::vector<bool>{true, true, false, true, true, false}));
    // A disabled lead is no lead; group 5 has one enabled member and is dropped.
    EXPECT_EQ(*a.opt.lead_tracks, (std::vector<int>{0}));
    // The optional is dereferenced next, so an empty one has to end the test here.
    ASSERT_TRUE(a.opt.mutex_groups);
    ASSERT_EQ(a.opt.mutex_groups->size(), 1u);
    EXPECT_EQ((*a.opt.mutex_groups)[0].first, 2);
    // A group is its number and the positions of its enabled members. Tracks 0, 1 and 3 are on and
    // in group 2; t2 names the same group as text but is off, so it is left out.
    EXPECT_EQ((*a.opt.mutex_groups)[0].second, (std::vector<int>{0, 1, 3}));
}

// With nothing to say, the options hold no list at all. An optional holding an empty list would
// test true and fail here.
TEST(LaunchArgs, NoLeadIsNoneNotEmpty)
{
    const LaunchArgs a = args_of(card_with(Json::array({track("t0"), track("t1")})));
    EXPECT_FALSE(a.opt.lead_tracks);
    EXPECT_FALSE(a.opt.mutex_groups);
}

TEST(LaunchArgs, TheRestOfTheTable)
{
    LaunchSettings s;
    s.record_use = false;
    // Two modes with different job counts: the 5 expected below shows that the entry for the
    // card's own mode is the one taken.
    s.jobs.set("direct", 5);
    s.jobs.set("qing", 2);
    s.batch_silent = true;
    s.fill_clips = {QStringLiteral("/fill/a.mp4")};
    s.used_count = Json{{"/src/P/t0/a.mp4", {{"n", 1}}}};
    Json card = card_with(Json::array({track("t0")}));
    // A number rather than a boolean: compress is read by its truth, so 1 comes out as true.
    card["compress"] = 1;
    card["param_cache"] = Json{{"k", 1}};
    card["use_fill"] = true;
    // One exclusion is a full path and one a bare file name; both are expected back in this order
    // and as written.
    const LaunchArgs a = launch_args(card, s, QStringLiteral("/out/d"), {QStringLiteral("/x/b.mp4"), QStringLiteral("a.mp4")});
    EXPECT_EQ(a.count, 8);
    EXPECT_EQ(a.output_dir, QStringLiteral("/out/d"));
    EXPECT_TRUE(a.opt.even_spread);
    // A direct card hands on an empty mode name, with no dedup parameters and no music.
    EXPECT_EQ(a.opt.dedup_mode, QString());
    EXPECT_TRUE(a.opt.dedup_params.is_null());
    EXPECT_TRUE(a.opt.bgm.is_null());
    EXPECT_EQ(a.opt.used_count, s.used_count);
    EXPECT_EQ(a.opt.card_uid, "u1");
    EXPECT_EQ(a.opt.batch_tag, QStringLiteral("P"));
    EXPECT_FALSE(a.opt.record_use);
    EXPECT_EQ(a.opt.fill_clips, s.fill_clips);
    EXPECT_FALSE(a.opt.used_combos);
    // The round key takes in the source folder, product, uid and mode; the adopt key is made from
    // the first two alone.
    EXPECT_EQ(a.opt.round_key, u8(mix::round_key_of("/src/P", "P", "u1", "direct")));
    EXPECT_EQ(a.opt.round_adopt_key, u8(mix::round_key_of("/src/P", "P")));
    EXPECT_EQ(a.opt.parallel, 5);
    EXPECT_EQ(a.opt.src_dir, QStringLiteral("/src/P"));
    EXPECT_EQ(a.opt.excluded, (QStringList{QStringLiteral("/x/b.mp4"), QStringLiteral("a.mp4")}));
    EXPECT_TRUE(a.opt.compress);
    EXPECT_EQ(a.opt.param_cache, (Json{{"k", 1}}));
    EXPECT_TRUE(a.opt.auto_mode);
    // The card stores no out_bitrate, so this is the value used in its absence.
    EXPECT_EQ(a.opt.out_bitrate, "small");
    // A copy of the card's cache: the card's own stays with the card.
    EXPECT_NE(&a.opt.param_cache, &card["param_cache"]);
}

// The cases the table above leaves out: a copied card, an empty product, a bit rate stored as a
// number, and use_fill with nothing to fill from.
TEST(LaunchArgs, CopyIndexEmptyProductBitRateAndFill)
{
    Json card = card_with(Json::array({track("t0")}), "qing");
    card["copy_index"] = 2;
    card["product"] = "";
    card["out_bitrate"] = 3000;
    LaunchSettings s;
    s.jobs.set("qing", 2);
    LaunchArgs a = args_of(card, s);
    // The card above, with a product and no copy_index, got an adopt key; this one gets an empty
    // text.
    EXPECT_EQ(a.opt.round_adopt_key, "");
    EXPECT_EQ(a.opt.batch_tag, QStringLiteral("混剪"));
    EXPECT_EQ(a.opt.out_bitrate, "3000");
    EXPECT_EQ(a.opt.parallel, 2);
    EXPECT_FALSE(a.opt.fill_clips);  // no fill clips: none, whatever use_fill says
    const QString name = a.opt.name_fn(QStringList{QStringLiteral("/c/one.mp4")});
    EXPECT_TRUE(name.contains(QStringLiteral("未命名"))) << name.toStdString();
    EXPECT_TRUE(name.startsWith(QStringLiteral("x-"))) << name.toStdString();
}

// Covers how one set of music keys becomes the worker's config, and that three ways of asking for
// it agree. A missing volume gives 0.5 but a stored 0 gives 0.15; fade is 0.5 in both cases. A
// missing folder is an empty text, and replace is on unless switched off.
TEST(LaunchArgs, MusicTable)
{
    struct Case {
        const char* label;
        Json set;
        const char* mode;
        Json want;  // null: none
    };
    const std::vector<Case> cases{
        {"no volume key", {{"bgm_enable", true}, {"bgm_dir", "/m"}}, "final",
         {{"dir", "/m"}, {"volume", 0.5}, {"replace", true}, {"fade", 0.5}}},
        {"volume 0, fade 0", {{"bgm_enable", true}, {"bgm_volume", 0}, {"bgm_fade", 0}, {"bgm_replace", false}}, "final",
         {{"dir", ""}, {"volume", 0.15}, {"replace", false}, {"fade", 0.5}}},
        {"numbers as text", {{"bgm_enable", true}, {"bgm_volume", "0.3"}, {"bgm_fade", 2}}, "qing",
         {{"dir", ""}, {"volume", 0.3}, {"replace", true}, {"fade", 2.0}}},
        {"switched off", {{"bgm_enable", false}, {"bgm_volume", 0.3}}, "final", nullptr},
        {"direct card", {{"bgm_enable", true}}, "direct", nullptr},
    };
    // Each row goes through bgm_config with the set itself, then through card_music and
    // launch_args, which have to find that set under the card's mode.
    for (const Case& c : cases) {
        EXPECT_EQ(bgm_config(c.set, QString::fromLatin1(c.mode)), c.want) << c.label;
        // The card's worker and the checks before its run read the one music.
        const Json card = card_with(Json::array({track("t0")}), c.mode);
        LaunchSettings s;
        s.global_dedup_params = Json{{c.mode, c.set}};
        EXPECT_EQ(card_music(card, s.global_dedup_params), c.want) << c.label;
        EXPECT_EQ(args_of(card, s).opt.bgm, c.want) << c.label;
    }
    // No sets, or none for the card's mode: no music.
    EXPECT_TRUE(card_music(card_with(Json::array(), "final"), nullptr).is_null());
    // There are sets, but only for qing; a final card does not borrow them.
    EXPECT_TRUE(card_music(card_with(Json::array(), "final"), Json{{"qing", {{"bgm_enable", true}}}}).is_null());
}

// A picture stored on the card overrides the border keys of the qing set, in the arguments alone.
// The window's sets are shared by its cards, so they must come out of the call equal to what went
// in.
TEST(LaunchArgs, AdReviewPictureGoesIntoACopy)
{
    TempDir dir;
    const QByteArray png = read_all(make_picture("png", 64, 64));
    dir.write("border.png", png);
    const Json global{{"final", {{"encoder", "auto"}}}, {"qing", {{"encoder", "auto"}, {"bgm_enable", false}}}};
    LaunchSettings s;
    s.global_dedup_params = global;
    Json card = card_with(Json::array({track("t0")}), "qing");
    card["qing_border_file"] = u8(dir.file("border.png"));
    const LaunchArgs a = args_of(card, s);
    // A reference into a, which is why the arguments are kept in a named variable here.
    const Json& q = a.opt.dedup_params["qing"];
    EXPECT_EQ(q["border_enable"], true);
    EXPECT_EQ(q["border_dir"], u8(dir.file("border.png")));
    EXPECT_EQ(q["border_file"], u8(dir.file("border.png")));
    EXPECT_EQ(q["_force_border"], u8(dir.file("border.png")));
    // Lowest and highest are both 1.0, which leaves the range a single value.
    EXPECT_EQ(q["border_a_min"], 1.0);
    EXPECT_EQ(q["border_a_max"], 1.0);
    EXPECT_EQ(a.opt.dedup_params["final"], global["final"]);
    EXPECT_EQ(s.global_dedup_params, global);  // the window's sets unchanged

    // A name that ends in a blank is the file of that name.
    dir.write("blank.png ", png);
    card["qing_border_file"] = u8(dir.file("blank.png "));
    // The arguments are a temporary here, and live until the end of this statement, long enough
    // for the comparison.
    EXPECT_EQ(args_of(card, s).opt.dedup_params["qing"]["border_file"], u8(dir.file("blank.png ")));

    // A folder, a file that is not there or no picture, or a real file's name
    // with blanks stored around it: handed on as stored, for the worker to
    // judge what it holds at its start (and say so); no picture stored: the
    // sets as they are.
    for (const QString& pic : QStringList{dir.path(), dir.file("gone.png"), dir.write("x.png", "text"),
                                          QStringLiteral("  ") + dir.file("border.png") + QStringLiteral(" ")}) {
        card["qing_border_file"] = u8(pic);
        EXPECT_EQ(args_of(card, s).opt.dedup_params["qing"]["_force_border"], u8(pic)) << pic.toStdString();
    }
    card["qing_border_file"] = "";
    // The card is the one used for the pictures above. Equality with the whole of global shows
    // that no border key stays behind once the stored name is empty.
    EXPECT_EQ(args_of(card, s).opt.dedup_params, global);
}

// Each row spoils one thing in a card that is otherwise valid, so the error can only come from
// that. The key is looked for inside the message, since the wording around it is free to change.
TEST(LaunchArgs, BadValuesThrowNamingTheKey)
{
    struct Case {
        const char* label;
        std::function<void(Json&)> spoil;
        const char* key;
    };
    const std::vector<Case> cases{
        {"no tracks", [](Json& c) { c.erase("tracks"); }, "tracks"},
        {"no count", [](Json& c) { c.erase("count"); }, "count"},
        {"count 2.5 as text", [](Json& c) { c["count"] = "2.5"; }, "count"},
        {"no mode", [](Json& c) { c.erase("dedup_mode"); }, "dedup_mode"},
        {"other mode", [](Json& c) { c["dedup_mode"] = "single"; }, "dedup_mode"},
        {"take no number", [](Json& c) { c["tracks"][0]["take"] = "two"; }, "take"},
        {"group no number", [](Json& c) { c["tracks"][0]["group"] = "g"; }, "group"},
        {"track no map", [](Json& c) { c["tracks"][0] = "t"; }, "track"},
    };
    for (const Case& c : cases) {
        Json card = card_with(Json::array({track("t0")}));
        c.spoil(card);
        // Caught by hand because the message has to be read. Another type of exception is not
        // caught here and fails the test.
        try {
            (void)args_of(card);
            ADD_FAILURE() << c.label << ": no error";
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << c.label << ": " << e.what();
        }
    }
    // Text is accepted as a volume when it reads as a number, as "0.3" does in the music table;
    // "loud" does not. The card is final because a direct card has no music to read.
    LaunchSettings s;
    s.global_dedup_params = Json{{"final", {{"bgm_enable", true}, {"bgm_volume", "loud"}}}};
    EXPECT_THROW(args_of(card_with(Json::array({track("t0")}), "final"), s), ValueError);
}

}  // namespace
}  // namespace ovx
