// Reading card records: the defaults of the keys the engine and the start-up
// read, and the mode key of stored and retired mode names.
#include "engine/model/card.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::model;

// A record without a single key must still read as a usable card, so each reader has to bring its
// own default.
TEST(CardView, DefaultsOfAnEmptyRecord)
{
    const Json rec = Json::object();
    const CardView c(rec);
    EXPECT_TRUE(c.enabled());
    EXPECT_EQ(c.count(), 100);
    EXPECT_FALSE(c.compress());
    EXPECT_EQ(c.dedup_mode(), "direct");
    EXPECT_EQ(c.out_bitrate(), "small");
    EXPECT_EQ(c.out_dir(), "");
    EXPECT_EQ(c.product(), "");
    EXPECT_EQ(c.folder_suffix(), "");
    // Missing tracks read as an empty array that can be looped over at once, while a missing
    // param_cache stays null and so remains distinguishable from a stored one.
    EXPECT_TRUE(c.tracks().is_array() && c.tracks().empty());
    EXPECT_TRUE(c.param_cache().is_null());
}

TEST(CardView, StoredValuesTable)
{
    struct Case {
        const char* json;
        const char* mode;
        const char* bitrate;
        long long count;
    };
    // Retired modes map to current ones: "single" reads as "direct" and "double" as "final".
    // Blanks around a name are trimmed, and a mode that is no text falls back to "direct". A
    // numeric bitrate comes back as text, 3500 as "3500", while empty text and null give "small".
    const Case cases[] = {
        {R"({"dedup_mode": "final", "out_bitrate": "src", "count": 5})", "final", "src", 5},
        {R"({"dedup_mode": "single", "out_bitrate": 3500, "count": "7"})", "direct", "3500", 7},
        {R"({"dedup_mode": "double", "out_bitrate": "", "count": "lots"})", "final", "small", 100},
        {R"({"dedup_mode": " qing ", "out_bitrate": null, "count": null})", "qing", "small", 100},
        {R"({"dedup_mode": 3})", "direct", "small", 100},
    };
    for (const Case& k : cases) {
        const Json rec = Json::parse(k.json);
        const CardView c(rec);
        EXPECT_EQ(c.dedup_mode(), k.mode) << k.json;
        EXPECT_EQ(c.out_bitrate(), k.bitrate) << k.json;
        EXPECT_EQ(c.count(), k.count) << k.json;
    }
}

TEST(CardView, TextsOfOtherKindsReadEmpty)
{
    // Each value but the suffix has the wrong kind for its key. The number and the null must read
    // as empty text, not as "5" or an error, and the map under tracks must still come back as an
    // array.
    const Json rec = Json::parse(R"({"out_dir": 5, "product": null, "folder_suffix": "夜班", "tracks": {}})");
    const CardView c(rec);
    EXPECT_EQ(c.out_dir(), "");
    EXPECT_EQ(c.product(), "");
    EXPECT_EQ(c.folder_suffix(), "夜班");
    EXPECT_TRUE(c.tracks().is_array());
}

TEST(CardView, CountReadersTable)
{
    // Each reader's answer, or "err" where it refuses the card.
    struct Case {
        const char* json;
        // Only shown is held to 1..100000, so a stored 0 shows as 1 and 250000 as 100000. For a
        // missing or unreadable count, or_zero gives 0 and the other two give 100.
        long long count, or_zero, shown;
        const char* required;   // launch
        // A missing key gives 100 but a stored null is refused. Numbers are held to 1..100000, and
        // digits too long for an integer end at 100000 where the other two refusing readers answer
        // "err".
        const char* run;        // a batch's working copy
        const char* plans;      // the plans' dry check
    };
    const Case cases[] = {
        {R"({"count": 30})", 30, 30, 30, "30", "30", "30"},
        {R"({})", 100, 0, 100, "err", "100", "0"},
        {R"({"count": null})", 100, 0, 100, "err", "err", "0"},
        {R"({"count": "12"})", 12, 12, 12, "12", "12", "12"},
        {R"({"count": "lots"})", 100, 0, 100, "err", "err", "err"},
        {R"({"count": 0})", 0, 0, 1, "0", "1", "0"},
        {R"({"count": 250000})", 250000, 250000, 100000, "250000", "100000", "250000"},
        {R"({"count": 7.9})", 7, 7, 7, "7", "7", "7"},
        {R"({"count": "99999999999999999999999"})", 100, 0, 100, "err", "100000", "err"},
    };
    // Turns a number or a refusal into text, so one column can hold both. Only ValueError counts
    // as a refusal; another exception escapes and fails the test.
    auto answer = [](auto&& read) -> std::string {
        try {
            return std::to_string(read());
        } catch (const ValueError&) {
            return "err";
        }
    };
    for (const Case& k : cases) {
        const Json rec = Json::parse(k.json);
        const CardView c(rec);
        EXPECT_EQ(c.count(), k.count) << k.json;
        EXPECT_EQ(c.count_or_zero(), k.or_zero) << k.json;
        EXPECT_EQ(c.shown_count(), k.shown) << k.json;
        EXPECT_EQ(answer([&] { return c.required_count(); }), k.required) << k.json;
        EXPECT_EQ(answer([&] { return c.run_count(); }), k.run) << k.json;
        EXPECT_EQ(answer([&] { return c.required_count_or_zero(); }), k.plans) << k.json;
    }
}

TEST(CardEdit, WritersMakeTheirMapsAndKeepWhatIsThere)
{
    Json rec = Json::parse(R"({"out_dir_by_group": "junk", "enabled": false, "tracks": null,
                               "qing_border_file": 0, "folder_suffix": "夜班"})");
    // The edit writes through to rec, which is why the checks below read rec itself.
    CardEdit edit(rec);
    // The stored "junk" is no map, so it is replaced by a fresh one before the group is added.
    edit.set_out_dir_for_group("A", "/out/a");
    edit.set_takes_for_mode("qing", Json::array({3, 3}));
    edit.keep_enabled();  // present: kept
    edit.keep_count();    // absent: the default
    // The 0 under qing_border_file counts as unset and becomes empty text, while the filled
    // folder_suffix stays.
    edit.blank_unset_texts();
    edit.drop_null_tracks();
    EXPECT_EQ(rec["out_dir_by_group"], Json::parse(R"({"A": "/out/a"})"));
    EXPECT_EQ(rec["take_by_mode"], Json::parse(R"({"qing": [3, 3]})"));
    EXPECT_EQ(rec["enabled"], false);
    EXPECT_EQ(rec["count"], 100);
    EXPECT_EQ(rec["qing_border_file"], "");
    EXPECT_EQ(rec["folder_suffix"], "夜班");
    EXPECT_FALSE(rec.contains("tracks"));
    const CardView view(rec);
    EXPECT_EQ(view.out_dir_for_group("A"), "/out/a");
    EXPECT_TRUE(view.out_dir_for_group("B").is_null());
}
