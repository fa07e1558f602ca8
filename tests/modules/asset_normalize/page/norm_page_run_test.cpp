// The folder batch from the page with a fake converter: refusals, the
// confirmation, the locked controls, progress, failure marks, the summary and
// the rescan; stopping, clearing and quitting.
#include "norm_page_fixture.h"

#include "modules/asset_normalize/live_runs.h"

#include <QCheckBox>
#include <QRegularExpression>

using namespace ovx;
using namespace ovx::test;

namespace {

bool finished(asset_normalize::RunTh* th)
{
    return th && th->isFinished();
}

}  // namespace

TEST_F(NormPageTest, ABatchFromConfirmationToSummary)
{
    fake_media();
    products_made();
    AssetNormalizePage& p = loaded();
    QList<QStringList> told;  // what the window hears of the clips replaced
    p.on_clips_replaced([&](const QStringList& clips) { told << clips; });
    p._start();
    EXPECT_EQ(boxes, QStringList{"提示 | 先添加素材文件夹"});
    EXPECT_TRUE(log_text().contains("[WARN] 规整 | 点开始被挡：列表里一个文件夹都没有"));

    const QString a = folder("a");
    clip("a/1_std.mp4", standard_info());
    clip("a/2_small.mp4", sized_info(720, 1280));
    clip("a/3_small.mp4", sized_info(720, 1280), "failed:编码器说不行");
    clip("a/4_broken.mp4", std::nullopt);
    const QString card = folder("card");
    p.add_path(a);
    p.add_path(card, "卡 · 轨1", Json{{"w", 720}, {"h", 1280}});
    ASSERT_TRUE(wait_for([&] { return settled(0) && settled(1); }));

    // Declined: the question's default is No; nothing is locked.
    boxes.clear();
    bool no_default = false;
    AssetNormalizePage::seams.before_box = [&](QMessageBox& box) {
        no_default = box.defaultButton() == box.button(QMessageBox::No);
    };
    p._start();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], "确认规整 | 将把所选文件夹里的视频【重编码】成统一规格，校验通过后【替换原文件】：\n\n"
                        "  · 自己拖进来的 1 个 → 1080×1920 / 30fps / Main / 5000k\n"
                        "  · 从卡片轨道来的 1 个 → 尺寸跟卡片（720×1280）\n\n失败或校验不通过时原片不动。\n\n继续？");
    EXPECT_TRUE(no_default);
    EXPECT_TRUE(part<QPushButton>("btn_run")->isEnabled());
    EXPECT_EQ(p.run_thread(), nullptr);
    EXPECT_TRUE(log_text().contains("确认框被取消（没点「是」），本批没跑"));

    // Yes: the controls lock while the batch runs.
    hold();
    answer = QMessageBox::Yes;
    part<QPushButton>("btn_run")->click();
    ASSERT_TRUE(p.run_thread());
    ASSERT_TRUE(wait_for([&] { return converting.load() > 0; }));
    for (const char* n : {"btn_run", "btn_rot_dirs", "btn_rot_files", "rb_1080", "rb_720", "cb_fps"})
        EXPECT_FALSE(part<QWidget>(n)->isEnabled()) << n;
    for (const char* n : {"cb_br", "chk_gpu", "btn_add", "btn_clear", "btn_stop"})
        EXPECT_TRUE(part<QWidget>(n)->isEnabled()) << n;

    // Meanwhile: another start, a rotation start, a clear and a rescan do nothing.
    boxes.clear();
    auto* first = p.run_thread();
    p.rows()[0].row->findChild<QPushButton*>("btn_one")->click();
    EXPECT_EQ(p.run_thread(), first);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(log_text().contains("点开始被忽略：上一批还在跑（需要先点「停止」）"));
    p._clear();
    EXPECT_EQ(p.rows().size(), 2u);
    EXPECT_EQ(status(), "⛔ 正在处理中，先点「停止」再清空");
    p._rescan_all();
    EXPECT_EQ(p.running_scans(), 0);

    release();
    // A batch with a failure does not read as all done.
    ASSERT_TRUE(wait_for([&] { return status().startsWith("⚠️ 完成（有失败）"); }));
    const QString sep = QStringLiteral("\u3000\uFF5C\u3000");
    EXPECT_TRUE(status().startsWith("⚠️ 完成（有失败）：成功 1 · 跳过 1 · 失败 1 · 用时 ")) << status().toStdString();
    EXPECT_TRUE(status().contains(sep + "⛔ 预检跳过 1 个（读参数 / 读尺寸 / 试解码 未通过"));
    EXPECT_TRUE(status().contains(sep + "首个原因："));
    EXPECT_EQ(part<QProgressBar>("pbar")->value(), 100);
    EXPECT_TRUE(part<QPushButton>("btn_run")->isEnabled());
    EXPECT_FALSE(part<QPushButton>("btn_stop")->isEnabled());
    ASSERT_TRUE(p.fail_reasons());
    EXPECT_EQ(p.fail_reasons()->size(), 2);  // the unusable clip is reported as failed too
    // Every row is scanned again: the failure marks give way to counts.
    EXPECT_TRUE(wait_for([&] { return settled(0) && settled(1) && !stat_of(0).startsWith("⛔"); }));
    EXPECT_EQ(stat_of(1), "没有视频文件");
    // Told once: the clip converted in place, not the one kept, failed or unusable.
    EXPECT_EQ(told, QList<QStringList>{{dir.file("a/2_small.mp4")}});
}

TEST_F(NormPageTest, ProgressAndFailureMarks)
{
    AssetNormalizePage& p = loaded();
    const QString a = folder("m/clip");
    const QString b = folder("m/clips");
    const QString sub = folder("m/clip/sub");
    p.add_path(a, {}, nullptr, false);
    p.add_path(b, {}, nullptr, false);
    p.add_path(sub, {}, nullptr, false);

    p._on_progress(7, 20, QString(60, 'n'));
    EXPECT_EQ(part<QProgressBar>("pbar")->value(), 35);
    EXPECT_EQ(part<QProgressBar>("pbar")->format(), "7/20  %p%");
    EXPECT_EQ(status(), "正在处理：" + QString(50, 'n'));
    p._on_progress(0, 0, "x");
    EXPECT_EQ(part<QProgressBar>("pbar")->value(), 35);
    EXPECT_EQ(status(), "正在处理：x");

    p._on_file_done(b + "/x.mp4", "converted·CPU", "");
    p._on_file_done(b + "/x.mp4", "skipped", "已达标");
    EXPECT_FALSE(p.fail_reasons());
    EXPECT_EQ(stat_of(1), "未检查");
    p._on_file_done(sub + "/deep/x.mp4", "failed", QString(40, 'r'));
    EXPECT_EQ(stat_of(0), "⛔ " + QString(36, 'r'));  // the earlier row that holds it
    EXPECT_EQ(stat_of(2), "未检查");
    EXPECT_EQ(stat_of(1), "未检查");  // not a sibling that shares the spelling
    EXPECT_TRUE(p.rows()[0].stat->styleSheet().contains("#A32D2D"));
    for (int i = 0; i < 25; ++i)
        p._on_file_done(b + QStringLiteral("/%1.mp4").arg(i), "failed", QStringLiteral("why %1").arg(i));
    EXPECT_EQ(p.fail_reasons()->size(), 20);
    EXPECT_EQ(stat_of(1), "⛔ why 24");
    p._on_file_done(dir.file("elsewhere/x.mp4"), "failed", "no row");  // no row changes
    EXPECT_EQ(stat_of(2), "未检查");
}

TEST_F(NormPageTest, StopQuitAndTheExitHookEndABatch)
{
    fake_media();
    AssetNormalizePage& p = loaded();
    p.add_path(folder("a"));
    clip("a/1.mp4", sized_info(720, 1280));
    clip("a/2.mp4", sized_info(720, 1280));
    answer = QMessageBox::Yes;
    auto run_held = [&] {
        hold();
        p._start();
        return wait_for([&] { return converting.load() > 0; });
    };

    ASSERT_TRUE(run_held());
    p._stop();
    EXPECT_EQ(status(), "正在停止（立刻中断当前文件）…");
    EXPECT_FALSE(part<QPushButton>("btn_stop")->isEnabled());
    EXPECT_FALSE(part<QPushButton>("btn_run")->isEnabled()) << "locked until the end";
    ASSERT_TRUE(wait_for([&] { return status().startsWith("⏹ 已中止"); }));
    EXPECT_TRUE(part<QPushButton>("btn_run")->isEnabled());
    release();

    // Quit: stopped and waited for.
    ASSERT_TRUE(run_held());
    p._shutdown();
    EXPECT_TRUE(finished(p.run_thread()));
    release();
    pump();

    // The exit path's hook: every running batch and scan of the process.
    ASSERT_TRUE(run_held());
    EXPECT_GE(asset_normalize::live_run_count(), 1);
    asset_normalize::stop_live_runs();
    ASSERT_TRUE(wait_for([&] { return status().startsWith("⏹ 已中止"); }));
    release();
    EXPECT_TRUE(wait_for([&] { return scans_done() && asset_normalize::live_run_count() == 0; }));

    p._stop();  // nothing running: only the button
    EXPECT_FALSE(part<QPushButton>("btn_stop")->isEnabled());
}

TEST_F(NormPageTest, ClearRemovesEveryRowButNotTheTiles)
{
    fake_media();
    AssetNormalizePage& p = loaded();
    p.add_path(folder("a"));
    p.add_path(folder("b"), "卡", Json{{"w", 720}, {"h", 1280}});
    p._rot_add_path(folder("t"), true);
    part<QProgressBar>("pbar")->setValue(40);
    p._clear();
    pump();
    EXPECT_TRUE(p.rows().empty());
    EXPECT_TRUE(p.row_target().empty());
    EXPECT_TRUE(p.row_label().empty());
    EXPECT_EQ(part<QProgressBar>("pbar")->value(), 0);
    EXPECT_EQ(status(), "就绪");
    EXPECT_EQ(state()["left"], Json::array());
    EXPECT_EQ(p._rot_paths(true).size(), 1);
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));  // the scans end without a row to write to
    p._clear();  // an empty list: still reset and saved
    EXPECT_EQ(status(), "就绪");
}

TEST_F(NormPageTest, TheBarCountsOnlyWhatWasDone)
{
    fake_media();
    // The first clip converts at once; every other waits for the stop.
    AssetNormalizePage::seams.run_seams.convert = [this](const QString& src, const Json&, bool, const QString&,
                                                         const asset_normalize::ConvertOptions& o) {
        if (QFileInfo(src).fileName() != "1.mp4") {
            ++converting;
            while (!(o.stop_flag && o.stop_flag()))
                QThread::msleep(5);
            --converting;
            return asset_normalize::ConvertResult{"stopped", 0.0, {}};
        }
        return asset_normalize::ConvertResult{"converted", 0.1, {}};
    };
    AssetNormalizePage& p = loaded();
    QList<QStringList> told;
    p.on_clips_replaced([&](const QStringList& clips) { told << clips; });
    p.add_path(folder("a"), {}, nullptr, false);
    for (int i = 1; i <= 8; ++i)
        clip(QStringLiteral("a/%1.mp4").arg(i), sized_info(720, 1280));
    auto* bar = part<QProgressBar>("pbar");
    auto* stop = part<QPushButton>("btn_stop");
    const QImage idle = stop->grab().toImage();

    answer = QMessageBox::Yes;
    p._start();
    ASSERT_TRUE(wait_for([&] { return converting.load() == 3; }));  // the three workers, held
    EXPECT_NE(stop->grab().toImage(), idle) << "the stop button looks the same whether it can stop or not";
    p._stop();
    ASSERT_TRUE(wait_for([&] { return status().startsWith("⏹ 已中止"); }));
    EXPECT_TRUE(status().startsWith("⏹ 已中止：成功 1")) << status().toStdString();
    // One clip was converted; the stopped and the never started ones are not done.
    EXPECT_EQ(bar->text(), "1/8  12%");
    EXPECT_EQ(stop->grab().toImage(), idle);
    EXPECT_EQ(told, QList<QStringList>{{dir.file("a/1.mp4")}}) << "what the stopped batch did replace";

    // Cleared: no rows and no count of a past batch.
    p._clear();
    EXPECT_EQ(bar->text(), "0%");
}
