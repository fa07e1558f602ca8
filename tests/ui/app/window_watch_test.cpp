// Window services around a run: the settings record, the output-folder
// check, the progress throttle, background calls, the source-folder watch,
// the scoped list of enabled cards and the daily clean-up of use records.
#include "card_window_fixture.h"
#include "ui/app/app_access.h"
#include "window_fixture.h"

#include "common/values.h"
#include "engine/mix_engine/tracks/scan.h"
#include "modules/asset_normalize/page/norm_page_fixture.h"
#include "ui/cards/card_widget.h"
#include "ui/effects/effect_param_group.h"
#include "support/test_time.h"
#include "../cards/card_test_support.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ovx::test {
namespace {

TEST(WindowSettingsSave, KeyOrderStampAndOtherKeysCarried)
{
    WindowFixture f(R"({"card_groups": {"mix": []}, "output_root": "/o", "notice_seen": "7"})");
    ASSERT_TRUE(f.win->_save_settings(QString()));
    const Json s = Json::parse(f.settings_file().toStdString());
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> want{"card_groups",     "output_root",    "notice_seen",     "record_use",
                                        "fill_dir",        "final_out_root", "parallel_direct", "parallel_final",
                                        "parallel_qing",   "auto_clean_enable", "schedule_enable", "schedule_mode",
                                        "schedule_time",   "schedule_last_fired", "last_auto_clean"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(s["last_auto_clean"], 0);
    EXPECT_EQ(s["fill_dir"], "");
    EXPECT_EQ(s["notice_seen"], "7");
}

// The normalisation page's standard goes into the window's record, so the
// window's next save of its own keys keeps it; keys nobody knows stay too.
TEST(WindowSettingsSave, TheNormalisationStandardSurvivesTheWindowsNextSave)
{
    WindowFixture f(R"({"zz_unknown": [1], "norm_quality": "1080"})");
    auto* rb = f.find<QRadioButton>("rb_720");
    ASSERT_TRUE(rb);
    rb->setChecked(true);
    Json s = Json::parse(f.settings_file().toStdString());
    EXPECT_EQ(s["norm_quality"], "720");
    EXPECT_EQ(s["norm_fps"], 30);
    f.find<QCheckBox>("chk_record")->setChecked(false);
    s = Json::parse(f.settings_file().toStdString());
    EXPECT_EQ(s["record_use"], false);
    EXPECT_EQ(s["norm_quality"], "720");
    EXPECT_EQ(s["zz_unknown"], Json::array({1}));
    EXPECT_EQ(s.begin().key(), "zz_unknown");
}

class WatchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        HalvaneApp::seams = {};
        HalvaneApp::seams.encoder_status = quick_cpu_status;
        cw.start();
        HalvaneApp::card_seams.make_editor = {};
    }
    void TearDown() override { HalvaneApp::seams = {}; }
    CardWidget* add_card(const QString& product, const QString& src)
    {
        Json c = make_card(QStringLiteral("u-") + product, product);
        c["src_dir"] = u8(src);
        return qobject_cast<CardWidget*>(cw.w()._append_card(std::make_shared<Json>(c))->editor());
    }
    // A selected direct card on the product folder `src`, its clips checked
    // and the estimate's `banner` showing the verdict; none on a failure.
    CardWidget* checked_card(const QString& product, const QString& src, const QLabel* banner)
    {
        Json card = make_card(QStringLiteral("u-") + product, product);
        card["src_dir"] = u8(src);
        card["dedup_mode"] = "direct";
        card["compress"] = false;
        card["tracks"] = mix::scan_product_tracks(src);
        CardListItem* item = cw.w()._append_card(std::make_shared<Json>(card));
        auto* w = qobject_cast<CardWidget*>(item->editor());
        if (!w) {
            ADD_FAILURE() << "no card editor";
            return nullptr;
        }
        cw.w()._select_card(item, false);
        w->_start_param_scan();
        if (!poll_until([&] { return estimate_has_verdict(w, banner); }, std::chrono::milliseconds(test_limit_ms(10000)))) {
            ADD_FAILURE() << "no verdict: " << banner->text().toStdString();
            return nullptr;
        }
        return w;
    }
    // Runs one poll pass and waits for its end on the UI thread.
    void poll()
    {
        idle();
        const int before = AppAccess::state(cw.w()).scan.polls_applied;
        cw.w()._poll_src_dirs();
        QDeadlineTimer until(test_limit_ms(3000));
        while (AppAccess::state(cw.w()).scan.polls_applied == before && !until.hasExpired())
            spin(5);
    }
    // Waits for a poll still out (the window's own first one).
    void idle()
    {
        QDeadlineTimer until(test_limit_ms(3000));
        while (AppAccess::state(cw.w()).scan.shared->polling.load() && !until.hasExpired())
            spin(5);
        spin(150);
    }
    CardWindow cw;
};

TEST_F(WatchFixture, FirstSightThenChangeDeferredDuringARun)
{
    TempDir src;
    src.write("t1/a.mp4", "x");
    CardWidget* w = add_card(QStringLiteral("W"), src.path());
    poll();  // first sight: recorded only
    EXPECT_FALSE(cw.w()._check_new_materials());
    EXPECT_TRUE(AppAccess::state(cw.w()).scan.deferred_poll_cards.isEmpty());

    src.write("t2/b.mp4", "y");  // a new entry right inside the product folder
    AppAccess::run_queue(cw.w()).set_batch_mode(true);
    cw.w()._sync_run_busy();
    poll();
    EXPECT_TRUE(cw.w()._check_new_materials());
    EXPECT_FALSE(cw.w()._check_new_materials());
    EXPECT_FALSE(cw.log().contains(QStringLiteral("监听: 素材目录变化，已自动重扫")));

    AppAccess::run_queue(cw.w()).set_batch_mode(false);
    cw.w()._sync_run_busy();
    poll();  // the change is still there and now reported
    EXPECT_TRUE(cw.log().contains(QStringLiteral("监听: 素材目录变化，已自动重扫")));
    EXPECT_TRUE(cw.w()._check_new_materials());
    EXPECT_TRUE(w->status_label()->text().startsWith(QStringLiteral("已重扫"))) << w->status_label()->text().toStdString();
    poll();  // nothing new
    EXPECT_FALSE(cw.w()._check_new_materials());
}

// A folder poll's rescan may bring clips that the card's last check never
// saw; its estimate then waits for a check, which must come without the card
// being selected again (a run holds the idle checks back for its whole length).
TEST_F(WatchFixture, ARescanThatBringsClipsGetsTheEstimateItsCheck)
{
    // Every clip the analysis is handed meets the standard.
    std::atomic<int> analyses{0};
    CardWidget::seams.analyze = every_clip_matches(analyses);
    struct Case {
        const char* label;
        const char* new_file;  // written into the product folder between two polls
        bool new_clips;
    } cases[] = {
        {"a new track folder", "B/b0.mp4", true},
        {"a file that is no clip", "notes.txt", false},
    };
    auto* banner = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
    ASSERT_TRUE(banner);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir src;
        src.write("A/a0.mp4", "x");
        src.write("A/a1.mp4", "x");
        CardWidget* w = checked_card(QStringLiteral("Chk"), src.path(), banner);
        ASSERT_TRUE(w);
        auto checked = [&] { return estimate_has_verdict(w, banner); };
        poll();  // first sight of the folder
        const int before = analyses.load();

        src.write(c.new_file, "x");
        poll();
        if (c.new_clips) {
            EXPECT_TRUE(w->param_scanning());
            EXPECT_EQ(banner->text(), QStringLiteral("素材有变动，正在重新核对参数…"));
            EXPECT_TRUE(poll_until(checked, std::chrono::milliseconds(test_limit_ms(10000))));
            EXPECT_EQ(analyses.load(), before + 1);
        } else {
            EXPECT_FALSE(w->param_scanning());
            EXPECT_EQ(analyses.load(), before);
        }
        EXPECT_TRUE(checked()) << banner->text().toStdString();
        cw.w().remove_card(w, false);
        spin(20);
    }
    CardWidget::seams = {};
}

// The normalisation page converts a card's clips in place (the names stay):
// at the batch's end the card checks them again, and its estimate tells what
// they are now, before any run of the card.
TEST_F(WatchFixture, ThePagesConversionGetsTheCardItsCheck)
{
    // A clip meets the standard once the page has converted it.
    const QByteArray product("converted");
    const auto converted = [product](const QString& p) { return read_all(p) == product; };
    std::atomic<int> analyses{0};
    CardWidget::seams.analyze = [&](const Json& tracks, Json cache, const dedup::AnalyzeOptions&) {
        ++analyses;
        Json ok = Json::object();
        for (const Json& t : tracks)
            for (const Json& c : t["clips"])
                ok[c.get<std::string>()] = converted(qs(c.get<std::string>()));
        return dedup::CardAnalysisRun{Json{{"total", ok.size()}, {"ok_clips", ok}}, std::move(cache)};
    };
    // The page's scans and batch on fake records; its conversion writes the
    // product in the clip's place.
    normalize::FingerprintStore fps{{QString(), QString()}};
    auto& ps = AssetNormalizePage::seams;
    ps = {};
    ps.run_box = [](QMessageBox&) -> std::optional<int> { return QMessageBox::Yes; };
    const auto info = [=](const QString& p, const std::function<bool()>&) -> std::optional<Json> {
        return converted(p) ? standard_info() : sized_info(720, 1280);
    };
    ps.scan_probe = info;
    ps.run_seams.probe = info;
    ps.run_seams.decode_first_frame = [](const QString&, const std::function<bool()>&) { return false; };
    ps.run_seams.convert = [product](const QString& src, const Json&, bool, const QString&,
                                     const asset_normalize::ConvertOptions&) {
        write_file_bytes(src, product);
        return asset_normalize::ConvertResult{"converted", 0.1, {}};
    };
    ps.run_seams.free_gb = [](const QString&) { return 500.0; };
    ps.run_seams.cpu_count = [] { return 4; };
    ps.run_seams.fp_store = &fps;
    auto* page = cw.w().findChild<AssetNormalizePage*>();
    ASSERT_TRUE(page);

    TempDir src;
    for (const char* n : {"A/a0.mp4", "A/a1.mp4", "A/a2.mp4"})
        src.write(n, "x");
    auto* banner = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
    auto* avail = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_avail"));
    ASSERT_TRUE(banner && avail);
    CardWidget* w = checked_card(QStringLiteral("Norm"), src.path(), banner);
    ASSERT_TRUE(w);
    auto checked = [&] { return estimate_has_verdict(w, banner); };
    EXPECT_EQ(avail->text(), QStringLiteral("余量 0 ✗"));
    EXPECT_TRUE(banner->text().contains(QStringLiteral("去素材规整处理后才能用"))) << banner->text().toStdString();
    const int before = analyses.load();

    page->add_path(src.file("A"));
    page->_start();
    // The batch's end reaches the page (and through it the window) on the UI thread.
    ASSERT_TRUE(poll_until([&] { return spin(5), page->run_thread() && page->run_thread()->isFinished(); },
                           std::chrono::milliseconds(test_limit_ms(20000))));
    for (const char* n : {"A/a0.mp4", "A/a1.mp4", "A/a2.mp4"})
        ASSERT_TRUE(converted(src.file(n))) << n;
    // The card's check comes by itself, and the estimate with it.
    EXPECT_TRUE(poll_until([&] { return checked() && analyses.load() > before; },
                           std::chrono::milliseconds(test_limit_ms(10000))));
    EXPECT_EQ(avail->text(), QStringLiteral("余量 3 ✗"));
    EXPECT_FALSE(banner->text().contains(QStringLiteral("去素材规整"))) << banner->text().toStdString();
    cw.w().remove_card(w, false);
    spin(20);
    CardWidget::seams = {};
    ps = {};
}

// The card's music label follows what stands at the music path: a folder
// that goes away after the editor was loaded (a disk unplugged) is said at
// the next folder poll, as a missing file is.
TEST_F(WatchFixture, MusicThatGoesAwayIsSaidAtTheNextPoll)
{
    TempDir music;
    music.write("songs/a.mp3", "x");
    AppAccess::state(cw.w()).run.global_dedup_params["qing"] =
        Json{{"bgm_enable", true}, {"bgm_dir", u8(music.file("songs"))}, {"bgm_file", nullptr}};
    Json c = make_card(QStringLiteral("u-M"), QStringLiteral("M"));
    c["dedup_mode"] = "qing";
    CardListItem* item = cw.w()._append_card(std::make_shared<Json>(c));
    auto* w = qobject_cast<CardWidget*>(item->editor());
    ASSERT_TRUE(w);
    cw.w()._select_card(item, false);
    w->_load_mode_params();
    const EffectParamGroup* eff = CardWidgetProbe::settings(*w).eff_group;
    ASSERT_TRUE(eff);
    QLabel* label = eff->ui().lbl_bgm_dir;
    EXPECT_EQ(label->toolTip(), music.file("songs"));
    poll();
    EXPECT_EQ(label->toolTip(), music.file("songs"));

    ASSERT_TRUE(QDir(music.file("songs")).removeRecursively());
    poll();
    EXPECT_EQ(label->toolTip(), QStringLiteral("⚠ BGM 目录不存在（可以空着跑）"));
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("font-weight: 600"))) << label->styleSheet().toStdString();
}

TEST_F(WatchFixture, ATickWhileAPollIsOutDoesNothing)
{
    idle();
    AppAccess::state(cw.w()).scan.shared->polling.store(true);
    const int before = AppAccess::state(cw.w()).scan.polls_applied;
    cw.w()._poll_src_dirs();
    spin(300);
    EXPECT_EQ(AppAccess::state(cw.w()).scan.polls_applied, before);
    AppAccess::state(cw.w()).scan.shared->polling.store(false);
}

TEST_F(WatchFixture, SignatureIgnoresTrackSubfolderContents)
{
    TempDir src;
    src.write("t1/a.mp4", "x");
    const auto a = folder_sig(src.path());
    src.write("t1/b.mp4", "y");
    EXPECT_EQ(folder_sig(src.path()), a);
    src.write("c.mp4", "z");
    EXPECT_NE(folder_sig(src.path()), a);
    EXPECT_FALSE(folder_sig(src.file("none")));
}

TEST_F(WatchFixture, BackgroundCallDeliversOnTheUiThreadOnce)
{
    int calls = 0;
    std::optional<int> got;
    cw.w()._thread_back<int>([] { return 7; }, [&](std::optional<int> r) { ++calls, got = r; });
    EXPECT_EQ(calls, 0);  // never inside the call
    ASSERT_TRUE(spin_until([&] { return calls > 0; }));
    spin(50);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, 7);
    std::optional<int> failed = 1;
    bool delivered = false;
    cw.w()._thread_back<int>([]() -> int { throw std::runtime_error("x"); },
                             [&](std::optional<int> r) { failed = r, delivered = true; });
    ASSERT_TRUE(spin_until([&] { return delivered; }));
    EXPECT_FALSE(failed);
}

TEST(BackgroundCall, AWindowGoneBeforeTheCallEndsHearsNothing)
{
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> ended{false};
    bool delivered = false;
    {
        WindowFixture f;
        f.win->_thread_back<int>(
            [&] {
                {
                    std::unique_lock lk(mu);
                    cv.wait(lk, [&] { return release; });
                }
                ended = true;  // the last touch of this test's locals
                return 1;
            },
            [&](std::optional<int>) { delivered = true; });
    }
    {
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(spin_until([&] { return ended.load(); }));
    spin(100);
    EXPECT_FALSE(delivered);
}

TEST_F(WatchFixture, OutputFolderCheck)
{
    TempDir d;
    CardWidget* w = add_card(QStringLiteral("O"), d.path());
    auto* notice = cw.w().findChild<QLabel*>(QStringLiteral("lbl_notice"));
    // Missing: made again, the probe file gone.
    const QString root = d.file("made/again");
    w->data()["out_dir"] = u8(root);
    EXPECT_TRUE(cw.w()._check_out_dir_alive(w, false));
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/.ovy_write_probe")));
    EXPECT_EQ(notice->text(), QStringLiteral("产出目录不存在，已自动重建：") + root);
    // An existing folder is not probed; an empty root passes.
    EXPECT_TRUE(cw.w()._check_out_dir_alive(w, false));
    w->data()["out_dir"] = "";
    EXPECT_TRUE(cw.w()._check_out_dir_alive(w, false));
    // Below a read-only parent: refused, told on the notice line.
    if (::geteuid() != 0) {
        const QString ro = d.file("ro");
        QDir().mkpath(ro);
        ::chmod(QFile::encodeName(ro).constData(), 0555);
        w->data()["out_dir"] = u8(ro + QStringLiteral("/x"));
        EXPECT_FALSE(cw.w()._check_out_dir_alive(w, false));
        EXPECT_EQ(notice->text(), QStringLiteral("⛔ 产出目录不可用：") + ro + QStringLiteral("/x"));
        ::chmod(QFile::encodeName(ro).constData(), 0755);
    }
}

// The missing source folder, answered box by box: the script names the
// button clicked in each box that shows (by its text, or Yes/No).
TEST_F(WatchFixture, MissingSourceFolderDialog)
{
    TempDir d;
    auto* notice = cw.w().findChild<QLabel*>(QStringLiteral("lbl_notice"));
    QStringList script, titles;
    HalvaneApp::seams.run_dialog = [&](QDialog& dlg) {
        auto* box = qobject_cast<QMessageBox*>(&dlg);
        titles << dlg.windowTitle();
        if (!box || script.isEmpty())
            return 0;
        const QString want = script.takeFirst();
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove(QLatin1Char('&')) == want || (want == "Yes" && box->buttonRole(b) == QMessageBox::YesRole) ||
                (want == "No" && box->buttonRole(b) == QMessageBox::NoRole))
                b->click();
        return 0;
    };
    const int cards_before = int(AppAccess::state(cw.w()).list.items.size());
    CardWidget* w = add_card(QStringLiteral("S"), d.file("gone"));
    const QString gone = d.file("gone");

    // Delete, then No: nothing removed, answered false, no skip counted.
    script = {"删除这张卡片", "No"};
    EXPECT_FALSE(cw.w()._check_src_dir_alive(w, true));
    EXPECT_EQ(titles, (QStringList{"找不到素材目录", "确认删除"}));
    EXPECT_EQ(int(AppAccess::state(cw.w()).list.items.size()), cards_before + 1);
    EXPECT_EQ(AppAccess::state(cw.w()).run.src_missing_batch, 0);

    // Re-pick, chooser cancelled: a skip; in a batch the next missing card is
    // skipped without a box and counted.
    AppAccess::run_queue(cw.w()).set_batch_mode(true);
    titles.clear();
    CardWidget::seams.choose_dir = [](QWidget*, const QString&, const QString&) { return QString(); };
    script = {"重新选择目录"};
    EXPECT_FALSE(cw.w()._check_src_dir_alive(w, true));
    EXPECT_EQ(AppAccess::state(cw.w()).run.src_missing_batch, 1);
    EXPECT_EQ(notice->text(), QStringLiteral("⛔ 找不到素材目录，已跳过：") + gone);
    CardWidget* w2 = add_card(QStringLiteral("S2"), d.file("gone2"));
    titles.clear();
    EXPECT_FALSE(cw.w()._check_src_dir_alive(w2, true));
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_EQ(AppAccess::state(cw.w()).run.src_missing_batch, 2);
    EXPECT_EQ(notice->text(), QStringLiteral("⛔ 又一张卡找不到素材目录（本批第 2 张）：") + d.file("gone2"));
    // The quiet check neither reads nor changes the count.
    EXPECT_FALSE(cw.w()._check_src_dir_alive(w2, false));
    EXPECT_EQ(AppAccess::state(cw.w()).run.src_missing_batch, 2);

    // Outside a batch the box shows again after a skip.
    AppAccess::run_queue(cw.w()).set_batch_mode(false);
    titles.clear();
    script = {"跳过这张卡"};
    EXPECT_FALSE(cw.w()._check_src_dir_alive(w2, true));
    EXPECT_EQ(titles, QStringList{"找不到素材目录"});
    EXPECT_EQ(AppAccess::state(cw.w()).run.src_missing_batch, 1);

    // Delete, Yes, and the card list's own question answered 删除: the card goes.
    titles.clear();
    script = {"删除这张卡片", "Yes", "删除"};
    EXPECT_FALSE(cw.w()._check_src_dir_alive(w, true));
    EXPECT_EQ(titles, (QStringList{"找不到素材目录", "确认删除", "删除卡片"}));
    EXPECT_EQ(int(AppAccess::state(cw.w()).list.items.size()), cards_before + 1);  // S2 stays
    CardWidget::seams = {};
}

TEST_F(WatchFixture, ProgressThrottle)
{
    TempDir d;
    CardWidget* w = add_card(QStringLiteral("P"), d.path());
    QProgressBar* bar = w->progress_bar();
    const std::shared_ptr<SingleCard> one = cw.w()._single_card(w);
    one->set_progress(1, 10);
    EXPECT_EQ(bar->format(), QStringLiteral("1/10"));
    one->set_progress(2, 10);  // too soon: dropped
    EXPECT_EQ(bar->format(), QStringLiteral("1/10"));
    one->set_progress(10, 10);  // the completing report always shows
    EXPECT_EQ(bar->format(), QStringLiteral("10/10"));
    one->prog_last = 0;
    one->set_progress(0, 0);
    EXPECT_EQ(bar->maximum(), 1);
    EXPECT_EQ(bar->format(), QStringLiteral("0/0"));
}

TEST_F(WatchFixture, ScopedEnabledCards)
{
    TempDir d;
    auto card = [&](const char* product, const char* mode, Json groups, bool enabled) {
        Json c = make_card(QString(), QString::fromLatin1(product));
        c["dedup_mode"] = mode;
        c["groups"] = std::move(groups);
        c["enabled"] = enabled;
        return std::make_shared<Json>(c);
    };
    cw.w()._pend_card(card("A", "direct", Json::array(), true));
    cw.w()._pend_card(card("B", "qing", Json::array(), true));
    cw.w()._pend_card(card("C", "final", Json::array(), true));
    cw.w()._pend_card(card("D", "", Json::array({"g1"}), true));
    cw.w()._pend_card(card("E", "direct", Json::array(), false));
    AppAccess::state(cw.w()).settings.values.put(setting::card_groups, Json{{"mix", Json::array({{{"name", "g1"}}})}, {"final", Json::array()}});
    struct Case {
        const char* label;
        std::optional<QString> scope, group, block;
        QStringList want;
    };
    const std::vector<Case> cases{
        {"everything", std::nullopt, std::nullopt, std::nullopt, {"A", "B", "C", "D"}},
        {"mix block, all modes", QString(), QString(), QStringLiteral("mix"), {"A", "B"}},
        {"mix block, qing", QStringLiteral("qing"), QString(), QStringLiteral("mix"), {"B"}},
        {"final block", QString(), QString(), QStringLiteral("final"), {"C"}},
        {"group g1", QString(), QStringLiteral("g1"), QStringLiteral("mix"), {"D"}},
    };
    for (const Case& c : cases) {
        AppAccess::state(cw.w()).run.run_scope = c.scope;
        AppAccess::state(cw.w()).run.run_group = c.group;
        AppAccess::state(cw.w()).run.run_block = c.block;
        QStringList got;
        for (const HalvaneApp::ScopedCard& s : cw.w()._scoped_enabled(true))
            got << str_or(*s.item->pending_data(), "product");
        EXPECT_EQ(got, c.want) << c.label;
        EXPECT_TRUE(cw.w()._scoped_enabled(false).isEmpty()) << c.label;  // nothing built
    }
}

TEST_F(WatchFixture, DailyCleanUpKeepsClipsOfCards)
{
    TempDir d;
    CardWidget* w = add_card(QStringLiteral("K"), d.path());
    const QString kept = qs(w->data()["tracks"][0]["clips"][0].get<std::string>());
    mix::UsedStore& used = *cw.used;
    used.record_used_batch({kept, QStringLiteral("/gone/old.mp4")}, true);
    AppAccess::state(cw.w()).settings.values.erase("last_auto_clean");
    cw.w()._auto_clean_stale();
    const QSet<QString> left = used.used_all_paths();
    EXPECT_TRUE(left.contains(kept));
    EXPECT_FALSE(left.contains(QStringLiteral("/gone/old.mp4")));
    EXPECT_TRUE(cw.log().contains(QStringLiteral("自动清理：1 条陈旧次数记录（6 天周期）")));
    EXPECT_GT(num_or(AppAccess::state(cw.w()).settings.values.record(), "last_auto_clean"), 0.0);
    // A stamp that is no number: logged, nothing dropped, stamp kept.
    AppAccess::state(cw.w()).settings.values.put(setting::last_auto_clean, Json("soon"));
    used.record_used_batch({QStringLiteral("/gone/other.mp4")}, true);
    cw.w()._auto_clean_stale();
    EXPECT_TRUE(cw.log().contains(QStringLiteral("自动清理异常: ")));
    EXPECT_TRUE(used.used_all_paths().contains(QStringLiteral("/gone/other.mp4")));
    // Busy: nothing happens.
    AppAccess::state(cw.w()).settings.values.put(setting::last_auto_clean, Json(0));
    AppAccess::run_queue(cw.w()).set_batch_mode(true);
    cw.w()._auto_clean_stale();
    EXPECT_TRUE(used.used_all_paths().contains(QStringLiteral("/gone/other.mp4")));
    AppAccess::run_queue(cw.w()).set_batch_mode(false);
}

}  // namespace
}  // namespace ovx::test
