// The usage figures of a card editor against a real use-count store on a
// temporary folder, the reset and undo of the card's records, and the output
// limit bar.
#include "card_test_support.h"

#include "engine/mix_engine/stores/used_store.h"
#include "ui/common/toolkit.h"

using namespace ovx;
using namespace ovx::test;

namespace {

// Fixture that lets an editor read its use counts from a real store in a temporary folder instead
// of the program's own. The tests write uses into the store, build an editor on card "U1", call
// one of its refresh methods and compare the text of its labels. The track id and clip path given
// to use() must match those in the card, or the editor counts the clip as new.
class CardUsage : public CardTest {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        store = std::make_unique<mix::UsedStore>(mix::UsedStorePaths::in_folder(dir.path()));
        // The editor gets a bare pointer. The fixture owns the store and keeps it until after
        // CardTest::TearDown has destroyed the editors.
        CardWidget::seams.used_store = [this] { return store.get(); };
    }
    void TearDown() override
    {
        // This hook is not one of CardWidget::seams, so the base class does not clear it, and it
        // would answer the boxes of later tests.
        detail::confirm_box_hook = nullptr;
        CardTest::TearDown();
    }
    // `n` uses today of clip `c` of track `tid` of card "U1" (n may be 0).
    void use(const char* tid, const QString& c, long long n)
    {
        const auto add = [&](long long k) {
            store->_write_used_disk({mix::PendingUse{"U1", QString::fromLatin1(tid), c, Json{{"n", k}}}});
        };
        // One use is added and taken back, which leaves a clip that was written but counts zero.
        // That differs from a clip with no record, and both must show as new.
        if (n == 0) {
            add(1);
            add(-1);
        } else {
            add(n);
        }
    }
    static QString info(CardWidget& w, const char* name)
    {
        return CardWidgetProbe::info_lbl(w, QString::fromLatin1(name))->text();
    }
    static QString used_line(CardWidget& w) { return part<QLabel>(w, "lbl_used")->text(); }
    static QString limit(CardWidget& w)
    {
        return part<QLabel>(w, "lbl_limit")->text().trimmed() + " | " + part<QLabel>(w, "lbl_limit_note")->text();
    }
    // Answers the danger question of a reset.
    static void confirm(bool yes)
    {
        // The button is found by its text, and its click is posted to the event loop, so it
        // arrives after the hook has returned and not in the middle of it.
        detail::confirm_box_hook = [yes](QMessageBox& box) {
            for (QAbstractButton* b : box.buttons())
                if (b->text() == (yes ? "确定执行" : "取消"))
                    QTimer::singleShot(0, b, [b] { b->click(); });
        };
    }

    // Declared before the store, so it is destroyed after it: the folder must outlast the store
    // that works in it.
    TempDir dir;
    std::unique_ptr<mix::UsedStore> store;
};

// A track whose id equals its name, so use("A", ...) reaches the track shown as "A". The id is set
// after `more` is merged and therefore wins over a "tid" given there.
Json track_of(const char* name, int clips, const Json& more = Json::object())
{
    Json t = track(QString::fromLatin1(name), clips, more);
    t["tid"] = name;
    return t;
}

}  // namespace

// Each clip falls into one of three groups: new at zero uses, usable below the cap, at the limit
// from the cap upwards. With cap 2 and uses 2, 1 and 0, that gives one of each. Cap 0 means no
// limit, so three uses still leave a clip usable.
TEST_F(CardUsage, TrackFiguresAgainstTheCap)
{
    struct Case {
        const char* label;
        int cap;
        std::vector<long long> uses;  // per clip; -1: no record
        QString info;
    } cases[] = {
        {"all new", 0, {-1, -1, -1}, "全部未使用"},
        {"no cap: used thrice each stays usable", 0, {3, 3, 3}, "新 0 · 可用 3 · 不限次"},
        {"cap 2: at the limit, usable, a zero record is new", 2, {2, 1, 0}, "新 1 · 可用 1 · 到限 1"},
        {"cap 1", 1, {5, -1, -1}, "新 2 · 可用 0 · 到限 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one card and the same clip paths, so counts left by the case before
        // would add to these.
        store->reset_used("U1");
        for (std::size_t i = 0; i < c.uses.size(); ++i)
            if (c.uses[i] >= 0)
                use("A", QStringLiteral("/media/A/c%1.mp4").arg(i), c.uses[i]);
        CardWidget& w = make(Json{{"uid", "U1"}, {"dedup_mode", "final"},
                                  {"tracks", Json::array({track_of("A", 3, Json{{"use", c.cap}})})}});
        // Runs the refresh at once. _refresh_used only schedules it, and the label would still
        // hold its old text on the next line.
        w._refresh_used_now();
        EXPECT_EQ(info(w, "A"), c.info);
    }
}

TEST_F(CardUsage, CardLineAndRows)
{
    use("A", "/media/A/c0.mp4", 2);
    Json card{{"uid", "U1"},
              {"dedup_mode", "final"},
              {"tracks", Json::array({track_of("A", 4, Json{{"use", 2}, {"picked", Json::array({"/media/A/c0.mp4",
                                                                                                   "/media/A/c1.mp4"})}}),
                                      track_of("B", 2, Json{{"enabled", false}}), track_of("E", 0)})}};
    CardWidget& w = make(card);
    w._refresh_used_now();
    // Picked clips only, over the scanned count.
    EXPECT_EQ(CardWidgetProbe::name_lbl(w, "A")->text(), "A (2/4素材)");
    // c0 has reached its cap of 2 and c1 is new. c2 and c3 are not picked, so they are in neither
    // figure.
    EXPECT_EQ(info(w, "A"), "新 1 · 可用 0 · 到限 1");
    EXPECT_EQ(info(w, "B"), "已停用");
    EXPECT_EQ(info(w, "E"), "新 0 · 可用 0 · 不限次");
    // An enabled track without clips gets a tinted row, while A, which has clips, stays plain.
    EXPECT_EQ(CardWidgetProbe::row_widget(w, "E")->styleSheet(), "background: rgba(192,116,20,0.12); border-radius: 4px;");
    EXPECT_EQ(CardWidgetProbe::row_widget(w, "A")->styleSheet(), "");
    // The card's line adds up the enabled tracks only. B's two unused clips would otherwise make
    // it 3 new.
    EXPECT_EQ(used_line(w), "本卡：新1 · 仍可用0 · 到限1");

    // A scan that found 3 clips of A apart from the standard.
    CardWidgetProbe::usage(w).same_result = Json{{"per_track", Json::array({Json{{"name", "A"}, {"diff", 3}}})}};
    w._refresh_used_now();
    EXPECT_EQ(info(w, "A"), "新 1 · 可用 0 · 到限 1\u3000·\u3000<span style=\"color:#c07414; font-weight:600;\">3 "
                            "个视频参数不一样</span>");
    // The button and the row tint depend on the track's "diff" in the scan result, matched by
    // track name. Once the result is emptied below, a refresh hides the button again.
    EXPECT_FALSE(CardWidgetProbe::go_to(w, "A")->isHidden());
    EXPECT_FALSE(CardWidgetProbe::row_widget(w, "A")->styleSheet().isEmpty());
    CardWidgetProbe::usage(w).same_result = Json::object();
    w._refresh_used_now();
    EXPECT_TRUE(CardWidgetProbe::go_to(w, "A")->isHidden());

    // Every clip new: the short line.
    store->reset_used("U1");
    CardWidget& fresh = make(Json{{"uid", "U1"}, {"dedup_mode", "qing"}, {"tracks", Json::array({track_of("A", 3)})}});
    fresh._refresh_used_now();
    EXPECT_EQ(used_line(fresh), "本卡：3 个素材 · 全部未使用");
    CardWidget& none = make(Json{{"uid", "U1"}, {"dedup_mode", "qing"}, {"tracks", Json::array({track_of("E", 0)})}});
    none._refresh_used_now();
    // With no clips at all the short "all unused" line is not used; the three figures appear as
    // zeros.
    EXPECT_EQ(used_line(none), "本卡：新0 · 仍可用0 · 到限0");
    CardWidget& empty = make(Json{{"uid", "U1"}});
    empty._refresh_used_now();
    EXPECT_EQ(used_line(empty), "");
}

// The combinations are ordered picks without repeats, multiplied over the enabled tracks: 4 clips
// taken once and 8 taken twice give 4 × (8 × 7) = 224. The batch is capped by that number, so a
// count of 100 becomes 90 when 10 clips taken twice allow only 10 × 9. Without an enabled track
// the product is 1.
TEST_F(CardUsage, DirectModeLine)
{
    struct Case {
        const char* label;
        Json tracks;
        Json count;
        QString line;
    } cases[] = {
        {"two tracks", Json::array({track_of("A", 4), track_of("B", 8, Json{{"take", 2}})}), 100,
         "直出：共 12 素材 · 每轨拿 1/2 次 · 组合 224 · 本批 100"},
        {"space below the count", Json::array({track_of("A", 10, Json{{"take", 2}})}), 100,
         "直出：共 10 素材 · 每轨拿 2 次 · 组合 90 · 本批 90"},
        {"no enabled track", Json::array({track_of("A", 4, Json{{"enabled", false}})}), 100,
         "直出：共 0 素材 · 每轨拿 1 次 · 组合 1 · 本批 1"},
        {"a count that is no number", Json::array({track_of("A", 3)}), "x",
         "直出：共 3 素材 · 每轨拿 1 次 · 组合 3 · 本批 3"},
        {"a space beyond every integer", Json::array({track_of("A", 300, Json{{"take", 50}})}), 100,
         "直出：共 300 素材 · 每轨拿 50 次 · 组合 ≥1亿亿 · 本批 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // With "compress" set the line has its figures before any scan. The same mode without it,
        // at the end of this test, shows only that the check is pending.
        CardWidget& w = make(Json{{"uid", "U1"}, {"dedup_mode", "direct"}, {"compress", true}, {"tracks", c.tracks}});
        w.data()["count"] = c.count;  // as stored, past the spin box
        w._refresh_used_now();
        EXPECT_EQ(used_line(w), c.line);
    }
    // Plain direct mode before any scan: the figures wait for it.
    CardWidget& w = make(Json{{"uid", "U1"}, {"dedup_mode", "direct"}, {"tracks", Json::array({track_of("A", 3)})}});
    w._refresh_used_now();
    EXPECT_EQ(used_line(w), "直出：素材参数核对中…");
}

TEST_F(CardUsage, ResetAndUndo)
{
    use("A", "/media/A/c0.mp4", 2);
    use("B", "/media/B/c0.mp4", 1);
    CardWidget& w = make(Json{{"uid", "U1"}, {"dedup_mode", "final"},
                              {"tracks", Json::array({track_of("A", 2), track_of("B", 1)})}});
    // Cancelled: nothing.
    confirm(false);
    w._reset_used();
    EXPECT_EQ(store->used_for_card("U1").size(), 2u);
    EXPECT_EQ(w.status_label()->text(), "待跑");

    confirm(true);
    // The cancelled reset made no backup, so there is nothing to undo yet.
    w._undo_used();
    EXPECT_EQ(w.status_label()->text(), "没有可恢复的记录（本次还没重置过）");
    w._reset_used();
    // The message counts clips, not uses: two clips were reset, though they had three uses between
    // them.
    EXPECT_EQ(w.status_label()->text(), "已重置 2 个素材次数（已出排列保留，可撤销）");
    EXPECT_EQ(w.st_color(), QStringLiteral("#9a6a1a"));
    EXPECT_TRUE(store->used_for_card("U1").empty());
    w._refresh_used_now();
    EXPECT_EQ(used_line(w), "本卡：3 个素材 · 全部未使用");
    // A second reset finds nothing and keeps the first backup undoable.
    w._reset_used();
    EXPECT_EQ(w.status_label()->text(), "本卡今天还没有已用记录，不用重置");
    w._undo_used();
    EXPECT_EQ(w.status_label()->text(), "已恢复本卡的已用记录");
    // The undo brings back the count itself, not merely the record.
    EXPECT_EQ(mix::_used_n(store->used_for_card("U1")["/media/A/c0.mp4"]), 2);
    w._undo_used();
    // An undo uses up the backup, so a second one finds none.
    EXPECT_EQ(w.status_label()->text(), "没有可恢复的记录（本次还没重置过）");

    // A card without identity refuses.
    CardWidget& anon = make(Json{{"tracks", Json::array({track_of("A", 1)})}});
    anon.data().erase("uid");  // the editor gives a new card one when it is built
    anon._reset_used();
    EXPECT_EQ(anon.status_label()->text(), "这张卡还没有身份标识，先重开一次软件再试");
}

TEST_F(CardUsage, RefreshesMergeAndDieWithTheEditor)
{
    CardWidget& w = make(Json{{"uid", "U1"}, {"dedup_mode", "final"}, {"tracks", Json::array({track_of("A", 2)})}});
    // Lets work queued while the editor was built finish first, so it cannot overwrite the marker
    // text set next.
    pump(50);
    part<QLabel>(w, "lbl_used")->setText("-");
    for (int i = 0; i < 5; ++i)
        w._refresh_used();
    // Still the marker: none of the five calls touched the label directly.
    EXPECT_EQ(used_line(w), "-");
    pump(60);
    EXPECT_EQ(used_line(w), "本卡：2 个素材 · 全部未使用");
    // A refresh pending when the editor goes does nothing.
    auto* gone = new CardWidget(card_of(Json{{"uid", "U1"}, {"tracks", Json::array({track_of("A", 2)})}}), nullptr);
    gone->_refresh_used();
    // Deleted before the event loop runs again, so the pending refresh comes due in the pump below
    // with its editor already gone.
    delete gone;
    pump(60);
}

// The cycle in the note is the largest clips / take, rounded up, over the enabled tracks: 10 / 2
// and 5 / 1 both give 5. A cap limits the output to clips × cap / take, here 10 × 3 / 2 = 15,
// which is 5 short of 20 but enough for 15. Tracks without a cap set no such limit, so a count of
// 100 is not held against them. An empty track with a cap allows nothing, even when another track
// has clips.
TEST_F(CardUsage, LimitBadges)
{
    struct Case {
        const char* label;
        Json tracks;
        int count;
        QString shown;
    } cases[] = {
        {"no rows", Json::array(), 100, "没有启用的轨道 | 素材 0 条"},
        {"every row off", Json::array({track_of("A", 3, Json{{"enabled", false}})}), 100, "没有启用的轨道 | 素材 0 条"},
        {"short of the count",
         Json::array({track_of("A", 10, Json{{"take", 2}, {"use", 3}}), track_of("B", 5)}), 20,
         "可产出素材不足 | 素材 15 · 轨道 2 · 将在 5 条时所有素材都已出现，后续按不同排列组合继续运行 · 距目标 20 还差 5"},
        {"enough", Json::array({track_of("A", 10, Json{{"take", 2}, {"use", 3}}), track_of("B", 5)}), 15,
         "可产出素材充足 | 素材 15 · 轨道 2 · 将在 5 条时所有素材都已出现，后续按不同排列组合继续运行"},
        {"no cap, more than one combination", Json::array({track_of("A", 3, Json{{"take", 3}})}), 100,
         "可产出素材充足 | 素材 3 · 轨道 1 · 将在 1 条时所有素材都已出现，后续按不同排列组合继续运行"},
        {"no cap, one combination", Json::array({track_of("A", 1)}), 100,
         "共 1 条素材 | 素材 1 · 轨道 1 · 将在 1 条时所有素材都已出现，后续按不同排列组合继续运行"},
        {"take above the clips counts once", Json::array({track_of("A", 2, Json{{"take", 5}}), track_of("B", 1)}), 100,
         "共 3 条素材 | 素材 3 · 轨道 2 · 将在 1 条时所有素材都已出现，后续按不同排列组合继续运行"},
        {"an empty track with a cap", Json::array({track_of("A", 0, Json{{"use", 2}}), track_of("B", 4)}), 1,
         "可产出素材不足 | 素材 4 · 轨道 2 · 将在 4 条时所有素材都已出现，后续按不同排列组合继续运行 · 距目标 1 还差 1"},
        {"a long cycle", Json::array({track_of("A", 10001)}), 100,
         "可产出素材充足 | 素材 10001 · 轨道 1 · 将在 1w+ 条时所有素材都已出现，后续按不同排列组合继续运行"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget& w = make(Json{{"dedup_mode", "final"}, {"count", c.count}, {"tracks", c.tracks}});
        w._update_limit();
        EXPECT_EQ(limit(w), c.shown);
    }
    CardWidget& d = make(Json{{"dedup_mode", "direct"}, {"tracks", Json::array({track_of("A", 3)})}});
    d._update_limit();
    EXPECT_EQ(limit(d), "直出 | 拼接出片（不挂滤镜）；拿几次/次数仍决定每条取材组合");
    EXPECT_EQ(part<QLabel>(d, "lbl_limit")->styleSheet(),
              "background: #fdfcf6; color: #6e6a5e; border: 1px solid #dcd3ba; border-radius: 10px; padding: 2px 8px; "
              "font-size: 12px; font-weight: bold;");
    d._set_limit_badge("x", "other");
    // An unknown badge kind falls back to the colours of direct mode. The first 50 characters end
    // inside the border width, so background and text colour are compared in full.
    EXPECT_EQ(part<QLabel>(d, "lbl_limit")->styleSheet().left(50), "background: #fdfcf6; color: #6e6a5e; border: 1px s");
}

// An estimate, when there is one, decides the badge in place of the rows' own reckoning; only the
// cycle text still comes from the rows. The "noscan" status comes before the figures, and
// otherwise `ok` chooses between enough and short. The gap is target less available, 100 - 40 =
// 60, and never below 0, as with 120 against 100.
TEST_F(CardUsage, LimitFromTheWindowsEstimate)
{
    auto est = [](long long avail, long long target, bool ok, const QString& why, const QString& status) {
        CardEstimate e;
        // The value passes through an unsigned type, so `avail` must not be negative.
        e.avail = mix::BigUInt(std::uint64_t(avail));
        e.target = target;
        e.ok = ok;
        e.why = why;
        e.status = status;
        return e;
    };
    const QString cycle = "素材 3 · 轨道 1 · 将在 3 条时所有素材都已出现，后续按不同排列组合继续运行";
    struct Case {
        const char* label;
        std::optional<CardEstimate> e;
        QString shown;
    } cases[] = {
        {"still checking", est(0, 0, true, "", "noscan"), "指标核对中 | " + cycle},
        {"enough", est(500, 100, true, "", "ok"), "可产出素材充足 | " + cycle},
        {"short, no reason", est(40, 100, false, "", "ok"),
         "可产出素材不足 | " + cycle + " · 只能出 40 条，距目标 100 还差 60"},
        {"short with a reason", est(40, 100, false, "轨A用完", "ok"),
         "可产出素材不足 | " + cycle + " · 只能出 40 条，距目标 100 还差 60 · 轨A用完"},
        {"not ok with more than the target", est(120, 100, false, "", "ok"),
         "可产出素材不足 | " + cycle + " · 只能出 120 条，距目标 100 还差 0"},
        {"none: the rows decide", std::nullopt, "可产出素材充足 | " + cycle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Set before the editor is built, so an estimate asked for during construction is also
        // this case's.
        CardWidget::seams.calc_estimate = [&](CardWidget*) { return c.e; };
        CardWidget& w = make(Json{{"dedup_mode", "final"}, {"tracks", Json::array({track_of("A", 3)})}});
        w._update_limit();
        EXPECT_EQ(limit(w), c.shown);
    }
}
