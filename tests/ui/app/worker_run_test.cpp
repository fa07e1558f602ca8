// A card's run on the window's side with a stand-in worker: launch and the
// output drive's free space, the worker's result in every order, completion,
// the failure path with its stamps, and Stop.
#include "card_window_fixture.h"
#include "ui/app/app_access.h"
#include "ui/cards/card_test_support.h"
#include "window_fixture.h"

#include "common/values.h"
#include "config/abort.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/worker/held_inputs.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "platform/disks.h"
#include "session/cards/out_root.h"
#include "history/history_store.h"
#include "ui/cards/card_widget.h"
#include "session/cards/out_count.h"
#include "ui/run/batch_card.h"
#include "ui/common/theme.h"
#include "ui/panels/result_grid_panel.h"
#include "support/memory_disk.h"
#include "support/script_worker.h"
#include "support/test_time.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace ovx::test {
namespace {

class RunFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        HalvaneApp::seams = {};
        HalvaneApp::seams.encoder_status = quick_cpu_status;
        HalvaneApp::seams.cpu_counts = [] { return platform::CpuCounts{8, 16}; };
        HalvaneApp::seams.make_worker = [this](Json t, long long n, QString out, mix::MixWorkerOptions o) {
            ++made;
            last_opt_parallel = o.parallel;
            return new ScriptWorker(std::move(t), n, std::move(out), std::move(o), script);
        };
        HalvaneApp::seams.disk_free = [this](const QString&) { return free_bytes; };
        HalvaneApp::seams.run_box = [this](QMessageBox& box) -> std::optional<int> {
            boxes << box.windowTitle();
            box_texts << box.informativeText();
            box_mains << box.text();
            return answer;
        };
        HalvaneApp::seams.add_history = [this](const QString& key, const Json& e) { hist[key].push_back(e); };
        cw.start();
        HalvaneApp::card_seams.make_editor = {};  // real card editors from here on
        out_root = cw.base.file(QStringLiteral("out"));
        clear_abort();
    }
    void TearDown() override
    {
        // Let every worker end before the window goes.
        wait_idle();
        HalvaneApp::seams = {};
        clear_abort();
    }

    CardWidget* add_card(const QString& product, const char* mode = "direct")
    {
        Json c = make_card(QStringLiteral("u-") + product, product, cw.base.file(QStringLiteral("src")), 2, 3);
        c["dedup_mode"] = mode;
        c["count"] = 10;
        c["out_dir"] = u8(out_root);
        CardListItem* it = cw.w()._append_card(std::make_shared<Json>(c));
        return qobject_cast<CardWidget*>(it->editor());
    }
    // A clean-water card of six outputs with its picture and its clips'
    // files (empty), selected; none when a file could not be written.
    CardWidget* add_picture_card(const QString& product)
    {
        const QString pic = cw.base.file(QStringLiteral("广审图.png"));
        QImage img(40, 20, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        if (!img.save(pic, "PNG"))
            return nullptr;
        Json rec = make_card(QStringLiteral("u-") + product, product, cw.base.file(QStringLiteral("src")), 2, 3);
        rec["dedup_mode"] = "qing";
        rec["count"] = 6;
        rec["out_dir"] = u8(out_root);
        rec["qing_border_file"] = u8(pic);
        for (const Json& t : rec["tracks"])
            for (const Json& c : t["clips"]) {
                QDir().mkpath(QFileInfo(qs(c.get<std::string>())).path());
                QFile f(qs(c.get<std::string>()));
                if (!f.open(QIODevice::WriteOnly))
                    return nullptr;
            }
        auto* w = qobject_cast<CardWidget*>(cw.w()._append_card(std::make_shared<Json>(rec))->editor());
        if (w)
            cw.w()._select_card(item_of(w), false);
        return w;
    }
    CardListItem* item_of(QWidget* w)
    {
        for (CardListItem* it : cw.items())
            if (it->editor() == w)
                return it;
        return nullptr;
    }
    // Starts the card's run as the window does: alone, or as a card of a batch.
    bool launch(CardWidget* w, bool batch)
    {
        if (!batch)
            return cw.w()._launch_card(cw.w()._single_card(w));
        AppAccess::run_queue(cw.w()).set_batch_mode(true);
        auto b = std::make_shared<BatchCard>(batch_working_copy(w->data()), w->card(), out_root, item_of(w));
        return cw.w()._launch_card(b);
    }
    void wait_idle(int ms = 5000)
    {
        QDeadlineTimer until(test_limit_ms(ms));
        while (AppAccess::state(cw.w()).run.queue.has_workers() && !until.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        spin(20);
    }
    // Whether 运行此卡 asks 「出不了新的」 before it starts the card (the
    // question answered no; a run it starts makes one output).
    bool asks_nothing_new(CardWidget* w)
    {
        boxes.clear();
        const int before = made;
        answer = int(QMessageBox::RejectRole);
        script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
        cw.w().run_one(w);
        QDeadlineTimer until(test_limit_ms(10000));
        while (boxes.isEmpty() && made == before && !until.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        wait_idle();
        return boxes.contains(QStringLiteral("出不了新的"));
    }
    QString status(CardWidget* w) { return w->status_label()->text(); }
    Json history(const QString& key) { return hist.contains(key) ? hist[key] : Json::array(); }
    QMap<QString, Json> hist;

    CardWindow cw;
    QString out_root;
    ScriptWorker::Script script;
    std::optional<quint64> free_bytes = quint64(50) << 30;
    std::optional<int> answer = int(QMessageBox::Yes);
    QStringList boxes;
    QStringList box_texts;
    QStringList box_mains;
    int made = 0;
    Json last_opt_parallel;
};

constexpr quint64 GB = quint64(1) << 30;

TEST_F(RunFixture, SingleCardMadeOutputs)
{
    CardWidget* w = add_card(QStringLiteral("Done1"));
    script = [](ScriptWorker& k) {
        k.emit_progress(1, 10);
        k.emit_done({QStringLiteral("/o/a.mp4"), QStringLiteral("/o/b.mp4"), QStringLiteral("/o/c.mp4")});
    };
    const qsizetype before = history(QStringLiteral("Done1")).size();
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    EXPECT_TRUE(AppAccess::run_queue(cw.w()).running_on(w));
    EXPECT_FALSE(w->enable_box()->isEnabled());  // locked while it runs
    wait_idle();
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("完成 3 条 ✅ · 用时 "))) << status(w).toStdString();
    EXPECT_TRUE(w->enable_box()->isEnabled());
    EXPECT_FALSE(AppAccess::run_queue(cw.w()).running_card());
    EXPECT_EQ(AppAccess::state(cw.w()).run.queue.ok_count(), 3);
    auto* stat = cw.w().findChild<QLabel*>(QStringLiteral("lbl_out_stat"));
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->text(), QStringLiteral("产出：成功 3 · 失败 0"));
    const Json h = history(QStringLiteral("Done1"));
    ASSERT_EQ(h.size(), size_t(before + 1));
    const Json& e = h.back();
    EXPECT_EQ(e["count"], 3);
    EXPECT_EQ(e["ok"], true);
    EXPECT_EQ(e["err"], "");
    EXPECT_EQ(e["mode"], "direct");
    EXPECT_TRUE(QFileInfo(qs(e["out"].get<std::string>())).isDir());  // the dated folder was made
    EXPECT_EQ(last_opt_parallel, 3);
}

// Outputs the engine made and dropped count as failures as they come; a run
// that kept none because of the rate floor names that cause beside the advice.
TEST_F(RunFixture, DroppedOutputsCountAndNameTheirCause)
{
    auto* stat = cw.w().findChild<QLabel*>(QStringLiteral("lbl_out_stat"));
    ASSERT_TRUE(stat);
    {
        SCOPED_TRACE("every output under the rate floor");
        // The box stays open for 224 s of a still clock: the history keeps the run's span.
        double clock = 1000.0;
        const auto plain_box = HalvaneApp::seams.run_box;
        HalvaneApp::seams.now = [&clock] { return clock; };
        HalvaneApp::seams.run_box = [this, &clock](QMessageBox& box) -> std::optional<int> {
            boxes << box.windowTitle();
            box_texts << box.informativeText();
            clock += 224.0;
            return answer;
        };
        AppAccess::state(cw.w()).settings.values.final_out_root = out_root;
        CardWidget* w = add_card(QStringLiteral("Flat"), "final");
        script = [](ScriptWorker& k) {
            for (int i = 1; i <= 6; ++i) {
                k.emit_failed(i, i, 964000);
                k.emit_progress(0, 6);
            }
            k.emit_done({});
        };
        ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
        wait_idle();
        const QString cause = QStringLiteral(
            "6 条成片都因码率不足被丢弃：视频码率只有 964 kbps，低于最低 1000 kbps（画面太简单，如纯色/色条，编码器压不到这个码率）");
        EXPECT_EQ(status(w), QStringLiteral("⚠ 一条都没出：") + cause + status(w).mid(status(w).indexOf(" · 用时 ")));
        EXPECT_EQ(stat->text(), QStringLiteral("产出：成功 0 · 失败 6"));
        ASSERT_EQ(boxes.value(0), QStringLiteral("一条都没出"));
        EXPECT_TRUE(box_texts.value(0).startsWith(QStringLiteral("原因：") + cause)) << box_texts.value(0).toStdString();
        for (const char* other : {"重置已用", "「拿」", "17 条素材"})
            EXPECT_FALSE(box_texts.value(0).contains(QString::fromUtf8(other)))
                << "the advice is about this card's pictures: " << box_texts.value(0).toStdString();
        EXPECT_EQ(w->progress_bar()->value(), 0) << "the bar is never full at 0 made";
        // The history keeps the cause the end names.
        EXPECT_EQ(qs(history(QStringLiteral("Flat")).back()["err"].get<std::string>()),
                  QStringLiteral("一条都没出（") + cause + QStringLiteral("）"));
        EXPECT_EQ(history(QStringLiteral("Flat")).back()["duration"], 0.0);
        HalvaneApp::seams.now = {};
        HalvaneApp::seams.run_box = plain_box;
    }
    {
        SCOPED_TRACE("some failed, the rest made");
        boxes.clear();
        CardWidget* w = add_card(QStringLiteral("Some"));
        script = [](ScriptWorker& k) {
            k.emit_failed(1, 0, 0);
            k.emit_failed(2, 1, 900000);
            k.emit_done({QStringLiteral("/o/a.mp4"), QStringLiteral("/o/b.mp4"), QStringLiteral("/o/c.mp4")});
        };
        ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
        wait_idle();
        EXPECT_TRUE(status(w).startsWith(QStringLiteral("完成 3 条 ✅ · 失败 2 条 · 用时 "))) << status(w).toStdString();
        EXPECT_EQ(stat->text(), QStringLiteral("产出：成功 3 · 失败 8"));
        EXPECT_TRUE(boxes.isEmpty());
    }
}

// A card of the dedup block shows the folder a run of it would use: the
// block's own, not the card's, none while the block has none, and the
// block's folder as soon as it is set.
TEST_F(RunFixture, ADedupBlockCardShowsAndUsesTheBlockFolder)
{
    ASSERT_TRUE(QDir().mkpath(cw.base.file(QStringLiteral("src"))));
    CardWidget* w = add_card(QStringLiteral("Block"), "final");
    auto* line = w->findChild<QLabel*>(QStringLiteral("lbl_out"));
    ASSERT_TRUE(line);
    w->_refresh_out();
    EXPECT_EQ(line->text(), QStringLiteral("未选择（去重版块底部的产出目录）"));

    const QString block = cw.base.file(QStringLiteral("block"));
    ASSERT_TRUE(QDir().mkpath(block));
    cw.w()._switch_block(QStringLiteral("final"));
    HalvaneApp::seams.choose_out_dir = [&](QWidget*, const QString&, const QString&) { return block; };
    cw.w()._pick_output_root();
    EXPECT_TRUE(line->text().startsWith(block + "/")) << line->text().toStdString();
    EXPECT_EQ(w->_out_root_now(), block);
}

// A run refused for want of an output folder says which folder: the dedup
// block's own for a card of that block, the card's and the bottom one
// otherwise. The refusal is a box, never a started worker.
TEST_F(RunFixture, TheRefusalNamesTheMissingOutputFolder)
{
    ASSERT_TRUE(QDir().mkpath(cw.base.file(QStringLiteral("src"))));
    struct Case {
        const char* product;
        const char* mode;
        const char* says;
    };
    const Case cases[] = {
        {"BlockNoRoot", "final", "先选输出目录：去重版块的卡都出到版块底部的「产出目录」，那里还没选"},
        {"PlainNoRoot", "direct", "先选输出目录：这张卡的产出目录和底部的「输出目录」都还没选"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        box_mains.clear();
        CardWidget* w = add_card(QString::fromUtf8(c.product), c.mode);
        // A block card keeps its own folder, which a run of it does not use.
        if (std::string(c.mode) != "final")
            (*w->card())["out_dir"] = "";
        ASSERT_TRUE(w->_out_root_now().isEmpty());
        (*w->card())["src_dir"] = "";  // nothing to scan: the checks follow at once
        cw.w().run_one(w);
        ASSERT_EQ(box_mains.size(), 1) << box_mains.join('\n').toStdString();
        EXPECT_EQ(box_mains.value(0), QString::fromUtf8(c.says));
        EXPECT_EQ(made, 0);
    }
}

// The capacity panel's "today" figure and its bar follow a run as soon as it
// ends, without another selection of the card.
TEST_F(RunFixture, TodaysCountIsCurrentWhenARunEnds)
{
    const QString root = cw.base.file(QStringLiteral("src/Today"));
    QStringList clips;
    for (int t = 1; t <= 2; ++t)
        for (int c = 1; c <= 3; ++c) {
            const QString p = QStringLiteral("%1/t%2/c%3.mp4").arg(root).arg(t).arg(c);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(p).path()));
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
            clips << p;
        }
    AppAccess::state(cw.w()).settings.values.final_out_root = out_root;
    CardWidget* w = add_card(QStringLiteral("Today"), "final");
    cw.w()._switch_block(QStringLiteral("final"));
    cw.w()._select_card(item_of(w), false);
    ASSERT_EQ(AppAccess::state(cw.w()).list.selected_card, w);
    auto* used = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_used"));
    auto* bar = cw.w().findChild<QProgressBar*>(QStringLiteral("est_progress"));
    ASSERT_TRUE(used && bar);
    EXPECT_EQ(used->text(), QStringLiteral("今日已出 0"));
    EXPECT_EQ(bar->value(), 0) << "nothing made today: an empty bar";

    // The day file's folder belongs to the first test that opened the store.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(mix::_combo_day_path()).path()));
    script = [clips](ScriptWorker& k) {
        mix::record_combo_batch({clips[0], clips[3]}, true);
        mix::combo_history().wait_writers(test_limit_s(30));
        k.emit_done({QStringLiteral("/o/a.mp4")});
    };
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    EXPECT_EQ(used->text(), QStringLiteral("今日已出 1"));
    EXPECT_EQ(bar->value(), 10) << "one of the card's 10";
}

// The end of a run on the selected card asks the window's preview grid for
// that card, for a single card and for a card of a batch.
TEST_F(RunFixture, RunEndRefreshesThePreviewOfTheSelectedCard)
{
    auto* grid = qobject_cast<ResultGridPanel*>(cw.w().findChild<QWidget*>(QStringLiteral("result_panel")));
    ASSERT_TRUE(grid);
    script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
    for (const bool batch : {false, true}) {
        CardWidget* w = add_card(batch ? QStringLiteral("GridBatch") : QStringLiteral("GridOne"));
        cw.w()._select_card(item_of(w), false);
        ASSERT_EQ(AppAccess::state(cw.w()).list.selected_card, w);
        // The grid looks elsewhere when the run starts.
        grid->refresh(nullptr, true);
        ASSERT_EQ(grid->requested_card(), nullptr);
        ASSERT_TRUE(launch(w, batch));
        wait_idle();
        EXPECT_EQ(grid->requested_card(), static_cast<PreviewCard*>(w)) << batch;
        QDeadlineTimer until(test_limit_ms(5000));
        while (grid->shown_card() != static_cast<PreviewCard*>(w) && !until.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(grid->shown_card(), static_cast<PreviewCard*>(w)) << batch;
    }
}

TEST_F(RunFixture, ResultOrders)
{
    struct Case {
        const char* label;
        ScriptWorker::Script script;
        QString status_prefix;
        bool ok;
    };
    const std::vector<Case> cases{
        {"finished then error",
         [](ScriptWorker& k) {
             k.emit_done({QStringLiteral("/o/a.mp4")});
             k.emit_error(QStringLiteral("late"));
         },
         QStringLiteral("完成 1 条 ✅"), true},
        {"error then finished",
         [](ScriptWorker& k) {
             k.emit_error(QStringLiteral("Remix error: boom"));
             k.emit_done({QStringLiteral("/o/a.mp4")});
         },
         QStringLiteral("失败：Remix error: boom"), false},
        {"no result", [](ScriptWorker&) {}, QStringLiteral("失败：出片线程已结束，未返回结果"), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString product = QStringLiteral("Order%1").arg(n++);
        CardWidget* w = add_card(product);
        script = c.script;
        ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w))) << c.label;
        wait_idle();
        EXPECT_TRUE(status(w).startsWith(c.status_prefix)) << c.label << ": " << status(w).toStdString();
        const Json h = history(product);
        ASSERT_FALSE(h.empty()) << c.label;
        EXPECT_EQ(h.back()["ok"], c.ok) << c.label;
        EXPECT_TRUE(w->enable_box()->isEnabled()) << c.label;
    }
    EXPECT_EQ(AppAccess::state(cw.w()).run.queue.failure_count(), 2);
}

TEST_F(RunFixture, FreeSpaceOfTheOutputDrive)
{
    struct Case {
        const char* label;
        std::optional<double> gb;
        int kind;  // 0 single, 1 batch, 2 silent batch
        int answer;
        bool started;
        QStringList boxes;
        QString status_prefix;  // "" = not checked
    };
    const QString tight = QStringLiteral("磁盘空间偏紧"), none = QStringLiteral("磁盘空间不足");
    const std::vector<Case> cases{
        {"single 0.3", 0.3, 0, QMessageBox::Yes, false, {none}, QStringLiteral("失败：产出盘空间不足，只剩 0.30 GB（")},
        {"single 0.5 No", 0.5, 0, QMessageBox::No, false, {tight}, QStringLiteral("已跳过（磁盘空间偏紧）")},
        {"single 1.5 Yes", 1.5, 0, QMessageBox::Yes, true, {tight}, {}},
        {"single 2.0", 2.0, 0, QMessageBox::No, true, {}, {}},
        {"single unreadable", std::nullopt, 0, QMessageBox::No, true, {}, {}},
        {"batch 0.3", 0.3, 1, QMessageBox::Yes, false, {}, QStringLiteral("失败：产出盘空间不足，只剩 0.30 GB（")},
        {"batch 1.5 No", 1.5, 1, QMessageBox::No, false, {tight}, QStringLiteral("已跳过（磁盘空间偏紧）")},
        {"batch 2.0", 2.0, 1, QMessageBox::No, true, {}, {}},
        {"silent 0.3", 0.3, 2, QMessageBox::Yes, false, {}, QStringLiteral("失败：产出盘空间不足，只剩 0.30 GB（")},
        {"silent 1.0", 1.0, 2, QMessageBox::No, true, {}, {}},
        {"silent unreadable", std::nullopt, 2, QMessageBox::No, true, {}, {}},
    };
    script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
    int n = 0;
    for (const Case& c : cases) {
        const QString product = QStringLiteral("Free%1").arg(n++);
        CardWidget* w = add_card(product);
        free_bytes = c.gb ? std::optional<quint64>(quint64(*c.gb * double(GB))) : std::nullopt;
        answer = c.answer;
        boxes.clear();
        AppState& st = AppAccess::state(cw.w());
        st.run.queue.set_batch_mode(c.kind != 0);
        st.run.queue.set_batch_silent(c.kind == 2);
        st.run.queue.set_batch_had_failure(false);
        bool started = false;
        QString shown;
        if (c.kind == 0) {
            started = cw.w()._launch_card(cw.w()._single_card(w));
            shown = status(w);
            EXPECT_EQ(bool(st.run.queue.running_card()), started) << c.label;
        } else {
            auto b = std::make_shared<BatchCard>(w->data(), w->card(), out_root, item_of(w));
            started = cw.w()._launch_card(b);
            shown = item_of(w)->cached_status();
            if (!started) {
                EXPECT_TRUE(st.run.queue.batch_had_failure()) << c.label;
            }
            EXPECT_FALSE(item_of(w)->batch_locked() && !started) << c.label;
        }
        EXPECT_EQ(started, c.started) << c.label;
        EXPECT_EQ(boxes, c.boxes) << c.label;
        if (!c.status_prefix.isEmpty()) {
            EXPECT_TRUE(shown.startsWith(c.status_prefix)) << c.label << ": " << shown.toStdString();
        }
        if (!started && c.kind == 0) {
            EXPECT_TRUE(w->enable_box()->isEnabled()) << c.label;
            EXPECT_TRUE(cw.w().findChild<QPushButton*>(QStringLiteral("btn_add"))->isEnabled()) << c.label;
        }
        wait_idle();
        st.run.queue.set_batch_mode(false);
        st.run.queue.set_batch_silent(false);
    }
}

TEST_F(RunFixture, FailedStartDoesNotFileThePreviousRun)
{
    CardWidget* w = add_card(QStringLiteral("Stamps"));
    script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    w->data()["dedup_mode"] = "single";  // no mode the worker knows
    EXPECT_FALSE(cw.w()._launch_card(cw.w()._single_card(w)));
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("失败："))) << status(w).toStdString();
    const Json h = history(QStringLiteral("Stamps"));
    ASSERT_GE(h.size(), 2u);
    const Json& e = h.back();
    EXPECT_EQ(e["ok"], false);
    EXPECT_EQ(e["out"], "");
    EXPECT_EQ(e["mode"], "");
    EXPECT_LT(e["duration"].get<double>(), 5.0);
    EXPECT_TRUE(w->enable_box()->isEnabled());
    EXPECT_FALSE(AppAccess::run_queue(cw.w()).running_card());
    EXPECT_TRUE(cw.log().contains(QStringLiteral("_on_card_error: Stamps 错误 ")));
}

TEST_F(RunFixture, StopWithNothingRunning)
{
    cw.w().stop_all();
    EXPECT_EQ(cw.w().findChild<QLabel*>(QStringLiteral("lbl_notice"))->text(), QStringLiteral("没有在跑的任务"));
    EXPECT_FALSE(is_aborted());
    EXPECT_TRUE(cw.log().contains(QStringLiteral("stop_all: 点击（立即停止）")));
}

TEST_F(RunFixture, StopDuringASingleCardRun)
{
    CardWidget* w = add_card(QStringLiteral("Stop1"));
    std::atomic<bool> running{false};
    script = [&running](ScriptWorker& k) {
        running = true;
        k.emit_progress(3, 10);
        while (!k.canceled())
            QThread::msleep(5);
        k.emit_done({QStringLiteral("/o/a.mp4")});
    };
    const qsizetype before = history(QStringLiteral("Stop1")).size();
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    QDeadlineTimer until(test_limit_ms(3000));
    while (!running && !until.hasExpired())
        spin(5);
    spin(50);
    auto* add = cw.w().findChild<QPushButton*>(QStringLiteral("btn_add"));
    cw.w().stop_all();
    EXPECT_TRUE(is_aborted());
    EXPECT_EQ(status(w), QStringLiteral("已停止：立刻中断"));
    EXPECT_FALSE(AppAccess::run_queue(cw.w()).running_card());
    EXPECT_FALSE(w->enable_box()->isEnabled());  // held until the worker's thread ends
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(item_of(w)->running());  // the entry drops its running look at once
    wait_idle();
    EXPECT_TRUE(w->enable_box()->isEnabled());
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(status(w), QStringLiteral("已停止：立刻中断"));  // no completion after Stop
    // What it made before Stop is in the card's history, marked as stopped.
    const Json h = history(QStringLiteral("Stop1"));
    ASSERT_EQ(h.size(), size_t(before + 1));
    EXPECT_EQ(h.back()["count"], 1);
    EXPECT_EQ(h.back()["err"], "已停止");
    EXPECT_EQ(h.back()["mode"], "direct");
}

// After Stop, a card's folder count and history take in the outputs its
// worker finished before it wound down, for a single card and a batch card.
TEST_F(RunFixture, StopLeavesTheCardsCountAndHistoryCurrent)
{
    for (const bool batch : {false, true}) {
        const QString product = batch ? QStringLiteral("StopBatch") : QStringLiteral("StopOne");
        out_root = cw.base.file(QStringLiteral("out-") + product);
        ASSERT_TRUE(QDir().mkpath(out_root));
        CardWidget* w = add_card(product);
        auto* badge = w->findChild<QLabel*>(QStringLiteral("lbl_out_count"));
        ASSERT_TRUE(badge);
        ASSERT_TRUE(spin_until([&] { return badge->text() == QStringLiteral("库里空"); }, 5000))
            << badge->text().toStdString();
        std::atomic<bool> made{false};
        // Where the card's worker writes: its dated folder below the root.
        script = [&made](ScriptWorker& k) {
            const QString kept = QDir(k.output_dir()).filePath(QStringLiteral("kept.mp4"));
            QDir().mkpath(k.output_dir());
            QFile f(kept);
            if (f.open(QIODevice::WriteOnly))
                f.write("x");
            f.close();
            made = true;
            while (!k.canceled())
                QThread::msleep(5);
            k.emit_done({kept});
        };
        ASSERT_TRUE(launch(w, batch));
        ASSERT_TRUE(spin_until([&] { return made.load(); }, 5000)) << product.toStdString();
        cw.w().stop_all();
        wait_idle();
        clear_abort();
        EXPECT_TRUE(spin_until([&] { return badge->text() == QStringLiteral("库里 1 条"); }, 5000))
            << product.toStdString() << ": " << badge->text().toStdString();
        const Json h = history(product);
        ASSERT_EQ(h.size(), 1u) << product.toStdString();
        EXPECT_EQ(h[0]["count"], 1) << product.toStdString();
        EXPECT_EQ(h[0]["err"], "已停止") << product.toStdString();
    }
}

TEST_F(RunFixture, SingleCardThatMadeNothingShowsItsReasonOrTheChecklist)
{
    struct Case {
        const char* product;
        std::optional<QString> why;  // the estimate's reason; none: no estimate
        const char* status;
        const char* tip;
        bool box;
        const char* err;  // the history keeps the reason the end named
    };
    const Case cases[] = {
        {"ZeroUsed", QStringLiteral(" 今天的素材次数已用满 "), "⚠ 一条都没出：今天的素材次数已用满 · 用时 ",
         "素材本身没问题，是今天的可用次数耗光了。", false, "一条都没出（今天的素材次数已用满）"},
        {"ZeroUnknown", std::nullopt, "⚠ 一条都没出 · 试这几样：", "这条一条都没出。", true, "一条都没出"},
    };
    for (const Case& c : cases) {
        CardWidget* w = add_card(QString::fromUtf8(c.product));
        HalvaneApp::seams.estimate = [&c](QWidget*) -> std::optional<CardEstimate> {
            if (!c.why)
                return std::nullopt;
            CardEstimate est;
            est.avail = mix::BigUInt(0);
            est.ok = false;
            est.why = *c.why;
            return est;
        };
        script = [](ScriptWorker& k) { k.emit_done({}); };
        boxes.clear();
        answer = int(QMessageBox::RejectRole);
        ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w))) << c.product;
        wait_idle();
        EXPECT_TRUE(status(w).startsWith(QString::fromUtf8(c.status))) << status(w).toStdString();
        EXPECT_TRUE(w->toolTip().startsWith(QString::fromUtf8(c.tip))) << c.product;
        EXPECT_EQ(boxes.contains(QStringLiteral("一条都没出")), c.box) << c.product;
        const Json h = history(QString::fromUtf8(c.product));
        ASSERT_FALSE(h.empty()) << c.product;
        EXPECT_EQ(h.back()["err"], c.err) << c.product;
    }
}

// A card whose last check does not cover the clips it lists now (its run's
// rescan brought one in) has them checked when its run ends, alone or in a
// batch: the side box gets its verdict without the card being selected again.
TEST_F(RunFixture, ARunEndsWithTheCardsClipsChecked)
{
    std::atomic<int> analyses{0};
    CardWidget::seams.analyze = every_clip_matches(analyses);
    auto* banner = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
    ASSERT_TRUE(banner);
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "a card of a batch" : "a card alone");
        CardWidget* w = add_card(batch ? QStringLiteral("ChkB") : QStringLiteral("ChkA"));
        ASSERT_TRUE(w);
        w->data()["compress"] = false;
        auto touch = [](const std::string& path) {
            QDir().mkpath(QFileInfo(qs(path)).path());
            QFile f(qs(path));
            return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
        };
        for (const Json& t : w->data()["tracks"])
            for (const Json& c : t["clips"])
                ASSERT_TRUE(touch(c.get<std::string>()));
        cw.w()._select_card(item_of(w), false);
        auto checked = [&] { return estimate_has_verdict(w, banner); };
        w->_start_param_scan();
        ASSERT_TRUE(poll_until(checked, std::chrono::milliseconds(test_limit_ms(10000)))) << banner->text().toStdString();

        // A clip the check has not seen, as a run's rescan brings it.
        const std::string more = w->data()["tracks"][0]["clips"][0].get<std::string>() + ".new.mp4";
        ASSERT_TRUE(touch(more));
        w->data()["tracks"][0]["clips"].push_back(more);
        cw.w()._refresh_estimate(w);
        ASSERT_EQ(banner->text(), QStringLiteral("素材有变动，正在重新核对参数…"));
        const int before = analyses.load();

        script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
        ASSERT_TRUE(launch(w, batch));
        wait_idle();
        AppAccess::run_queue(cw.w()).set_batch_mode(false);
        EXPECT_TRUE(poll_until(checked, std::chrono::milliseconds(test_limit_ms(10000)))) << banner->text().toStdString();
        EXPECT_EQ(analyses.load(), before + 1);
    }
    CardWidget::seams = {};
}

// A run whose only clip turned out cut short makes nothing: the end names the
// clip and why (status, box, footer), the card's list keeps it, and the
// estimate no longer counts it.
TEST_F(RunFixture, ARunThatExcludedItsOnlyClipSaysSoByName)
{
    const QString root = cw.base.file(QStringLiteral("src"));
    const QString clip = root + QStringLiteral("/Cut1/t1/c1.mp4");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(clip).path()));
    {
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    Json c = make_card(QStringLiteral("u-Cut1"), QStringLiteral("Cut1"), root, 1, 1);
    c["dedup_mode"] = "final";
    c["count"] = 1;
    c["out_dir"] = u8(out_root);
    // A card of the dedup block writes to the block's own root.
    AppAccess::state(cw.w()).settings.values.final_out_root = out_root;
    auto* w = qobject_cast<CardWidget*>(cw.w()._append_card(std::make_shared<Json>(c))->editor());
    ASSERT_TRUE(w);
    cw.w()._switch_block(QStringLiteral("final"));
    cw.w()._select_card(item_of(w), false);
    auto* banner = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
    auto* notice = cw.w().findChild<QLabel*>(QStringLiteral("lbl_notice"));
    ASSERT_TRUE(banner && notice);
    cw.w()._refresh_estimate(nullptr);
    ASSERT_EQ(banner->text(), QStringLiteral("素材充足 · 可直接开跑"));

    script = [clip](ScriptWorker& k) {
        k.emit_bad(clip, mix::BAD_CLIP_CUT_SHORT);
        k.emit_failed(1, 0, 0);
        k.emit_done({});
    };
    boxes.clear();
    box_texts.clear();
    answer = int(QMessageBox::RejectRole);
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();

    const QString named = QStringLiteral("已排除素材 c1.mp4（") + mix::BAD_CLIP_CUT_SHORT + QStringLiteral("）");
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("⚠ 一条都没出：") + named + QStringLiteral(" · 用时 ")))
        << status(w).toStdString();
    EXPECT_EQ(notice->text(), status(w));
    ASSERT_EQ(boxes, QStringList{QStringLiteral("一条都没出")});
    EXPECT_TRUE(box_texts.value(0).startsWith(QStringLiteral("原因：") + named)) << box_texts.value(0).toStdString();
    for (const QString& text : {status(w), w->toolTip(), box_texts.value(0)})
        for (const char* other : {"重置已用", "「拿」", "排列"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(other))) << text.toStdString();
    EXPECT_TRUE(mix::card_excluded_paths(w->data()).contains(platform::path_key(clip)));
    EXPECT_EQ(banner->text(),
              QStringLiteral("轨道「t1」的素材都已排除（c1.mp4）：换上完好的素材，或在「排除」里移出后再跑"));
}

// Cut copies are counted nowhere: before a run, those the card's analysis
// found cut short; after it, those it left out. The chip ("✓ 可直接出 N"), the
// estimate and the exclusions button say the same number, and a copy
// rewritten whole since counts again at the next run's end.
TEST_F(RunFixture, TheChipAndTheEstimateCountWhatARunWouldTake)
{
    const QString root = cw.base.file(QStringLiteral("src"));
    Json c = make_card(QStringLiteral("u-Cuts"), QStringLiteral("Cuts"), root, 1, 5);
    c["dedup_mode"] = "direct";
    c["compress"] = true;
    c["count"] = 1;
    c["out_dir"] = u8(out_root);
    QStringList clips;
    Json ok = Json::object();
    for (const Json& p : c["tracks"][0]["clips"]) {
        const QString clip = qs(p.get<std::string>());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(clip).path()));
        ASSERT_TRUE(write_all(clip, QByteArray(100, 'x')));
        ok[p.get<std::string>()] = !clips.isEmpty();  // the first misses the standard: a run converts it
        clips << clip;
    }
    ASSERT_TRUE(QDir().mkpath(out_root));
    auto* w = qobject_cast<CardWidget*>(cw.w()._append_card(std::make_shared<Json>(c))->editor());
    ASSERT_TRUE(w);
    cw.w()._select_card(item_of(w), false);
    auto* chip = w->findChild<QLabel*>(QStringLiteral("lbl_same_cnt"));
    auto* avail = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_avail"));
    auto* excl = w->findChild<QPushButton*>(QStringLiteral("btn_excl"));
    ASSERT_TRUE(chip && avail && excl);
    // Three of the five are cut copies, as the analysis read them: it names
    // them with their files, and no count before a run takes them.
    Json cut = Json::object();
    for (int i = 2; i < 5; ++i) {
        const auto st = platform::file_stamp(clips[i]);
        ASSERT_TRUE(st);
        cut[u8(clips[i])] = Json::array({st->size, st->mtime_ns / 1000000000});
    }
    CardWidgetProbe::same_result(*w) = Json{{"ok_clips", ok}, {"cut_clips", cut}};
    w->_recount_same_chip();
    cw.w()._refresh_estimate(nullptr);
    ASSERT_EQ(chip->text(), QStringLiteral("✓ 可直接出 2"));
    ASSERT_EQ(avail->text(), QStringLiteral("余量 2 ✓"));
    EXPECT_TRUE(excl->isHidden());  // counted out, not excluded

    // The run reads them cut too and leaves them out.
    script = [clips](ScriptWorker& k) {
        for (int i = 2; i < 5; ++i)
            k.emit_bad(clips[i], mix::BAD_CLIP_CUT_SHORT, platform::file_stamp(clips[i]));
        k.emit_done({QStringLiteral("/o/a.mp4")});
    };
    answer = int(QMessageBox::RejectRole);
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    EXPECT_EQ(chip->text(), QStringLiteral("✓ 可直接出 2"));
    EXPECT_EQ(avail->text(), QStringLiteral("余量 2 ✓"));
    EXPECT_EQ(excl->text(), QStringLiteral("排除 3 ⚠️"));

    // One copied again whole: the next run takes it, and every count follows.
    ASSERT_TRUE(write_all(clips[3], QByteArray(900, 'y')));
    script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/b.mp4")}); };
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    EXPECT_EQ(chip->text(), QStringLiteral("✓ 可直接出 3"));
    EXPECT_EQ(avail->text(), QStringLiteral("余量 3 ✓"));
    EXPECT_EQ(excl->text(), QStringLiteral("排除 2 ⚠️"));
}

// A run that made nothing for a reason the count cannot show (every output
// under the rate floor; every combination already made in today's folder):
// the estimate says that reason from then on, a run of the card asks first,
// and a run that makes an output again takes the reason away.
TEST_F(RunFixture, TheEstimateKnowsWhatTheLastRunLearned)
{
    mix::BatchStop used_up;
    used_up.kind = mix::BatchStop::Kind::used_up;
    struct Case {
        const char* label;
        ScriptWorker::Script script;
        const char* banner;
    };
    const Case cases[] = {
        {"every output under the floor",
         [](ScriptWorker& k) {
             k.emit_failed(3, 3, 964000);
             k.emit_done({});
         },
         "上次运行：3 条成片都因码率不足被丢弃：视频码率只有 964 kbps，低于最低 1000 kbps"},
        {"every combination made",
         [used_up](ScriptWorker& k) {
             k.emit_stopped(used_up);
             k.emit_done({});
         },
         "这个产出目录里能出的组合都出过了（上次运行已用完）："},
    };
    auto* banner = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
    auto* avail = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_avail"));
    ASSERT_TRUE(banner && avail);
    // The dedup block's cards write to the block's folder.
    AppAccess::state(cw.w()).settings.values.final_out_root = out_root;
    ASSERT_TRUE(QDir().mkpath(out_root));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString product = QStringLiteral("Told%1").arg(++n);
        Json rec = make_card(QStringLiteral("u-") + product, product, cw.base.file(QStringLiteral("src")), 2, 3);
        rec["dedup_mode"] = "final";
        rec["count"] = 5;  // of nine combinations
        rec["out_dir"] = u8(out_root);
        ASSERT_TRUE(QDir().mkpath(qs(rec["src_dir"].get<std::string>())));
        auto* w = qobject_cast<CardWidget*>(cw.w()._append_card(std::make_shared<Json>(rec))->editor());
        ASSERT_TRUE(w);
        cw.w()._switch_block(QStringLiteral("final"));
        cw.w()._select_card(item_of(w), false);
        cw.w()._refresh_estimate(nullptr);
        ASSERT_EQ(banner->text(), QStringLiteral("素材充足 · 可直接开跑"));

        script = c.script;
        answer = int(QMessageBox::RejectRole);
        ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
        wait_idle();
        cw.w()._refresh_estimate(nullptr);
        EXPECT_TRUE(banner->text().startsWith(QString::fromUtf8(c.banner))) << banner->text().toStdString();
        EXPECT_EQ(avail->text(), QStringLiteral("余量 0 ✗"));

        // Run again: the window asks, and Cancel starts nothing.
        boxes.clear();
        const int before = made;
        cw.w().run_one(w);
        QDeadlineTimer until(test_limit_ms(10000));
        while (boxes.isEmpty() && made == before && !until.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        wait_idle();
        EXPECT_EQ(boxes, QStringList{QStringLiteral("出不了新的")});
        EXPECT_EQ(made, before);

        // Another output rate is another card: the reason no longer stands.
        w->data()["out_bitrate"] = "8000";
        cw.w()._refresh_estimate(nullptr);
        EXPECT_EQ(banner->text(), QStringLiteral("素材充足 · 可直接开跑"));
        w->data()["out_bitrate"] = "small";

        // A run that makes an output takes it away.
        script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
        ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
        wait_idle();
        EXPECT_FALSE(w->data().contains("run_verdict"));
        cw.w()._refresh_estimate(nullptr);
        EXPECT_EQ(banner->text(), QStringLiteral("素材充足 · 可直接开跑"));
    }
}

// A copy card whose folder a run used up, then the clips its check left out
// converted in place (the page's 去规整): the clips are other clips, so the
// estimate counts them again and 运行此卡 asks nothing; before the
// conversion both said the folder was used up.
TEST_F(RunFixture, AUsedUpVerdictGoesWhenTheLeftOutClipsAreConverted)
{
    // The check passes a clip whose file holds the standard.
    std::atomic<int> analyses{0};
    CardWidget::seams.analyze = [&analyses](const Json& tracks, Json cache, const dedup::AnalyzeOptions&) {
        ++analyses;
        Json ok = Json::object();
        for (const Json& t : tracks)
            for (const Json& c : t["clips"])
                ok[c.get<std::string>()] = ovx::test::read_all(qs(c.get<std::string>())).startsWith("standard");
        return dedup::CardAnalysisRun{Json{{"total", ok.size()}, {"same", ok.size()}, {"ok_clips", ok}},
                                      std::move(cache)};
    };
    Json rec = make_card(QStringLiteral("u-Copy"), QStringLiteral("Copy"), cw.base.file(QStringLiteral("src")), 2, 3);
    rec["dedup_mode"] = "direct";
    rec["compress"] = false;
    rec["count"] = 4;
    rec["out_dir"] = u8(out_root);
    auto* w = qobject_cast<CardWidget*>(cw.w()._append_card(std::make_shared<Json>(rec))->editor());
    ASSERT_TRUE(w);
    QStringList left_out;
    for (const Json& t : w->data()["tracks"])
        for (const Json& c : t["clips"]) {
            const QString path = qs(c.get<std::string>());
            const bool odd = path.endsWith(QStringLiteral("c3.mp4"));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(odd ? "another standard" : "standard");
            f.close();
            // Written well before the run, as footage is.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
            if (odd)
                left_out << path;
        }
    cw.w()._select_card(item_of(w), false);
    auto* banner = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
    auto* avail = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_avail"));
    ASSERT_TRUE(banner && avail);
    const auto checked = [&] { return estimate_has_verdict(w, banner); };
    w->_start_param_scan();
    ASSERT_TRUE(poll_until(checked, std::chrono::milliseconds(test_limit_ms(10000)))) << banner->text().toStdString();
    ASSERT_EQ(banner->text(), QStringLiteral("素材充足 · 可直接开跑"));  // four combinations of the standard clips
    const auto asks = [&] { return asks_nothing_new(w); };

    mix::BatchStop used_up;
    used_up.kind = mix::BatchStop::Kind::used_up;
    script = [used_up](ScriptWorker& k) {
        k.emit_stopped(used_up);
        k.emit_done({});
    };
    answer = int(QMessageBox::RejectRole);
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    cw.w()._refresh_estimate(nullptr);
    const QString used = QStringLiteral("这个产出目录里能出的组合都出过了（上次运行已用完）");
    EXPECT_TRUE(banner->text().startsWith(used)) << banner->text().toStdString();
    EXPECT_EQ(avail->text(), QStringLiteral("余量 0 ✗"));
    EXPECT_TRUE(asks());

    // The page converts the two it left out, in place, under their names;
    // back on the card its check passes every clip.
    for (const QString& path : std::as_const(left_out)) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("standard, converted");
    }
    w->_start_param_scan();
    ASSERT_TRUE(poll_until(checked, std::chrono::milliseconds(test_limit_ms(10000)))) << banner->text().toStdString();
    cw.w()._refresh_estimate(nullptr);
    EXPECT_EQ(banner->text(), QStringLiteral("素材充足 · 可直接开跑"));
    EXPECT_EQ(avail->text(), QStringLiteral("余量 9 ✓"));
    EXPECT_FALSE(asks());
    CardWidget::seams = {};
}

// A full temporary-file disk is about that disk: a run whose joins would
// work on another one is not asked about it; on that disk the estimate, the
// card's own capacity row, 运行此卡 and a run of all cards say it; and a run
// of all cards that then makes its outputs takes it away from every one.
TEST_F(RunFixture, ATempDiskVerdictIsAboutItsDiskAndGoesWithARunThatMakesOutputs)
{
    CardWidget* w = add_picture_card(QStringLiteral("Tmp"));
    ASSERT_TRUE(w);
    const Json rec = w->data();
    auto* banner = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
    auto* row = w->findChild<QLabel*>(QStringLiteral("lbl_limit_note"));
    ASSERT_TRUE(banner && row);
    cw.w()._refresh_estimate(nullptr);
    const QString ready = QStringLiteral("素材充足 · 可直接开跑");
    ASSERT_EQ(banner->text(), ready);
    const QString said = QStringLiteral("临时文件所在的盘满了");

    // The disk a join of this card's run would work on now.
    const QString disk = platform::mount_point_of(mix::scratch_root_for(run_batch_dir(w->data(), out_root)));
    const auto fills = [](const QString& mount) {
        mix::BatchStop s;
        s.kind = mix::BatchStop::Kind::disk_full;
        s.disk = mix::BatchStop::Disk::scratch;
        s.err = ENOSPC;
        s.mount = mount;
        s.folder = mount + QStringLiteral("/ovy_join_x");
        s.free_bytes = 3 << 20;
        return [s](ScriptWorker& k) {
            k.emit_failed(1, 0, 0);
            k.emit_stopped(s);
            k.emit_done({});
        };
    };
    const auto asks = [&] { return asks_nothing_new(w); };

    // Measured on a disk no join of this card would use now: nothing is said.
    script = fills(QStringLiteral("/mnt/another-temp-disk"));
    answer = int(QMessageBox::RejectRole);
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    cw.w()._refresh_estimate(nullptr);
    EXPECT_EQ(banner->text(), ready);
    EXPECT_FALSE(row->text().contains(said)) << row->text().toStdString();
    EXPECT_FALSE(asks()) << "another disk's lesson is not this run's";

    // On the disk its joins would use: said everywhere before the next run.
    script = fills(disk);
    answer = int(QMessageBox::RejectRole);
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    cw.w()._refresh_estimate(nullptr);
    EXPECT_TRUE(banner->text().startsWith(QStringLiteral("上次运行：") + said)) << banner->text().toStdString();
    EXPECT_TRUE(row->text().contains(said)) << row->text().toStdString();
    EXPECT_TRUE(asks());

    // A run of all cards: its pre-check names it; the run makes its six.
    HalvaneApp::seams.scan = [tracks = rec.at("tracks")](const QString&, const QSet<QString>&) {
        return tracks;
    };
    script = [](ScriptWorker& k) {
        QStringList outs;
        for (int i = 1; i <= 6; ++i)
            outs << QStringLiteral("/o/%1.mp4").arg(i);
        k.emit_done(outs);
    };
    const auto run_all_cards = [&] {
        boxes.clear();
        box_mains.clear();
        // The pre-check's box is answered 继续运行.
        answer = std::nullopt;
        HalvaneApp::seams.before_box = [](QMessageBox& box) {
            QTimer::singleShot(0, &box, [&box] {
                if (QAbstractButton* yes = box.button(QMessageBox::Yes))
                    yes->click();
                else
                    box.reject();
            });
        };
        const int before = made;
        cw.w().run_all();
        QDeadlineTimer until(test_limit_ms(20000));
        while (made == before && !until.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        wait_idle();
        while (cw.w()._is_busy() && !until.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        HalvaneApp::seams.before_box = {};
        return made > before;
    };
    ASSERT_TRUE(run_all_cards());
    EXPECT_TRUE(box_mains.join('\n').contains(said)) << box_mains.join('\n').toStdString();
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("完成 6/6 条"))) << status(w).toStdString();

    // Gone from every place that said it.
    EXPECT_FALSE(w->data().contains("run_verdict"));
    cw.w()._refresh_estimate(nullptr);
    EXPECT_EQ(banner->text(), ready);
    EXPECT_FALSE(row->text().contains(said)) << "the card's capacity row: " << row->text().toStdString();
    EXPECT_FALSE(asks());
    ASSERT_TRUE(run_all_cards());
    EXPECT_FALSE(box_mains.join('\n').contains(said)) << box_mains.join('\n').toStdString();
}

// A run stopped because the private temporary folder's small disk could not
// take the copy of the card's ad-review picture, while its joins would work
// on the output's disk: with that disk still full the estimate, the card's
// capacity row and 运行此卡 say so before the next run (never 可直接开跑),
// and the saved card keeps it for the next start; once room is made there
// nothing is said; and a run that makes outputs takes it away.
TEST_F(RunFixture, ATempDiskThatWouldNotTakeThePictureIsSaidWhileItIsFull)
{
    const QString temp = platform::private_temp_dir();
    MemoryDisk small(temp, {32 * 1024, 0, false, "0700"});
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a memory disk here (" << small.why() << ")";
    CardWidget* w = add_picture_card(QStringLiteral("Pic"));
    ASSERT_TRUE(w);
    auto* banner = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
    auto* row = w->findChild<QLabel*>(QStringLiteral("lbl_limit_note"));
    ASSERT_TRUE(banner && row);
    const QString ready = QStringLiteral("素材充足 · 可直接开跑");
    const QString said = QStringLiteral("临时文件所在的盘满了");
    const auto look = [&] {
        cw.w()._refresh_estimate(nullptr);
        w->_update_limit();
    };
    // The picture's copy goes on that disk (the joins on the output's disk,
    // where that is a local one with room).
    ASSERT_EQ(platform::mount_point_of(mix::held_root()), temp);

    // The worker's stop when the disk refuses the picture's copy.
    const auto copy_refused = [] {
        mix::BatchStop s;
        s.kind = mix::BatchStop::Kind::disk_full;
        s.disk = mix::BatchStop::Disk::scratch;
        s.err = ENOSPC;
        s.folder = mix::held_root();
        s.mount = platform::mount_point_of(s.folder);
        s.free_bytes = static_cast<long long>(platform::disk_free(s.folder).value_or(0));
        return [s](ScriptWorker& k) {
            k.emit_stopped(s);
            k.emit_done({});
        };
    };
    const auto stopped_on_the_full_disk = [&] {
        small.fill_bytes();
        script = copy_refused();
        answer = int(QMessageBox::RejectRole);
        if (!cw.w()._launch_card(cw.w()._single_card(w)))
            return false;
        wait_idle();
        look();
        return true;
    };
    const auto asks = [&] { return asks_nothing_new(w); };

    ASSERT_TRUE(stopped_on_the_full_disk());
    EXPECT_TRUE(banner->text().startsWith(QStringLiteral("上次运行：") + said + QStringLiteral("（") + temp))
        << banner->text().toStdString();
    EXPECT_TRUE(row->text().contains(said)) << row->text().toStdString();
    EXPECT_TRUE(asks());
    EXPECT_TRUE(asks()) << "said again while the disk is full";
    cw.timing.advance(1200);  // the cards' save after a change
    cw.store->wait_writers(test_limit(std::chrono::seconds(5)));
    EXPECT_TRUE(cw.cards_file().contains(QStringLiteral("scratch_full"))) << "kept for the next start";

    // Room made there: nothing is said, and 运行此卡 just runs.
    small.free_bytes();
    look();
    EXPECT_EQ(banner->text(), ready);
    EXPECT_FALSE(row->text().contains(said)) << row->text().toStdString();
    EXPECT_FALSE(asks());

    // Full again: said again; a run that makes its outputs takes it away,
    // though the disk is still full.
    ASSERT_TRUE(stopped_on_the_full_disk());
    EXPECT_TRUE(banner->text().startsWith(QStringLiteral("上次运行：") + said)) << banner->text().toStdString();
    script = [](ScriptWorker& k) {
        QStringList outs;
        for (int i = 1; i <= 6; ++i)
            outs << QStringLiteral("/o/%1.mp4").arg(i);
        k.emit_done(outs);
    };
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    look();
    EXPECT_FALSE(w->data().contains("run_verdict"));
    EXPECT_EQ(banner->text(), ready);
    EXPECT_FALSE(row->text().contains(said)) << row->text().toStdString();
}

// The estimate of a clean-water card says when no picture stands at its
// picture's path (a text named like one, say) instead of 可直接开跑, the
// path as it is named (markup in a name is text), and goes back once a
// picture stands there.
TEST_F(RunFixture, TheEstimateSaysWhenTheCardsPictureIsNoPicture)
{
    const QString pic = cw.base.file(QStringLiteral("广审<i>图.png"));
    {
        QFile f(pic);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a text, not a picture\n");
    }
    Json rec = make_card(QStringLiteral("u-Pic"), QStringLiteral("Pic"), cw.base.file(QStringLiteral("src")), 2, 3);
    rec["dedup_mode"] = "qing";
    rec["count"] = 5;
    rec["out_dir"] = u8(out_root);
    rec["qing_border_file"] = u8(pic);
    auto* w = qobject_cast<CardWidget*>(cw.w()._append_card(std::make_shared<Json>(rec))->editor());
    ASSERT_TRUE(w);
    cw.w()._select_card(item_of(w), false);
    auto* banner = cw.w().findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
    ASSERT_TRUE(banner);
    cw.w()._refresh_estimate(nullptr);
    EXPECT_EQ(banner->text(), QStringLiteral("广审图「") + pic + QStringLiteral("」不是图片 · 清水卡没有广审图不出片"));
    EXPECT_EQ(banner->textFormat(), Qt::PlainText);

    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    ASSERT_TRUE(img.save(pic, "PNG"));
    cw.w()._refresh_estimate(nullptr);
    EXPECT_EQ(banner->text(), QStringLiteral("素材充足 · 可直接开跑"));
}

// The end a run left on a card's entry stays when the card is opened again
// after its editor was let go: selecting it does not wipe it to "待跑".
TEST_F(RunFixture, AnEntrysEndStatusOutlivesItsEditor)
{
    const char* const ends[] = {"已停止", "失败：一条都没出"};
    int n = 0;
    for (const char* end : ends) {
        SCOPED_TRACE(end);
        CardWidget* w = add_card(QStringLiteral("Kept%1").arg(++n));
        ASSERT_TRUE(w);
        ASSERT_TRUE(QDir().mkpath(qs(w->data()["src_dir"].get<std::string>())));
        CardListItem* it = item_of(w);
        ASSERT_TRUE(it);
        BatchCard card(batch_working_copy(w->data()), w->card(), out_root, it);
        card.show_end(QString::fromUtf8(end), QStringLiteral("#e08080"), std::nullopt);
        AppAccess::drop_editor(cw.w(), it, it->editor());
        ASSERT_FALSE(it->editor());
        cw.w()._select_card(it, false);
        spin(20);
        ASSERT_TRUE(it->editor());
        EXPECT_EQ(it->status_text().value_or(QString()), QString::fromUtf8(end));
        EXPECT_EQ(qobject_cast<CardWidget*>(it->editor())->status_label()->text(), QString::fromUtf8(end));
    }
}

// A forced count asked for while an earlier count is still out is taken up
// once that one is in: the badge ends on the folder as it is now.
TEST_F(RunFixture, TheCountAfterTheLastOutputIsTheOneShown)
{
    CardWidget* w = add_card(QStringLiteral("Late"));
    ASSERT_TRUE(w);
    auto* badge = w->findChild<QLabel*>(QStringLiteral("lbl_out_count"));
    ASSERT_TRUE(badge);
    const QString own = out_root + QStringLiteral("/Late/d");
    ASSERT_TRUE(QDir().mkpath(own));
    QFile(own + QStringLiteral("/1.mp4")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(wait_out_counts_done(std::chrono::seconds(30)));
    spin(50);
    w->_refresh_out_count(true);
    // Counted on its thread, not yet shown: a second output and a second request.
    ASSERT_TRUE(wait_out_counts_done(std::chrono::seconds(30)));
    QFile(own + QStringLiteral("/2.mp4")).open(QIODevice::WriteOnly);
    w->_refresh_out_count(true);
    EXPECT_TRUE(spin_until([&] { return badge->text() == QStringLiteral("库里 2 条"); }, 5000))
        << badge->text().toStdString();

    // Another card writing to the same root counts its own folder only.
    CardWidget* other = add_card(QStringLiteral("Fresh"));
    ASSERT_TRUE(other);
    auto* fresh = other->findChild<QLabel*>(QStringLiteral("lbl_out_count"));
    EXPECT_TRUE(spin_until([&] { return fresh->text() == QStringLiteral("库里空"); }, 5000))
        << fresh->text().toStdString();
}

TEST_F(RunFixture, BatchCardsEndOnTheirCardsCountsAndHistory)
{
    RunState& run = AppAccess::state(cw.w()).run;
    auto* stat = cw.w().findChild<QLabel*>(QStringLiteral("lbl_out_stat"));
    ASSERT_TRUE(stat);
    run.queue.reset_counts();
    struct Case {
        const char* product;
        ScriptWorker::Script script;
        const char* status;  // its start; the seconds follow
        long long count;
        const char* err;
        const char* stat;
    };
    const Case cases[] = {
        // Fewer than the card's 10: done, yet the batch ends as one with a failure.
        {"BatchShort", [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4"), QStringLiteral("/o/b.mp4")}); },
         "完成 2/10 条 · 用时 ", 2, "", "产出：成功 2 · 失败 0"},
        {"BatchError", [](ScriptWorker& k) { k.emit_error(QStringLiteral("坏了")); }, "失败：坏了", 0, "坏了",
         "产出：成功 2 · 失败 1"},
        {"BatchNone", [](ScriptWorker& k) { k.emit_done({}); }, "失败：一条都没出", 0, "一条都没出",
         "产出：成功 2 · 失败 2"},
    };
    for (const Case& c : cases) {
        CardWidget* w = add_card(QString::fromUtf8(c.product));
        script = c.script;
        run.queue.set_batch_mode(true);
        run.queue.set_batch_had_failure(false);
        auto b = std::make_shared<BatchCard>(batch_working_copy(w->data()), w->card(), out_root, item_of(w));
        ASSERT_TRUE(cw.w()._launch_card(b)) << c.product;
        wait_idle();
        EXPECT_TRUE(status(w).startsWith(QString::fromUtf8(c.status))) << status(w).toStdString();
        EXPECT_TRUE(run.queue.batch_had_failure()) << c.product;
        EXPECT_EQ(stat->text(), QString::fromUtf8(c.stat)) << c.product;
        const Json h = history(QString::fromUtf8(c.product));
        ASSERT_EQ(h.size(), 1u) << c.product;
        EXPECT_EQ(h[0]["count"], c.count) << c.product;
        EXPECT_EQ(h[0]["ok"], c.count > 0) << c.product;
        EXPECT_EQ(h[0]["err"], c.err) << c.product;
        EXPECT_EQ(h[0]["mode"], "direct") << c.product;
        EXPECT_EQ(qs(h[0]["out"].get<std::string>()), b->output) << c.product;
        EXPECT_FALSE(run.queue.batch_mode()) << c.product;  // nothing else queued: the batch is over
    }
}

// A batch whose start could not hold the card's music names it at its end,
// alone and in a run of all cards, whether it made some or none: the card's
// status, its list entry and its history line; and a history line keeps the
// input that failed outputs, not only the count.
TEST_F(RunFixture, ABatchWithoutItsMusicOrWithOutputsAnInputFailedSaysSoAtItsEnd)
{
    const QString gone = cw.base.file(QStringLiteral("usb/night.mp3"));
    const mix::WentWithout lost{mix::InputFault::Kind::music, gone, {}};
    const QString without = QStringLiteral("找不到 BGM，这批出片没有背景音");
    mix::OutputTally tune;
    tune.failed = 2;
    tune.by_input = 2;
    tune.input = {mix::InputFault::Kind::music, QStringLiteral("/m/a.mp3"), QStringLiteral("不是能读的媒体文件")};
    struct Case {
        const char* product;
        bool batch;
        int made;
        bool music_gone;
        mix::OutputTally tally;
        const char* status;  // its start
        QString err;
    };
    const Case cases[] = {
        {"AloneSome", false, 3, true, {}, "⚠ 完成 3 条 · 找不到 BGM，这批出片没有背景音 · 用时 ", without},
        {"AloneNone", false, 0, true, tune,
         "⚠ 一条都没出：2 条成片都没做成：配乐读不了：/m/a.mp3（不是能读的媒体文件） · 找不到 BGM，这批出片没有背景音 · 用时 ",
         QStringLiteral("一条都没出（2 条成片都没做成：配乐读不了：/m/a.mp3（不是能读的媒体文件）） · ") + without},
        {"BatchSome", true, 3, true, {}, "完成 3/10 条 · 找不到 BGM，这批出片没有背景音 · 用时 ", without},
        {"BatchNone", true, 0, true, {}, "失败：一条都没出 · 找不到 BGM，这批出片没有背景音",
         QStringLiteral("一条都没出 · ") + without},
        // Outputs one input failed: the history keeps that input.
        {"AloneTune", false, 3, false, tune, "完成 3 条 ✅ · 失败 2 条（配乐读不了：/m/a.mp3（不是能读的媒体文件）） · 用时 ",
         QStringLiteral("失败 2 条（配乐读不了：/m/a.mp3（不是能读的媒体文件））")},
        {"BatchTune", true, 3, false, tune, "完成 3/10 条 · 失败 2 条（配乐读不了：",
         QStringLiteral("失败 2 条（配乐读不了：/m/a.mp3（不是能读的媒体文件））")},
    };
    answer = int(QMessageBox::RejectRole);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        CardWidget* w = add_card(QString::fromUtf8(c.product));
        script = [&c, lost](ScriptWorker& k) {
            if (c.music_gone)
                k.emit_went_without(lost);
            if (c.tally.failed > 0)
                k.emit_tally(c.tally);
            QStringList outs;
            for (int i = 0; i < c.made; ++i)
                outs << QStringLiteral("/o/%1.mp4").arg(i);
            k.emit_done(outs);
        };
        ASSERT_TRUE(launch(w, c.batch));
        wait_idle();
        EXPECT_TRUE(status(w).startsWith(QString::fromUtf8(c.status))) << status(w).toStdString();
        CardListItem* it = item_of(w);
        ASSERT_TRUE(it);
        EXPECT_EQ(it->status_text().value_or(QString()), status(w));
        const Json h = history(QString::fromUtf8(c.product));
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(qs(h[0]["err"].get<std::string>()), c.err);
        EXPECT_EQ(h[0]["count"], c.made);
        EXPECT_EQ(h[0]["ok"], false);  // not the run the card asked for: the history view marks it
    }
}

// The side list's bar of a card follows outputs made, not outputs tried: at 0
// made it shows nothing, for a new card, while every output so far failed,
// and after Stop.
TEST_F(RunFixture, TheListEntrysBarIsEmptyWhileNothingIsMade)
{
    CardWidget* w = add_card(QStringLiteral("Bar0"));
    CardListFace* it = entry_face(cw.w(), item_of(w));
    ASSERT_TRUE(it);
    auto painted = [&] {
        // Pixels of the chunk's green in the bar as drawn.
        const QImage img = it->progress->grab().toImage();
        const QColor green(th("green"));
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixelColor(x, y) == green;
        return n;
    };
    EXPECT_EQ(it->progress->maximumWidth(), 0) << "a new card shows no bar";

    std::atomic<bool> reported{false};
    script = [&reported](ScriptWorker& k) {
        for (int i = 1; i <= 3; ++i) {
            k.emit_failed(i, 0, 0);
            k.emit_progress(0, 6);
        }
        reported = true;
        while (!k.canceled())
            QThread::msleep(5);
        k.emit_done({});
    };
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    QDeadlineTimer until(test_limit_ms(5000));
    while (!reported && !until.hasExpired())
        spin(5);
    spin(100);
    EXPECT_EQ(it->progress->maximum(), 6);
    EXPECT_EQ(it->progress->value(), 0);
    EXPECT_EQ(it->progress->maximumWidth(), 64);
    EXPECT_EQ(painted(), 0) << "three failed, none made: an empty bar";

    cw.w().stop_all();
    wait_idle();
    EXPECT_EQ(it->progress->maximumWidth(), 0) << "after Stop the bar goes";
}

TEST_F(RunFixture, BatchCardBadClipsBecomeExclusionsOnce)
{
    CardWidget* w = add_card(QStringLiteral("Bad1"));
    script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
    AppAccess::run_queue(cw.w()).set_batch_mode(true);
    auto b = std::make_shared<BatchCard>(w->data(), w->card(), out_root, item_of(w));
    b->bad_files = {{QStringLiteral("/src/Bad1/t1/c1.mp4"), QStringLiteral("broken")},
                    {QStringLiteral("/src/Bad1/t1/c1.mp4"), QStringLiteral("again")}};
    AppAccess::road(cw.w()).store_exclusions(*b);
    const Json& ex = w->data()["excluded"];
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0]["reason"], "broken");
    AppAccess::run_queue(cw.w()).set_batch_mode(false);
}

}  // namespace
}  // namespace ovx::test
