// Stream-copy blockers: exact texts, order and clip naming.
#include "engine/dedup_engine/analysis/blockers.h"

#include "analysis_support.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;
using ovx::test::good_probe;
using ovx::test::with;

namespace {

// Turns the texts into std::string so that gtest prints a mismatch as readable text.
std::vector<std::string> texts(const QStringList& l)
{
    std::vector<std::string> out;
    for (const QString& s : l)
        out.push_back(s.toStdString());
    return out;
}

// The defaults switch off two checks: fps 0 means no target rate and br 0 no minimum bit rate.
// Without paths, clips are named by position, counted from 1, as in "#2".
std::vector<std::string> blockers_of(const Json& a, const Json& b, double fps = 0, long long br = 0,
                                     const QStringList& paths = {})
{
    return texts(join_blockers(Json::array({a, b}), fps, br, paths));
}

}  // namespace

TEST(BlockersTest, MatchingClipsHaveNone)
{
    EXPECT_TRUE(blockers_of(good_probe(), good_probe(), 30.0, 1000000).empty());
    // No clips, a null in place of the array, and entries that are not objects give no blockers
    // and do not throw.
    EXPECT_TRUE(join_blockers(Json::array()).isEmpty());
    EXPECT_TRUE(join_blockers(nullptr).isEmpty());
    EXPECT_TRUE(join_blockers(Json::array({1, "x", nullptr})).isEmpty());
}

TEST(BlockersTest, OneFieldApart)
{
    struct Case {
        Json change;
        const char* text;
    };
    // Each text holds the distinct values in sorted order, not clip order: the changed clip comes
    // second, yet 1ch stands before 2ch. Sizes sort by number, so 720x1280 comes before 1080x1920.
    // A null value reads None, and digests are counted, not shown. The slash also joins the
    // values, so "tb 1/15360/1/90000" is 1/15360 and 1/90000.
    const Case cases[] = {
        {{{"codec", "hevc"}}, "codec h264/hevc"},
        {{{"profile", "Main"}}, "profile High/Main"},
        {{{"pix_fmt", "yuv444p"}}, "pix yuv420p/yuv444p"},
        {{{"color_space", nullptr}}, "cs None/bt709"},
        {{{"time_base", "1/90000"}}, "tb 1/15360/1/90000"},
        {{{"sar", "4:3"}}, "sar 1:1/4:3"},
        {{{"sample_rate", 48000}}, "audio aac·44100·2ch/aac·48000·2ch"},
        {{{"channels", 1}}, "audio aac·44100·1ch/aac·44100·2ch"},
        {{{"width", 720}, {"height", 1280}}, "size 720x1280/1080x1920"},
        {{{"audio_profile", "HE-AAC"}}, "aprof HE-AAC/LC"},
        {{{"bframes", 0}}, "bframes 0/2"},
        {{{"avcc", "ffffffffffffffff"}}, "avcc 2种"},
    };
    // Comparing the whole list proves as well that one changed field sets off no second blocker.
    for (const Case& c : cases)
        EXPECT_EQ(blockers_of(good_probe(), with(good_probe(), c.change)), std::vector<std::string>{c.text})
            << c.change.dump();
    // Rates that read the same at two decimals are one value.
    EXPECT_TRUE(blockers_of(with(good_probe(), {{"fps", 25.001}, {"avg_fps", 25.001}}),
                            with(good_probe(), {{"fps", 25.004}, {"avg_fps", 25.004}}))
                    .empty());
    // Both rates are changed together; with avg_fps left at 30 the clip would also be named as
    // variable rate.
    EXPECT_EQ(blockers_of(good_probe(), with(good_probe(), {{"fps", 25.0}, {"avg_fps", 25.0}})),
              std::vector<std::string>{"fps 25.00/30.00"});
}

TEST(BlockersTest, GeneralValuesSortAsTextsAndAreCut)
{
    // As text "10" sorts before "2", because '1' is less than '2'.
    EXPECT_EQ(blockers_of(with(good_probe(), {{"bframes", 2}}), with(good_probe(), {{"bframes", 10}})),
              std::vector<std::string>{"bframes 10/2"});
    // '-' comes before the digits, so -1 is listed first here too.
    EXPECT_EQ(blockers_of(with(good_probe(), {{"bframes", -1}}), with(good_probe(), {{"bframes", 0}})),
              std::vector<std::string>{"bframes -1/0"});
    // A value of 30 characters stays whole; one of 31 is cut to its first 27 plus "...", which
    // makes 30 again.
    const std::string p30(30, 'p'), p31(31, 'q');
    EXPECT_EQ(blockers_of(with(good_probe(), {{"profile", p30}}), with(good_probe(), {{"profile", p31}})),
              std::vector<std::string>{"profile " + p30 + "/" + std::string(27, 'q') + "..."});
}

TEST(BlockersTest, DurationDetail)
{
    // Sounds as long as their pictures: only the container's length is off.
    const Json ok = with(good_probe(), {{"container_duration", 5.0}, {"video_duration", 5.125}, {"audio_duration", 5.125}});
    // The first clip is 0.125 s off its container and passes, this one is 0.25 s off and is named.
    // 5.25 prints as 5.2 because it is an exact binary tie, which rounds to the even digit.
    const Json bad = with(good_probe(), {{"container_duration", 5.0}, {"video_duration", 5.25}, {"audio_duration", 5.25}});
    EXPECT_EQ(blockers_of(ok, bad, 0, 0, {"/x/a.mp4", "/x/b.mp4"}),
              std::vector<std::string>{"dur b.mp4 容器5.0/视频5.2"});
    // Without the container's length, the clip's `duration` stands for it.
    Json no_container = good_probe();
    // The key has to be removed, not just changed, since the good record's 10.0 would be used
    // before duration. The sound is set to 7.5 like the picture, which keeps the tail check quiet.
    no_container.erase("container_duration");
    no_container["duration"] = 7.0;
    no_container["video_duration"] = 7.5;
    no_container["audio_duration"] = 7.5;
    EXPECT_EQ(blockers_of(good_probe(), no_container), std::vector<std::string>{"dur #2 容器7.0/视频7.5"});
}

// Clips turned apart share no copy join (the output keeps one turn), and a
// clip whose sound ends apart from its picture as they play makes an output
// its check refuses: each is named, in the page's words.
TEST(BlockersTest, TurnedClipsAndTracksThatEndApart)
{
    const QStringList names{"/x/a.mp4", "/x/b.mp4"};
    // The first clip's turn is the reference and the clip that departs from it is named, with its
    // own turn. The three texts fit (360 - rotation) % 360: 180 stays 180, 270 reads 90 and 0
    // stays 0.
    EXPECT_EQ(blockers_of(good_probe(), with(good_probe(), {{"rotation", 180}}), 0, 0, names),
              std::vector<std::string>{"rot b.mp4 旋转标记（180°）"});
    EXPECT_EQ(blockers_of(with(good_probe(), {{"rotation", 90}}), with(good_probe(), {{"rotation", 270}}), 0, 0, names),
              std::vector<std::string>{"rot b.mp4 旋转标记（90°）"});
    EXPECT_EQ(blockers_of(with(good_probe(), {{"rotation", 90}}), good_probe(), 0, 0, names),
              std::vector<std::string>{"rot b.mp4 旋转标记（0°）"});
    // One turn for all: a copy join keeps it.
    EXPECT_TRUE(blockers_of(with(good_probe(), {{"rotation", 90}}), with(good_probe(), {{"rotation", 90}})).empty());

    EXPECT_EQ(blockers_of(good_probe(), with(good_probe(), {{"audio_duration", 9.5}}), 0, 0, names),
              std::vector<std::string>{"tail b.mp4 音画不等长（声音比画面短 0.50s）"});
    // A gap of 0.25 s between sound and picture passes while 0.5 s is reported, so this check
    // allows more than the one between container and picture.
    EXPECT_TRUE(blockers_of(good_probe(), with(good_probe(), {{"audio_duration", 9.75}})).empty());
    EXPECT_TRUE(blockers_of(good_probe(), with(good_probe(), {{"audio_duration", 0}})).empty());  // no sound
    // What the picture plays is its edit list's length; the sound's likewise.
    const Json sound_list{{"plays", 10.5}, {"readable", true}, {"priming", 0.0}, {"media_start", 0.0}, {"empty", 0.0}};
    // The sound plays 10.5 s against a picture of 10.0, as far apart as the 9.5 s case above, yet
    // the edit text is the one blocker expected: no tail text is added to it. A single clip is
    // enough for this check.
    EXPECT_EQ(texts(join_blockers(Json::array({with(good_probe(), {{"audio_edit_list", sound_list}})}))),
              std::vector<std::string>{"edit 无损剪辑过 #1"});  // the list's own words come first
}

TEST(BlockersTest, NamedClipChecksInFixedOrder)
{
    Json p = good_probe();
    // One clip sets off several checks at once to pin their order: unreadable digests, differing
    // values, the digest count, then target rate, variable rate, interlacing and bit rate. The
    // value list uses fps (25.00), the target check the average (25.25). The empty digest counts
    // as a second kind.
    Json q = with(good_probe(), {{"avcc", ""},
                                 {"fps", 25.0},
                                 {"avg_fps", 25.25},
                                 {"field_order", "tt"},
                                 {"bit_rate", 800000}});
    // One path is given for two clips, so the second has no name and falls back to "#2".
    const auto got = blockers_of(p, q, 30.0, 1200000, {"/clips/a.mp4"});
    EXPECT_EQ(got, (std::vector<std::string>{"avcc 读不出 #2", "fps 25.00/30.00", "field progressive/tt", "avcc 2种", "fps 目标30 · #2 25.25",
                                             "vfr #2 25.00/25.25", "interlace #2 tt", "lowbr 1200k #2 800k"}));
}

TEST(BlockersTest, SingleClipChecks)
{
    struct Case {
        Json change;
        double fps;
        long long br;
        std::vector<std::string> want;
    };
    // With one clip there is nothing to compare, so what remains are checks against the arguments
    // or within the clip. An average 0.005 off the target passes, 0.03 off does not; 0.0625
    // between the two rates is not yet variable. A null rate reads as 0, field order ignores case
    // and "unknown" passes, and a bit rate of 0 is not judged low.
    const std::vector<Case> cases = {
        {{{"avg_fps", 29.97}, {"fps", 29.97}}, 30.0, 0, {"fps 目标30 · a.mp4 29.97"}},
        {{{"avg_fps", 30.005}, {"fps", 30.005}}, 30.0, 0, {}},
        {{{"avg_fps", 29.97}, {"fps", 29.97}}, 0.0, 0, {}},           // no target: no check
        {{{"avg_fps", 25.0625}, {"fps", 25.0}}, 0.0, 0, {}},          // not variable
        {{{"avg_fps", 30.0}, {"fps", nullptr}}, 0.0, 0, {"vfr a.mp4 0.00/30.00"}},
        {{{"field_order", "Progressive"}}, 0.0, 0, {}},
        {{{"field_order", "UNKNOWN"}}, 0.0, 0, {}},
        {{{"field_order", "bb"}}, 0.0, 0, {"interlace a.mp4 bb"}},
        {{{"bit_rate", 1000000}}, 0.0, 1000000, {}},                  // equal to the minimum
        {{{"bit_rate", 0}}, 0.0, 1000000, {}},
        {{{"bit_rate", 999999}}, 0.0, 1000000, {"lowbr 1000k a.mp4 999k"}},
        {{{"bit_rate", 999999}}, 0.0, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(join_blockers(Json::array({with(good_probe(), c.change)}), c.fps, c.br, {"/d/a.mp4"})), c.want)
            << c.change.dump();
}

TEST(BlockersTest, ClipListsNameTheFirstThree)
{
    Json probes = Json::array({good_probe()});
    // Clips 2 to 5 miss the target and two paths are given, so the text names b.mp4, #3 and #4 and
    // leaves out the fifth without a mark.
    for (int i = 0; i < 4; ++i)
        probes.push_back(with(good_probe(), {{"fps", 29.97}, {"avg_fps", 29.97}}));
    const QStringList paths{"/p/a.mp4", "/p/b.mp4"};
    const QStringList got = join_blockers(probes, 30.0, 0, paths);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[1].toStdString(), "fps 目标30 · b.mp4 29.97、#3 29.97、#4 29.97");

    // Three clips, two digests and one empty one.
    const Json three = Json::array({with(good_probe(), {{"avcc", "a"}}), with(good_probe(), {{"avcc", "b"}}),
                                    with(good_probe(), {{"avcc", ""}})});
    // An empty digest is reported as unreadable and also counts as a value of its own: "a", "b"
    // and "" make three kinds.
    EXPECT_EQ(texts(join_blockers(three)), (std::vector<std::string>{"avcc 读不出 #3", "avcc 3种"}));
}

TEST(BlockersTest, SkippedEntriesDoNotShiftNames)
{
    const Json probes = Json::array({nullptr, good_probe(), with(good_probe(), {{"field_order", "tt"}})});
    // Names go by the position in the input, not among the usable clips: the null entry keeps
    // none.mp4, so the interlaced clip is two.mp4, or #3 without paths. The null entry adds no
    // value to the comparison either.
    EXPECT_EQ(texts(join_blockers(probes, 0, 0, {"/p/none.mp4", "/p/one.mp4", "/p/two.mp4"})),
              (std::vector<std::string>{"field progressive/tt", "interlace two.mp4 tt"}));
    EXPECT_EQ(texts(join_blockers(probes)), (std::vector<std::string>{"field progressive/tt", "interlace #3 tt"}));
}

// Text in a numeric field throws even for a single clip, unlike an entry that is no object, which
// is skipped; callers have to expect both outcomes.
TEST(BlockersTest, UnreadableValuesRaise)
{
    EXPECT_ANY_THROW(join_blockers(Json::array({with(good_probe(), {{"container_duration", "long"}})})));
    EXPECT_ANY_THROW(join_blockers(Json::array({with(good_probe(), {{"bframes", "x"}})})));
}
