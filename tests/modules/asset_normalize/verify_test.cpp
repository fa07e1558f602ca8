// The self-check of a product: each check's text, in order, and the
// fingerprint table it fills.
#include "common/values.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/verify.h"
#include "support/temp_dirs.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::asset_normalize;

namespace {

// A product that meets the default standard: 10 s at 30 fps.
Json product()
{
    // The rate lies inside the 1200k to 15000k window, and duration and frames equal those of
    // source(), so a table row fails only through the keys it changes. The blanks around avcc are
    // there for the trimming that the fingerprint test checks.
    return Json{{"codec", "h264"},     {"profile", "Main"},  {"pix", "yuv420p"},   {"cs", "bt709"},     {"tb", "1/30"},
                {"fps", 30.0},         {"avg_fps", 30.0},    {"sar", "1:1"},       {"a_codec", "aac"},  {"a_sr", 44100},
                {"a_ch", 2},           {"dur_gap", 0.0},     {"w", 1080},          {"h", 1920},
                {"field_order", "progressive"},              {"a_prof", "LC"},     {"bframes", 0},
                {"bit_rate", 5000000}, {"first_is_key", true}, {"dur", 10.0},      {"frames", 300},
                {"avcc", " feedfacefeedface "}};
}

// A source of 10 s, 300 frames at 30 fps, 3 Mbit/s at 1280x720.
Json source()
{
    return Json{{"w", 1280}, {"h", 720}, {"fps", 30.0}, {"avg_fps", 30.0}, {"dur", 10.0}, {"frames", 300}, {"bit_rate", 3000000}};
}

// update() replaces whole top-level values and stores a null as a null: changing dur to nullptr
// gives a record whose dur is null, not one without the key.
Json with_top_keys(Json base, const Json& changes)
{
    base.update(changes);
    return base;
}

class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Target size, frame rate and fingerprint table outlive a test, so each one starts from
        // 1080x1920 at 30 fps and an empty table.
        normalize::set_target(1080, 1920);
        normalize::set_fps(30);
        _PROD_AVCC.clear();
        // The file must hold at least one byte, since an empty one is refused before the probe.
        // The bytes are not decoded, as check() supplies the record itself.
        out = dir.write("p.ovx_tmp.mp4", "bytes");
    }
    void TearDown() override
    {
        // ExpectedSize leaves the target at 0x0; putting it back here keeps that from reaching a
        // later test.
        normalize::set_target(1080, 1920);
        _PROD_AVCC.clear();
    }
    // Runs _verify on the file in out with a probe that ignores the path and returns got; a null
    // record becomes nullopt, which stands for a file that could not be read.
    std::pair<bool, QString> check(const Json& got, const Json& src = source(), const Json& target = nullptr,
                                   const Json& min_br = normalize::BR_MIN, const Json& max_br = normalize::BR_MAX)
    {
        return _verify(src, out, target, min_br, nullptr, max_br,
                       [got](const QString&) { return got.is_null() ? std::nullopt : std::optional<Json>(got); });
    }
    test::TempDir dir;
    QString out;
};

}  // namespace

// A product that fails several steps gets the text of the first: one frame instead of 300 is
// reported as a picture, not as a difference in frame count.
TEST_F(VerifyTest, TextsInCheckOrder)
{
    struct Case {
        const char* name;
        Json got;  // the product's record (null: unreadable)
        Json src;
        const char* want;
    };
    // Numbers at the limits: 1199999 bit/s prints as 1199k, cut and not rounded. Against 10 s,
    // 10.1 passes and 10.11 (1.1%) fails. Against 2 s, 0.05 s is 2.5% but just 1.5 frames at 30
    // fps and passes, while 0.06 s fails. 306 frames are 2% over 300 and pass, 307 do not. Of six
    // departures from the standard the text keeps four, leaving out tb and bframes.
    const Case cases[] = {
        {"passes", product(), source(), "ok"},
        {"unreadable", nullptr, source(), "读不出（解码失败）"},
        {"no frames", with_top_keys(product(), {{"frames", 0}}), source(), "产物缺少有效时长或视频帧"},
        {"no duration", with_top_keys(product(), {{"dur", nullptr}}), source(), "产物缺少有效时长或视频帧"},
        // One frame came from a picture, whatever its source's record said.
        {"one frame of a JPEG source", with_top_keys(product(), {{"frames", 1}}),
         with_top_keys(source(), {{"codec", "mjpeg"}, {"frames", 512}}), "不是视频（jpeg 图片）"},
        {"one frame", with_top_keys(product(), {{"frames", 1}}), source(), "不是视频（单帧 图片）"},
        {"rate low", with_top_keys(product(), {{"bit_rate", 1199999}}), source(), "码率只有 1199k，不够 1200k"},
        {"rate none", with_top_keys(product(), {{"bit_rate", 0}}), source(), "ok"},
        {"rate at cap", with_top_keys(product(), {{"bit_rate", 15000000}}), source(), "ok"},
        {"rate over cap", with_top_keys(product(), {{"bit_rate", 15000001}}), source(), "码率 15000k 超上限 15000k"},
        {"size", with_top_keys(product(), {{"w", 720}, {"h", 1280}}), source(), "尺寸不对 720x1280"},
        {"drift", with_top_keys(product(), {{"dur", 10.11}}), source(), "时长差 1.1%（原 10.00s → 转出 10.11s）"},
        {"drift in tolerance", with_top_keys(product(), {{"dur", 10.1}}), source(), "ok"},
        {"short source", with_top_keys(product(), {{"dur", 2.06}, {"frames", 60}}), with_top_keys(source(), {{"dur", 2.0}, {"frames", 60}}),
         "时长差 3.0%（原 2.00s → 转出 2.06s）"},
        {"short source within 1.5 frames", with_top_keys(product(), {{"dur", 2.05}, {"frames", 60}}),
         with_top_keys(source(), {{"dur", 2.0}, {"frames", 60}}), "ok"},
        {"thin source not trusted", with_top_keys(product(), {{"dur", 12.0}, {"frames", 400}}),
         with_top_keys(source(), {{"bit_rate", 500000}, {"w", 1080}, {"h", 1920}}), "ok"},
        {"frames +2%", with_top_keys(product(), {{"frames", 306}}), source(), "ok"},
        {"frames +2.3%", with_top_keys(product(), {{"frames", 307}}), source(), "帧数差 2.3%（原 300 → 307）"},
        {"rate changed: frames not compared", with_top_keys(product(), {{"frames", 360}}), with_top_keys(source(), {{"avg_fps", 25.0}}), "ok"},
        {"standard reasons, four at most",
         with_top_keys(product(), {{"pix", "nv12"}, {"sar", "4:3"}, {"cs", "bt601"}, {"profile", "High"}, {"tb", "1/60"}, {"bframes", 2}}),
         source(), "像素格式（nv12）；宽高比（4:3）；色彩空间（bt601）；编码档次（High）"},
        {"standard test fails", with_top_keys(product(), {{"a_sr", "many"}}), source(), "自检异常，未替换：ValueError"},
    };
    for (const Case& c : cases) {
        const auto [ok, text] = check(c.got, c.src);
        EXPECT_EQ(text, QString::fromUtf8(c.want)) << c.name;
        EXPECT_EQ(ok, std::string(c.want) == "ok") << c.name;
    }
}

// The probe here would return a good record, so the text for an empty file can only come from a
// look at the file before probing, and neither path leaves a fingerprint.
TEST_F(VerifyTest, MissingOrEmptyProductAndTheFingerprintTable)
{
    const QString empty = dir.write("e.ovx_tmp.mp4", "");
    for (const QString& p : {dir.file("none.mp4"), empty}) {
        const auto [ok, text] = _verify(source(), p, nullptr, normalize::BR_MIN, nullptr, normalize::BR_MAX,
                                        [](const QString&) { return std::optional<Json>(product()); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, u"文件为空");
    }
    EXPECT_EQ(_PROD_AVCC.size(), 0);
    // Recorded (trimmed) once the probe step passed, also when a later check fails.
    EXPECT_EQ(check(with_top_keys(product(), {{"w", 720}})).second, u"尺寸不对 720x1920");
    EXPECT_EQ(_PROD_AVCC.get(out), u"feedfacefeedface");
}

// A target record goes before the standard's size. With w 0 the standard's size counts, and when
// that is 0x0 as well no size is asked for, so 720x1280 passes.
TEST_F(VerifyTest, ExpectedSize)
{
    const Json small = with_top_keys(product(), {{"w", 720}, {"h", 1280}});
    EXPECT_EQ(check(small, source(), Json{{"w", 720}, {"h", 1280}}).second, u"ok");
    EXPECT_EQ(check(small, source(), Json{{"w", 0}}).second, u"尺寸不对 720x1280");  // w 0: the standard's size
    normalize::set_target(0, 0);                                                       // keep-size mode
    EXPECT_EQ(check(small, source(), Json{{"w", 0}}).second, u"ok");
    // The missing h matters only when w is set. The error leaves _verify as an exception, unlike a
    // bad value in the product's record, which becomes a text.
    EXPECT_THROW(check(small, source(), Json{{"w", 720}}), ValueError);  // a w without an h
}

// A null minimum and a maximum of 0 both switch the bound off. In the table above the same 1199999
// bit/s gets another wording, so the text shows which step spoke.
TEST_F(VerifyTest, BoundsAndReferenceAreOptional)
{
    // Without bounds the product's own rate steps are skipped; the standard's window still speaks.
    EXPECT_EQ(check(with_top_keys(product(), {{"bit_rate", 1199999}}), source(), nullptr, nullptr, 0).second, u"码率偏低（1199k）");
    const auto a = _verify(source(), out, nullptr, normalize::BR_MIN, "anything", normalize::BR_MAX,
                           [](const QString&) { return std::optional<Json>(product()); });
    EXPECT_EQ(a.second, u"ok");
}
