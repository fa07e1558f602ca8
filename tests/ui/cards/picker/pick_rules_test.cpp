// What the clip picker shows and stores, from the card's records alone.
#include "support/temp_dirs.h"
#include "ui/cards/picker/pick_rules.h"
#include "ui/common/theme.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::picker;
using ovx::test::TempDir;

namespace {

// Builds a track record named "A". The keys of `extra` are written last, so they can add to the
// record or replace "name" or "clips". A null `clips` is stored as a null value and not left out,
// which the caption case "nothing left, no clips" relies on.
Json track(Json clips, Json extra = Json::object())
{
    Json t{{"name", "A"}, {"clips", std::move(clips)}};
    for (auto& [k, v] : extra.items())
        t[k] = v;
    return t;
}

Json five()
{
    return Json::array({"/v/c1.mp4", "/v/c2.mp4", "/v/c3.mp4", "/v/c4.mp4", "/v/c5.mp4"});
}

}  // namespace

TEST(PickRules, PickButtonCaption)
{
    // Eight clips, so the 8 in "0/8" cannot be confused with the 5 of the other cases.
    Json eight = Json::array();
    for (int i = 0; i < 8; ++i)
        eight.push_back("/v/e" + std::to_string(i) + ".mp4");
    struct Case {
        const char* name;
        Json t;
        QString want;
    };
    // The caption counts the picked entries that have a clip against the clips that are not blank.
    // In "one gone" two of three entries are found, which gives 2/5 with the mark for the lost
    // one. A repeated entry counts each time: c1, blank, c1 gives 2/5. With no entry found the
    // text asks for a new pick, but an empty pick, or a track without clips, does so only with the
    // review flag set. A missing, null or non-list pick means all clips take part.
    const std::vector<Case> cases{
        {"no pick", track(five()), "选 全部"},
        {"null pick", track(five(), {{"picked", nullptr}}), "选 全部"},
        {"pick not a list", track(five(), {{"picked", "/v/c1.mp4"}}), "选 全部"},
        {"empty pick to review", track(eight, {{"picked", Json::array()}, {"pick_needs_review", true}}), "选 0/8 ⚠ 重选"},
        {"empty pick", track(eight, {{"picked", Json::array()}}), "选 0/8"},
        {"nothing left", track(five(), {{"picked", {"/gone.mp4"}}}), "选 0/5 ⚠ 重选"},
        {"nothing left, no clips, review", track(Json::array(), {{"picked", {"/gone.mp4"}}, {"pick_needs_review", true}}),
         "选 0/0 ⚠ 重选"},
        {"nothing left, no clips", track(nullptr, {{"picked", {"/gone.mp4"}}}), "选 0/0"},
        {"one gone", track(five(), {{"picked", {"/v/c1.mp4", "/v/c2.mp4", "/gone.mp4"}}}), "选 2/5 ⚠"},
        {"all there", track(five(), {{"picked", {"/v/c1.mp4", "/v/c2.mp4"}}}), "选 2/5"},
        {"repeat and blank", track(five(), {{"picked", {"/v/c1.mp4", "  ", "/v/c1.mp4"}}}), "选 2/5 ⚠"},
        {"same file written otherwise", track(five(), {{"picked", {"/v/./c1.mp4", "/v//c2.mp4", "/w/../v/c3.mp4"}}}),
         "选 3/5"},
        {"letter case names another file", track(five(), {{"picked", {"/V/C1.MP4"}}}), "选 0/5 ⚠ 重选"},
        {"blank clips do not count", track(Json::array({"", "  ", "/v/c1.mp4"}), {{"picked", {"/v/c1.mp4"}}}), "选 1/1"},
        {"clips of another kind", Json{{"clips", 5}, {"picked", Json::array()}}, "选"},
        {"not a record", Json::array({1, 2}), "选"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_pick_btn_text(c.t), c.want) << c.name;
}

TEST(PickRules, StartTicksAndWriteBack)
{
    // Three rows against the five clips of the track: without a pick the ticks come from the list
    // passed in, so c4 and c5 must not appear in `cur`.
    const QStringList clips{"/v/c1.mp4", "/v/c2.mp4", "/v/c3.mp4"};
    StartTicks all = start_ticks(track(five()), clips);
    EXPECT_TRUE(all.default_on);
    EXPECT_EQ(all.cur, (QSet<QString>{"/v/c1.mp4", "/v/c2.mp4", "/v/c3.mp4"}));
    // Stored paths are tidied before they are compared, so "/v/./c2.mp4" becomes "/v/c2.mp4".
    // Blank entries are dropped, while "/gone.mp4" stays in the set although no row has that path.
    StartTicks some = start_ticks(track(five(), {{"picked", {"/v/./c2.mp4", " ", "", "/gone.mp4"}}}), clips);
    EXPECT_FALSE(some.default_on);
    EXPECT_EQ(some.cur, (QSet<QString>{"/v/c2.mp4", "/gone.mp4"}));

    Json t = track(five(), {{"picked", {"/V/C2.mp4"}}, {"pick_needs_review", true}});
    // The blank entry is dropped before the number of ticks is held against the 3 rows. Two
    // remain, so the list is written, in the order given; counting the blank would make it three
    // of three and remove the list instead.
    EXPECT_TRUE(apply_pick(t, {"/v/c3.mp4", "", "/v/c1.mp4"}, 3));
    EXPECT_EQ(t["picked"], Json::array({"/v/c3.mp4", "/v/c1.mp4"}));
    EXPECT_FALSE(t.contains("pick_needs_review"));
    EXPECT_FALSE(apply_pick(t, clips, 3));  // every row ticked: back to all
    EXPECT_FALSE(t.contains("picked"));
}

TEST(PickRules, FindTrackAndRelativeNames)
{
    // Names are matched by exact case and the first match wins: "a" is passed over and the "A"
    // with n = 2 is returned, not the later one with n = 3.
    Json card{{"tracks", {Json{{"name", "a"}, {"n", 1}}, Json{{"name", "A"}, {"n", 2}}, Json{{"name", "A"}, {"n", 3}}}}};
    // A fatal assertion, because the next line dereferences the returned pointer.
    ASSERT_TRUE(find_track(card, "A"));
    EXPECT_EQ((*find_track(card, "A"))["n"], 2);
    EXPECT_EQ(find_track(card, "B"), nullptr);
    Json none = Json::object();
    EXPECT_EQ(find_track(none, "A"), nullptr);

    // The prefix is the name of the folder that holds the clip, plus a slash. A path without a
    // folder falls back to the track's name, and a record without a name leaves the bare slash.
    EXPECT_EQ(rel_pref(track(five()), {"/v/shots/c1.mp4"}), "shots/");
    EXPECT_EQ(rel_pref(track(five()), {"c1.mp4"}), "A/");
    EXPECT_EQ(rel_pref(Json::object(), {"c1.mp4"}), "/");
}

TEST(PickRules, UsesAndVerdicts)
{
    const Json used{{"/v/a.mp4", {{"n", 3}, {"t", 1.0}}}, {"/v/./b.mp4", {{"n", "2"}}}, {"/v/c.mp4", {{"n", "x"}}},
                    {"/v/d.mp4", {{"n", 2.7}}}, {"/v/e.mp4", {{"t", 5}}}};
    // Keys come out as tidied paths. The count may be a number or numeric text, and a fraction is
    // cut, so 2.7 gives 2. An entry without "n" counts as 0, but one whose "n" cannot be read,
    // like "x", is left out altogether.
    const QHash<QString, long long> want{{"/v/a.mp4", 3}, {"/v/b.mp4", 2}, {"/v/d.mp4", 2}, {"/v/e.mp4", 0}};
    EXPECT_EQ(uses_by_key(used), want);
    EXPECT_TRUE(uses_by_key(nullptr).isEmpty());

    const QHash<QString, bool> v{{"/v/a.mp4", true}, {"/v/b.mp4", false}};
    // A numeric 0 is read as a false verdict, and "/v//b.mp4" is looked up later as "/v/b.mp4".
    EXPECT_EQ(verdicts_by_key(Json{{"ok_clips", {{"/v/a.mp4", true}, {"/v//b.mp4", 0}}}}), v);
    // Results that carry no usable verdicts, such as an error record or a list where the map
    // belongs, must give an empty map and not throw.
    for (const Json& odd : {Json(nullptr), Json::object(), Json{{"error", "boom"}}, Json{{"ok_clips", Json::array()}},
                            Json::array({1})})
        EXPECT_TRUE(verdicts_by_key(odd).isEmpty()) << odd.dump();
}

TEST(PickRules, ParameterText)
{
    TempDir d;
    // The ten bytes matter: the file size is the part of the cache key after the bar, so another
    // length would change every key below.
    const QString clip = d.write("shots/c.mp4", QByteArray(10, 'x'));
    const std::optional<QString> k = _key_of(clip, "shots/");
    // Fatal on a mismatch, since the `cache` helper dereferences `k`.
    ASSERT_EQ(k, QString("shots/c.mp4|10"));
    EXPECT_EQ(_key_of(d.file("shots/missing.mp4"), "shots/"), std::nullopt);

    // Nine leading zeros put the size in slot 9 of the signature. It is pushed as a single
    // element, so a pair stays a nested list of width and height.
    auto sig = [](Json size) {
        Json s = Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0});
        s.push_back(std::move(size));
        return s;
    };
    // A null argument leaves that entry out, so a case can have the signature without the rate or
    // the rate without the signature, both under the same key.
    auto cache = [&](Json items_entry, Json extra_entry) {
        Json c{{"_v", 6}, {"items", Json::object()}, {"extra", Json::object()}};
        if (!items_entry.is_null())
            c["items"][u8(*k)] = std::move(items_entry);
        if (!extra_entry.is_null())
            c["extra"][u8(*k)] = std::move(extra_entry);
        return c;
    };
    struct Case {
        const char* name;
        Json pc;
        QString want;
    };
    // The rate is shown in whole thousands: 2500000 gives 2500k, and 999 gives none and is left
    // out. A missing signature, one with nine slots, a null size or a width of 0 drops the size
    // but keeps the rate. A size of one number or a rate that is text empties the whole caption,
    // even if the other half could be read.
    const std::vector<Case> cases{
        {"size and rate", cache(sig({1080, 1920}), {2500000, true, 10, 0, 30.0, 12.0}), "1080×1920 · 2500k"},
        {"rate below 1k", cache(sig({1080, 1920}), {999}), "1080×1920"},
        {"no width", cache(sig({0, 1920}), {1500000}), "1500k"},
        {"rate only", cache(nullptr, {2500000}), "2500k"},
        {"short signature", cache(Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9}), {64000}), "64k"},
        {"empty size", cache(sig(nullptr), {64000}), "64k"},
        {"fractions dropped", cache(sig({1080.7, 1920.2}), nullptr), "1080×1920"},
        {"size of one number", cache(sig({1080}), {64000}), ""},
        {"rate not a number", cache(sig({1080, 1920}), {"fast"}), ""},
        {"extra of another kind", Json{{"extra", Json::array({1})}}, ""},
        {"no cache", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_param_txt(c.pc, k), c.want) << c.name;
    // The first case has both size and rate stored, so the empty text here can come only from the
    // missing key.
    EXPECT_EQ(_param_txt(cases[0].pc, std::nullopt), "");
}

TEST(PickRules, DurationText)
{
    TempDir d;
    const QString clip = d.write("shots/c.mp4", QByteArray(10, 'x'));
    // Written out by hand, and it must agree with the relative name and the ten bytes of the file
    // above or no "extra" case would find its entry.
    const std::string key = "shots/c.mp4|10";
    // The duration is the sixth element, index 5, of the list stored under "extra".
    auto slot5 = [&](Json e) { return Json{{"extra", {{key, std::move(e)}}}}; };
    struct Case {
        const char* name;
        Json pc;
        QString want;
    };
    // Seconds are cut, not rounded: 59.9 stays 0:59. Minutes do not roll over into hours, so
    // 3725.4 is 62 minutes and 5 seconds. A stored 0 means unknown and shows nothing, while 0.4
    // shows 0:00. The "items" map is searched by full path and by bare file name, and a "dur" of 0
    // gives way to "video_duration". An empty list as "extra" still lets that search run; a list
    // with content does not.
    const std::vector<Case> cases{
        {"59.9", slot5({0, true, 0, 0, 0, 59.9}), "0:59"},
        {"60", slot5({0, true, 0, 0, 0, 60.0}), "1:00"},
        {"3725.4", slot5({0, true, 0, 0, 0, 3725.4}), "62:05"},
        {"0.4", slot5({0, true, 0, 0, 0, 0.4}), "0:00"},
        {"text", slot5({0, true, 0, 0, 0, "12.5"}), "0:12"},
        {"zero", slot5({0, true, 0, 0, 0, 0}), ""},
        {"five slots", slot5({0, true, 0, 0, 0}), ""},
        {"not a number", slot5({0, true, 0, 0, 0, "long"}), ""},
        {"map entry under the path", Json{{"items", {{u8(clip), {{"duration", 75}}}}}}, "1:15"},
        {"map entry under the name", Json{{"items", {{"c.mp4", {{"dur", 0}, {"video_duration", 61.2}}}}}}, "1:01"},
        {"empty extra list", Json{{"extra", Json::array()}, {"items", {{"c.mp4", {{"dur", 5}}}}}}, "0:05"},
        {"extra of another kind", Json{{"extra", Json::array({1})}, {"items", {{"c.mp4", {{"dur", 5}}}}}}, ""},
        {"no cache", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_dur_text(c.pc, clip, "shots/c.mp4"), c.want) << c.name;
    // A file that cannot be examined has no key; only a map entry can name it.
    EXPECT_EQ(_dur_text(Json{{"items", {{"gone.mp4", {{"duration", 9}}}}}}, d.file("shots/gone.mp4"), "shots/gone.mp4"),
              "0:09");
}

TEST(PickRules, StoredDurations)
{
    // Starts as null: the first store builds the whole cache, version included, and fills the
    // slots before the duration with defaults.
    Json none;
    EXPECT_TRUE(store_duration(none, "k|1", 12.5));
    EXPECT_EQ(none, (Json{{"_v", 6}, {"extra", {{"k|1", {0, true, 0, 0, 0.0, 12.5}}}}}));
    EXPECT_TRUE(duration_known(none, QString("k|1")));

    // An entry with four slots keeps its values and is padded with a 0 at index 4, so that the
    // duration lands at index 5.
    Json four{{"_v", 6}, {"extra", {{"k|1", {2500000, false, 10, 99}}}}};
    EXPECT_TRUE(store_duration(four, "k|1", 3.0));
    EXPECT_EQ(four["extra"]["k|1"], (Json{2500000, false, 10, 99, 0, 3.0}));
    EXPECT_FALSE(store_duration(four, "k|1", 9.0));  // never replaced
    EXPECT_EQ(four["extra"]["k|1"][5], 3.0);

    // An empty list where the map belongs is replaced by a map.
    Json odd{{"_v", 6}, {"extra", Json::array()}};
    EXPECT_TRUE(store_duration(odd, "k|1", 1.5));
    EXPECT_EQ(odd["extra"]["k|1"][5], 1.5);
    // Text that is no number in the duration slot makes the store throw, whereas `_dur_text` shows
    // such an entry as empty. Callers of the two need different handling.
    Json broken{{"extra", {{"k|1", {0, 0, 0, 0, 0, "long"}}}}};
    EXPECT_THROW(store_duration(broken, "k|1", 1.5), std::exception);

    // Five slots end at index 4, so there is no duration yet. A file without a key is never known
    // either.
    EXPECT_FALSE(duration_known(Json{{"extra", {{"k|1", {0, 0, 0, 0, 0}}}}}, QString("k|1")));
    EXPECT_FALSE(duration_known(four, std::nullopt));
}

TEST(PickRules, CellLooks)
{
    const QColor dim(th("text_dim")), amber("#BA7517"), green("#3B6D11");
    struct Case {
        long long n;
        QString text;
        std::optional<QColor> fg;
        QString tip;
    };
    // The looks change at 0 and at 3: unused is dim, one or two uses leave the colour unset, and
    // from three on the cell turns amber and the tip repeats the count.
    for (const Case& c : std::vector<Case>{{0, "—", dim, "今天还没用过"},
                                          {1, "1 次", std::nullopt, ""},
                                          {2, "2 次", std::nullopt, ""},
                                          {3, "3 次", amber, "今天已经被抽中 3 次了"},
                                          {11, "11 次", amber, "今天已经被抽中 11 次了"}}) {
        const CellLook l = use_cell(c.n);
        EXPECT_EQ(l.text, c.text) << c.n;
        EXPECT_EQ(l.fg, c.fg) << c.n;
        EXPECT_EQ(l.tip, c.tip) << c.n;
    }
    EXPECT_EQ(param_cell("1080×1920", true).fg, green);
    EXPECT_EQ(param_cell("1080×1920", true).tip, "参数跟这批的标准一致，可以直接拼");
    EXPECT_EQ(param_cell("1080×1920", false).fg, amber);
    EXPECT_EQ(param_cell("1080×1920", false).tip, "参数跟这批不一样 —— 出片时这一条要被重编码");
    // Without a verdict the colour is unset and the tip empty, which keeps "not judged" apart from
    // "does not match".
    EXPECT_EQ(param_cell("1080×1920", std::nullopt).fg, std::nullopt);
    EXPECT_EQ(param_cell("1080×1920", std::nullopt).tip, "");
    const CellLook unknown = param_cell("", true);  // no parameters: the verdict is not shown
    EXPECT_EQ(unknown.text, "—");
    EXPECT_EQ(unknown.fg, dim);
    EXPECT_EQ(unknown.tip, "这张卡还没扫过参数（点开卡片会自动扫）");
}

TEST(PickRules, ThumbnailCanvas)
{
    TempDir d;
    const QColor bg(th("frame_bg"));
    struct Case {
        QSize pic;
        QRect drawn;  // where the picture lands on the 48 x 85 canvas
    };
    // The picture is fitted into the canvas and centred, with fractions cut. For 180 x 101 the
    // height is 101 * 48 / 180 = 26.9, so 26, and the top is (85 - 26) / 2 = 29. For 180 x 320 the
    // width is 85 * 180 / 320 = 47.8, so 47, which leaves the last column in the frame colour.
    for (const Case& c : {Case{{180, 101}, {0, 29, 48, 26}}, Case{{180, 320}, {0, 0, 47, 85}}}) {
        QImage img(c.pic, QImage::Format_RGB32);
        img.fill(Qt::red);
        // PNG keeps the red exact, so the pixels can be compared without a tolerance.
        const QString p = d.file(QString("p%1.png").arg(c.pic.height()));
        ASSERT_TRUE(img.save(p));
        const std::optional<QPixmap> pm = _pick_thumb_pix(p);
        ASSERT_TRUE(pm);
        const QImage out = pm->toImage();
        ASSERT_EQ(out.size(), QSize(48, 85));
        for (int y = 0; y < 85; ++y)
            for (int x = 0; x < 48; ++x) {
                const bool inside = c.drawn.contains(x, y);
                const QColor got = out.pixelColor(x, y);
                if (inside && got != QColor(Qt::red))
                    ADD_FAILURE() << c.pic.height() << " at " << x << "," << y << " not the picture";
                if (!inside && got != bg)
                    ADD_FAILURE() << c.pic.height() << " at " << x << "," << y << " not the frame colour";
            }
    }
    EXPECT_EQ(_pick_thumb_pix(d.file("missing.jpg")), std::nullopt);
    EXPECT_EQ(_pick_thumb_pix(d.write("empty.jpg", "")), std::nullopt);
}

TEST(PickRules, ZoomGeometry)
{
    const QRect fhd(0, 0, 1920, 1040);
    // Each side is 70% of the screen area, cut to whole pixels, with a floor of 360: 1920 gives
    // 1344 and 1040 gives 728. Below, 515 gives 360.5 and so 360, and 100 would give 70 but is
    // raised to 360.
    EXPECT_EQ(zoom_size(fhd), QSize(1344, 728));
    EXPECT_EQ(zoom_pos(fhd, QSize(1344, 728)), QPoint(288, 156));
    // A second screen's origin is added to the centred offset; without it the window would open on
    // the first screen.
    EXPECT_EQ(zoom_pos(QRect(1920, 40, 1920, 1040), QSize(1344, 728)), QPoint(1920 + 288, 40 + 156));
    // The picture gets the window less 16 in width and 36 in height, and at least 80 each way. A
    // width of 95 would leave 79 and is raised to 80, 96 leaves exactly 80, and 97 leaves 81.
    EXPECT_EQ(zoom_box(QSize(1344, 728)), QSize(1328, 692));
    EXPECT_EQ(QSize(720, 1280).scaled(zoom_box(QSize(1344, 728)), Qt::KeepAspectRatio), QSize(389, 692));
    EXPECT_EQ(QSize(48, 85).scaled(zoom_box(QSize(1344, 728)), Qt::KeepAspectRatio), QSize(390, 692));
    EXPECT_EQ(zoom_size(QRect(0, 0, 515, 516)), QSize(360, 361));
    EXPECT_EQ(zoom_size(QRect(0, 0, 100, 100)), QSize(360, 360));
    // A window larger than the area gets a negative offset: (100 - 361) / 2 is -130.5 and goes
    // down to -131, where plain integer division in C++ would give -130.
    EXPECT_EQ(zoom_pos(QRect(0, 0, 100, 100), QSize(360, 361)), QPoint(-130, -131));  // floor division
    EXPECT_EQ(zoom_box(QSize(95, 115)), QSize(80, 80));
    EXPECT_EQ(zoom_box(QSize(96, 116)), QSize(80, 80));
    EXPECT_EQ(zoom_box(QSize(97, 117)), QSize(81, 81));
}

TEST(PickRules, VisibleRowRange)
{
    struct Case {
        int top, bottom, rows;
        std::pair<int, int> want;
    };
    // A top of -1 becomes the first row, and a bottom of -1 or past the end becomes the last row:
    // 5 to 9 of 7 rows gives 5 to 6. With no rows the result is 0 to -1, an empty range for a loop
    // that runs from first to last.
    for (const Case& c : std::vector<Case>{{0, 6, 20, {0, 6}},
                                          {-1, -1, 0, {0, -1}},
                                          {0, -1, 4, {0, 3}},
                                          {5, 9, 7, {5, 6}},
                                          {0, 0, 1, {0, 0}}})
        EXPECT_EQ(visible_row_range(c.top, c.bottom, c.rows), c.want) << c.top << " " << c.bottom << " " << c.rows;
}
