// refresh: the throttle and its catch-up, what a request for the shown card or
// for no card does, which clips and parameters the grid previews, the title,
// and fitting a picture into a cell.
#include "grid_support.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

// By the test's clock the requests come at 0, 0.1 and 0.2. A loads at once, B is queued, and C
// takes B's place as the one waiting request, so two loads happen in all.
TEST(GridRefresh, BurstLoadsOnlyTheCardNamedLast)
{
    Grid g;
    FakeCard a, b, c;
    a.record = card_record("A", {});
    b.record = card_record("B", {});
    c.record = card_record("C", {});
    const qint64 log0 = log_size();

    g.panel.refresh(&a);
    EXPECT_EQ(Peer::gen(g.panel), 1);
    g.clock.advance(0.1);
    g.panel.refresh(&b);
    g.clock.advance(0.1);
    g.panel.refresh(&c);
    EXPECT_EQ(Peer::gen(g.panel), 1);
    EXPECT_EQ(Peer::card(g.panel), &a);
    EXPECT_TRUE(Peer::refresh_pending(g.panel));
    EXPECT_EQ(Peer::last_req(g.panel), &c);

    // The catch-up at the end of the window runs on its real timer.
    g.clock.advance(0.2);
    ASSERT_TRUE(pump_until([&] { return Peer::card(g.panel) == &c; }, 2000));
    EXPECT_EQ(Peer::gen(g.panel), 2);
    // B's parameters are never read: a request that was replaced costs nothing but its log line.
    EXPECT_EQ(b.params_calls, 0);
    EXPECT_EQ(c.params_calls, 1);
    EXPECT_FALSE(Peer::refresh_pending(g.panel));

    const QStringList lines = log_lines_since(log0);
    QStringList ours;
    // Each line is cut after its first "] ", which ends the log's own prefix; the bracket behind
    // the card's name comes later and stays in the text.
    for (const QString& l : lines)
        if (l.contains("预览刷新"))
            ours << l.mid(l.indexOf("] ") + 2);
    ASSERT_EQ(ours.size(), 4) << lines.join('\n').toStdString();
    EXPECT_EQ(ours[0], "预览刷新 [A]");
    EXPECT_TRUE(ours[1].startsWith("预览刷新排队 [B] <- ")) << ours[1].toStdString();
    // A queued request also logs where it came from, so this test's name has to appear after the
    // arrow. The next check limits that part to 360 characters.
    EXPECT_TRUE(ours[1].contains("BurstLoadsOnlyTheCardNamedLast")) << ours[1].toStdString();
    EXPECT_LE(ours[1].size(), int(QString("预览刷新排队 [B] <- ").size()) + 360);
    EXPECT_TRUE(ours[2].startsWith("预览刷新排队 [C] <- "));
    EXPECT_EQ(ours[3], "预览刷新 [C]");
}

TEST(GridRefresh, TheShownCardAndForcedRequests)
{
    Grid g;
    FakeCard a, b;
    a.record = card_record("A", {});
    g.panel.refresh(&a);
    const qint64 log0 = log_size();

    // The shown card again: only remembered.
    g.panel.refresh(&a);
    EXPECT_EQ(Peer::gen(g.panel), 1);
    EXPECT_EQ(a.params_calls, 1);
    EXPECT_TRUE(log_lines_since(log0).isEmpty());

    // A request for another card waits; one for the shown card withdraws it.
    g.clock.advance(0.1);
    g.panel.refresh(&b);
    ASSERT_TRUE(Peer::refresh_pending(g.panel));
    // A is still the shown card, so naming it again makes it the last request and nothing is left
    // to catch up on. The wait below is as long as the one in which the destroyed editor's
    // catch-up does run, so a request for B that was still alive would show as a second load.
    g.panel.refresh(&a);
    EXPECT_EQ(Peer::last_req(g.panel), &a);
    pump(450);
    EXPECT_EQ(Peer::card(g.panel), &a);
    EXPECT_EQ(Peer::gen(g.panel), 1);

    // Outside the window the shown card is still only remembered.
    g.clock.advance(1.0);
    g.panel.refresh(&a);
    EXPECT_EQ(Peer::gen(g.panel), 1);

    // Forced: executed at once, inside a window too.
    g.panel.refresh(&a, true);
    EXPECT_EQ(Peer::gen(g.panel), 2);
    // The clock has not moved since the forced load of A, so B would be queued here without the
    // force flag.
    g.panel.refresh(&b, true);
    EXPECT_EQ(Peer::gen(g.panel), 3);
    EXPECT_EQ(Peer::card(g.panel), &b);
}

TEST(GridRefresh, NoEditor)
{
    Grid g;
    // Nothing shown and no editor named: the same card as before, ignored.
    g.panel.refresh(nullptr);
    EXPECT_EQ(Peer::gen(g.panel), 0);

    FakeCard a;
    a.record = card_record("A", {{"/x/a.mp4"}});
    g.panel.refresh(&a);
    pump(100);
    const QString title = Peer::title(g.panel)->text();
    // The clock is moved on so that the request for no card is not queued behind the load of A.
    g.clock.advance(1.0);
    g.panel.refresh(nullptr);
    // Loaded at once, without the page timer.
    EXPECT_EQ(Peer::gen(g.panel), 2);
    // No events are pumped after the refresh, so the empty list, the count and the hint must all
    // be in place when the call returns.
    EXPECT_TRUE(Peer::files(g.panel).isEmpty());
    EXPECT_EQ(Peer::info(g.panel)->text(), "共 0 个素材");
    EXPECT_EQ(Peer::labels(g.panel)[0].pic->text(), "无素材\n选素材目录后显示预览");
    // The title is the one thing that stays as A left it.
    EXPECT_EQ(Peer::title(g.panel)->text(), title);
}

TEST(GridRefresh, AnEditorDestroyedWhileItsRequestWaits)
{
    Grid g;
    FakeCard a;
    g.panel.refresh(&a);
    auto b = std::make_unique<FakeCard>();
    b->record = card_record("B", {{"/x/b.mp4"}});
    g.panel.refresh(b.get());
    // The editor goes while the panel still has it as the waiting request, so the panel must
    // notice its end and not follow a stale pointer. The catch-up still loads, which makes the
    // second generation; a request that was simply dropped would leave it at 1.
    b.reset();
    pump(450);  // the catch-up treats it as no editor
    EXPECT_EQ(Peer::gen(g.panel), 2);
    EXPECT_TRUE(Peer::files(g.panel).isEmpty());
}

TEST(GridRefresh, ClipsOfTheEnabledTracksFirstSix)
{
    Grid g;
    FakeCard a;
    // Only an explicit false switches a track off: null and 1 count as on. That leaves 2 + 1 + 4 =
    // 7 clips, of which the first six are kept in track order and 7.mp4 falls away.
    a.record = card_record("A", {{"/c/1.mp4", "/c/2.mp4"}, {"/c/off.mp4"}, {"/c/3.mp4"},
                                 {"/c/4.mp4", "/c/5.mp4", "/c/6.mp4", "/c/7.mp4"}},
                           {Json(true), Json(false), Json(nullptr), Json(1)});
    g.panel.refresh(&a);
    EXPECT_EQ(Peer::files(g.panel),
              (QStringList{"/c/1.mp4", "/c/2.mp4", "/c/3.mp4", "/c/4.mp4", "/c/5.mp4", "/c/6.mp4"}));
}

TEST(GridRefresh, ParametersAndTitle)
{
    TempDir t;
    const QString ad = write_picture(t.file("ad.png"), 20, 20, Qt::red);
    const Json base = Json::parse(R"({"bgm_enable": true, "overlays": [{"dir": "/s", "enable": true}]})");
    struct Case {
        const char* what;
        QString mode;
        Json params;
        bool throws;
        QString border;
        QString title;
        int overlays;  // -1: no parameters at all
    };
    // The base set has one overlay, and an ad picture that exists adds a second. The set without
    // music has no overlay list, so the picture alone makes 1. An empty set stays at 0 even with a
    // picture, and direct mode drops the overlays and the music note as well.
    const Case cases[] = {
        {"final with music", "final", base, false, {}, "效果预览 · 素材 × 当前参数 🎵", 1},
        {"ad picture added", "qing", base, false, ad, "效果预览 · 素材 × 当前参数 🎵", 2},
        {"ad picture missing", "qing", base, false, t.file("gone.png"), "效果预览 · 素材 × 当前参数 🎵", 1},
        {"direct previews bare", "direct", base, false, ad, "效果预览 · 直出原片", 0},
        {"no music", "final", Json{{"bgm_enable", false}}, false, ad, "效果预览 · 素材 × 当前参数", 1},
        {"empty set gets no picture", "final", Json::object(), false, ad, "效果预览 · 素材 × 当前参数", 0},
        {"params fail", "final", base, true, ad, "效果预览 · 素材 × 当前参数", -1},
    };
    for (const Case& c : cases) {
        // Each case has a grid of its own, since a second card on the same one would fall into the
        // throttle window and not be loaded.
        Grid g;
        FakeCard a;
        a.record = card_record("A", {});
        if (!c.border.isEmpty())
            a.record["qing_border_file"] = u8(c.border);
        a.mode = c.mode;
        a.params = c.params;
        a.params_throw = c.throws;
        g.panel.refresh(&a);
        EXPECT_EQ(Peer::title(g.panel)->text(), c.title) << c.what;
        const std::optional<Json>& p = Peer::prev_params(g.panel);
        // When reading the parameters fails, the optional has no value, unlike direct mode with
        // its 0 overlays; the title is still set from the mode.
        if (c.overlays < 0) {
            EXPECT_FALSE(p.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(p.has_value()) << c.what;
        const Json ovs = p->value("overlays", Json::array());
        EXPECT_EQ(int(ovs.size()), c.overlays) << c.what;
        if (c.overlays == 2) {
            // The texts are compared because the Json comparison takes 1 and 1.0 as equal, while
            // the dump tells them apart.
            EXPECT_EQ(ovs[1].dump(), Json({{"type", "auto"},
                                           {"dir", u8(ad)},
                                           {"enable", true},
                                           {"alpha_min", 1.0},
                                           {"alpha_max", 1.0},
                                           {"key_mode", "none"},
                                           {"minvert", false}})
                                         .dump());
        }
    }
}

TEST(GridRefresh, FittingAPictureIntoACell)
{
    Grid g;
    const QPixmap tall(180, 320);
    QLabel lb;
    lb.resize(122, 200);
    Peer::fit(g.panel, &lb, tall);
    // Height is the tighter side: 200 / 320 = 0.625, and 180 x 0.625 = 112.5 is cut to 112.
    EXPECT_EQ(lb.pixmap().size(), QSize(112, 200));
    lb.resize(50, 50);
    Peer::fit(g.panel, &lb, tall);
    // A tiny label does not shrink the picture to its own size: it is fitted to a height of 110,
    // and 180 x 110 / 320 = 61.875 is cut to 61.
    EXPECT_EQ(lb.pixmap().size(), QSize(61, 110));
    // A null picture leaves the label with the one it had.
    Peer::fit(g.panel, &lb, QPixmap());
    EXPECT_EQ(lb.pixmap().size(), QSize(61, 110));
    EXPECT_EQ(g.panel.minimumSizeHint(), QSize(160, 100));
}
