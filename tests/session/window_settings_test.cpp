// The window's own keys of the settings file: read with their defaults,
// written over the shared map.
#include "session/window_settings.h"

#include "common/json.h"
#include "common/stores.h"
#include "support/temp_dirs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ovx;

TEST(WindowSettings, ReadTable)
{
    struct Case {
        const char* json;
        const char* schedule_time;
        long long parallel_final;
        bool record_use;
    };
    const Case cases[] = {
        {R"({})", "21:00", 3, true},
        {R"([1, 2])", "21:00", 3, true},  // no map: every default
        {R"({"schedule_time": 2100, "parallel_final": "4", "record_use": 0})", "2100", 4, false},
        {R"({"schedule_time": "", "parallel_final": "many", "record_use": null})", "21:00", 3, false},
        {R"({"schedule_time": null, "parallel_final": 2.9, "record_use": "x"})", "21:00", 2, true},
        {R"({"schedule_time": true, "parallel_final": true})", "True", 1, true},
        {R"({"schedule_time": 21.5, "parallel_final": " 5 "})", "21.5", 5, true},
        {R"({"schedule_time": [1], "parallel_final": null})", "[1]", 3, true},
    };
    for (const Case& c : cases) {
        const WindowSettings w = WindowSettings::from_json(Json::parse(c.json));
        EXPECT_EQ(w.schedule_time, QString::fromUtf8(c.schedule_time)) << c.json;
        EXPECT_EQ(w.jobs.of("final"), c.parallel_final) << c.json;
        EXPECT_EQ(w.record_use, c.record_use) << c.json;
    }
}

TEST(WindowSettings, WrittenOverTheSharedMapKeepingOtherKeysInOrder)
{
    WindowSettings w;
    w.schedule_mode = "final";
    w.jobs.set("qing", 5);
    const Json base = Json::parse(R"({"notice_seen": "v1", "record_use": false, "pick_thumb": 1})");
    const Json out = w.to_json(base);
    EXPECT_EQ(json_dump(out, JsonStyle::compact()),
              R"({"notice_seen":"v1","record_use":true,"pick_thumb":1,"fill_dir":"","output_root":"",)"
              R"("final_out_root":"","parallel_direct":3,"parallel_final":3,"parallel_qing":5,)"
              R"("auto_clean_enable":true,"schedule_enable":false,"schedule_mode":"final",)"
              R"("schedule_time":"21:00","schedule_last_fired":"","last_auto_clean":0})");
    EXPECT_EQ(w.to_json(Json::array()).size(), 13u);  // no map: a new one, with the clean-up stamp
    EXPECT_EQ(WindowSettings::from_json(out).jobs.of("qing"), 5);
}

namespace {

std::vector<std::string> keys_of(const Json& m)
{
    std::vector<std::string> out;
    for (auto it = m.begin(); it != m.end(); ++it)
        out.push_back(it.key());
    return out;
}

// One declared setting: its key and default, what a control offering its
// choices shows, and a value other than the default put into the window's
// record, saved whole, loaded and read back, with the keys nobody knows and
// the file's order kept.
template <class T>
void check_setting(const Setting<T>& s, const char* key, const T& def, const T& other,
                   std::optional<SettingRange> range = std::nullopt)
{
    SCOPED_TRACE(key);
    EXPECT_STREQ(s.key, key);
    EXPECT_EQ(s.def, def);
    EXPECT_EQ(s.read(Json::object()), def);
    EXPECT_EQ(s.read(Json::parse(R"({"other": 1})")), def);
    EXPECT_EQ(s.read(Json::array()), def);  // no map

    EXPECT_EQ(s.range.has_value(), range.has_value());
    if constexpr (std::is_same_v<T, long long>) {
        if (range) {
            EXPECT_EQ(s.range->lo, range->lo);
            EXPECT_EQ(s.range->hi, range->hi);
            EXPECT_EQ(s.offered(range->lo), range->lo);
            EXPECT_EQ(s.offered(range->hi), range->hi);
            EXPECT_EQ(s.offered(range->lo - 1), def);
            EXPECT_EQ(s.offered(range->hi + 1), def);
            // The file's value itself is kept outside the choices.
            EXPECT_EQ(s.read(Json{{key, range->hi + 1}}), range->hi + 1);
        } else {
            EXPECT_EQ(s.offered(other), other);
        }
    }

    test::ScopedBaseDir base;
    ASSERT_TRUE(save_settings(
        Json::parse(R"({"zz_unknown": [1, {"a": null}], "record_use": false, "aa_unknown": "keep"})")));
    WindowSettings w = WindowSettings::loaded(load_settings());
    w.put(s, other);
    ASSERT_TRUE(save_settings(w.compose()));
    const Json back = load_settings();
    EXPECT_EQ(s.read(back), other);
    EXPECT_EQ(s.read(w.record()), other);
    EXPECT_EQ(back.at("zz_unknown"), Json::parse(R"([1, {"a": null}])"));
    EXPECT_EQ(back.at("aa_unknown"), "keep");

    // The file's keys where they stood, a new one after them, then the
    // window's own in their order and the clean-up's stamp.
    std::vector<std::string> want = {"zz_unknown", "record_use", "aa_unknown"};
    auto add = [&want](const std::string& k) {
        if (std::find(want.begin(), want.end(), k) == want.end())
            want.push_back(k);
    };
    add(key);
    for (const char* k : {"record_use", "fill_dir", "output_root", "final_out_root", "parallel_direct",
                          "parallel_final", "parallel_qing", "auto_clean_enable", "schedule_enable", "schedule_mode",
                          "schedule_time", "schedule_last_fired", "last_auto_clean"})
        add(k);
    EXPECT_EQ(keys_of(back), want);
}

}  // namespace

TEST(SettingDeclarations, DefaultChoicesAndRoundTripThroughTheFile)
{
    using namespace setting;
    const QString none;
    check_setting(record_use, "record_use", true, false);
    check_setting(fill_dir, "fill_dir", none, QStringLiteral("/素材/补位"));
    check_setting(output_root, "output_root", none, QStringLiteral("/out"));
    check_setting(final_out_root, "final_out_root", none, QStringLiteral("/成片"));
    check_setting(parallel_direct, "parallel_direct", 3LL, 7LL, SettingRange{1, 8});
    check_setting(parallel_final, "parallel_final", 3LL, 6LL, SettingRange{1, 6});
    check_setting(parallel_qing, "parallel_qing", 3LL, 1LL, SettingRange{1, 6});
    check_setting(auto_clean_enable, "auto_clean_enable", true, false);
    check_setting(schedule_enable, "schedule_enable", false, true);
    check_setting(schedule_mode, "schedule_mode", none, QStringLiteral("qing"));
    check_setting(schedule_time, "schedule_time", QStringLiteral("21:00"), QStringLiteral("07:30"));
    check_setting(schedule_last_fired, "schedule_last_fired", none, QStringLiteral("2025-03-07 21:00"));
    check_setting(last_auto_clean, "last_auto_clean", Json(0), Json(1741000000.5));
    check_setting(card_groups, "card_groups", Json::object(),
                  Json::parse(R"({"mix": [{"name": "A组", "out": ""}], "final": []})"));
    check_setting(schedule_plans, "schedule_plans", Json::array(), Json::parse(R"([{"time": "08:00"}])"));
    check_setting(pick_thumb, "pick_thumb", true, false);
    check_setting(notice_seen, "notice_seen", none, QStringLiteral("n-42"));
    check_setting(norm_quality, "norm_quality", QStringLiteral("1080"), QStringLiteral("720"));
    check_setting(norm_fps, "norm_fps", 30LL, 60LL);
    check_setting(norm_bitrate, "norm_bitrate", 5000LL, 8000LL);
}

// The readers' rules where they differ: a flag's null, a count's nonsense, a
// set text's false-like values, the normalisation standard's other sizes.
TEST(SettingDeclarations, ReadersOfStoredValues)
{
    struct Case {
        const char* json;
        bool pick_thumb;
        long long jobs;
        long long bitrate;
        const char* notice;
        const char* quality;
    };
    const Case cases[] = {
        {R"({"pick_thumb": null, "parallel_direct": 0, "norm_bitrate": 0, "notice_seen": 0, "norm_quality": 720})",
         false, 0, 5000, "", "720"},
        {R"({"pick_thumb": "no", "parallel_direct": "x", "norm_bitrate": "x", "notice_seen": 12, "norm_quality": "480"})",
         true, 3, 5000, "12", "1080"},
        {R"({"pick_thumb": [], "parallel_direct": 12, "norm_bitrate": "6000", "notice_seen": false, "norm_quality": null})",
         false, 12, 6000, "", "1080"},
    };
    for (const Case& c : cases) {
        const Json j = Json::parse(c.json);
        EXPECT_EQ(setting::pick_thumb.read(j), c.pick_thumb) << c.json;
        EXPECT_EQ(setting::parallel_direct.read(j), c.jobs) << c.json;
        EXPECT_EQ(setting::norm_bitrate.read(j), c.bitrate) << c.json;
        EXPECT_EQ(setting::notice_seen.read(j), QString::fromUtf8(c.notice)) << c.json;
        EXPECT_EQ(setting::norm_quality.read(j), QString::fromUtf8(c.quality)) << c.json;
    }
}

// One of the window's keys put into the record sets the window's value too;
// another part's key leaves every window value as it was.
TEST(WindowSettings, PutIsTheOneWriterOfValueAndRecord)
{
    WindowSettings w = WindowSettings::loaded(Json::parse(R"({"card_groups": [], "parallel_qing": 4})"));
    EXPECT_EQ(w.jobs.of("qing"), 4);
    w.put(setting::schedule_mode, QStringLiteral("final"));
    w.put(setting::parallel_qing, 2);
    EXPECT_EQ(w.schedule_mode, "final");
    EXPECT_EQ(w.jobs.of("qing"), 2);
    const WindowSettings before = w;
    w.put(setting::notice_seen, QStringLiteral("v2"));
    EXPECT_EQ(w.jobs, before.jobs);
    EXPECT_EQ(w.schedule_mode, before.schedule_mode);
    EXPECT_EQ(json_dump(w.record(), JsonStyle::compact()),
              R"({"card_groups":[],"parallel_qing":2,"schedule_mode":"final","notice_seen":"v2"})");

    // A card's stored mode other than "final" or "qing" runs as "direct"; an
    // unknown mode sets nothing.
    w.jobs.set("direct", 5);
    w.jobs.set("mix", 8);
    EXPECT_EQ(w.jobs.of("direct"), 5);
    EXPECT_EQ(w.jobs.of(""), 5);
    EXPECT_EQ(w.jobs.of("mix"), 5);
    EXPECT_EQ(w.jobs.of("final"), 3);
}
