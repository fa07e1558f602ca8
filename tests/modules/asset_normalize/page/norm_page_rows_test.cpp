// Folder rows, their grid and sections, drops, scans and the diagnostics'
// view of the rows.
#include "norm_page_fixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QMimeData>
#include <QScrollArea>

using namespace ovx;
using namespace ovx::test;

namespace {

struct Cell {
    QString text;  // a heading's text, or the row's folder name
    int row, col, span;
};

// What the grid holds, in grid order.
std::vector<Cell> grid_of(AssetNormalizePage& p)
{
    auto* g = qobject_cast<QGridLayout*>(p.findChild<QWidget*>("_grid_host")->layout());
    std::vector<Cell> out;
    for (int i = 0; i < g->count(); ++i) {
        int r, c, rs, cs;
        g->getItemPosition(i, &r, &c, &rs, &cs);
        QWidget* w = g->itemAt(i)->widget();
        QString t;
        if (auto* l = qobject_cast<QLabel*>(w))
            t = l->text().section(" · ", 0, 0);
        else
            for (const auto& row : p.rows())
                if (row.row == w)
                    t = QFileInfo(row.path).fileName();
        out.push_back({t, r, c, cs});
    }
    std::sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) { return std::tie(a.row, a.col) < std::tie(b.row, b.col); });
    return out;
}

// A drop as the application delivers it: the drag enters first (a drop
// reaches only the widget that accepted the drag), then it is dropped.
void drop_at(QWidget& page, const QPoint& at, const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << (p.startsWith("http") ? QUrl(p) : QUrl::fromLocalFile(p));
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent d(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &d);
}

}  // namespace

TEST_F(NormPageTest, RowsAreAddedMergedAndRemoved)
{
    AssetNormalizePage& p = loaded();
    const QString a = folder("Clips");
    EXPECT_TRUE(p.add_path(a + "/", {}, nullptr, false));
    ASSERT_EQ(p.rows().size(), 1u);
    EXPECT_EQ(p.rows()[0].path, a);
    EXPECT_EQ(stat_of(0), "未检查");
    EXPECT_TRUE(p.is_restored(a));
    EXPECT_EQ(state()["left"], Json::array({u8(a)}));

    // The same folder again, spelled otherwise: no second row, no save; a
    // card's label and target go to the row.
    QFile::remove(state_path());
    EXPECT_FALSE(p._add_path(a + "/../Clips", "Clips · 轨2", R"({"w": 720, "h": 1280})"));
    ASSERT_EQ(p.rows().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(state_path()));
    EXPECT_EQ(p.row_target()[u8(a)]["w"], 720);
    EXPECT_EQ(p.row_label()[u8(a)], "Clips · 轨2");
    EXPECT_TRUE(p.rows()[0].name->text().contains(">轨2<"));
    EXPECT_EQ(p.rows()[0].row->toolTip(), a + "\n来源：Clips · 轨2");
    EXPECT_EQ(stat_of(0), "未检查");  // not rescanned
    // A target alone keeps the stored label on the name line.
    p.add_path(a, {}, Json{{"w", 1080}, {"h", 1920}});
    EXPECT_TRUE(p.rows()[0].name->text().contains(">轨2<"));

    // Case counts on this system: another folder.
    const QString b = folder("clips");
    EXPECT_TRUE(p.add_path(b, {}, nullptr, false));
    EXPECT_EQ(p.rows().size(), 2u);

    // drop_paths: blanks and unknown folders remove nothing and write nothing.
    QFile::remove(state_path());
    EXPECT_EQ(p.drop_paths(QStringList{}), 0);
    EXPECT_EQ(p.drop_paths(QStringList{" ", ""}), 0);
    EXPECT_EQ(p.drop_paths(QStringList{dir.file("nowhere")}), 0);
    EXPECT_FALSE(QFileInfo::exists(state_path()));
    // Two spellings of one row's folder: removed once, saved once.
    EXPECT_EQ(p.drop_paths(QStringList{a, a + "/./"}), 1);
    ASSERT_EQ(p.rows().size(), 1u);
    EXPECT_FALSE(p.row_target().contains(u8(a)));
    EXPECT_FALSE(p.row_label().contains(u8(a)));
    EXPECT_EQ(state()["left"], Json::array({u8(b)}));

    // The row's own ✕: the folder itself stays.
    p.rows()[0].row->findChild<QPushButton*>("btn_del")->click();
    EXPECT_TRUE(p.rows().empty());
    EXPECT_TRUE(QFileInfo(b).isDir());
    EXPECT_EQ(state()["left"], Json::array());
    EXPECT_EQ(part<QStackedWidget>("_stack")->currentIndex(), 0);
    EXPECT_FALSE(p.is_restored(a));  // a removed folder added again is the operator's own
}

// A row is its real folder: the same folder reached through a link, or
// through a linked folder above it, is the row already listed, and a card
// deleted under either name takes it away.
TEST_F(NormPageTest, OneFolderUnderTwoPathsIsOneRow)
{
    AssetNormalizePage& p = loaded();
    const QString real = folder("footage/track");
    QFile::link(real, dir.file("alias"));
    QFile::link(dir.file("footage"), dir.file("up"));
    EXPECT_TRUE(p.add_path(real, {}, nullptr, false));
    EXPECT_FALSE(p.add_path(dir.file("alias"), "卡 · 轨1", Json{{"w", 720}, {"h", 1280}}, false));
    EXPECT_FALSE(p.add_path(dir.file("up/track"), {}, nullptr, false));
    ASSERT_EQ(p.rows().size(), 1u);
    EXPECT_EQ(p.rows()[0].path, real);  // under the name it came by first
    EXPECT_EQ(p.row_label()[u8(real)], "卡 · 轨1");
    EXPECT_EQ(p.drop_paths(QStringList{dir.file("alias")}), 1);
    EXPECT_TRUE(p.rows().empty());
}

TEST_F(NormPageTest, TheGridHasThreeSectionsAndFollowsTheWidth)
{
    fake_media();
    AssetNormalizePage& p = loaded();
    p.show();
    p.add_path(folder("old1"), {}, nullptr, false);
    p.add_path(folder("old2"), "卡", Json{{"w", 720}, {"h", 1280}}, false);  // restored first, also with a target
    for (const char* m : {"m1", "m2", "m3", "m4", "m5"})
        p.add_path(folder(m));
    p.add_path(folder("card1"), "卡1", Json{{"w", 720}, {"h", 1280}});
    ASSERT_TRUE(wait_for([&] { return scans_done(); }));

    // Three columns: a grid host 976 wide, rows no wider than 320.
    auto* host = p.findChild<QWidget*>("_grid_host");
    pump();
    host->setFixedWidth(976);  // the scroll area would fit it to the page otherwise
    p._reflow();
    ASSERT_EQ(p._cols(), 3);
    const auto cells = grid_of(p);
    std::vector<std::tuple<QString, int, int, int>> got;
    for (const Cell& c : cells)
        got.emplace_back(c.text, c.row, c.col, c.span);
    const std::vector<std::tuple<QString, int, int, int>> want{
        {"上次留下的", 0, 0, 3}, {"old1", 1, 0, 1},       {"old2", 1, 1, 1},  {"自己拖进来的", 2, 0, 3},
        {"m1", 3, 0, 1},         {"m2", 3, 1, 1},         {"m3", 3, 2, 1},    {"m4", 4, 0, 1},
        {"m5", 4, 1, 1},         {"从卡片轨道进来的", 5, 0, 3}, {"card1", 6, 0, 1},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(p.findChild<QLabel*>("sec_left")->text(), "上次留下的 · 2 个（不是这次加的；点「重扫」才检查）");

    // Only hand-added rows left: the other headings are hidden and out of the grid.
    p.drop_paths(QStringList{dir.file("old1"), dir.file("old2"), dir.file("card1")});
    const auto rest = grid_of(p);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front().text, "自己拖进来的");
    EXPECT_EQ(rest.size(), 6u);
    p._clear();
    EXPECT_EQ(qobject_cast<QGridLayout*>(host->layout())->count(), 0);
    EXPECT_EQ(part<QStackedWidget>("_stack")->currentIndex(), 0);
    EXPECT_TRUE(part<QLabel>("_empty_tip")->isVisible());
}

TEST_F(NormPageTest, DropsGoToRowsOrTiles)
{
    fake_media();
    AssetNormalizePage& p = loaded();
    p.show();
    ASSERT_TRUE(wait_for([&] { return p.isVisible(); }));
    const QString f1 = folder("drop/a");
    const QString f2 = folder("drop/b.mp4");  // a folder whose name ends in .mp4 is a folder
    const QString vid = clip("drop/SHOT.MP4", sized_info(1920, 1080));
    const QString txt = dir.write("drop/notes.txt", "x");
    QWidget* left = part<QStackedWidget>("_stack");
    const QPoint on_left = left->mapTo(&p, left->rect().center());
    QWidget* panel = p.findChild<QFrame*>("rotPanel")->findChild<QPushButton*>("btn_rot_files");
    const QPoint on_panel = panel->mapTo(&p, panel->rect().center());

    // Only other items: refused at the door.
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(txt), QUrl("https://example.org/x.mp4")});
        QDragEnterEvent enter(on_left, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&p, &enter);
        EXPECT_FALSE(enter.isAccepted());
    }
    drop_at(p, on_left, {f1, f2, f1, vid, txt, "https://example.org/y.mp4"});
    EXPECT_EQ(status(), "已添加 2 个文件夹(统一规格)、1 个视频(旋转区)、1 个非视频已忽略");
    ASSERT_EQ(p.rows().size(), 2u);
    EXPECT_EQ(p.rows()[1].path, f2);
    EXPECT_EQ(p._rot_paths(false), QStringList{vid});
    drop_at(p, on_panel, {folder("drop/c"), f1});
    EXPECT_EQ(status(), "已添加 2 个文件夹(旋转区)");
    EXPECT_EQ(p._rot_paths(true), (QStringList{dir.file("drop/c"), f1}));
    drop_at(p, on_left, {f1, txt});
    EXPECT_EQ(status(), "已添加 1 个非视频已忽略");
    drop_at(p, on_panel, {vid});
    EXPECT_EQ(status(), "没有可添加的内容");
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));
}

TEST_F(NormPageTest, ScansWriteTheRowStatus)
{
    fake_media();
    AssetNormalizePage& p = loaded();
    const QString a = folder("a");
    clip("a/1.mp4", standard_info());
    clip("a/2.mp4", sized_info(720, 1280));
    clip("a/3.mp4", sized_info(720, 1280));
    clip("a/wide.mp4", sized_info(1920, 1080));
    clip("a/broken.mp4", std::nullopt);
    const QString empty = folder("empty");
    const QString odd = folder("odd");
    clip("odd/odd.mp4", Json{{"w", "wide"}, {"h", 1}});  // a record the grading cannot read: the scan fails
    p.add_path(a);
    p.add_path(empty);
    p.add_path(odd);
    ASSERT_TRUE(wait_for([&] { return settled(0) && settled(1) && settled(2); }));
    EXPECT_EQ(stat_of(0), "5 个 · 素材 720×1280 居多 · ⚠️ 4 个不达标");
    EXPECT_EQ(stat_of(1), "没有视频文件");
    EXPECT_TRUE(stat_of(2).startsWith("读取失败：")) << stat_of(2).toStdString();
    EXPECT_TRUE(p.rows()[2].stat->styleSheet().contains("#A32D2D"));
    EXPECT_TRUE(log_text().contains("扫描文件夹失败：")) << "the failure is logged whole";
    EXPECT_TRUE(log_text().contains("文件夹=odd"));

    // With reference fingerprints for the target: all standard reads green
    // when the clips carry the products' decoder configuration.
    const QString good = folder("good");
    clip("good/g1.mp4", standard_info());
    clip("good/g2.mp4", standard_info());
    p.add_path(good);
    ASSERT_TRUE(wait_for([&] { return settled(3); }));
    EXPECT_EQ(stat_of(3), "2 个 · 素材 1080×1920 · 待统一编码");
    auto products = [&](const char* fp) {
        std::lock_guard lock(normalize::fp_lock());
        normalize::rewrite_state_file(store.fp_file(home()), [fp](Json& o) {
            o["fp_v"] = 4;
            o["fp"] = Json{{"1080x1920|30|main|30|5000", Json::array({fp})}};
        });
    };
    products("d1");  // another encoder's
    p._rescan_all();
    ASSERT_TRUE(wait_for([&] { return settled(3) && stat_of(3).contains("不达标"); }));
    EXPECT_EQ(stat_of(3), "2 个 · 素材 1080×1920 · ⚠️ 2 个不达标");
    products(PRODUCT_AVCC);
    p._rescan_all();
    ASSERT_TRUE(wait_for([&] { return settled(3) && stat_of(3).contains("✅"); }));
    EXPECT_EQ(stat_of(3), "2 个 · 素材 1080×1920 · ✅ 全部达标");
    EXPECT_TRUE(p.rows()[3].stat->styleSheet().contains("#2E7D32"));
}

TEST_F(NormPageTest, AScanRunsOncePerFolderAndStopsForABatch)
{
    fake_media();
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool open = false;
    std::atomic<int> probes{0};
    AssetNormalizePage::seams.scan_probe = [&](const QString&, const std::function<bool()>& stop) -> std::optional<Json> {
        ++probes;
        std::unique_lock lock(gate_mu);
        while (!open && !stop())
            gate_cv.wait_for(lock, std::chrono::milliseconds(10));
        return standard_info();
    };
    AssetNormalizePage& p = loaded();
    const QString a = folder("a");
    clip("a/1.mp4", standard_info());
    p.add_path(a);
    ASSERT_TRUE(wait_for([&] { return stat_of(0) == "1 个 · 检查中…"; }));
    p._rescan_all();
    p._scan(dir.file("a/."));
    EXPECT_EQ(p.running_scans(), 1);

    // A batch's start stops the scans; a stopped scan says so.
    p._stop_scans();
    ASSERT_TRUE(wait_for([&] { return settled(0); }));
    EXPECT_EQ(stat_of(0), "检查已停止（开始处理时自动停的）");
    {
        std::lock_guard lock(gate_mu);
        open = true;
    }
    gate_cv.notify_all();
    p._stop_scans();  // nothing running: nothing happens
    EXPECT_EQ(p.running_scans(), 0);
}

TEST_F(NormPageTest, TheDiagnosticsReadTheRows)
{
    AssetNormalizePage& p = loaded();
    p.add_path(folder("a"), {}, nullptr, false);
    p.add_path(folder("b"), "卡", Json{{"w", 720}, {"h", 1280}, {"fps", 30.0}}, false);
    const std::vector<asset_normalize::NormRowFacts> rows = p.diag_rows();
    ASSERT_EQ(rows.size(), 2u);
    const asset_normalize::NormRowFacts& a = rows[0];
    EXPECT_EQ(a.path, dir.file("a"));
    EXPECT_TRUE(a.complete);
    EXPECT_FALSE(a.target);
    EXPECT_EQ(a.status, std::optional<QString>("未检查"));
    const std::optional<Json>& t = rows[1].target;
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)["w"], 720);
}

TEST_F(NormPageTest, ALongFolderNameKeepsEveryRowsButtonsInReach)
{
    // 139 characters: 40 Chinese ones and 99 others (the name fits the file
    // system's 255 bytes).
    const QString long_name = QStringLiteral("夏季新品上新素材第一批次口播加产品特写镜头合集_最终版本请勿删除谢谢配合门店实拍"
                                             "_2024-06-18_camera-A_take-003_final_final_v7_do-not-touch_backup-of-"
                                             "backup_for-the-autumn-launch-xy");
    ASSERT_EQ(long_name.size(), 139);
    AssetNormalizePage& p = loaded();
    const QString lng = folder("m/" + long_name);
    p.add_path(folder("m/短"), {}, nullptr, false);
    p.add_path(lng, {}, nullptr, false);
    p.add_path(folder("m/卡的轨道"), "产品A · 轨2", Json{{"w", 720}, {"h", 1280}}, false);
    p.add_path(folder("m/另一个"), {}, nullptr, false);
    p.show();
    ASSERT_TRUE(wait_for([&] { return p.isVisible(); }));

    auto* viewport = p.findChild<QWidget*>("_grid_host")->parentWidget();
    // The page alone at 1440, and the page's share of a 1440×900 window and narrower.
    for (const int width : {1440, 1180, 900}) {
        p.resize(width, 820);
        pump();
        const QRect view = viewport->rect();
        for (const auto& r : p.rows()) {
            for (const char* b : {"btn_one", "btn_open", "btn_del"}) {
                auto* btn = r.row->findChild<QPushButton*>(b);
                const QRect in_row = btn->geometry();
                EXPECT_TRUE(r.row->rect().contains(in_row)) << width << " " << b << " " << r.path.toStdString();
                const QRect in_view(btn->mapTo(viewport, QPoint(0, 0)), btn->size());
                EXPECT_TRUE(in_view.left() >= view.left() && in_view.right() <= view.right())
                    << width << " " << b << " " << r.path.toStdString();
            }
        }
        // The long name shows its two ends; the whole path is its tip.
        const auto& row = p.rows()[1];
        const QString shown = row.name->shown().name;
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << width;
        EXPECT_TRUE(shown.startsWith(long_name.left(3))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(long_name.right(2))) << shown.toStdString();
        EXPECT_EQ(row.name->toolTip(), lng);
        EXPECT_EQ(p.rows()[0].name->shown().name, "短");
    }
    EXPECT_EQ(p.rows()[2].name->toolTip(), p.rows()[2].path + "\n来源：产品A · 轨2");
}

// A row left from last time moves out of "点「重扫」才检查" once it is scanned,
// and a folder's status line explains its verdict clip by clip.
TEST_F(NormPageTest, AScannedRowLeavesTheLeftSectionAndItsStatusExplains)
{
    fake_media();
    const QString a = folder("a");
    write_file_bytes(state_path(), json_dump_bytes(Json{{"left", Json::array({u8(a)})}}));
    products_made();
    clip("a/good.mp4", standard_info());
    Json untagged = standard_info();
    untagged["cs"] = "";
    clip("a/untagged.mp4", untagged);
    Json level = standard_info();
    level["level"] = 5.1;
    clip("a/level.mp4", level);
    Json other = standard_info();
    other["avcc"] = "0123456789abcdef";
    clip("a/other.mp4", other);
    clip("a/broken.mp4", std::nullopt);
    AssetNormalizePage& p = loaded();
    p.show();
    ASSERT_EQ(p.rows().size(), 1u);
    ASSERT_FALSE(grid_of(p).empty());
    EXPECT_EQ(grid_of(p).front().text, "上次留下的");

    p._rescan_all();
    ASSERT_TRUE(wait_for([&] { return settled(0); }));
    pump();
    EXPECT_FALSE(p.is_restored(a));
    ASSERT_FALSE(grid_of(p).empty());
    EXPECT_EQ(grid_of(p).front().text, "自己拖进来的");
    EXPECT_FALSE(p.findChild<QLabel*>("sec_left") && p.findChild<QLabel*>("sec_left")->isVisible());

    EXPECT_EQ(stat_of(0), "5 个 · 素材 1080×1920 · ⚠️ 4 个不达标");
    const QString tip = p.rows()[0].stat->toolTip();
    for (const char* want : {"untagged.mp4：色彩空间（未标注）", "level.mp4：编码级别（5.1）", "other.mp4：SPS/PPS（与成品不同）",
                             "broken.mp4：读不出参数"})
        EXPECT_TRUE(tip.contains(QString::fromUtf8(want))) << want << "\n" << tip.toStdString();
    EXPECT_FALSE(tip.contains("good.mp4"));
}
