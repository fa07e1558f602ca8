// The normalisation standard's targets and the standard check.
#include "common/values.h"
#include "engine/model/probe.h"
#include "engine/normalize/standard.h"
#include "engine/normalize/standard_check.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::normalize;

namespace {

// Every test starts from, and leaves, the standard as the program starts it.
class StandardTest : public ::testing::Test {
protected:
    // The setters change state shared by the whole process, and make_target() reads it back. A
    // test that left 60 fps behind would change the results of whichever test runs next.
    static void reset()
    {
        set_target(1080, 1920);
        set_fps(30);
        set_bitrate(5000);
        set_profile("main");
    }
    // Resetting on both sides covers state left by code outside this fixture and state left by a
    // test that ends early on a failure.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
};

// A clip that meets the default standard.
Json conforming()
{
    // Keys such as dur, rotation, v_index and v_plays are left out on purpose of no reason: a
    // record without them still conforms. The profile is "Main" here and "main" in the standard,
    // so the comparison ignores case.
    return Json{{"codec", "h264"},  {"profile", "Main"},     {"pix", "yuv420p"},  {"cs", "bt709"},
                {"tb", "1/30"},     {"fps", 30.0},           {"avg_fps", 30.0},   {"sar", "1:1"},
                {"a_codec", "aac"}, {"a_sr", 44100},         {"a_ch", 2},         {"dur_gap", 0.0},
                {"w", 1080},        {"h", 1920},             {"field_order", "progressive"},
                {"a_prof", "LC"},   {"bframes", 0},          {"bit_rate", 3000000}, {"first_is_key", true}};
}

// Returns a changed copy, so the base clip can be reused. A null in the changes is stored as a
// null value and does not remove the key, which the cases with unknown values depend on.
Json with(Json base, const Json& changes)
{
    // update() throws on an argument that is not an object, so such changes leave the base as it
    // is.
    if (changes.is_object())
        base.update(changes);
    return base;
}

// Converts the reasons to std::string so that a failed comparison prints readable text, and keeps
// their order, which the tests compare too. A null target means the current standard, and the
// empty path keeps the first frame from being probed.
std::vector<std::string> reasons(const Json& info, const Json& target = nullptr, const QString& path = {})
{
    std::vector<std::string> out;
    for (const QString& r : standard_reasons(info, target, nullptr, path))
        out.push_back(r.toStdString());
    return out;
}

Json sig_with_size(const Json& size)
{
    // The position of each entry matters: card_target() finds the size at index 9. The profile
    // "High" differs from the standard's "main", so a test can tell whether it leaks into the
    // target.
    Json s = Json::array({"h264", "High", "yuv420p", "bt709", "1/15360", "30.00", "1:1", Json::array({"aac", 44100, 2}),
                          Json::array({"dur", "OK"}), size, "", "", "", 0, 1});
    return s;
}

}  // namespace

TEST_F(StandardTest, MakeTarget)
{
    // The whole object is compared, so an added or dropped key fails here. The time base follows
    // the frame rate, 30 for 30 fps.
    EXPECT_EQ(make_target(), (Json{{"w", 1080}, {"h", 1920}, {"fps", 30.0}, {"profile", "main"}, {"tb", 30},
                                   {"kbps", 5000}}));
    // A size is taken only as a pair. One side that is zero, missing or not a number brings back
    // the standard's 1080x1920, even when the other side is usable.
    EXPECT_EQ(make_target(720, 0)["w"], 1080);
    EXPECT_EQ(make_target(720)["w"], 1080);
    EXPECT_EQ(make_target("wide", 1280)["w"], 1080);
    const Json t = make_target("720", "1280");
    EXPECT_EQ(t["w"], 720);
    EXPECT_EQ(t["h"], 1280);

    set_target(0, 1920);  // keep-size mode, size untouched
    EXPECT_EQ(make_target()["w"], 0);
    EXPECT_EQ(make_target()["h"], 0);
    // A positive size ends keep-size mode again.
    set_target(720, 1280);
    EXPECT_EQ(make_target()["w"], 720);

    // Setting the rate alone moves both fps and tb, so the two cannot drift apart.
    set_fps(60);
    set_bitrate("9000");
    const Json t60 = make_target();
    EXPECT_EQ(t60["fps"], 60.0);
    EXPECT_EQ(t60["tb"], 60);
    EXPECT_EQ(t60["kbps"], 9000);
    // 4000 is no accepted bit rate, so the value returns to 5000 and does not stay at the 9000 set
    // before.
    set_bitrate(4000);
    EXPECT_EQ(make_target()["kbps"], 5000);
}

TEST_F(StandardTest, CardTargetTakesTheCommonestSize)
{
    // Sizes are counted over the signatures and the most frequent wins: one 1080x1920 against two
    // 720x1280 gives a width of 720.
    const Json s1080 = sig_with_size(Json::array({1080, 1920}));
    const Json s720 = sig_with_size(Json::array({720, 1280}));
    EXPECT_EQ(card_target(nullptr, nullptr, Json::array({s1080, s720, s720}))["w"], 720);
    EXPECT_EQ(card_target(nullptr, nullptr, Json::array({s720, s1080}))["w"], 720);   // tie: first counted
    EXPECT_EQ(card_target(nullptr, nullptr, Json::array({s1080, s720}))["w"], 1080);
    // Skipped: no value, a triple, a zero, a short signature.
    const Json skipped = Json::array({nullptr, sig_with_size(Json::array({720, 1280, 1})),
                                      sig_with_size(Json::array({0, 1280})), Json::array({1, 2}), s720});
    EXPECT_EQ(card_target(nullptr, nullptr, skipped)["w"], 720);
    // With no usable signature left, the standard's own size is the answer.
    EXPECT_EQ(card_target(nullptr, nullptr, Json::array({nullptr}))["w"], 1080);
    // Without signatures, the cache's items.
    const Json cache{{"_v", 6}, {"items", Json{{"a|1", s720}, {"b|2", s720}, {"c|3", s1080}}}};
    // Two of the three cached items are 720x1280, so the height is 1280.
    EXPECT_EQ(card_target(nullptr, cache)["h"], 1280);
    EXPECT_EQ(card_target(nullptr, Json(5))["w"], 1080);
    // The card's own rate and profile play no part.
    EXPECT_EQ(card_target(nullptr, cache)["profile"], "main");
}

TEST_F(StandardTest, ConformingClipHasNoReason)
{
    // The null target and an explicit make_target() must lead to the same verdict.
    EXPECT_TRUE(reasons(conforming()).empty());
    EXPECT_TRUE(is_standard(conforming(), make_target()));
}

TEST_F(StandardTest, PreChecks)
{
    // A null record and an empty one both count as unreadable. A dur key that is present but null
    // ends the check at once: the hevc codec beside it is not reported. A record without the key
    // goes on to the other checks.
    EXPECT_EQ(reasons(nullptr), std::vector<std::string>{"读不出参数"});
    EXPECT_EQ(reasons(Json::object()), std::vector<std::string>{"读不出参数"});
    EXPECT_EQ(reasons(Json{{"dur", nullptr}, {"codec", "hevc"}}), std::vector<std::string>{"源时长未知"});
    EXPECT_TRUE(reasons(with(conforming(), {{"dur", 10.0}})).empty());
}

TEST_F(StandardTest, FormatReasons)
{
    struct Case {
        Json change;
        std::vector<std::string> want;
    };
    // Each row alters a conforming clip, so a reason can come only from the altered keys. The
    // texts show converted values: track index 1 is reported as track 2, and a rotation of 270 as
    // 90°. With fps 25 and an average of 0, the average takes the nominal rate, so one reason
    // appears and not two. A B-frame count of -1 or null is unknown, which is reported and not
    // passed. The duration gap may be 0.2 s but not 0.21 s.
    const std::vector<Case> cases = {
        {{{"codec", "HEVC"}}, {"编码器（hevc）"}},
        {{{"w", 720}, {"h", 1280}}, {"尺寸（720x1280）"}},
        {{{"w", nullptr}, {"h", nullptr}}, {"尺寸（NonexNone）"}},
        // A rotation the container asks of players: products carry none.
        {{{"rotation", 90}}, {"旋转标记（90°）"}},
        {{{"w", 1920}, {"h", 1080}, {"rotation", 270}}, {"尺寸（1920x1080）", "旋转标记（90°）"}},
        {{{"rotation", 180}}, {"旋转标记（180°）"}},
        {{{"rotation", 0}}, {}},
        // The streams in the products' order: a copy join pairs them by position.
        {{{"v_index", 0}, {"a_index", 1}}, {}},
        {{{"v_index", 0}}, {}},
        {{{"v_index", 1}, {"a_index", 0}}, {"轨道顺序（声音在画面前）"}},
        {{{"v_index", 1}, {"a_index", 2}}, {"轨道顺序（画面在第 2 轨）"}},
        {{{"v_index", 0}, {"a_index", 2}}, {"轨道顺序（声音在第 3 轨）"}},
        {{{"a_index", 0}}, {}},  // a record that does not know where its picture is
        {{{"avg_fps", 29.5}}, {"平均帧率（29.50）"}},
        {{{"fps", 25.0}, {"avg_fps", 0.0}}, {"帧率（25.0）"}},
        {{{"avg_fps", 30.004}}, {}},
        {{{"fps", "30.00"}}, {}},  // the two-decimal text of a signature
        {{{"pix", "yuvj420p"}}, {"像素格式（yuvj420p）"}},
        {{{"sar", "N/A"}}, {}},
        {{{"sar", "4:3"}}, {"宽高比（4:3）"}},
        {{{"cs", ""}}, {}},
        {{{"cs", nullptr}}, {"色彩空间（None）"}},
        {{{"a_sr", 0}}, {"音频（没有音轨）"}},
        {{{"a_codec", "mp3"}, {"a_sr", 48000}, {"a_ch", 1}}, {"音频（mp3/48000/1ch）"}},
        {{{"a_codec", "AAC"}}, {"音频（AAC/44100/2ch）"}},
        {{{"a_codec", ""}, {"a_ch", 0}}, {"音频（?/44100/?ch）"}},
        {{{"profile", "High"}}, {"编码档次（High）"}},
        {{{"tb", "1/15360"}}, {"时间刻度（1/15360）"}},
        {{{"tb", "1/30 "}}, {"时间刻度（1/30 ）"}},
        {{{"bframes", 2}}, {"B帧（2）"}},
        {{{"bframes", -1}}, {"B帧（读不出）"}},
        {{{"bframes", nullptr}}, {"B帧（读不出）"}},
        {{{"field_order", "tt"}}, {"隔行标记（tt）"}},
        {{{"field_order", "Progressive"}}, {}},
        {{{"field_order", "unknown"}}, {}},
        {{{"a_prof", "lc"}}, {}},
        {{{"a_prof", "HE-AAC"}}, {"音频档次（HE-AAC）"}},
        {{{"dur_gap", 0.2}}, {}},
        {{{"dur_gap", 0.21}}, {"时长自洽（差 0.21s）"}},
        {{{"dur_gap", 1.0}}, {"时长自洽（差 1.00s）"}},
        // Format reasons come first; the bit rate is not looked at then.
        {{{"pix", "nv12"}, {"bit_rate", 500000}}, {"像素格式（nv12）"}},
        {{{"profile", "High"}, {"codec", "hevc"}}, {"编码器（hevc）", "编码档次（High）"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reasons(with(conforming(), c.change)), c.want) << c.change.dump();
}

// The two tracks as they play: a sound that ends further from the picture's
// last frame than an output's check allows (0.3 s) is no product of the
// standard; nearer, or without a sound or a known length, it is.
TEST_F(StandardTest, TracksThatEndApart)
{
    // The comparison needs both lengths; one alone gives no reason. The sign picks the wording:
    // 5.5 against 5.0 is a sound 0.50 s longer, 4.5 is one 0.50 s shorter. A duration gap is a
    // separate reason and is listed first.
    struct Case {
        Json change;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {{{"v_plays", 5.0}, {"a_plays", 5.0}}, {}},
        {{{"v_plays", 5.0}, {"a_plays", 5.3}}, {}},
        {{{"v_plays", 5.0}, {"a_plays", 5.31}}, {"音画不等长（声音比画面长 0.31s）"}},
        {{{"v_plays", 5.0}, {"a_plays", 5.5}}, {"音画不等长（声音比画面长 0.50s）"}},
        {{{"v_plays", 5.0}, {"a_plays", 4.5}}, {"音画不等长（声音比画面短 0.50s）"}},
        {{{"v_plays", 5.0}, {"a_plays", 4.75}}, {}},
        {{{"v_plays", 5.0}}, {}},
        {{{"a_plays", 4.0}}, {}},
        {{{"v_plays", 5.0}, {"a_plays", 5.5}, {"dur_gap", 0.5}}, {"时长自洽（差 0.50s）", "音画不等长（声音比画面长 0.50s）"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reasons(with(conforming(), c.change)), c.want) << c.change.dump();
    // The page's limit is the output check's.
    EXPECT_EQ(model::played_tracks_apart(5.0, 5.0 + model::PLAYED_TRACKS_LIMIT_S), 0.0);
    // The function returns 0.0 up to and including the limit, and something else just beyond it.
    EXPECT_NE(model::played_tracks_apart(5.0, 5.0 + model::PLAYED_TRACKS_LIMIT_S + 0.01), 0.0);
}

TEST_F(StandardTest, BitRateWindowAndFirstFrame)
{
    struct Case {
        Json change;
        std::vector<std::string> want;
    };
    // Both ends of the window are allowed, so the cases sit one bit per second to either side. A
    // bit rate of 0 means unknown and passes. A stored false for the first frame is a reason by
    // itself, with no path needed.
    const std::vector<Case> cases = {
        {{{"bit_rate", BR_MIN - 1}}, {"码率偏低（1199k）"}},
        {{{"bit_rate", BR_MIN}}, {}},
        {{{"bit_rate", BR_MAX}}, {}},
        {{{"bit_rate", BR_MAX + 1}}, {"码率超上限（15000k）"}},
        {{{"bit_rate", 0}}, {}},
        {{{"first_is_key", false}}, {"视频开头画面不完整"}},
        {{{"first_is_key", nullptr}}, {}},  // no path: nothing to ask
    };
    for (const Case& c : cases)
        EXPECT_EQ(reasons(with(conforming(), c.change)), c.want) << c.change.dump();
}

TEST_F(StandardTest, ExpectedValuesFromTargetAndStandard)
{
    // Frame rate of 25 in the target: unknown rates pass (25 assumed).
    Json t25 = make_target();
    // The target's time base has to change with its rate, or the clip's 1/25 would be reported
    // against 1/30.
    t25["fps"] = 25;
    t25["tb"] = 25;
    EXPECT_TRUE(reasons(with(conforming(), {{"fps", 0.0}, {"avg_fps", 0.0}, {"tb", "1/25"}}), t25).empty());
    // The same unknown rates against the standard's 30 fail, since 25 is assumed, and the text
    // shows the raw null as None.
    EXPECT_EQ(reasons(with(conforming(), {{"fps", nullptr}, {"avg_fps", nullptr}})),
              std::vector<std::string>{"帧率（None）"});

    // Keep-size mode: a target without size accepts any size.
    const Json small = with(conforming(), {{"w", 720}, {"h", 1280}});
    // Only the mode of the standard changes between these checks. In keep-size mode a target with
    // w 0 asks for no size, but a target with its own size is still enforced. Once the standard
    // has a size again, w 0 falls back to 1080x1920 and the same small clip fails.
    set_target(0, 0);
    EXPECT_TRUE(reasons(small, Json{{"w", 0}}).empty());
    EXPECT_EQ(reasons(with(conforming(), {{"w", 1080}}), Json{{"w", 720}, {"h", 1280}}),
              std::vector<std::string>{"尺寸（1080x1920）"});
    set_target(1080, 1920);
    EXPECT_EQ(reasons(small, Json{{"w", 0}}), std::vector<std::string>{"尺寸（720x1280）"});

    // Time-base forms.
    struct Tb {
        Json tb;
        const char* clip_tb;
    };
    // A number n stands for 1/n with its decimals cut off, so 29.97 becomes 1/29. Text with a
    // slash is taken as written, and numeric text is read as a number. Blank text and null expect
    // 1/30, the standard's value at this point.
    const Tb tbs[] = {{30, "1/30"},  {"1/15360", "1/15360"}, {"90000", "1/90000"},
                      {29.97, "1/29"}, {"   ", "1/30"},      {nullptr, "1/30"}};
    for (const Tb& tb : tbs) {
        Json t = make_target();
        t["tb"] = tb.tb;
        EXPECT_TRUE(reasons(with(conforming(), {{"tb", tb.clip_tb}}), t).empty()) << tb.tb.dump();
    }
    set_fps(60);
    // A target without tb takes it from the standard, now 60, and not from its own fps of 30. The
    // clip's 1/60 therefore passes.
    Json no_tb{{"fps", 30}};
    EXPECT_TRUE(reasons(with(conforming(), {{"tb", "1/60"}}), no_tb).empty());

    // Expected B-frames from the target.
    EXPECT_TRUE(reasons(with(conforming(), {{"bframes", 2}}), Json{{"bframes", 2}, {"fps", 30}, {"tb", 30}}).empty());
    // The target's own tb of 60 and B-frame count of 2 are both missed by a clip with 1/30 and 0,
    // and the time base is reported first.
    EXPECT_EQ(reasons(conforming(), Json{{"bframes", 2}, {"tb", 60}, {"fps", 30}}),
              (std::vector<std::string>{"时间刻度（1/30）", "B帧（0）"}));
}

TEST_F(StandardTest, ReferenceDigestHasNoEffectAndBadValuesRaise)
{
    // The third argument is accepted but changes nothing in the result.
    EXPECT_EQ(standard_reasons(conforming(), nullptr, "abc"), standard_reasons(conforming()));
    // Values of the wrong kind in these fields throw, so a caller has to be ready for that. An
    // average rate stored as text is different: it becomes a reason and does not throw.
    EXPECT_ANY_THROW(standard_reasons(with(conforming(), {{"a_sr", "many"}})));
    EXPECT_ANY_THROW(standard_reasons(with(conforming(), {{"bit_rate", "fast"}})));
    EXPECT_ANY_THROW(standard_reasons(with(conforming(), {{"codec", 5}})));
    EXPECT_ANY_THROW(standard_reasons(conforming(), Json{{"w", 720}}));  // w without h
    EXPECT_EQ(reasons(with(conforming(), {{"avg_fps", "29.5"}})), std::vector<std::string>{"帧率（读不出）"});
}

TEST_F(StandardTest, Setters)
{
    struct Fps {
        Json v;
        double want;
    };
    for (const Fps& c : {Fps{59, 30.0}, Fps{60, 60.0}, Fps{120, 60.0}, Fps{"60", 60.0}, Fps{"fast", 30.0},
                         Fps{nullptr, 30.0}}) {
        // Starting from 60 shows that a bad value really resets the rate to 30; from 30 the reset
        // would be invisible. Only 30 and 60 come out: 59 falls to 30 and 120 is held at 60.
        set_fps(60);
        set_fps(c.v);
        EXPECT_EQ(make_target()["fps"], c.want) << c.v.dump();
    }
    struct Kbps {
        Json v;
        int want;
    };
    for (const Kbps& c : {Kbps{4000, 5000}, Kbps{"9000", 9000}, Kbps{nullptr, 5000}, Kbps{12000, 12000},
                          Kbps{"many", 5000}}) {
        set_bitrate(9000);  // a value outside the tiers resets, it is not ignored
        set_bitrate(c.v);
        EXPECT_EQ(make_target()["kbps"], c.want) << c.v.dump();
    }
    struct Prof {
        Json v;
        const char* want;
    };
    // Names are compared without regard to case. The fallback for main10, empty text and null is
    // "high", not the "main" that reset() sets.
    for (const Prof& c : {Prof{"HIGH", "high"}, Prof{"MAIN", "main"}, Prof{"baseline", "baseline"},
                          Prof{"main10", "high"}, Prof{"", "high"}, Prof{nullptr, "high"}}) {
        set_profile(c.v);
        EXPECT_EQ(make_target()["profile"], c.want) << c.v.dump();
    }
    // An unconvertible size fails and leaves the standard as it was.
    set_target(720, 1280);
    EXPECT_THROW(set_target("wide", 1280), ValueError);
    // The width 1080 converts, yet it must not be stored when the height fails. Both sides are
    // converted before either is written, so the width stays 720 below.
    EXPECT_THROW(set_target(1080, "tall"), ValueError);
    EXPECT_EQ(make_target()["w"], 720);
    set_target(-1, "tall");  // h is not looked at after a non-positive w
    EXPECT_EQ(make_target()["w"], 0);
}

TEST_F(StandardTest, EffectiveTargetTakesOnlyTheRowSize)
{
    set_fps(60);
    set_bitrate(12000);
    // The row differs from the standard in rate, bit rate and profile as well, so the comparison
    // shows that only w and h are taken from it.
    const Json row{{"w", 720}, {"h", 1280}, {"fps", 25}, {"kbps", 9000}, {"profile", "high"}};
    EXPECT_EQ(eff_target(row), (Json{{"w", 720}, {"h", 1280}, {"fps", 60.0}, {"profile", "main"}, {"tb", 60},
                                     {"kbps", 12000}}));
    EXPECT_EQ(eff_target(), make_target());
    EXPECT_EQ(eff_target(Json::object()), make_target());
    EXPECT_EQ(eff_target(Json{{"w", 720}})["w"], 1080);  // one side missing: the standard's size
    EXPECT_EQ(eff_target(Json{{"w", 720}, {"h", 0}})["h"], 1920);
    // In keep-size mode a row without a usable size keeps 0, as there is no standard size to fall
    // back on.
    set_target(0, 0);
    EXPECT_EQ(eff_target(Json{{"w", 0}, {"h", 0}})["w"], 0);
}

TEST_F(StandardTest, TargetKey)
{
    // The fields are size, rate, profile, time base and bit rate. A whole rate prints without
    // decimals, so 30.0 becomes 30.
    EXPECT_EQ(target_key(make_target()), u"1080x1920|30|main|30|5000");
    // The key has two fallback shapes. A null target gives all five fields, with zeros and an
    // empty profile, while a size that cannot be converted or a target that is no map gives the
    // short form without the last field.
    EXPECT_EQ(target_key(nullptr), u"0x0|0||0|0");
    EXPECT_EQ(target_key(Json{{"w", "wide"}}), u"0x0|0||0");
    EXPECT_EQ(target_key(Json::array({1})), u"0x0|0||0");
    EXPECT_EQ(target_key(Json{{"w", 720}, {"h", 1280}, {"fps", 29.97}, {"profile", "High"}, {"tb", 29}, {"kbps", 3500}}),
              u"720x1280|29.97|high|29|3500");
    // Rates are rounded to two decimals, so 29.976 and 29.98 share a key.
    EXPECT_EQ(target_key(Json{{"fps", 29.976}}), u"0x0|29.98||0|0");
}

TEST_F(StandardTest, FirstFrameIsAskedOnlyWithAPath)
{
    Json unknown = with(conforming(), {{"first_is_key", nullptr}});
    int asked = 0;
    auto answer = [&](Json a) {
        return [&asked, a](const QString&) -> bool {
            ++asked;
            // A null answer plays a probe that throws.
            if (a.is_null())
                throw std::runtime_error("probe failed");
            return a.get<bool>();
        };
    };
    EXPECT_TRUE(standard_reasons(unknown, nullptr, nullptr, QString(), answer(false)).isEmpty());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(standard_reasons(unknown, nullptr, nullptr, "c.mp4", answer(false)), QStringList{"视频开头画面不完整"});
    EXPECT_TRUE(standard_reasons(unknown, nullptr, nullptr, "c.mp4", answer(true)).isEmpty());
    EXPECT_TRUE(standard_reasons(unknown, nullptr, nullptr, "c.mp4", answer(nullptr)).isEmpty());  // a failed probe passes
    // The three calls with a path each asked once; the one without a path added nothing.
    EXPECT_EQ(asked, 3);
    // A clip with a format reason never costs a probe.
    standard_reasons(with(unknown, {{"pix", "nv12"}}), nullptr, nullptr, "c.mp4", answer(false));
    EXPECT_EQ(asked, 3);
}

TEST(RefHit, Table)
{
    struct Case {
        Json ref;
        Json got;
        bool want;
    };
    // A missing reference or a missing digest counts as a hit, because nothing contradicts it. A
    // single reference and the digest are trimmed before comparing. An empty member does not make
    // a list count as missing: {"", "x"} still rejects "y".
    const Case cases[] = {
        {nullptr, "abc", true},
        {Json::array(), "abc", true},
        {"abc", nullptr, true},
        {"abc", "  ", true},
        {" abc ", "abc", true},
        {"abc", " abc ", true},
        {"abc", "abd", false},
        {Json::array({"x", "abc"}), "abc ", true},
        {Json::array({" abc"}), "abc", false},  // list members are not trimmed
        {Json::array({"", "x"}), "y", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_ref_hit(c.ref, c.got), c.want) << c.ref.dump() << " " << c.got.dump();
}
