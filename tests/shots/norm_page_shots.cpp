// Screenshots of the normalisation page in the real main window, on a fresh
// program folder with real clips: the empty page, the three sections, a row
// with a 139-character folder name, a batch at 7 of 20 clips, stopped there and
// cleared, a batch's summary (the mixed folder: three clips already
// standard, two to convert, two unusable), and the rotation panel with
// counted tiles. Its confirmation boxes are answered "Yes".
//
// Usage (under xvfb-run):
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/tests/bin/norm_page_shots <output folder>
#include "common/app_files.h"
#include "common/json.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "modules/asset_normalize/page/norm_page.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QThread>

#include <atomic>
#include <clocale>
#include <cstdio>

using namespace ovx;
using asset_normalize::AssetNormalizePage;

namespace {

// Fills a temporary program folder and a media folder with real clips, opens the window's
// normalisation block and drives its page with drop events, direct calls and button clicks, saving
// the screen after each stage. Scans and conversions go on while main waits, so wait_until polls
// the page's state and keeps events flowing. The conversion hook shares three atomics with main,
// which is how a batch is held still for its picture. The stages build on each other: clips, rows
// and the status text carry over until the page is cleared.
void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Tests the condition before the deadline, so one that already holds returns true at once. The
// short sleep leaves processor time to the conversions. Only the 7/20 wait looks at the result;
// after a timeout elsewhere the run goes on and shoots what is there.
bool wait_until(const std::function<bool()>& cond, int ms)
{
    QDeadlineTimer until(ms);
    while (!cond()) {
        if (until.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

bool shoot(const QString& path)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const bool ok = screen && screen->grabWindow(0).save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// QFile::copy refuses to overwrite, hence the remove. It also copies the source's permissions, so
// they are set afresh to make the copy writable by its owner.
void put(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    QFile::copy(from, to);
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Empty bytes still create a file of length zero, which the mixed folder's empty.mp4 relies on.
void write(const QString& to, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile f(to);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// Folders dropped from the file manager on the widget `on` of the page.
void drop(AssetNormalizePage& page, QWidget* on, const QStringList& paths)
{
    // The events are sent to the page itself, so the centre of `on` is converted to page
    // coordinates; the position is all that tells a drop on the list from one on the rotation
    // panel.
    const QPoint at = on->mapTo(&page, on->rect().center());
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    // May live on the stack: the events only point to it, and sendEvent returns after the page has
    // handled them.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &enter);
    QDropEvent d(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &d);
}

test::ClipSpec sized(int w, int h, double seconds)
{
    return test::clip_spec(seconds, [&](test::ClipSpec& s) {
        s.width = w;
        s.height = h;
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: norm_page_shots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = true;

    test::TempDir home;
    test::TempDir media;
    set_base_dir(home.path());
    install_soft_dialogs();

    // Two folders left from last time, restored 6 s after the start.
    const QString old1 = media.file("上次/门店实拍");
    const QString old2 = media.file("上次/<b>活动</b>花絮");
    // Made once and copied into many of the folders below, which saves an encode for each.
    const QString tall = test::make_clip(sized(720, 1280, 1.0));
    for (const QString& d : {old1, old2})
        put(tall, d + "/a.mp4");
    QDir().mkpath(home.file("ui"));
    // Written before the window is built, so that the page finds it when it restores its folders.
    write(home.file("ui/normalize_state.json"),
          json_dump_bytes(Json{{"left", Json::array({u8(old1), u8(old2)})}, {"rotate", 2}}));

    // Answers in place of showing the box. A real modal box would stop the run, as nobody is there
    // to click.
    AssetNormalizePage::seams.run_box = [](QMessageBox&) -> std::optional<int> { return QMessageBox::Yes; };
    // A batch of 20 whose eighth clip waits for the shot at 7 of 20.
    std::atomic<int> started{0};
    // Off at first, so conversions pass straight through the hook. It is switched on just for the
    // batch of 20.
    std::atomic<bool> hold{false};
    std::atomic<bool> release{false};
    AssetNormalizePage::seams.run_seams.convert = [&](const QString& src, const asset_normalize::ClipInfo& info,
                                                      bool gpu, const QString& h,
                                                      const asset_normalize::ConvertOptions& o) {
        // The count goes up only while hold is on, because && stops early. Clips 1 to 7 give 1 to
        // 7 and convert at once; the eighth gives 8 and waits here until release is set or the
        // batch is stopped. stop_flag may be an empty function, so it is tested before it is
        // called.
        if (hold.load() && ++started > 7)
            while (!release.load() && !(o.stop_flag && o.stop_flag()))
                QThread::msleep(20);
        return asset_normalize::convert_one(src, info, gpu, h, o);
    };

    auto* win = new HalvaneApp();
    win->show();
    win->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    if (auto* btn = win->findChild<QPushButton*>(QStringLiteral("block_btn_norm")))
        btn->click();
    auto* page = win->findChild<AssetNormalizePage*>();
    if (!page) {
        std::fprintf(stderr, "no normalisation page\n");
        return 1;
    }
    page->findChild<QCheckBox*>(QStringLiteral("chk_gpu"))->setChecked(false);
    settle(800);
    // The 0.8 s settle ends well before the saved folders come back, so the page is still empty
    // here.
    ok = shoot(QDir(out).filePath("norm_1_empty.png")) && ok;

    // Three sections: the restored two, two dropped, two from cards.
    wait_until([&] { return page->state_loaded(); }, 20000);
    const QString hand1 = media.file("拍摄/第一天");
    const QString hand2 = media.file("拍摄/第二天");
    put(test::make_clip(sized(1280, 720, 1.0)), hand1 + "/w.mp4");
    put(tall, hand1 + "/t.mp4");
    put(tall, hand2 + "/t.mp4");
    drop(*page, page->findChild<QStackedWidget*>(QStringLiteral("_stack")), {hand1, hand2});
    const QString card1 = media.file("卡片/口播");
    const QString card2 = media.file("卡片/空镜");
    put(tall, card1 + "/c.mp4");
    put(tall, card2 + "/c.mp4");
    page->_add_path(card1, QStringLiteral("口播 · 新品卡 · 轨1"), QStringLiteral(R"({"w":720,"h":1280})"));
    page->_add_path(card2, QStringLiteral("空镜 · 新品卡 · 轨2"), QStringLiteral(R"({"w":1080,"h":1920,"fps":60})"));
    wait_until([&] { return page->running_scans() == 0; }, 120000);
    settle(500);
    ok = shoot(QDir(out).filePath("norm_2_sections.png")) && ok;

    // A folder named in 139 characters among them: every row keeps its buttons.
    const QString long_dir = media.file(QStringLiteral("拍摄/夏季新品上新素材第一批次口播加产品特写镜头合集_最终版本请勿删除谢谢配合门店实拍_2024-06-18_"
                                                       "camera-A_take-003_final_final_v7_do-not-touch_backup-of-backup_for-the-"
                                                       "autumn-launch-xy"));
    // The folder's name has 139 characters but 217 bytes in UTF-8: 39 Chinese characters of three
    // bytes and 100 of one. Linux file systems commonly allow 255 bytes for a name, so there is
    // little room to lengthen it.
    put(tall, long_dir + "/t.mp4");
    page->_add_path(long_dir);
    wait_until([&] { return page->running_scans() == 0; }, 120000);
    settle(500);
    ok = shoot(QDir(out).filePath("norm_2b_long_name.png")) && ok;

    // A batch of 20 clips in one folder, shot at 7 of 20.
    page->_clear();
    const QString twenty = media.file("批量/二十条");
    const QString small = test::make_clip(sized(720, 1280, 1.0));
    // The number is padded to two digits, giving clip_01.mp4 to clip_20.mp4, so order by name is
    // also order by number.
    for (int i = 0; i < 20; ++i)
        put(small, twenty + QStringLiteral("/clip_%1.mp4").arg(i + 1, 2, 10, QLatin1Char('0')));
    page->_add_path(twenty);
    wait_until([&] { return page->running_scans() == 0; }, 120000);
    // Set after the scan and just before the click, so the count starts from zero with this batch.
    hold = true;
    page->findChild<QPushButton*>(QStringLiteral("btn_run"))->click();
    auto* bar = page->findChild<QProgressBar*>(QStringLiteral("pbar"));
    // startsWith keeps 17/20 from matching. A timeout is only reported; the picture is taken all
    // the same and shows how far the bar came.
    if (!wait_until([&] { return bar && bar->format().startsWith("7/20"); }, 600000))
        std::fprintf(stderr, "the bar never showed 7/20 (it shows %s)\n", bar ? qPrintable(bar->format()) : "-");
    settle(300);
    ok = shoot(QDir(out).filePath("norm_3_batch_7_of_20.png")) && ok;
    // Stopped there: the bar keeps what was done; then cleared.
    page->findChild<QPushButton*>(QStringLiteral("btn_stop"))->click();
    auto* status = page->findChild<QLabel*>(QStringLiteral("lbl_status"));
    wait_until([&] { return status->text().startsWith("✅") || status->text().startsWith("⏹"); }, 900000);
    // The held clip has left its loop through the stop flag by now. release frees a call that
    // might still wait, and hold goes off so that the mixed batch runs without a pause, although
    // started is already past 7.
    release = true;
    hold = false;
    wait_until([&] { return page->running_scans() == 0; }, 120000);
    settle(300);
    ok = shoot(QDir(out).filePath("norm_3b_stopped.png")) && ok;
    page->_clear();
    settle(300);
    ok = shoot(QDir(out).filePath("norm_3c_cleared.png")) && ok;

    // The mixed folder: its summary.
    page->_clear();
    const QString mixed = media.file("混合");
    {
        const QString std_src = media.file("made/std.mp4");
        put(test::make_clip(test::clip_spec(1.0, [](test::ClipSpec&) {})), std_src);
        // The clip goes through the real conversion before it is copied, so s1 to s3 are copies of
        // the converter's own result. A clip that cannot be probed is copied as it was made.
        if (const auto info = asset_normalize::probe(std_src, false, false))
            asset_normalize::convert_one(std_src, *info, false);
        for (const char* n : {"s1.mp4", "s2.mp4", "s3.mp4"})
            put(std_src, mixed + "/" + n);
        put(small, mixed + "/v1.mp4");
        put(test::make_clip(sized(720, 1280, 1.2)), mixed + "/v2.mp4");
        // Junk with a size and a file with none are the two unusable clips. Eight files are
        // written in all, but the expected summary counts seven: the .ovx_tmp.mp4 leftover is not
        // one of them.
        write(mixed + "/junk.mp4", QByteArray(30000, '\x5c'));
        write(mixed + "/empty.mp4", QByteArray());
        write(mixed + "/x.ovx_tmp.mp4", "left by an interrupted run");
    }
    drop(*page, page->findChild<QStackedWidget*>(QStringLiteral("_stack")), {mixed});
    wait_until([&] { return page->running_scans() == 0; }, 120000);
    page->findChild<QPushButton*>(QStringLiteral("btn_run"))->click();
    wait_until([&] { return status->text().startsWith("✅") || status->text().startsWith("⏹"); }, 900000);
    wait_until([&] { return page->running_scans() == 0; }, 120000);
    settle(500);
    std::printf("summary: %s\n", qPrintable(status->text()));
    ok = shoot(QDir(out).filePath("norm_4_summary.png")) && ok;

    // The rotation panel: two folder tiles and a file tile, counted.
    const QString trip = media.file("旋转/旅行");
    // The tiles differ in content: two wide clips and a tall one, a tall one alone, and a path to
    // a single file instead of a folder.
    put(test::make_clip(sized(1280, 720, 1.0)), trip + "/wide1.mp4");
    put(test::make_clip(sized(1280, 720, 1.2)), trip + "/wide2.mp4");
    put(tall, trip + "/tall.mp4");
    const QString portrait = media.file("旋转/竖屏");
    put(tall, portrait + "/t.mp4");
    const QString single = media.file("旋转/单个横屏.mp4");
    put(test::make_clip(sized(1280, 720, 1.0)), single);
    QWidget* rot = page->findChild<QFrame*>(QStringLiteral("rotPanel"));
    drop(*page, rot, {trip, portrait, single});
    wait_until([&] { return page->running_scans() == 0; }, 120000);
    settle(500);
    ok = shoot(QDir(out).filePath("norm_5_rotation_tiles.png")) && ok;

    // Deleted by hand while the temporary folders and the atomics captured by the hook still
    // exist; those locals go when main returns.
    delete win;
    // The exit code covers the saving of pictures only; a wait that timed out does not change it.
    return ok ? 0 : 1;
}
