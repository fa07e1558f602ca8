// The diagnostics package through the real window on a real display (run
// under xvfb-run): three cards made through "+ 添加工作流" run real batches
// (combination records, use counts, rounds); after a restart of the window two
// more editors are built and a fourth card waits in the side list, and the
// normalisation page runs a batch over a client's folder (a file that is no
// clip, clips that cannot be encoded); then the package is exported and its
// entries are read: the card summary, the combinations report and the
// materials overview match the cards, records and folders, and no entry names
// a product, a folder, a clip or the operator. Last, a problem report typed
// into "💬 问题反馈" reaches the stand-in service with the same masked.
//
// The export goes through "📦 导出诊断包" when this build's handler writes the
// package; otherwise through the window's snapshot and the package builder,
// the same calls the handler makes. Screenshots go into OVX_ROAD_SHOTS.
#include "common/app_files.h"
#include "ui/app/app_access.h"
#include "common/json.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "modules/asset_normalize/page/norm_page.h"
#include "modules/diag/diag.h"
#include "modules/service/call.h"
#include "support/clip_fixtures.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"
#include "ui/app/app.h"
#include "ui/app/app_diag.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <zip.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <mutex>

using namespace ovx;
using namespace ovx::test;

namespace {

// Clips of 1.5 s: the editor's thumbnail worker takes its frame at 1 s, as on
// an operator's clips, instead of trying there in vain and again at the start.
ClipSpec road_clip(int hue)
{
    ClipSpec s;
    s.width = 320;
    s.height = 568;
    s.fps = "30";
    s.duration = 1.5;
    s.profile = "main";
    s.bframes = 0;
    s.extra_args = {"-vf", QStringLiteral("noise=alls=40:allf=t+u,hue=h=%1").arg(hue), "-b:v", "1500k",
                    "-video_track_timescale", "30"};
    return s;
}

// A clip whose header reads while its picture data is noise: the
// normalisation probes it and fails to encode it.
QByteArray undecodable_clip()
{
    const QString whole = make_clip(clip_spec(3.0, [](ClipSpec& c) {
        c.width = 720;
        c.height = 1280;
        c.faststart = true;
    }));
    QByteArray bytes = read_all(whole);
    const qsizetype mdat = bytes.indexOf("mdat");
    bytes.truncate(bytes.size() / 2);
    for (qsizetype i = mdat + 4; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) & 0xff);
    return bytes;
}

bool wait_for(const std::function<bool()>& done, int ms)
{
    const Deadline until{std::chrono::milliseconds(ms)};
    while (!done()) {
        if (until.passed())
            return done();
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QTest::qWait(20);
    }
    return true;
}

QString shots_dir()
{
    const QString d = qEnvironmentVariable("OVX_ROAD_SHOTS", QDir::currentPath());
    QDir().mkpath(d);
    return d;
}

void shoot(const QString& name)
{
    QApplication::processEvents();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString path = QDir(shots_dir()).filePath(name);
    const bool ok = screen && screen->grabWindow(0).save(path);
    std::printf("%s %s\n", ok ? "screenshot" : "SCREENSHOT FAILED", qPrintable(path));
}

QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QMap<QString, QString> unzip(const QString& path)
{
    QMap<QString, QString> out;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        QByteArray data(qsizetype(st.size), '\0');
        if (zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0)) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        out.insert(QString::fromUtf8(st.name), QString::fromUtf8(data));
    }
    zip_discard(za);
    return out;
}

// Closes every message box that shows (the road expects none but the stand-in
// export handler's, the normalisation's and the feedback's); a box with a
// title in `answers` gets that button.
class BoxWatch : public QObject {
public:
    BoxWatch()
    {
        timer_.setInterval(300);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                seen << box->windowTitle() + QStringLiteral(": ") + box->text();
                QAbstractButton* b = box->button(answers.value(box->windowTitle(), QMessageBox::NoButton));
                if (b)
                    b->click();
                else
                    box->reject();
            }
        });
        timer_.start();
    }
    QStringList seen;
    QMap<QString, QMessageBox::StandardButton> answers;

private:
    QTimer timer_;
};

struct DiagRoad : ::testing::Test {
    TempDir program, media, home;
    QString prev_base;
    QStringList products;
    QString out_root;
    int next_product = 0;
    std::unique_ptr<HalvaneApp> win;
    std::unique_ptr<BoxWatch> boxes;
    QByteArray old_home;

    void SetUp() override
    {
        old_home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        // No desktop folder: the export makes it. In the home folder, what an
        // export killed while writing left behind (older builds wrote there).
        home.write(QStringLiteral("诊断_0.1.4.7_20240506_093005.zip.Xy12Ab"), QByteArray("PK\x03\x04 half"));
        prev_base = base_dir();
        set_base_dir(program.path());
        out_root = media.file(QStringLiteral("成片库"));
        QDir().mkpath(out_root);
        const char* const names[] = {"牙膏旗舰店", "洗面奶专营", "零食铺子", "待建的卡"};
        const char* const tracks[] = {"开头片段", "卖点片段"};
        for (int p = 0; p < 4; ++p) {
            products << media.file(QString::fromUtf8(names[p]));
            // One clip a product: the package reads names, counts and records,
            // never what a clip shows.
            const QByteArray bytes = read_bytes(make_clip(road_clip(p * 60)));
            ASSERT_FALSE(bytes.isEmpty());
            for (int t = 0; t < 2; ++t) {
                for (int n = 1; n <= 4; ++n)
                    media.write(QStringLiteral("%1/%2/%3_%4号.mp4")
                                    .arg(QString::fromUtf8(names[p]), QString::fromUtf8(tracks[t]), QString::fromUtf8(names[p]))
                                    .arg(n),
                                bytes);
            }
        }
        HalvaneApp::seams = {};
        HalvaneApp::seams.choose_card_dir = [this](QWidget*, const QString&) { return products.value(next_product++); };
        HalvaneApp::seams.choose_out_dir = [this](QWidget*, const QString&, const QString&) { return out_root; };
        CardWidget::seams = {};
        CardWidget::seams.choose_dir = [this](QWidget*, const QString&, const QString&) { return out_root; };
        install_soft_dialogs();
        boxes = std::make_unique<BoxWatch>();
    }

    void TearDown() override
    {
        close_window();
        boxes.reset();
        HalvaneApp::seams = {};
        CardWidget::seams = {};
        set_base_dir(prev_base);
        qputenv("HOME", old_home);
    }

    void open_window()
    {
        win = std::make_unique<HalvaneApp>();
        win->setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(0, 30, 0, 0));
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get(), test_limit_ms(30000)));
        // The rescan 5 s after start writes "已刷新素材" over the status of a
        // card that changed; a card that ran before it would lose its "完成".
        ASSERT_TRUE(wait_for([this] { return AppAccess::state(*win).scan.rescans_applied > 0; }, 60000));
    }

    void close_window()
    {
        if (!win)
            return;
        win->stop_all();
        wait_for([this] { return !AppAccess::state(*win).run.queue.has_workers(); }, 60000);
        win->_flush_cards();
        win.reset();
    }

    template <class W = QWidget>
    W* child(QObject* in, const char* name)
    {
        return in->findChild<W*>(QString::fromLatin1(name));
    }

    void click(QPushButton* b)
    {
        ASSERT_TRUE(b);
        ASSERT_TRUE(wait_for([b] { return b->isVisible() && b->isEnabled(); }, 30000)) << qPrintable(b->text());
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QString status(CardWidget* w) { return child<QLabel>(w, "lbl_status")->text(); }

    CardWidget* visible_editor()
    {
        for (CardWidget* w : win->findChildren<CardWidget*>())
            if (w->isVisible())
                return w;
        return nullptr;
    }

    // One card through "+ 添加工作流", 3 videos through its run button (or the
    // window's launch where the button starts nothing on this build).
    void add_and_run()
    {
        const int before = int(AppAccess::state(*win).list.items.size());
        click(child<QPushButton>(win.get(), "btn_add"));
        ASSERT_TRUE(wait_for([&] { return int(AppAccess::state(*win).list.items.size()) == before + 1 && visible_editor(); }, 60000));
        CardWidget* w = qobject_cast<CardWidget*>(AppAccess::state(*win).list.items.last()->editor());
        ASSERT_TRUE(w);
        click(child<QPushButton>(w, "btn_pick"));
        auto* sp = child<QSpinBox>(w, "sp_count");
        sp->setValue(3);
        const int starts = int(QString::fromUtf8(read_bytes(UI_LOG_FILE())).count(QStringLiteral("_start_worker:")));
        click(child<QPushButton>(w, "btn_run"));
        if (!wait_for([&] { return QString::fromUtf8(read_bytes(UI_LOG_FILE())).count(QStringLiteral("_start_worker:")) > starts; },
                      20000)) {
            win->_set_global_locked(true);
            win->_start_run_clock();
            ASSERT_TRUE(win->_launch_card(win->_single_card(w)));
        }
        ASSERT_TRUE(wait_for([&] { return !AppAccess::state(*win).run.queue.has_workers() && status(w).startsWith(QStringLiteral("完成")); },
                             900000))
            << qPrintable(status(w));
    }

    // The package: through the export button when its handler writes one,
    // else through the calls that handler makes.
    QString export_package()
    {
        const QString desktop = home.file(QStringLiteral("Desktop"));
        auto zips = [&] { return QDir(desktop).entryList({QStringLiteral("诊断_*.zip")}, QDir::Files); };
        click(child<QPushButton>(win.get(), "btn_diag"));
        if (wait_for([&] { return !zips().isEmpty(); }, 60000))
            return QDir(desktop).filePath(zips().first());
        std::printf("NOTE: \"📦 导出诊断包\" wrote no package on this build; exporting through the window's snapshot\n");
        std::mutex mu;
        std::optional<QString> path;
        QString error;
        bool done = false;
        diag::build_report_async(diag_snapshot(*win), {}, [&](const std::optional<QString>& p, const QString& e) {
            std::lock_guard lk(mu);
            path = p;
            error = e;
            done = true;
        });
        EXPECT_TRUE(wait_for([&] { std::lock_guard lk(mu); return done; }, 300000));
        std::lock_guard lk(mu);
        EXPECT_TRUE(path) << qPrintable(error);
        return path.value_or(QString());
    }
};

TEST_F(DiagRoad, ThreeCardsThatRanAndOnePending)
{
    const QString leftover = home.file(QStringLiteral("诊断_0.1.4.7_20240506_093005.zip.Xy12Ab"));
    ASSERT_TRUE(QFileInfo::exists(leftover));
    open_window();
    EXPECT_TRUE(wait_for([&] { return !QFileInfo::exists(leftover); }, 60000)) << "the start left the half package";
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("Desktop"))));
    click(child<QPushButton>(win.get(), "btn_pick_out"));
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(add_and_run());
    // The batches' combination records reach their day file (the writers are
    // short-lived threads; the exit path would wait for them too).
    mix::combo_history().flush_pending();
    ASSERT_TRUE(mix::combo_history().wait_writers(test_limit_s(120.0)));
    close_window();

    // A fourth card reaches the cards file while the program is closed; at the
    // next start only the first card's editor is built.
    Json cards = Json::parse(read_bytes(CARDS_FILE()).toStdString());
    ASSERT_EQ(cards.size(), 3u);
    Json pending = cards[0];
    pending["uid"] = "pending-card-uid-0000000000000001";
    pending["product"] = u8(QFileInfo(products[3]).fileName());
    pending["src_dir"] = u8(products[3]);
    pending.erase("param_cache");
    cards.push_back(pending);
    QFile f(CARDS_FILE());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(json_dump(cards, JsonStyle::compact())));
    f.close();
    open_window();
    ASSERT_TRUE(wait_for([&] { return AppAccess::state(*win).list.items.size() == 4; }, 60000));
    for (int i = 1; i <= 2; ++i) {
        win->_select_card(AppAccess::state(*win).list.items[i]);
        ASSERT_TRUE(wait_for([&] { return AppAccess::state(*win).list.items[i]->editor() != nullptr; }, 60000));
    }
    ASSERT_TRUE(wait_for([&] { return AppAccess::state(*win).cards.card_widgets.size() == 3; }, 30000));
    ASSERT_FALSE(AppAccess::state(*win).list.items[3]->editor());
    shoot(QStringLiteral("diag-1-three-built-one-pending.png"));

    // A client's folder through the normalisation page's own batch.
    const QString client = media.file(QStringLiteral("客户 严秀英"));
    media.write(QStringLiteral("客户 严秀英/严秀英_直播_01.mp4"), QByteArray("a shopping list, not a clip\n"));
    for (const char* n : {"严秀英 口播 02.mp4", "严秀英_口播_03.mp4"})
        media.write(QStringLiteral("客户 严秀英/") + QString::fromUtf8(n), undecodable_clip());
    win->goto_normalize(client);
    auto* norm = win->findChild<asset_normalize::AssetNormalizePage*>();
    ASSERT_TRUE(norm);
    boxes->answers.insert(QStringLiteral("确认规整"), QMessageBox::Yes);
    click(child<QPushButton>(norm, "btn_run"));
    ASSERT_TRUE(wait_for([] { return QString::fromUtf8(read_bytes(UI_LOG_FILE())).contains(QStringLiteral("结束 | 成功")); }, 600000));
    const QString norm_log = QString::fromUtf8(read_bytes(UI_LOG_FILE()));
    for (const char* line : {"已跳过（不计失败）：严秀英_直播_01.mp4=", "[FAIL] 规整 | 文件=严秀英", "文件夹=客户 严秀英"})
        EXPECT_TRUE(norm_log.contains(QString::fromUtf8(line))) << line;
    QTest::qWait(500);
    shoot(QStringLiteral("diag-1b-normalised.png"));

    const QString zip = export_package();
    ASSERT_FALSE(zip.isEmpty());
    QTest::qWait(500);
    shoot(QStringLiteral("diag-2-exported.png"));
    EXPECT_TRUE(QFileInfo(zip).fileName().startsWith(QStringLiteral("诊断_0.1.4.7_")));
    const QMap<QString, QString> e = unzip(zip);
    ASSERT_EQ(e.size(), 16) << qPrintable(QStringList(e.keys()).join(' '));
    for (auto it = e.begin(); it != e.end(); ++it) {
        QFile out(QDir(shots_dir()).filePath(QStringLiteral("diag-entry-") + it.key()));
        if (out.open(QIODevice::WriteOnly))
            out.write(it.value().toUtf8());
    }

    const QString summary = e.value(QStringLiteral("配置摘要.txt"));
    EXPECT_TRUE(summary.contains(QStringLiteral("卡片总数：3（启用 3）"))) << qPrintable(summary);
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(summary.contains(QStringLiteral("#%1  [启用]\n    模式        direct\n    目标条数    3\n    轨道        2 条（启用 2）\n").arg(k)))
            << qPrintable(summary);
    EXPECT_EQ(summary.count(QStringLiteral("    产出目录     已设置")), 3);

    const QString combos = e.value(QStringLiteral("组合与已用.txt"));
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(combos.contains(QStringLiteral("  卡片 #%1  轨道 2 条 · 有记录 ").arg(k))) << qPrintable(combos);
    EXPECT_TRUE(combos.contains(QStringLiteral("  合计：3 张卡有记录 · "))) << qPrintable(combos);
    EXPECT_TRUE(combos.contains(QStringLiteral("共 9 条\n  当前相关：9 条（按卡片的素材键 / 产出目录归属）\n"))) << qPrintable(combos);
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(combos.contains(QStringLiteral("    卡片 #%1  当前第 1 轮").arg(k))) << qPrintable(combos);
    EXPECT_FALSE(combos.contains(QStringLiteral("卡片 #4  当前")));

    const QString materials = e.value(QStringLiteral("素材概况.txt"));
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(materials.contains(QStringLiteral("#%1  视频文件 8 个\n    类型分布    .mp4×8\n").arg(k))) << qPrintable(materials);

    QStringList planted{media.path(), program.path(), home.path(), QStringLiteral("开头片段"), QStringLiteral("卖点片段"),
                        QStringLiteral("号.mp4"), QStringLiteral("成片库"), QStringLiteral("严秀英"), QStringLiteral("口播 02"),
                        QStringLiteral("口播_03"), QStringLiteral("直播_01")};
    for (const QString& p : products)
        planted << QFileInfo(p).fileName();
    for (const QString& p : planted)
        for (auto it = e.begin(); it != e.end(); ++it)
            EXPECT_FALSE(it.value().contains(p)) << qPrintable(it.key()) << " names " << qPrintable(p);
    const QString norm_entry = e.value(QStringLiteral("规整统计.txt"));
    EXPECT_TRUE(norm_entry.contains(QStringLiteral("· 第 1 个文件夹"))) << qPrintable(norm_entry);
    EXPECT_TRUE(e.value(QStringLiteral("日志_UI.txt")).contains(QStringLiteral("[FAIL] 规整 | 文件=<目录> | 文件夹=<目录>")))
        << qPrintable(e.value(QStringLiteral("日志_UI.txt")));

    // A problem report typed into "💬 问题反馈" and sent to the stand-in service.
    FakeServiceState service_state;
    FakeService service;
    install_service_routes(service, service_state);
    configure_service(ServiceConfig{service.origin(), service.ca_file()});
    const QString desc = QStringLiteral(
        "打开 /mnt/移动硬盘/客户 许志强/许志强 样片.mp4 失败；D:\\My Videos\\客户 王小明\\王小明 口播.mp4 也是；"
        "见 file:///mnt/%E5%AE%A2%E6%88%B7%20%E8%AE%B8/a.mp4；店长 小雨store@qq.com；"
        "规整时 严秀英_直播_01.mp4 跳过了，文件夹 客户 严秀英；卡 %1 的 开头片段 出不来，%2 在 %3")
                             .arg(QFileInfo(products[0]).fileName(), QStringLiteral("牙膏旗舰店_1号.mp4"),
                                  products[1] + QStringLiteral("/卖点片段"));
    int ticks = 0;
    QTimer typing;
    typing.setInterval(200);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg || dlg->objectName() != QStringLiteral("feedbackDialog"))
            return;
        if (++ticks == 1) {
            dlg->findChild<QPlainTextEdit*>(QStringLiteral("ed_desc"))->setPlainText(desc);
            shoot(QStringLiteral("diag-3-feedback.png"));
            dlg->findChild<QPushButton*>(QStringLiteral("btn_send"))->click();
        } else if (ticks > test_limit_ms(60000) / 200) {
            dlg->reject();  // never answered: the expectations below say so
        }
    });
    typing.start();
    click(child<QPushButton>(win.get(), "btn_fb"));
    ASSERT_TRUE(wait_for([&] { return !service_state.feedback.empty(); }, 60000));
    typing.stop();
    configure_service(ServiceConfig{});
    const QString arrived = qs(service_state.feedback.back()["desc"].get<std::string>());
    EXPECT_TRUE(arrived.startsWith(QStringLiteral("打开 <PATH> 失败；<PATH> 也是；见 file:<PATH>；店长 <EMAIL>；"
                                                  "规整时 <目录> 跳过了，文件夹 <目录>；卡 <产品")))
        << qPrintable(arrived);
    EXPECT_TRUE(arrived.endsWith(QStringLiteral(" 出不来，<目录> 在 <PATH>"))) << qPrintable(arrived);
    for (const QString& p : planted + QStringList{QStringLiteral("许志强"), QStringLiteral("王小明"), QStringLiteral("小雨"),
                                                  QStringLiteral("%E5"), QStringLiteral("牙膏")})
        EXPECT_FALSE(arrived.contains(p)) << qPrintable(p) << " in " << qPrintable(arrived);
    const QString seen = boxes->seen.join('\n');
    for (const QString& b : boxes->seen)
        EXPECT_TRUE(b.contains(QStringLiteral("诊断")) || b.contains(QStringLiteral("规整")) || b.startsWith(QStringLiteral("已收到")))
            << qPrintable(seen);
    EXPECT_TRUE(seen.contains(QStringLiteral("已收到"))) << qPrintable(seen);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("OVX_NO_CLOSE_PROMPT", "1");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    testing::InitGoogleTest(&argc, argv);
    const ovx::test::TestWatch watch;  // the road's own limit
    return RUN_ALL_TESTS();
}
