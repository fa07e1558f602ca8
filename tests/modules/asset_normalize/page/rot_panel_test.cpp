// The rotation panel: tiles (each path once on the panel), their landscape
// counts, the checks before a run, a run's bar and end texts, and one real
// rotation of a folder tile with ffmpeg.
#include "norm_page_fixture.h"

#include "modules/asset_normalize/clip_probe.h"
#include "support/clip_fixtures.h"

#include <QDate>
#include <QScrollArea>

using namespace ovx;
using namespace ovx::test;

TEST_F(NormPageTest, TilesStandOnceOnThePanel)
{
    fake_media();
    AssetNormalizePage& p = loaded();
    const QString a = folder("Set1");
    const QString f = clip("one.mp4", sized_info(1920, 1080));
    EXPECT_TRUE(p._rot_add_path(a + "/", true));
    EXPECT_FALSE(p._rot_add_path(a + "/./", true));
    EXPECT_FALSE(p._rot_add_path(a, false));  // both areas are searched
    EXPECT_TRUE(p._rot_add_path(f, false));
    EXPECT_FALSE(p._rot_add_path(f, true));
    EXPECT_EQ(p._rot_paths(true), QStringList{a});
    EXPECT_EQ(p._rot_paths(false), QStringList{f});
    EXPECT_EQ(part<QStackedWidget>("_rot_dir_stack")->currentIndex(), 1);
    EXPECT_EQ(state()["rot_dirs"], Json::array({u8(a)}));

    // A relative path is stored absolute.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    folder("rel");
    EXPECT_TRUE(p._rot_add_path("rel", true));
    QDir::setCurrent(cwd);
    EXPECT_EQ(p._rot_paths(true).last(), dir.file("rel"));

    // The file area's ✕: the folder area stays; the file stays on disk.
    auto* tile = p.findChild<QStackedWidget*>("_rot_file_stack")->findChild<asset_normalize::RotTile*>();
    ASSERT_TRUE(tile);
    tile->findChild<QPushButton*>("tile_remove")->click();
    EXPECT_TRUE(p._rot_paths(false).isEmpty());
    EXPECT_EQ(part<QStackedWidget>("_rot_file_stack")->currentIndex(), 0);
    EXPECT_EQ(p._rot_paths(true).size(), 2);
    EXPECT_TRUE(QFileInfo::exists(f));
    EXPECT_EQ(state()["rot_files"], Json::array());

    // Clearing an area leaves only its stretch; an empty one still saves.
    part<QPushButton>("btn_rot_clear_dirs")->click();
    EXPECT_TRUE(p._rot_paths(true).isEmpty());
    QFile::remove(state_path());
    part<QPushButton>("btn_rot_clear_files")->click();
    EXPECT_TRUE(QFileInfo::exists(state_path()));
    EXPECT_TRUE(p._rot_add_path(a, true));  // a path taken off may come back
    pump();
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));
}

TEST_F(NormPageTest, TilesCountTheirLandscapeClips)
{
    fake_media();
    AssetNormalizePage& p = loaded();
    const QString mixed = folder("mixed");
    for (int i = 0; i < 4; ++i)
        clip(QStringLiteral("mixed/w%1.mp4").arg(i), sized_info(1920, 1080));
    clip("mixed/p_ok.mp4", standard_info());
    clip("mixed/p_small.mp4", sized_info(720, 1280));
    const QString tall = folder("tall");
    clip("tall/t1.mp4", sized_info(720, 1280));
    clip("tall/t2.mp4", sized_info(1080, 1080));  // square is not landscape
    clip("tall/t3.mp4", std::nullopt);            // unreadable: counted in the first number only
    const QString none = folder("none");
    p._rot_add_path(mixed, true);
    p._rot_add_path(tall, true);
    p._rot_add_path(none, true);
    ASSERT_TRUE(wait_for([&] { return scans_done(); }));
    pump();
    QList<asset_normalize::RotTile*> tiles = p.findChild<QStackedWidget*>("_rot_dir_stack")->findChildren<asset_normalize::RotTile*>();
    std::map<QString, asset_normalize::RotTile*> by;
    for (auto* t : tiles)
        by[t->rot_path] = t;
    EXPECT_EQ(by[mixed]->rot_stat->text(), "6 个 · 横屏 4 · 跳过 1");
    EXPECT_TRUE(by[mixed]->rot_stat->styleSheet().contains("#BA7517"));
    EXPECT_EQ(by[tall]->rot_stat->text(), "3 个 · 没有横屏素材");
    EXPECT_TRUE(by[tall]->rot_stat->styleSheet().contains(TH().value("green")));
    EXPECT_EQ(by[none]->rot_stat->text(), "扫描中…");

    // A tile removed while its count runs: the late count changes nothing.
    std::atomic<bool> gate{false};
    AssetNormalizePage::seams.scan_probe = [&](const QString&, const std::function<bool()>&) -> std::optional<Json> {
        while (!gate.load())
            QThread::msleep(5);
        return sized_info(1920, 1080);
    };
    const QString late = folder("late");
    clip("late/x.mp4", sized_info(1920, 1080));
    p._rot_add_path(late, true);
    auto* lt = p.findChild<QStackedWidget*>("_rot_dir_stack")->findChildren<asset_normalize::RotTile*>().last();
    lt->findChild<QPushButton*>("tile_remove")->click();
    pump();
    gate = true;
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));
    pump();
    EXPECT_EQ(p._rot_paths(true).size(), 3);
}

TEST_F(NormPageTest, RotationStartChecks)
{
    AssetNormalizePage& p = loaded();
    struct Case {
        const char* what;
        std::function<void()> setup;
        bool is_dir;
        QString box;
    } cases[] = {
        {"an empty area", [] {}, false, "还没有素材 | 先往这一区里拖文件夹，或点「＋ 文件夹」添加。"},
        {"direction 不转", [&] {
             p._rot_add_path(folder("t"), true);
             part<QComboBox>("cb_rot")->setCurrentIndex(0);
         }, true, "还没选方向 | 先把「方向」选好；本来就不用转的话，请用左边的「统一规格」。"},
        {"blanks for the folder", [&] {
             part<QComboBox>("cb_rot")->setCurrentIndex(3);
             part<QLineEdit>("ed_rot_out")->setText("   ");
         }, true, "还没设导出目录 | 点「改」选一个导出目录。"},
        {"a file where the folder should be", [&] {
             dir.write("blocker", "x");
             part<QLineEdit>("ed_rot_out")->setText(dir.file("blocker/out"));
         }, true, "导出目录建不出来 | " + dir.file("blocker/out") + "\n\nNot a directory"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        c.setup();
        p._rot_start(c.is_dir);
        EXPECT_EQ(boxes, QStringList{c.box}) << c.what;
        EXPECT_EQ(p.rot_thread(), nullptr) << c.what;
        EXPECT_TRUE(part<QPushButton>("btn_run")->isEnabled()) << c.what;
    }
    EXPECT_TRUE(log_text().contains("[WARN] 旋转 | 点开始被挡：方向选的是「不转」"));

    // The export row's 打开: blanks, then a folder it makes and opens.
    boxes.clear();
    part<QLineEdit>("ed_rot_out")->setText(" ");
    p._open_rot_out();
    EXPECT_EQ(boxes, QStringList{"还没设导出目录 | 先点「改」选一个导出目录。"});
    part<QLineEdit>("ed_rot_out")->setText(dir.file("made/out"));
    p._open_rot_out();
    EXPECT_TRUE(QFileInfo(dir.file("made/out")).isDir());
    EXPECT_EQ(opened, QStringList{"open " + dir.file("made/out")});

    // A tile's 打开: a folder opens, a file is shown, a missing path does nothing.
    opened.clear();
    const QString f = dir.write("f.mp4", "x");
    p._open_path(dir.file("made"));
    p._open_path(f);
    p._open_path(dir.file("gone"));
    EXPECT_EQ(opened, (QStringList{"open " + dir.file("made"), "show " + f}));

    // The folder dialog starts at the default when the field is empty and
    // changes only the field.
    QString started_at;
    AssetNormalizePage::seams.pick_dir = [&](QWidget*, const QString&, const QString& start) {
        started_at = start;
        return dir.file("picked");
    };
    part<QLineEdit>("ed_rot_out")->setText("");
    const QByteArray before = read_all(state_path());
    part<QPushButton>("btn_rot_out_pick")->click();
    EXPECT_EQ(started_at, p._default_rot_out());
    EXPECT_EQ(part<QLineEdit>("ed_rot_out")->text(), dir.file("picked"));
    EXPECT_EQ(read_all(state_path()), before);
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));
}

TEST_F(NormPageTest, ARotationRunLocksCountsStopsAndResets)
{
    fake_media();
    AssetNormalizePage& p = loaded();
    for (int i = 0; i < 3; ++i)
        clip(QStringLiteral("src/w%1.mp4").arg(i), sized_info(1920, 1080));
    p._rot_add_path(dir.file("src"), true);
    part<QLineEdit>("ed_rot_out")->setText(dir.file("export"));
    hold();
    p._rot_start(true);
    ASSERT_TRUE(p.rot_thread());
    EXPECT_EQ(status(), "旋转中…（逆时针90）");
    ASSERT_TRUE(wait_for([&] { return converting.load() > 0; }));
    auto* bar = part<QProgressBar>("pbar_rot_dirs");
    // The bar follows the batch's first report, which may arrive after the
    // first encode has started.
    EXPECT_TRUE(wait_for([&] { return bar->format() == "0/3"; })) << bar->format().toStdString();
    EXPECT_EQ(bar->maximum(), 3);
    for (const char* n : {"btn_run", "btn_rot_dirs", "btn_rot_files", "rb_1080", "cb_fps", "btn_rot_stop_files"})
        EXPECT_FALSE(part<QWidget>(n)->isEnabled()) << n;
    EXPECT_TRUE(part<QPushButton>("btn_rot_stop_dirs")->isEnabled());

    // A folder batch waits for it (a row's ▶ would otherwise start one).
    p.add_path(folder("row"), {}, nullptr, false);
    answer = QMessageBox::Yes;
    p.rows()[0].row->findChild<QPushButton*>("btn_one")->click();
    EXPECT_EQ(p.run_thread(), nullptr);
    EXPECT_TRUE(boxes.isEmpty());

    part<QPushButton>("btn_rot_stop_files")->setEnabled(true);
    part<QPushButton>("btn_rot_stop_files")->click();  // either area's stop ends the one run
    EXPECT_EQ(status(), "已发出停止指令…");
    ASSERT_TRUE(wait_for([&] { return status().startsWith("已停止"); }));
    EXPECT_EQ(status(), "已停止：成功 0 · 中止 3 · 失败 0（共 3 个）");
    EXPECT_EQ(p.rot_thread(), nullptr);
    EXPECT_TRUE(part<QPushButton>("btn_run")->isEnabled());
    EXPECT_FALSE(part<QPushButton>("btn_rot_stop_dirs")->isEnabled());
    release();

    // A run to its end, and the bar back at rest ten seconds later.
    p._rot_start(true);
    ASSERT_TRUE(wait_for([&] { return status().startsWith("旋转完成"); }));
    EXPECT_TRUE(status().startsWith("旋转完成：成功 3 · 跳过 0 · 失败 0（")) << status().toStdString();
    EXPECT_TRUE(status().endsWith("s）· 已导出到 " + dir.file("export")));
    EXPECT_EQ(bar->format(), "3/3");
    EXPECT_TRUE(wait_for([&] { return bar->format() == "%v%"; }, 20000));
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(NormPageTest, ARealRotationOfAFolderTile)
{
    AssetNormalizePage& p = loaded();
    const QString src = folder("Trip");
    const QString wide = test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) {
        s.width = 320;
        s.height = 180;
    }));
    ASSERT_TRUE(QFile::copy(wide, src + "/wide.mp4"));
    const QByteArray before = read_all(src + "/wide.mp4");
    p._rot_add_path(src, true);
    ASSERT_TRUE(wait_for([&] {
        const auto* t = p.findChild<asset_normalize::RotTile*>();
        return t && t->rot_stat->text() == "1 个 · 横屏 1 · 跳过 0";
    }, 120000));
    part<QCheckBox>("chk_gpu")->setChecked(false);
    part<QLineEdit>("ed_rot_out")->setText(dir.file("export"));
    part<QPushButton>("btn_rot_dirs")->click();
    ASSERT_TRUE(wait_for([&] { return status().startsWith("旋转完成") || status().startsWith("已停止"); }, 600000));
    EXPECT_TRUE(status().startsWith("旋转完成：成功 1 · 跳过 0 · 失败 0（")) << status().toStdString();
    const QString out = dir.file("export/Trip_逆时针90/wide.mp4");
    ASSERT_TRUE(QFileInfo::exists(out));
    const auto info = asset_normalize::probe(out, false, false);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["w"], 1080);
    EXPECT_EQ((*info)["h"], 1920);
    EXPECT_EQ(read_all(src + "/wide.mp4"), before);  // the source is never touched
}
