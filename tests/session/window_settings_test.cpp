// The window's own keys of the settings file: read with their defaults,
// written over the shared map.
#include "session/window_settings.h"

#include "common/json.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(w.parallel_final, c.parallel_final) << c.json;
        EXPECT_EQ(w.record_use, c.record_use) << c.json;
    }
}

TEST(WindowSettings, WrittenOverTheSharedMapKeepingOtherKeysInOrder)
{
    WindowSettings w;
    w.schedule_mode = "final";
    w.parallel_qing = 5;
    const Json base = Json::parse(R"({"notice_seen": "v1", "record_use": false, "pick_thumb": 1})");
    const Json out = w.to_json(base);
    EXPECT_EQ(json_dump(out, JsonStyle::compact()),
              R"({"notice_seen":"v1","record_use":true,"pick_thumb":1,"fill_dir":"","output_root":"",)"
              R"("final_out_root":"","parallel_direct":3,"parallel_final":3,"parallel_qing":5,)"
              R"("auto_clean_enable":true,"schedule_enable":false,"schedule_mode":"final",)"
              R"("schedule_time":"21:00","schedule_last_fired":"","last_auto_clean":0})");
    EXPECT_EQ(w.to_json(Json::array()).size(), 13u);  // no map: a new one, with the clean-up stamp
    EXPECT_EQ(WindowSettings::from_json(out).parallel_qing, 5);
}
