// The card's source folder in its editor: rescans, exclusions (reported by
// worker threads, listed and restored), the background change of folder,
// opening the folder and telling that it is gone.
#include "card_test_support.h"
#include "ui/app/app_access.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"
#include "support/test_time.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace ovx;
using namespace ovx::test;

namespace {

// Checks how a card follows its source folder, from scanning and changing it to excluding single
// clips and noticing that it is gone. Tests lay out small product folders in a temporary directory
// and put their own functions into CardWidget::seams for the choosers, the scan, the clock and the
// folder opener. A rescan is finished when it returns, but a change of folder scans on another
// thread and is applied through the event loop, so tests wait with wait_for. PathGate holds such a
// scan back until the test releases its path, which fixes the order in which scans end. Afterwards
// the record, the status label and the recorded message boxes are compared.
class CardSource : public CardTest {
protected:
    // A product folder with sub-folders of clips: {"A", 2} makes A/c0.mp4, A/c1.mp4.
    QString product(const QString& name, std::initializer_list<std::pair<const char*, int>> folders)
    {
        // The clips hold a single byte; that is enough because a scan lists them without needing
        // playable video.
        for (const auto& [f, n] : folders)
            for (int i = 0; i < n; ++i)
                dir.write(QStringLiteral("%1/%2/c%3.mp4").arg(name, QString::fromUtf8(f)).arg(i), "x");
        // With an empty list nothing has been written, so the folder itself has to be made here,
        // as for product("Empty", {}).
        QDir().mkpath(dir.file(name));
        return dir.file(name);
    }
    // Waits (running the event loop) until `cond` holds, at most `ms`.
    static bool wait_for(const std::function<bool()>& cond, int ms = 5000)
    {
        const Deadline until{std::chrono::milliseconds(ms)};
        // The condition is asked again after every slice of about 10 ms, so it should be cheap and
        // have no side effects.
        while (!cond() && !until.passed())
            pump(10);
        // Asked once more, so that a condition that came true in the very last slice still counts.
        return cond();
    }
    test::TempDir dir;
};

// A scan that waits until the test lets it finish.
struct PathGate {
    // Guards open, which the test's thread fills and the scanning threads read.
    std::mutex m;
    std::condition_variable cv;
    // Paths are never taken out again, so a release that comes before its scan starts waiting is
    // not lost.
    QSet<QString> open;
    void release(const QString& path)
    {
        std::lock_guard lock(m);
        open.insert(path);
        // Several scans may wait here for different paths; waking just one could wake the wrong
        // one and leave the right one asleep.
        cv.notify_all();
    }
    // Blocks without a time limit, so it must run on the scanning thread and never on the one that
    // calls release. Each path waited for has to be released before the gate leaves scope, or its
    // thread would hang on a destroyed mutex.
    Json wait(const QString& path, const Json& result)
    {
        std::unique_lock lock(m);
        // The predicate covers spurious wake-ups and the release of some other path.
        cv.wait(lock, [&] { return open.contains(path); });
        return result;
    }
};

}  // namespace

TEST_F(CardSource, RescanKeepsTheOperatorsSettings)
{
    const QString root = product("P", {{"A", 2}, {"B", 1}});
    // The only picked clip is not in the folder, so after the scan nothing of the operator's
    // choice is left and the track has to ask for a new one.
    Json old_a{{"name", "A"}, {"path", u8(root + "/A")}, {"take", 3}, {"tid", "t-a"},
               {"picked", Json::array({u8(root + "/A/gone.mp4")})}};
    CardWidget& w = make(Json{{"src_dir", u8(root)}, {"tracks", Json::array({old_a})}, {"param_cache", Json{{"k", 1}}}});
    // Planted together with param_cache to show that a rescan that succeeds empties both.
    CardWidgetProbe::same_result(w) = Json{{"ok_clips", 1}};
    w.rescan();
    // A is matched to the scanned track by its name and keeps take and tid; B is new and is added
    // behind it.
    EXPECT_EQ(track_names(w.data()), QStringList({"A", "B"}));
    EXPECT_EQ(w.data()["tracks"][0]["take"], 3);
    EXPECT_EQ(w.data()["tracks"][0]["tid"], "t-a");
    EXPECT_EQ(w.data()["tracks"][0]["pick_needs_review"], true);
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("已重扫：2 段轨道\u3000· 1 条轨的原勾选已失效，请重新选文件"));
    EXPECT_EQ(w.st_color(), QStringLiteral("#c07414"));
    EXPECT_EQ(w.data()["param_cache"], Json::object());
    EXPECT_EQ(w.same_result(), Json::object());
    EXPECT_EQ(w.track_rows().size(), 2u);
}

TEST_F(CardSource, RescanThatFindsNothing)
{
    const QString empty = product("Empty", {});
    const Json tracks = Json::array({track("A", 2, Json{{"picked", Json::array({"/media/A/c0.mp4"})}})});
    // An empty src leaves src_dir out of the card, and an empty box means that no message may
    // appear.
    struct Case {
        const char* label;
        QString src;
        QString status;
        QString box;
    } cases[] = {
        {"no folder set", "", "待跑", "提示 | 先选素材目录（重扫用）"},
        {"a folder without clips", empty, "重扫：未扫到轨道（保持原样）", ""},
        {"blanks only", "   ", "重扫：未扫到轨道（保持原样）", ""},
        {"gone, no window", dir.file("gone"), "重扫：未扫到轨道（保持原样）", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        boxes.clear();
        answer_boxes(nullptr);
        Json card{{"tracks", tracks}, {"param_cache", Json{{"k", 1}}}};
        // A missing key and a key holding blanks are told apart: only the missing one brings up
        // the prompt, the blanks count as a scan that found nothing.
        if (!c.src.isEmpty())
            card["src_dir"] = u8(c.src);
        CardWidget& w = make(card);
        const Json built = w.data()["tracks"];  // as the editor holds them once built
        w.rescan();
        EXPECT_EQ(w.status_label()->text(), c.status);
        // value(0) gives an empty string when no box was recorded, so the empty entries in the
        // table assert silence.
        EXPECT_EQ(boxes.value(0), c.box);
        EXPECT_EQ(w.data()["tracks"], built);
        // A rescan that finds nothing must not throw away the cache either, since the tracks it
        // belongs to stay.
        EXPECT_EQ(w.data()["param_cache"], (Json{{"k", 1}}));
    }
    // Given tracks: an empty list changes nothing; a folder test comes first.
    CardWidget& w = make(Json{{"src_dir", u8(product("Q", {{"A", 1}}))}, {"tracks", tracks}});
    // The folder exists here, so the false is due to the empty list alone; below, the list is good
    // and the missing folder alone is the cause.
    EXPECT_FALSE(w.rescan_auto(Json::array()));
    CardWidget& v = make(Json{{"src_dir", u8(dir.file("gone"))}, {"tracks", tracks}});
    EXPECT_FALSE(v.rescan_auto(Json::array({track("A")})));
}

TEST_F(CardSource, ARescanThatFindsWhatTheRowsShowKeepsThem)
{
    // Every run of a card begins with a rescan; one that finds the folder as
    // the rows show it must leave them standing, and any difference from what
    // they were built from must still rebuild them, also one the record took
    // without its rows (a selection recounts the clips in the record only).
    struct Case {
        const char* label;
        std::function<void(CardWidget&, Json&)> change;  // edits the record and the scanned list
        // Whether the old row widget must be gone afterwards.
        bool rebuilt;
        int shown_count;  // the clip count the row's name label ends with
    } cases[] = {
        {"the folder as before", [](CardWidget&, Json&) {}, false, 2},
        {"a clip more", [](CardWidget&, Json& scanned) {
             scanned[0]["clips"].push_back("/media/A/c2.mp4");
             scanned[0]["count"] = 3;
         }, true, 3},
        {"a count the record took without its rows", [](CardWidget& w, Json& scanned) {
             w.data()["tracks"][0]["count"] = 5;
             scanned[0]["count"] = 5;
         }, true, 5},
        {"a take its row does not show", [](CardWidget&, Json& scanned) { scanned[0]["take"] = 2; }, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget& w = make(Json{{"src_dir", u8(product("R", {{"A", 2}}))}, {"tracks", Json::array({track("A", 2)})}});
        // The pointer goes null only if the row was really replaced, which the label's text alone
        // could not tell.
        const QPointer<QWidget> row = CardWidgetProbe::row_widget(w, "A");
        ASSERT_TRUE(row);
        // Copied from the built editor, not from the literal above, so that the unchanged case
        // matches in every field the editor may have added.
        Json scanned = w.data()["tracks"];
        // In the third case both record and scan are given the count 5 while the label still shows
        // 2. Comparing the scan with the record would find no difference, so the comparison must
        // be with what the rows were built from.
        c.change(w, scanned);
        const int hooks = CardWidgetProbe::hook_runs(w);
        w._apply_scanned_tracks(scanned);
        pump(20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // old rows go with the loop
        EXPECT_EQ(row.isNull(), c.rebuilt);
        // The record takes the scanned list in every case, whether or not the rows are rebuilt.
        EXPECT_EQ(w.data()["tracks"], scanned);
        EXPECT_EQ(CardWidgetProbe::hook_runs(w), hooks + 1);  // the change hook runs either way
        ASSERT_TRUE(CardWidgetProbe::name_lbl(w, "A"));
        // "A (n素材)", or "A (free/n素材)" once the usage figures are in.
        EXPECT_TRUE(CardWidgetProbe::name_lbl(w, "A")->text().endsWith(QStringLiteral("%1素材)").arg(c.shown_count)))
            << CardWidgetProbe::name_lbl(w, "A")->text().toStdString();
    }
}

TEST_F(CardSource, RescanOfAMissingFolderAsksTheWindow)
{
    CardWidget& w = make_in_window(Json{{"src_dir", u8(dir.file("gone"))}, {"tracks", Json::array({track("A")})}});
    // With a window behind the editor, a missing folder brings up a question in place of the plain
    // status text the windowless editor shows.
    answer_boxes([](QMessageBox& box) { click_later(button_named(box, "跳过这张卡")); });
    w.rescan();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("找不到素材目录 | ⚠ 找不到素材目录"));
    EXPECT_EQ(w.status_label()->text(), "待跑");  // stopped: nothing further shown

    // Chosen anew: the rescan goes on with the new folder.
    const QString fresh = product("New", {{"A", 1}, {"C", 1}});
    CardWidget::seams.choose_dir = [&](QWidget*, const QString&, const QString&) { return fresh; };
    // This answer leads on to the folder chooser, which the seam above answers with the new
    // folder, all within the one call of rescan.
    answer_boxes([](QMessageBox& box) { click_later(button_named(box, "重新选择目录")); });
    w.rescan();
    EXPECT_EQ(w.data()["src_dir"], u8(fresh));
    // A stays because the new folder has a track of that name; C is new.
    EXPECT_EQ(track_names(w.data()), QStringList({"A", "C"}));
    EXPECT_TRUE(w.status_label()->text().startsWith("已重扫：2 段轨道"));
}

TEST_F(CardSource, BadClipsFromManyThreads)
{
    CardWidget& w = make(Json{{"tracks", Json::array({track("A")})}});
    int signals_seen = 0;
    QObject::connect(&w, &CardWidget::excl_changed, &w, [&] { ++signals_seen; });
    // The callback is made to be called from other threads and may be kept longer than the editor,
    // as the end of this test does.
    auto report = w.bad_file_callback();
    // That makes 200 reports about 100 different clips.
    constexpr int threads = 8, per_thread = 25;
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&, k] {
            for (int i = 0; i < per_thread; ++i) {
                // Every clip is reported twice, the second time in another spelling of its folder.
                const int n = k * per_thread + i;
                // Numbers 0 to 99 use the plain spelling and 100 to 199 repeat the same clips in
                // the other one. Thread 5 at i = 3 has n = 128 and so reports clip 28, which
                // thread 1 also reports at its i = 3.
                const int clip = n % (threads * per_thread / 2);
                report(QString::fromLatin1(n < threads * per_thread / 2 ? "/media/bad/%1.mp4" : "/media/./bad//%1.mp4").arg(clip),
                       QStringLiteral("读不出"));
            }
        });
    // All reports have been made once the threads are joined, but this thread ran no events
    // meanwhile, so their results are still to be waited for.
    for (std::thread& t : pool)
        t.join();
    // The signal comes once for each report, duplicates included, so it reaches 200 although the
    // list ends at 100. A plain int will do as counter, because the handler runs in the editor's
    // own thread.
    EXPECT_TRUE(wait_for([&] { return signals_seen == threads * per_thread; }));
    const Json& ex = w.data()["excluded"];
    ASSERT_TRUE(ex.is_array());
    EXPECT_EQ(ex.size(), std::size_t(threads * per_thread / 2));
    // The order in which the threads get through is not fixed, so only fields that are alike in
    // all entries are looked at.
    EXPECT_EQ(ex[0]["reason"], "读不出");
    EXPECT_EQ(ex[0]["date"].get<std::string>().size(), 10u);
    EXPECT_EQ(part<QPushButton>(w, "btn_excl")->text(), QStringLiteral("排除 %1 ⚠️").arg(threads * per_thread / 2));
    EXPECT_FALSE(part<QPushButton>(w, "btn_excl")->isHidden());

    // A report after the editor is gone is dropped.
    editors.clear();
    // w is destroyed by now and must not be touched; the callback has to notice this by itself,
    // and the pump runs anything it might still have queued.
    report(QStringLiteral("/media/bad/late.mp4"), QString());
    pump(20);
}

TEST_F(CardSource, TheSameClipOnceAndTheSignalAlways)
{
    CardWidget& w = make(Json::object());
    int signals_seen = 0;
    QObject::connect(&w, &CardWidget::excl_changed, &w, [&] { ++signals_seen; });
    w._on_bad_file(QStringLiteral("/media/x/a.mp4"), QStringLiteral("坏"));
    // The doubled slash and the dot are removed before comparing, so this is the clip already
    // listed. It also shows that the reason may be left out.
    w._on_bad_file(QStringLiteral("/media/x//./a.mp4"));
    w._on_bad_file(QStringLiteral("/media/x/"));  // no file name
    EXPECT_EQ(w.data()["excluded"].size(), 1u);
    // The signal goes out even when nothing was added, so a listener has to read the list and must
    // not count signals as clips.
    EXPECT_EQ(signals_seen, 3);
    EXPECT_EQ(part<QPushButton>(w, "btn_excl")->text(), "排除 1 ⚠️");
}

TEST_F(CardSource, ExclusionsBox)
{
    CardWidget& w = make(Json::object());
    answer_boxes(nullptr);
    w._show_excluded();
    EXPECT_EQ(boxes, QStringList{"不参与名单 | 当前没有被排除的素材。"});

    Json ex = Json::array();
    // One more than the box lists. The numbers are padded to two digits, giving c00.mp4 to
    // c30.mp4.
    for (int i = 0; i < 31; ++i)
        ex.push_back(Json{{"file", u8(QStringLiteral("c%1.mp4").arg(i, 2, 10, QLatin1Char('0')))},
                          {"path", u8(QStringLiteral("/m/c%1.mp4").arg(i, 2, 10, QLatin1Char('0')))},
                          {"reason", "读不出"}});
    w.data()["excluded"] = ex;
    // The record was written directly, so the button has to be told.
    w._sync_excl_btn();
    QString informative;
    answer_boxes([&](QMessageBox& box) {
        // Copied inside the handler, while the box still exists.
        informative = box.informativeText();
        click_later(button_named(box, "关闭"));
    });
    boxes.clear();
    w._show_excluded();
    EXPECT_EQ(boxes, QStringList{"不参与出片的素材（31 个） | 以下素材不会参与组片（读不出 / 手动排除）："});
    // Thirty clips and a last line with the ellipsis that stands for the 31st.
    EXPECT_EQ(informative.split('\n').size(), 31);
    EXPECT_TRUE(informative.startsWith(QStringLiteral("· c00.mp4\u3000读不出\n")));
    EXPECT_TRUE(informative.endsWith(QStringLiteral("\n…")));
    EXPECT_EQ(w.data()["excluded"].size(), 31u);

    // By hand: the chosen files; a cancelled chooser changes nothing.
    CardWidget::seams.choose_files = [](QWidget*, const QString&, const QString& filter) {
        // Every clip the card takes as footage can be picked, .wmv and .webm too.
        EXPECT_EQ(filter, "视频 (*.mp4 *.mov *.avi *.flv *.wmv *.mkv *.webm)");
        // The second file is on the list already, so the two choices add one entry and 31 become
        // 32.
        return QStringList{"/m/new1.mp4", "/m/c00.mp4"};
    };
    answer_boxes([](QMessageBox& box) { click_later(button_named(box, "＋ 手工排除…")); });
    w._show_excluded();
    EXPECT_EQ(w.data()["excluded"].size(), 32u);
    // New entries are added at the end, so index 31 is new1.mp4.
    EXPECT_EQ(w.data()["excluded"][31]["reason"], "手动排除");
    EXPECT_EQ(part<QPushButton>(w, "btn_excl")->text(), "排除 32 ⚠️");

    // Restore all, without a question.
    answer_boxes([](QMessageBox& box) { click_later(button_named(box, "全部恢复")); });
    w._show_excluded();
    // The key remains with an empty array instead of being removed, and the button hides itself.
    EXPECT_EQ(w.data()["excluded"], Json::array());
    EXPECT_TRUE(part<QPushButton>(w, "btn_excl")->isHidden());
}

// The operator's exclusion outlives a touch of its file; a run's verdict on a
// file rewritten since is neither counted on the button nor listed.
TEST_F(CardSource, AHandExclusionOutlivesATouchAndAStaleVerdictIsNotShown)
{
    // This local hides the fixture's directory of the same name.
    TempDir dir;
    const QString a2 = dir.write("a2.mp4", QByteArray(100, 'h'));
    const QString copy = dir.write("cam.mp4", QByteArray(100, 'c'));
    CardWidget& w = make(Json::object());
    // A verdict is stored with the stamp its file had at that moment; the later comparison with
    // the file's present stamp is what makes it stale.
    ASSERT_TRUE(mix::record_card_exclusion(w.data(), copy, mix::BAD_CLIP_REASON, QDate::currentDate(),
                                           platform::file_stamp(copy)));
    CardWidget::seams.choose_files = [a2](QWidget*, const QString&, const QString&) { return QStringList{a2}; };
    answer_boxes([](QMessageBox& box) { click_later(button_named(box, "＋ 手工排除…")); });
    w._show_excluded();
    ASSERT_EQ(w.data()["excluded"].size(), 2u);
    EXPECT_EQ(w.data()["excluded"][1]["reason"], "手动排除");
    EXPECT_EQ(part<QPushButton>(w, "btn_excl")->text(), "排除 2 ⚠️");

    // The touch changes only the time, put two minutes ahead so that it surely differs, and leaves
    // the bytes as they were.
    ASSERT_TRUE(set_mtime(a2, double(QDateTime::currentSecsSinceEpoch() + 120)));
    ASSERT_TRUE(write_all(copy, QByteArray(900, 'c')));  // copied again, whole
    // Nothing reports the rewritten file, so the button has to look at the files again while
    // syncing. The count drops from 2 to 1: the hand exclusion stays in it, the run's verdict
    // drops out.
    w._sync_excl_btn();
    EXPECT_EQ(part<QPushButton>(w, "btn_excl")->text(), "排除 1 ⚠️");
    QString title, informative;
    answer_boxes([&](QMessageBox& box) {
        title = box.windowTitle();
        informative = box.informativeText();
        click_later(button_named(box, "关闭"));
    });
    w._show_excluded();
    EXPECT_EQ(title, QStringLiteral("不参与出片的素材（1 个）"));
    // Cuts the line at the first wide space, so only the bullet and the name are compared and not
    // the reason behind them.
    EXPECT_EQ(informative.section(QStringLiteral("\u3000"), 0, 0), QStringLiteral("· a2.mp4"));
    EXPECT_EQ(w.data()["excluded"].size(), 2u);  // both stand in the card
    // The set is keyed by path_key, so a raw path must be put through it before looking it up.
    EXPECT_TRUE(mix::card_excluded_paths(w.data()).contains(platform::path_key(a2)));
}

TEST_F(CardSource, ChangingTheFolder)
{
    const QString root = product("New品", {{"A", 2}, {"B", 1}});
    // A is a source that the new folder has too, A-2 its clone, and Z-2 a clone whose source Z is
    // in neither the old tracks nor the new folder.
    const Json old = Json::array({Json{{"name", "A"}, {"path", "/old/A"}, {"take", 4}, {"tid", "t-a"}},
                                  Json{{"name", "A-2"}, {"clone_of", "A"}, {"clone_path", "/old/A"}, {"take", 2}},
                                  Json{{"name", "Z-2"}, {"clone_of", "Z"}, {"clone_path", "/old/Z"}}});
    CardWidget& w = make_in_window(Json{{"product", " 牙膏 "}, {"src_dir", "/old"}, {"tracks", old}});
    // The slash at the end and the blanks around the product's name both have to vanish: together
    // they give /out/牙膏.
    AppAccess::state(*win).settings.values.output_root = QStringLiteral("/out/");
    QStringList asked;
    CardWidget::seams.choose_dir = [&](QWidget*, const QString& caption, const QString& start) {
        asked << caption + " @ " + start;
        return root;
    };
    w.change_src();
    // The chooser opens at the card's present folder.
    EXPECT_EQ(asked, QStringList{"选择素材产品目录（如 7月产品A段(50)） @ /old"});
    EXPECT_EQ(w.status_label()->text(), "扫描素材目录中...");
    // change_src returns while the scan is still running, so the record may be examined only after
    // this.
    EXPECT_TRUE(wait_for([&] { return !CardWidgetProbe::src_change_pending(w); }));
    EXPECT_EQ(w.data()["src_dir"], u8(root));
    // The clone A-2 follows its source, and Z-2, which found none, is kept at the end instead of
    // being dropped.
    EXPECT_EQ(track_names(w.data()), QStringList({"A", "A-2", "B", "Z-2"}));
    EXPECT_EQ(w.data()["tracks"][0]["take"], 4);
    EXPECT_EQ(w.data()["tracks"][0]["tid"], "t-a");
    // A clone takes over the clips its source has in the new folder, while the operator's settings
    // on both tracks stay.
    EXPECT_EQ(w.data()["tracks"][1]["clips"], w.data()["tracks"][0]["clips"]);
    // This mark is the one doubtful clone that the status line below counts.
    EXPECT_EQ(w.data()["tracks"][3]["clone_src_evidence"], "unmatched");
    EXPECT_EQ(w.data()["out_dir"], "/out/牙膏");
    EXPECT_EQ(part<QLabel>(w, "lbl_src")->text(), root);
    EXPECT_EQ(w.status_label()->text(),
              QStringLiteral("已切换素材目录：New品（4 段轨道）\u3000· 1 条复制轨来源不明确，请重新确认"));
    EXPECT_EQ(w.st_color(), QStringLiteral("#c07414"));
    EXPECT_EQ(w.track_rows().size(), 4u);

    // A hand-set output folder stays; a cancelled chooser changes nothing.
    w.data()["out_dir_manual"] = true;
    w.data()["out_dir"] = "/mine";
    w.change_src();
    EXPECT_TRUE(wait_for([&] { return !CardWidgetProbe::src_change_pending(w); }));
    EXPECT_EQ(w.data()["out_dir"], "/mine");
    CardWidget::seams.choose_dir = [](QWidget*, const QString&, const QString&) { return QString(); };
    // A text of the test's own, so that any later write to the status would show.
    w.refresh_status(QStringLiteral("不变"));
    w.change_src();
    EXPECT_EQ(w.status_label()->text(), "不变");
    EXPECT_FALSE(CardWidgetProbe::src_change_pending(w));
}

TEST_F(CardSource, FolderChangesThatKeepTheCard)
{
    const QString empty = product("Empty", {});
    const Json tracks = Json::array({track("A")});
    struct Case {
        const char* label;
        QString path;
        // With an empty function the real scan runs; the first and third case rely on that.
        std::function<Json(const QString&, const QSet<QString>&)> scan;
        // A folder that has gone and a scan that throws end in the same message, whereas an empty
        // folder gets one of its own.
        QString status;
    } cases[] = {
        {"gone before the scan", dir.file("gone"), nullptr, "扫描新素材目录失败，保留原素材与原勾选"},
        {"the scan fails", empty, [](const QString&, const QSet<QString>&) -> Json { throw std::runtime_error("io"); },
         "扫描新素材目录失败，保留原素材与原勾选"},
        {"no track", empty, nullptr, "新素材目录没扫到轨道，保留原素材与原勾选"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget::seams.scan = c.scan;
        CardWidget::seams.choose_dir = [&](QWidget*, const QString&, const QString&) { return c.path; };
        CardWidget& w = make(Json{{"src_dir", "/old"}, {"tracks", tracks}});
        const Json built = w.data()["tracks"];  // as the editor holds them once built
        w.change_src();
        EXPECT_TRUE(wait_for([&] { return !CardWidgetProbe::src_change_pending(w); }));
        EXPECT_EQ(w.status_label()->text(), c.status);
        // Failure must leave the old folder and its tracks together: the new path may not be
        // stored before its scan has succeeded.
        EXPECT_EQ(w.data()["src_dir"], "/old");
        EXPECT_EQ(w.data()["tracks"], built);
    }
}

TEST_F(CardSource, TwoQuickChangesOnlyTheSecondCounts)
{
    const QString p1 = product("One", {{"A", 1}});
    const QString p2 = product("Two", {{"B", 1}});
    PathGate gate;
    CardWidget::seams.scan = [&](const QString& root, const QSet<QString>&) {
        // The one track is named after the folder scanned, so the track list tells which of the
        // two scans was applied.
        return gate.wait(root, Json::array({Json{{"name", u8(QFileInfo(root).fileName())}, {"clips", Json::array()}}}));
    };
    QStringList picks{p1, p2};
    // Hands out One for the first change and Two for the second.
    CardWidget::seams.choose_dir = [&](QWidget*, const QString&, const QString&) { return picks.takeFirst(); };
    CardWidget& w = make(Json{{"tracks", Json::array({track("A")})}});
    w.change_src();
    // Starts while the first scan is still held at the gate, and takes its place as the one that
    // counts.
    w.change_src();
    gate.release(p2);
    // The change counts as finished although the first scan is still blocked, so the pending state
    // must belong to the latest change only.
    EXPECT_TRUE(wait_for([&] { return !CardWidgetProbe::src_change_pending(w); }));
    EXPECT_EQ(track_names(w.data()), QStringList({"Two"}));
    const QString shown = w.status_label()->text();
    gate.release(p1);  // the first one ends later and is never applied
    // Leaves the late result time to arrive, since a wrong change could show only after events
    // have run.
    pump(300);
    EXPECT_EQ(track_names(w.data()), QStringList({"Two"}));
    EXPECT_EQ(w.status_label()->text(), shown);
}

TEST_F(CardSource, AScanThatTakesTooLong)
{
    const QString p = product("Slow", {{"A", 1}});
    PathGate gate;
    // A clock in seconds that the test moves by hand, so that a limit of two minutes can be tested
    // in well under one.
    double clock = 1000.0;
    CardWidget::seams.now = [&] { return clock; };
    CardWidget::seams.scan = [&](const QString& root, const QSet<QString>&) {
        return gate.wait(root, Json::array({Json{{"name", "Late"}}}));
    };
    CardWidget::seams.choose_dir = [&](QWidget*, const QString&, const QString&) { return p; };
    CardWidget& w = make(Json{{"tracks", Json::array({track("A")})}});
    w.change_src();
    // Real time passes here but the test's clock stands still, so nothing may time out.
    pump(300);
    EXPECT_TRUE(CardWidgetProbe::src_change_pending(w));
    clock += 120.0;  // not more than 120 s yet
    pump(150);
    EXPECT_TRUE(CardWidgetProbe::src_change_pending(w));
    // Now 120.5 s have gone by; at exactly 120 the scan was still allowed to go on.
    clock += 0.5;
    EXPECT_TRUE(wait_for([&] { return !CardWidgetProbe::src_change_pending(w); }));
    EXPECT_EQ(w.status_label()->text(), "扫描超时，保留原轨道");
    // The scan thread is still waiting at the gate and has to be let out before the gate is
    // destroyed. Its track Late arrives after the timeout and must be ignored.
    gate.release(p);
    pump(300);
    EXPECT_EQ(track_names(w.data()), QStringList({"A"}));
}

TEST_F(CardSource, TheEditorGoesWhileItsScanRuns)
{
    const QString p = product("Gone", {{"A", 1}});
    PathGate gate;
    // Set on the scan's thread and read on this one.
    std::atomic<bool> finished{false};
    CardWidget::seams.scan = [&](const QString& root, const QSet<QString>&) {
        Json r = gate.wait(root, Json::array({Json{{"name", "X"}}}));
        finished = true;
        return r;
    };
    CardWidget::seams.choose_dir = [&](QWidget*, const QString&, const QString&) { return p; };
    make(Json{{"tracks", Json::array({track("A")})}}).change_src();
    // The card record is held apart from its editor, so it can still be examined once the editor
    // is destroyed.
    const CardPtr card = cards.back();
    // Destroys the editor while its scan is blocked, so the result comes back with no editor to
    // receive it.
    editors.clear();
    gate.release(p);
    // Shows that the scan did run to its end after the editor had gone, so the unchanged card
    // below is not just a result that never came.
    EXPECT_TRUE(wait_for([&] { return finished.load(); }));
    pump(300);
    EXPECT_EQ(track_names(*card), QStringList({"A"}));
}

TEST_F(CardSource, ClonesWhenTheirMergeFails)
{
    const Json old = Json::array({Json{{"name", "A"}, {"path", "/old/A"}},
                                  Json{{"name", "A-2"}, {"tid", "c"}, {"clone_of", "A"}, {"take", 3}}});
    const Json scanned = Json::array({Json{{"name", "A"}, {"path", "/new/A"}}, Json{{"name", "B"}}});
    // Called directly, without an editor, with a merge that always throws in place of the usual
    // one.
    const Json list = source_change_tracks(old, scanned, [](const Json&, const Json&) -> Json {
        throw std::runtime_error("merge");
    });
    // The scanned A and B come first and the clone is added behind them: a failed merge costs its
    // place next to A but not the clone or its settings.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2]["name"], "A-2");
    EXPECT_EQ(list[2]["tid"], "c");
    EXPECT_EQ(list[2]["take"], 3);
    // Nothing could be established about the source, so the clone is marked for the operator to
    // confirm.
    EXPECT_EQ(list[2]["clone_src_pending"], true);
    EXPECT_EQ(list[2]["clone_src_evidence"], "unknown");
    // A merge that works places the clone behind its source.
    const Json placed = source_change_tracks(old, scanned, merge_clone_tracks);
    EXPECT_EQ(placed[1]["name"], "A-2");
}

TEST_F(CardSource, OpeningTheFolder)
{
    const QString here = product("Here", {{"A", 1}});
    QStringList opened;
    bool open_ok = true;
    // Notes the call before it answers, so a failed attempt is listed in opened as well.
    CardWidget::seams.open_folder = [&](const QString& d, QString* err) {
        opened << d;
        if (!open_ok)
            *err = QStringLiteral("no opener");
        return open_ok;
    };
    struct Case {
        const char* label;
        // Null leaves src_dir out of the card altogether.
        Json src;
        // What the opener answers; it matters only in the cases that get as far as calling it.
        bool ok;
        QString box;
        QStringList opened;
    } cases[] = {
        {"none", nullptr, true, "提示 | 这张卡还没选素材文件夹", {}},
        {"blanks", "  ", true, "提示 | 这张卡还没选素材文件夹", {}},
        {"gone", u8(dir.file("gone")), true,
         "素材文件夹不存在 | 素材文件夹打不开了：\n" + dir.file("gone") + "\n\n可能被改名或挪走了。\n点卡片上的「改素材」重新选一个。",
         {}},
        {"there", u8(" " + here + " "), true, "", {here}},
        {"no opener", u8(here), false, "打不开 | 打开素材文件夹失败：\nno opener", {here}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        boxes.clear();
        opened.clear();
        open_ok = c.ok;
        answer_boxes(nullptr);
        Json card = Json::object();
        if (!c.src.is_null())
            card["src_dir"] = c.src;
        make(card).open_src_dir();
        EXPECT_EQ(boxes.value(0), c.box);
        // The folder written with blanks around it must reach the opener trimmed, and one that is
        // missing must not reach it at all.
        EXPECT_EQ(opened, c.opened);
    }
    // In a window whose check lets it through with a folder that is still gone:
    // nothing opens and nothing more is said.
    boxes.clear();
    opened.clear();
    CardWidget& w = make_in_window(Json{{"src_dir", u8(dir.file("gone"))}});
    // The question is answered with a second folder that does not exist either, so the check is
    // passed and the folder still cannot be opened.
    CardWidget::seams.choose_dir = [&](QWidget*, const QString&, const QString&) { return dir.file("also-gone"); };
    answer_boxes([](QMessageBox& box) { click_later(button_named(box, "重新选择目录")); });
    w.open_src_dir();
    // The one box is the window's question; a second one about the missing folder would tell the
    // operator the same thing twice.
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(CardSource, QuietLivenessCheck)
{
    const QString here = product("Live", {{"A", 1}});
    CardWidget& w = make(Json{{"src_dir", u8(here + "-moved")}});
    // The card names a folder that does not exist yet. The check reports this in the source label
    // and the status line.
    EXPECT_FALSE(w.check_src_alive_quiet());
    QLabel* src = part<QLabel>(w, "lbl_src");
    EXPECT_EQ(src->text(), QStringLiteral("⚠ 目录不存在：%1-moved").arg(here));
    EXPECT_EQ(src->styleSheet(), "color: #d64545; font-size: 11px; font-weight: 600;");
    EXPECT_EQ(w.status_label()->text(), "⚠ 素材目录不存在（可能改名/移动）");
    // Renaming makes the path in the card exist, so the next check finds it without any change to
    // the record.
    ASSERT_TRUE(QDir().rename(here, here + "-moved"));
    EXPECT_TRUE(w.check_src_alive_quiet());
    EXPECT_EQ(src->text(), here + "-moved");
    EXPECT_EQ(src->styleSheet(), "color: #6b675c; font-size: 11px;");
    EXPECT_EQ(w.status_label()->text(), "⚠ 素材目录不存在（可能改名/移动）");  // left as it was

    // Locked for a run: nothing changes, even with the folder gone.
    ASSERT_TRUE(QDir().rename(here + "-moved", here));
    // The folder has just been renamed away again, so the true below comes from the lock and not
    // from the disk.
    w.set_locked(true);
    EXPECT_TRUE(w.check_src_alive_quiet());
    EXPECT_EQ(src->text(), here + "-moved");
    w.set_locked(false);
    CardWidget& blank = make(Json{{"src_dir", "  "}});
    // A path of blanks counts as no folder chosen, so nothing is missing and the label keeps its
    // text without a warning.
    EXPECT_TRUE(blank.check_src_alive_quiet());
    EXPECT_EQ(part<QLabel>(blank, "lbl_src")->text(), "  ");
}
