// The card editor's run-facing parts: the status line and its colours, the
// output count's drive badge, the product rename, the
// history line with its clear and export, and the run button.
#include "card_test_support.h"
#include "ui/app/app_access.h"

#include "common/atomic_file.h"
#include "history/history_store.h"
#include "session/cards/out_count.h"
#include "ui/cards/out_badge.h"
#include "ui/common/theme.h"
#include "support/test_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <optional>

using namespace ovx;
using namespace ovx::test;

namespace {

class CardOutput : public CardTest {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        store = std::make_unique<history::HistoryStore>(dir.file("history.json"));
        CardWidget::seams.history = store.get();
    }
    static bool wait_for(const std::function<bool()>& cond, int ms = 5000)
    {
        const Deadline until{std::chrono::milliseconds(ms)};
        while (!cond() && !until.passed())
            pump(10);
        return cond();
    }
    Json basic(const char* more = "{}")
    {
        Json c = Json::parse(R"({"product": "P", "dedup_mode": "direct", "tracks": []})");
        const Json extra = Json::parse(more);
        for (auto& [k, v] : extra.items())
            c[k] = v;
        return c;
    }
    TempDir dir;
    std::unique_ptr<history::HistoryStore> store;
};

TEST_F(CardOutput, StatusColoursAndHeadCut)
{
    CardWidget& w = make(basic());
    auto* full = part<QLabel>(w, "lbl_status");
    auto* head = part<QLabel>(w, "lbl_head_status");
    const std::pair<const char*, QString> colours[] = {
        {"#8fd08f", th("green")}, {"#7ec87e", th("green")}, {"#d0a070", th("orange")}, {"#e0a060", th("warn")},
        {"#e08080", th("red")},   {"#c88", th("red")},       {"#8a8a8a", "#8a8a8a"},    {"", th("text_light")},
    };
    for (const auto& [given, applied] : colours) {
        w.refresh_status(QStringLiteral("x"), QString::fromLatin1(given));
        EXPECT_EQ(full->styleSheet(), "color: " + applied + "; font-size: 12px;") << given;
        EXPECT_EQ(head->styleSheet(), "color: " + applied + "; font-size: 11px;") << given;
    }
    // 14 code points whole, 15 cut to 14 and "…"; emoji count as one each.
    const QString fourteen = QStringLiteral("🎬🎬🎬🎬🎬一二三四五六七八九");
    w.refresh_status(fourteen);
    EXPECT_EQ(head->text(), fourteen);
    w.refresh_status(fourteen + QStringLiteral("十"));
    EXPECT_EQ(head->text(), fourteen + QStringLiteral("…"));
    EXPECT_EQ(full->text(), fourteen + QStringLiteral("十"));
    w.refresh_status({});
    EXPECT_EQ(head->text(), QString());
}

TEST_F(CardOutput, LockTouchesTheEditingControlsOnly)
{
    CardWidget& w = make(basic(R"({"tracks": [{"name": "A", "clips": ["/a.mp4"]}]})"));
    w.set_locked(true);
    w.set_locked(true);
    for (const char* name : {"chk_enable", "ed_operator", "ed_prefix", "sp_count", "cb_mode", "btn_rescan", "btn_run",
                             "btn_reset_used", "btn_undo", "btn_src", "btn_pick", "ed_suffix", "btn_border",
                             "btn_border_clear", "cb_outbr", "btn_excl"}) {
        QWidget* c = part<QWidget>(w, name);
        ASSERT_TRUE(c) << name;
        EXPECT_FALSE(c->isEnabled()) << name;
    }
    for (const char* name : {"btn_open_dir", "btn_hist", "btn_hist_clear", "btn_hist_export"})
        EXPECT_TRUE(part<QWidget>(w, name)->isEnabled()) << name;
    w.set_locked(false);
    for (const char* name : {"btn_run", "btn_reset_used", "btn_undo", "ed_suffix"})
        EXPECT_TRUE(part<QWidget>(w, name)->isEnabled()) << name;
}

TEST_F(CardOutput, DriveBadgeStates)
{
    const QString root = dir.file("out");
    struct Badge {
        bool is_dir;
        long long n;
        double free;
        const char* text;
    };
    const Badge badges[] = {
        {true, 12345, 0.3, "⚠ 满了"}, {true, 12, 0.5, "⚠ 盘紧"},    {true, 12, 1.99, "⚠ 盘紧"},
        {true, 12, 2.0, "库里 12 条"},     {true, 0, -1.0, "库里空"},     {true, 999, -1.0, "库里 999 条"},
        {true, 1000, 5, "1,000 条"},   {true, -1, 0.4, "⚠ 数不了"}, {false, 0, 50, "⚠ 目录不存在"},
    };
    for (const Badge& b : badges) {
        const OutCountBadge got = badge_for_result(root, b.is_dir, b.n, b.free);
        EXPECT_EQ(got.text, QString::fromUtf8(b.text)) << b.n << " " << b.free;
    }
    EXPECT_EQ(badge_for_result(root, true, 1, 0.3).tip, QStringLiteral("产出盘只剩 0.30 GB，已经写不进去了 —— 先清理磁盘"));
    EXPECT_EQ(badge_for_result(root, false, 0, 9).tip, QStringLiteral("产出目录不可达：") + root);
    // The count covers the whole root, other cards' outputs too: the tip says so.
    EXPECT_EQ(badge_for_result(root, true, 12, 9).tip,
              QStringLiteral("产出目录（含日期子文件夹）内现有视频总数\n数的是：") + root +
                  QStringLiteral(" 里全部子文件夹的视频，不分是哪张卡出的"));
}

TEST_F(CardOutput, EditorBadgeCachesAndSurvivesTheEditorGoing)
{
    const QString root = dir.file("lib");
    dir.write("lib/a.mp4", "v");
    dir.write("lib/b.mp4", "v");
    // Atomic: an editor's first count reads it on the counting thread while the
    // test moves it on.
    std::atomic<double> clock = 1000.0;
    CardWidget::seams.now = [&] { return clock.load(); };
    OUT_COUNT_CACHE();  // made on this thread before the counting thread reads it
    Json c = basic();
    c["out_dir"] = u8(root);
    c["product"] = "lib";  // the root is named after the product: no product level
    CardWidget& w = make(c);
    auto* badge = part<QLabel>(w, "lbl_out_count");
    ASSERT_TRUE(wait_for([&] { return badge->text() == QStringLiteral("库里 2 条"); })) << badge->text().toStdString();
    // A third video and a request 20 s later: nothing is asked, the badge stays.
    dir.write("lib/c.mp4", "v");
    clock += 20;
    w._refresh_out_count();
    pump(50);
    EXPECT_EQ(badge->text(), QStringLiteral("库里 2 条"));
    // Forced: counted again.
    w._refresh_out_count(true);
    ASSERT_TRUE(wait_for([&] { return badge->text() == QStringLiteral("库里 3 条"); })) << badge->text().toStdString();
    // An editor destroyed while its count is out: nothing fails, and the cache
    // holds the new count for the next editor of that folder.
    dir.write("lib/d.mp4", "v");
    CardWidget& doomed = make(c);
    clock += 100;
    doomed._refresh_out_count(true);
    editors.pop_back();
    pump(300);
    EXPECT_TRUE(wait_out_counts_done(std::chrono::seconds(30)));
    pump(50);
    EXPECT_EQ(OUT_COUNT_CACHE().value(out_count_key(root)).n, 4);
}

TEST_F(CardOutput, RenameCleansAndRefusesDotNames)
{
    CardWidget& w = make(basic(R"({"out_dir": "/lib/P"})"));
    auto* status = part<QLabel>(w, "lbl_status");
    QString answer;
    CardWidget::seams.ask_text = [&](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>(answer);
    };
    for (const char* refused : {".", "..", " / : ", "   ", ". ?"}) {
        answer = QString::fromUtf8(refused);
        w._rename_product();
        EXPECT_EQ(w.data()["product"], "P") << refused;
        EXPECT_EQ(status->text(), QStringLiteral("名字含非法字符：反斜杠 冒号 星号 问号 引号 尖括号 竖线，请重试")) << refused;
    }
    answer = QStringLiteral("N/e:w");
    w._rename_product();
    EXPECT_EQ(w.data()["product"], "New");
    EXPECT_EQ(w.data()["out_dir"], "/lib/New");  // a folder named after the product follows it
}

TEST_F(CardOutput, HistoryLineClearAndExport)
{
    CardWidget& w = make(basic(R"({"product": "H", "copy_index": 2})"));
    auto* line = part<QLabel>(w, "lbl_hist");
    auto* status = part<QLabel>(w, "lbl_status");
    EXPECT_EQ(line->text(), QStringLiteral("历史：暂无"));
    w._export_history();
    EXPECT_EQ(status->text(), QStringLiteral("没有历史可导出"));
    store->add_history("H #2", Json::parse(R"({"time": "2025-03-01 08:00", "count": 3, "ok": true, "duration": 125.4,
        "out": "/o/d1", "mode": "direct"})"));
    store->add_history("H #2", Json::parse(R"({"time": "2025-03-02 08:00", "ok": false, "duration": 59.99,
        "out": "/o/d,2", "mode": "qing", "err": "盘 \"满\""})"));
    w._refresh_history();
    EXPECT_EQ(line->text(), QStringLiteral("历史 2 条 · 最近：2025-03-02 08:00 0条 ❌ 59秒 · 盘 \"满\" · /o/d,2"));
    // A run stopped after some outputs says why, also in an entry written
    // before `ok` said so.
    Json stopped = Json::parse(R"({"time": "2025-03-03 08:00", "count": 3, "ok": true, "duration": 20,
        "out": "/o/d3", "mode": "direct", "err": "输出盘满了（/o 只剩 12 MB）"})");
    store->add_history("H #2", stopped);
    w._refresh_history();
    EXPECT_EQ(line->text(),
              QStringLiteral("历史 3 条 · 最近：2025-03-03 08:00 3条 ⚠ 20秒 · 输出盘满了（/o 只剩 12 MB） · /o/d3"));
    store->clear_history("H #2");
    store->add_history("H #2", Json::parse(R"({"time": "2025-03-01 08:00", "count": 3, "ok": true, "duration": 125.4,
        "out": "/o/d1", "mode": "direct"})"));
    store->add_history("H #2", Json::parse(R"({"time": "2025-03-02 08:00", "ok": false, "duration": 59.99,
        "out": "/o/d,2", "mode": "qing", "err": "盘 \"满\""})"));

    // Export: the chosen name gains ".csv" unless it ends so in any case.
    const std::pair<QString, QString> names[] = {{dir.file("a"), dir.file("a.csv")},
                                                 {dir.file("b.CSV"), dir.file("b.CSV")},
                                                 {dir.file("c.txt"), dir.file("c.txt.csv")}};
    QString suggested;
    for (const auto& [chosen, written] : names) {
        CardWidget::seams.save_file = [&](QWidget*, const QString&, const QString& name, const QString&) {
            suggested = name;
            return chosen;
        };
        w._export_history();
        EXPECT_TRUE(QFileInfo::exists(written)) << written.toStdString();
        EXPECT_EQ(status->text(), QStringLiteral("已导出 2 条历史 → ") + written);
    }
    EXPECT_EQ(suggested, QStringLiteral("H #2-历史.csv"));
    QFile f(dir.file("a.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains("\r\n"));
    EXPECT_TRUE(bytes.contains("\"/o/d,2\""));
    EXPECT_TRUE(bytes.contains("\"盘 \"\"满\"\"\""));

    // Clearing that the store cannot write: the history stays and the
    // operator is told so, not that it was cleared.
    auto confirm = [&](QMessageBox& box) {
        if (QAbstractButton* b = button_named(box, QStringLiteral("清空")))
            click_later(b);
    };
    answer_boxes(confirm);
    std::optional<ScopedSaveFault> full(std::in_place, dir.file("history.json"));  // as on a full disk
    w._clear_history();
    EXPECT_EQ(status->text(), QStringLiteral("清理失败，历史未改动"));
    EXPECT_EQ(store->load_product_history("H #2").size(), 2u);
    full.reset();
    w._clear_history();
    EXPECT_EQ(status->text(), QStringLiteral("已清理 2 条历史"));
    EXPECT_EQ(line->text(), QStringLiteral("历史：暂无"));
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0], QStringLiteral("清理历史 | 清空「H #2」的 2 条历史记录？（不可撤销）"));
}

TEST_F(CardOutput, RunButtonWithoutWindowAndDoubleClick)
{
    // No window: "准备中…" only until the request finds nobody to run it.
    CardWidget& alone = make(basic());
    alone.run_card();
    EXPECT_TRUE(part<QWidget>(alone, "btn_run")->isEnabled());
    EXPECT_EQ(part<QLabel>(alone, "lbl_status")->text(), QString());

    // In a window that is busy: the first click locks and hands the card on;
    // the second finds the button disabled and changes nothing.
    CardWidget& w = make_in_window(basic());
    AppAccess::run_queue(*win).set_batch_mode(true);  // busy: the request is refused with "忙"
    HalvaneApp::seams.before_box = [this](QMessageBox& box) {
        boxes << box.windowTitle();
        QTimer::singleShot(0, &box, [&box] { box.reject(); });
    };
    w.set_locked(true);
    auto* status = part<QLabel>(w, "lbl_status");
    w.refresh_status(QStringLiteral("locked"));
    w.run_card();
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(status->text(), QStringLiteral("locked"));
    w.set_locked(false);
    w.run_card();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("忙")});
    EXPECT_EQ(status->text(), QStringLiteral("准备中…"));  // the refusal leaves the line to the run
    AppAccess::run_queue(*win).set_batch_mode(false);
    HalvaneApp::seams = {};
}

}  // namespace
