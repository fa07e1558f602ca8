// Decisions of the window layout, the global bar and the chips, from tables.
#include "ui/app/layout_decisions.h"

#include "session/window_settings.h"

#include <gtest/gtest.h>

using namespace ovx;

// Feeds tables of inputs to the functions that decide how the window, the global bar and the chips
// look, and compares the results without building a window. Saved settings go through
// WindowSettings first, as parsed JSON, and the resulting counts then go to the decision; most
// other functions take plain values directly. The loops add the row's input or name to the failure
// message, so a failing row can be told from its neighbours.
TEST(LayoutDecisions, ParallelComboStartsOnTheSavedCountOrThree)
{
    struct Case {
        const char* settings;
        const char* mode;
        int max;
        int index;
    };
    // An index is the count minus one, so the fallback count 3 is index 2. The text "4" is
    // accepted, 5.9 is cut to 5 and gives index 4, and true counts as 1, index 0. Counts outside
    // the range, such as 0 or 9 with a maximum of 8, end on the fallback too.
    const Case cases[] = {
        {R"({})", "direct", 8, 2},
        {R"({"parallel_direct": 8})", "direct", 8, 7},
        {R"({"parallel_final": 8})", "final", 6, 2},  // beyond the choices: item "3"
        {R"({"parallel_direct": 0})", "direct", 8, 2},
        {R"({"parallel_direct": 9})", "direct", 8, 2},
        {R"({"parallel_qing": "4"})", "qing", 6, 3},
        {R"({"parallel_qing": 5.9})", "qing", 6, 4},
        {R"({"parallel_direct": true})", "direct", 8, 0},
        {R"({"parallel_direct": null})", "direct", 8, 2},
        // Hand-edited values that are no whole number count as missing
        // instead of stopping the window from opening.
        {R"({"parallel_direct": "x"})", "direct", 8, 2},
        {R"({"parallel_final": [4]})", "final", 6, 2},
        {R"({"parallel_qing": {"n": 4}})", "qing", 6, 2},
        {R"({"parallel_direct": "2.5"})", "direct", 8, 2},
    };
    for (const Case& c : cases) {
        const QString mode = QString::fromLatin1(c.mode);
        const Setting<long long>& s = JobCounts::setting_of(mode);
        // The range is tested before the next line dereferences it. Comparing its upper end with
        // the table keeps the expected indexes tied to the real setting.
        ASSERT_TRUE(s.range) << c.mode;
        EXPECT_EQ(s.range->hi, c.max) << c.mode;
        const long long saved = WindowSettings::from_json(Json::parse(c.settings)).jobs.of(mode);
        EXPECT_EQ(parallel_index(s, saved), c.index) << c.settings;
    }
}

TEST(LayoutDecisions, CoresAndTheLowCoreWarning)
{
    struct Case {
        int physical, logical, cores;
        bool warn;
    };
    // Physical cores win when known, then logical ones, and 4 is the last resort: {0, 8} gives 8,
    // {0, 0} gives 4 and {2, 0} gives 2. The warning depends on that result alone, present at 4
    // and gone at 5.
    const Case cases[] = {
        {4, 8, 4, true}, {5, 10, 5, false}, {0, 8, 8, false}, {0, 0, 4, true}, {2, 0, 2, true},
    };
    for (const Case& c : cases) {
        const int n = phys_cores_from(c.physical, c.logical);
        EXPECT_EQ(n, c.cores) << c.physical << "/" << c.logical;
        EXPECT_EQ(!parallel_warn_text(n).isEmpty(), c.warn) << n;
    }
    EXPECT_EQ(parallel_warn_text(4), "⚠ 低配机器：建议 直出2-3 / 成片2 / 清水2-3，别拉高并行会卡");
}

TEST(LayoutDecisions, EncoderChipLook)
{
    // The encoder name follows the gpu flag so that the two never contradict each other in a row.
    auto st = [](bool gpu, bool degraded, bool known = true) {
        EncoderStatus s;
        s.gpu = gpu;
        s.degraded = degraded;
        s.known = known;
        s.enc = gpu ? QStringLiteral("h264_nvenc") : QStringLiteral("libx264");
        return s;
    };
    struct Case {
        const char* what;
        EncoderStatus status;
        const char* text;  // nullptr: the chip stays as it is
        const char* colour;
    };
    // gpu is looked at before degraded. A default EncoderStatus still yields a look, unlike the
    // last row, where known is false and the chip must be left alone.
    const Case cases[] = {
        {"gpu", st(true, false), "● GPU", "green"},
        {"gpu and degraded: gpu wins", st(true, true), "● GPU", "green"},
        {"degraded", st(false, true), "● CPU↓", "orange"},
        {"plain software", st(false, false), "● CPU", "text_dim"},
        {"default status (an empty reading)", EncoderStatus{}, "● CPU", "text_dim"},
        {"not known yet", st(false, false, false), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto look = enc_chip_look(c.status);
        // A nullptr in the table must match an empty result. The ASSERT also protects the
        // dereferences below from a look that is missing unexpectedly.
        ASSERT_EQ(look.has_value(), c.text != nullptr) << c.what;
        if (!look)
            continue;
        EXPECT_EQ(look->text, QString::fromUtf8(c.text)) << c.what;
        // The colour is a C string, so EXPECT_EQ would compare addresses instead of characters.
        EXPECT_STREQ(look->colour, c.colour) << c.what;
    }

    // With `safe` a refresh reads the status only while a choice is cached or
    // hardware encoding is switched off.
    EXPECT_TRUE(enc_chip_reads_status(false, false, false));
    // The first argument is `safe`. Without it the status is read even with both other flags off,
    // as above; with it, either of the other two is enough.
    EXPECT_FALSE(enc_chip_reads_status(true, false, false));
    EXPECT_TRUE(enc_chip_reads_status(true, true, false));
    EXPECT_TRUE(enc_chip_reads_status(true, false, true));
}

TEST(LayoutDecisions, BlocksAndTheModeFilter)
{
    struct Case {
        const char* block;
        ShellPage page;
        bool cards, mode_row, video_side;
    };
    const Case cases[] = {
        {"mix", ShellPage::cards, true, true, false},
        {"final", ShellPage::cards, true, false, false},
        {"video", ShellPage::video, false, false, true},
        {"norm", ShellPage::norm, false, false, false},
    };
    for (const Case& c : cases) {
        const auto v = block_view(QString::fromLatin1(c.block));
        ASSERT_TRUE(v) << c.block;
        EXPECT_EQ(v->page, c.page) << c.block;
        EXPECT_EQ(v->cards, c.cards) << c.block;
        EXPECT_EQ(v->mode_row, c.mode_row) << c.block;
        EXPECT_EQ(v->video_side, c.video_side) << c.block;
    }
    // Block names match exactly, case included, and an unknown or empty one gives no view.
    EXPECT_FALSE(block_view("Mix"));
    EXPECT_FALSE(block_view(""));

    // There are three kinds of answer: a mode to set, an empty string to clear the filter, and
    // nullopt to leave it alone. Entering "mix" drops a leftover "final" but keeps "qing".
    EXPECT_EQ(mode_after_block_switch("final", "direct"), QString("final"));
    EXPECT_EQ(mode_after_block_switch("mix", "final"), QString(""));
    EXPECT_EQ(mode_after_block_switch("mix", "qing"), std::nullopt);
    EXPECT_EQ(mode_after_block_switch("video", "final"), std::nullopt);

    EXPECT_EQ(run_all_text(""), "▶ 运行全部");
    EXPECT_EQ(run_all_text("direct"), "▶ 运行本区（直出）");
    EXPECT_EQ(run_all_text("final"), "▶ 运行本区（去重）");
    EXPECT_EQ(run_all_text("other"), "▶ 运行全部");
}

TEST(LayoutDecisions, GroupEachBlockComesBackTo)
{
    // Entries may be plain text or objects with a name. Text is trimmed and the numeric name 7
    // becomes "7", while blank text, the bare 5 and the object without a name drop out.
    const Json groups = Json::parse(R"({"mix": [" A组 ", {"name": "B组", "out": "/o"}, "  ", 5, {"out": "/x"}, {"name": 7}],
                                        "final": [{"name": "终版"}]})");
    EXPECT_EQ(group_names(groups, "mix"), QStringList({"A组", "B组", "7"}));
    EXPECT_EQ(group_names(groups, "video"), QStringList({"A组", "B组", "7"}));  // every block but final reads "mix"
    EXPECT_EQ(group_names(groups, "final"), QStringList({"终版"}));
    EXPECT_TRUE(group_names(Json::parse(R"(["A组"])"), "mix").isEmpty());  // the older list: not this reader's
    EXPECT_TRUE(group_names(Json(), "mix").isEmpty());

    // Memory is kept under "mix" and "final" only; "norm" and "video" share the "mix" entry. A
    // remembered name is returned only if it is still in the given list.
    const QMap<QString, QString> mem{{"mix", "B组"}, {"final", "旧组"}};
    EXPECT_EQ(restored_group(mem, "mix", {"A组", "B组"}), "B组");
    EXPECT_EQ(restored_group(mem, "norm", {"A组", "B组"}), "B组");
    EXPECT_EQ(restored_group(mem, "final", {"终版"}), "");  // deleted or renamed meanwhile
    EXPECT_EQ(restored_group({}, "mix", {"A组"}), "");       // nothing remembered yet
    EXPECT_EQ(group_mem_key("video"), "mix");

    EXPECT_TRUE(norm_rescan_due(100.0, 0.0));
    // The gap must exceed 5: exactly 5.0 is still too early, 5.5 is due.
    EXPECT_FALSE(norm_rescan_due(105.0, 100.0));
    EXPECT_TRUE(norm_rescan_due(105.5, 100.0));
}

TEST(LayoutDecisions, BarStartValues)
{
    struct EncCase {
        const char* params;
        const char* choice;
    };
    // "final" is asked first, then "qing", then "auto" is used. An empty encoder counts as unset,
    // and null parameters are accepted.
    const EncCase enc[] = {
        {R"({"final": {"encoder": "libx264"}, "qing": {"encoder": "h264_nvenc"}})", "libx264"},
        {R"({"final": {"encoder": ""}, "qing": {"encoder": "h264_nvenc"}})", "h264_nvenc"},
        {R"({"final": {}, "qing": {}})", "auto"},
        {R"(null)", "auto"},
    };
    for (const EncCase& c : enc)
        EXPECT_EQ(encoder_choice(Json::parse(c.params)), QString::fromLatin1(c.choice)) << c.params;

    struct TimeCase {
        const char* text;
        int hour, minute;
    };
    // The text is split at the colon and each part trimmed; a part that is no number or is absent
    // becomes 0. No clock range is applied, so "2100" gives hour 2100.
    const TimeCase times[] = {
        {"21:00", 21, 0}, {"07:05", 7, 5}, {" 8 : 30 ", 8, 30}, {"2100", 2100, 0}, {"ab:cd", 0, 0}, {"", 0, 0},
    };
    for (const TimeCase& c : times)
        EXPECT_EQ(schedule_time_parts(QString::fromLatin1(c.text)), std::make_pair(c.hour, c.minute)) << c.text;
}
