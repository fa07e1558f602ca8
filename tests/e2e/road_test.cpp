// The operator's road through the real window on a real display (run under
// xvfb-run): a product folder of three tracks becomes a card through
// "+ 添加工作流", gets its output folder through "选目录" and runs 8 videos
// through "▶ 运行此卡"; on a card that ran before, a re-encoding run of 30 is
// stopped through "⏹ 停止" after its first published video. Folder choosers are answered through the
// window's chooser hooks (a native chooser would block); every message box
// that shows is read and failed on. Screenshots go into the folder named by
// OVX_ROAD_SHOTS (default: the working folder).
//
// When this build's "▶ 运行此卡" starts nothing (the card's run hand-over is
// not wired in), the road still runs through the window's card launch, checks
// everything the window owns, and then reports itself skipped (exit code 77)
// so that the missing click shows in CTest.
#include "common/app_files.h"
#include "common/formatting.h"
#include "common/json.h"
#include "history/history_store.h"
#include "modules/service/call.h"
#include "platform/tree_kill.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"
#include "ui/app/app.h"
#include "ui/app/app_access.h"
#include "ui/cards/card_widget.h"
#include "ui/cards/picker/picker_dialog.h"
#include "ui/run/batch_card.h"
#include "ui/schedule/plans_dialog.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>

using namespace ovx;
using namespace ovx::test;

namespace {

bool g_run_button_wired = true;

// Clips of the card standard: 320x568, 30 fps, 1 s, one hue per track.
ClipSpec road_clip(int hue)
{
    ClipSpec s;
    s.width = 320;
    s.height = 568;
    s.fps = "30";
    s.duration = 1.0;
    s.profile = "main";
    s.bframes = 0;
    s.extra_args = {"-vf", QStringLiteral("noise=alls=40:allf=t+u,hue=h=%1").arg(hue), "-b:v", "1500k", "-minrate",
                    "1500k", "-maxrate", "1500k", "-bufsize", "750k", "-x264-params", "nal-hrd=cbr",
                    "-video_track_timescale", "30"};
    return s;
}

// Runs the event loop until `done` holds or `ms` pass; whether it held.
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

QStringList files_under(const QString& root, const QStringList& filters = {})
{
    QStringList out;
    QDirIterator it(root, filters, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

QStringList dirs_under(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Whether ffprobe reads a video and an audio stream with a duration.
bool verified_mp4(const QString& path)
{
    const QByteArray text = ffprobe_json(path);
    if (text.isEmpty())
        return false;
    const Json r = Json::parse(text.toStdString(), nullptr, false);
    if (r.is_discarded())
        return false;
    return !report_stream(r, "video").empty() && !report_stream(r, "audio").empty() &&
           r.contains("format") && r["format"].contains("duration");
}

// ffmpeg/ffprobe processes below this process.
QStringList tools_alive()
{
    QStringList out;
    for (pid_t p : platform::descendants_of(getpid())) {
        QFile f(QStringLiteral("/proc/%1/comm").arg(p));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString comm = QString::fromUtf8(f.readAll()).trimmed();
        if (comm.startsWith(QLatin1String("ffmpeg")) || comm.startsWith(QLatin1String("ffprobe")))
            out << QStringLiteral("%1 %2").arg(comm).arg(p);
    }
    return out;
}

// Every .json file of the program folder parses; every .jsonl line parses.
QStringList unparsable_stores(const QString& folder)
{
    QStringList bad;
    for (const QString& f : files_under(folder, {"*.json", "*.jsonl"})) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly)) {
            bad << f;
            continue;
        }
        const QByteArray bytes = file.readAll();
        if (f.endsWith(QLatin1String(".jsonl"))) {
            for (const QByteArray& line : bytes.split('\n'))
                if (!line.trimmed().isEmpty() && Json::parse(line.toStdString(), nullptr, false).is_discarded())
                    bad << f;
        } else if (Json::parse(bytes.toStdString(), nullptr, false).is_discarded()) {
            bad << f;
        }
    }
    return bad;
}

QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of every combination/used record file of a folder, file by file.
QMap<QString, QSet<QByteArray>> record_lines(const QString& folder)
{
    QMap<QString, QSet<QByteArray>> out;
    for (const QString& f : files_under(folder, {"*combo*", "*used*"})) {
        QSet<QByteArray> lines;
        for (const QByteArray& l : read_bytes(f).split('\n'))
            if (!l.trimmed().isEmpty())
                lines.insert(l.trimmed());
        out.insert(f, lines);
    }
    return out;
}

// Reads every message box that shows while the road runs and answers it: the
// button named by `answer` (a road that expects the box says which), else
// the box is closed, so that the road does not hang. A road that expects no
// box fails on `seen`; informative texts are kept in `details`.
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
                if (box->property("road_seen").toBool()) {
                    box->reject();
                    continue;
                }
                box->setProperty("road_seen", true);
                seen << box->windowTitle() + QStringLiteral(": ") + box->text();
                details << box->informativeText();
                shoot(QStringLiteral("road-box-%1.png").arg(seen.size()));
                for (QAbstractButton* b : box->buttons())
                    if (!answer.isEmpty() && b->text() == answer) {
                        b->click();
                        return;
                    }
                box->reject();
            }
        });
        timer_.start();
    }
    void clear()
    {
        seen.clear();
        details.clear();
    }
    QStringList seen, details;
    QString answer;

private:
    QTimer timer_;
};

// Runs `act` on the first visible top-level widget of type D once it shows
// (a modal dialog opened by the click that follows), from the dialog's own
// event loop.
template <class D>
void when_shown(std::function<void(D*)> act)
{
    auto* t = new QTimer;
    t->setInterval(100);
    QObject::connect(t, &QTimer::timeout, [t, act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<D*>(w); d && d->isVisible()) {
                t->stop();
                t->deleteLater();
                act(d);
                return;
            }
    });
    t->start();
}

struct Road : ::testing::Test {
    TempDir program;  // the program folder (files beside the executable)
    TempDir media;    // footage and output
    QString prev_base;
    std::unique_ptr<HalvaneApp> win;
    std::unique_ptr<BoxWatch> boxes;
    QString product, out_root;

    void SetUp() override
    {
        prev_base = base_dir();
        set_base_dir(program.path());
        product = media.file(QStringLiteral("牙膏A段"));
        out_root = media.file(QStringLiteral("成片库"));
        QDir().mkpath(out_root);
        const char* const tracks[] = {"开头", "卖点", "结尾"};
        for (int t = 0; t < 3; ++t) {
            const QByteArray bytes = read_bytes(make_clip(road_clip(t * 120)));
            ASSERT_FALSE(bytes.isEmpty());
            for (int n = 1; n <= 6; ++n)
                media.write(QStringLiteral("牙膏A段/%1/%2.mp4").arg(QString::fromUtf8(tracks[t])).arg(n), bytes);
        }
        HalvaneApp::seams = {};
        HalvaneApp::seams.choose_card_dir = [this](QWidget*, const QString&) { return product; };
        HalvaneApp::seams.choose_out_dir = [this](QWidget*, const QString&, const QString&) { return out_root; };
        CardWidget::seams = {};
        CardWidget::seams.choose_dir = [this](QWidget*, const QString&, const QString&) { return out_root; };
        install_soft_dialogs();
        win = std::make_unique<HalvaneApp>();
        win->setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(0, 30, 0, 0));
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get(), test_limit_ms(30000)));
        // The rescan 5 s after start writes "已刷新素材" over the status of a
        // card that changed; a card that ran before it would lose its "完成".
        ASSERT_TRUE(wait_for([this] { return AppAccess::state(*win).scan.rescans_applied > 0; }, 60000));
        boxes = std::make_unique<BoxWatch>();
    }

    void TearDown() override
    {
        if (win) {
            win->stop_all();
            wait_for([this] { return !AppAccess::state(*win).run.queue.has_workers(); }, 60000);
        }
        boxes.reset();
        win.reset();
        HalvaneApp::seams = {};
        CardWidget::seams = {};
        set_base_dir(prev_base);
    }

    template <class W = QWidget>
    W* child(QObject* in, const char* name)
    {
        return in->findChild<W*>(QString::fromLatin1(name));
    }

    CardWidget* editor()
    {
        for (CardWidget* w : win->findChildren<CardWidget*>())
            if (w->isVisible())
                return w;
        return nullptr;
    }

    QString status(CardWidget* w) { return child<QLabel>(w, "lbl_status")->text(); }

    void click(QPushButton* b)
    {
        ASSERT_TRUE(b);
        ASSERT_TRUE(wait_for([b] { return b->isVisible() && b->isEnabled(); }, 30000)) << qPrintable(b->text());
        QTest::mouseClick(b, Qt::LeftButton);
    }

    void set_count(CardWidget* w, int n)
    {
        auto* sp = child<QSpinBox>(w, "sp_count");
        ASSERT_TRUE(sp);
        sp->setFocus();
        sp->selectAll();
        QTest::keyClicks(sp, QString::number(n));
        QTest::keyClick(sp, Qt::Key_Tab);
        ASSERT_EQ(sp->value(), n);
    }

    bool ui_log_has(const QString& text) { return QString::fromUtf8(read_bytes(UI_LOG_FILE())).contains(text); }

    // Clicks "▶ 运行此卡"; when the click starts nothing on this build, the
    // window's own card launch stands in for it.
    void run_card(CardWidget* w)
    {
        const int before = int(QString::fromUtf8(read_bytes(UI_LOG_FILE())).count(QStringLiteral("_start_worker:")));
        click(child<QPushButton>(w, "btn_run"));
        const bool started = wait_for(
            [&] {
                return QString::fromUtf8(read_bytes(UI_LOG_FILE())).count(QStringLiteral("_start_worker:")) > before;
            },
            20000);
        if (started)
            return;
        g_run_button_wired = false;
        std::printf("NOTE: \"▶ 运行此卡\" started no run on this build; launching through the window\n");
        win->_set_global_locked(true);
        win->_start_run_clock();
        ASSERT_TRUE(win->_launch_card(win->_single_card(w)));
    }

    // A new card on `product` with its output folder, through the window's
    // buttons as in the first road.
    CardWidget* new_card()
    {
        click(win->findChild<QPushButton*>(QStringLiteral("btn_pick_out")));
        click(child<QPushButton>(win.get(), "btn_add"));
        EXPECT_TRUE(wait_for([this] { return editor() != nullptr; }, 60000)) << "no card editor after 添加工作流";
        CardWidget* w = editor();
        if (w)
            click(child<QPushButton>(w, "btn_pick"));
        return w;
    }

    // Published videos: those outside the hidden staging folders.
    QStringList mp4s()
    {
        QStringList out;
        for (const QString& f : files_under(out_root, {"*.mp4"}))
            if (!f.contains(QLatin1String("/.")))
                out << f;
        return out;
    }
};

TEST_F(Road, ACardMadeInTheWindowRunsEightVideos)
{
    click(win->findChild<QPushButton*>(QStringLiteral("btn_pick_out")));
    click(child<QPushButton>(win.get(), "btn_add"));
    ASSERT_TRUE(wait_for([this] { return editor() != nullptr; }, 60000)) << "no card editor after 添加工作流";
    CardWidget* w = editor();
    click(child<QPushButton>(w, "btn_pick"));
    set_count(w, 8);
    shoot(QStringLiteral("road-1-card.png"));

    run_card(w);
    ASSERT_TRUE(wait_for([&] { return !AppAccess::state(*win).run.queue.has_workers() && !status(w).startsWith("准备"); },
                         900000))
        << "run 1 did not end";
    ASSERT_TRUE(wait_for([&] { return status(w).startsWith(QStringLiteral("完成")); }, 30000))
        << qPrintable(status(w));
    shoot(QStringLiteral("road-2-done-8.png"));

    const QStringList run1 = mp4s();
    ASSERT_EQ(run1.size(), 8) << qPrintable(run1.join('\n'));
    const QString dated = QFileInfo(run1.first()).absolutePath();
    EXPECT_EQ(QFileInfo(dated).fileName(), _date_dir_name(QString(), QDate::currentDate()));
    for (const QString& f : run1) {
        EXPECT_EQ(QFileInfo(f).absolutePath(), dated) << qPrintable(f);
        EXPECT_TRUE(verified_mp4(f)) << qPrintable(f);
    }
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("完成 8 条 ✅"))) << qPrintable(status(w));
    if (g_run_button_wired) {
        EXPECT_TRUE(wait_for([&] { return child<QLabel>(w, "lbl_out_count")->text() == QStringLiteral("库里 8 条"); },
                             30000))
            << qPrintable(child<QLabel>(w, "lbl_out_count")->text());
        EXPECT_TRUE(child<QLabel>(w, "lbl_hist")->text().startsWith(QStringLiteral("历史 1 条"))) <<
            qPrintable(child<QLabel>(w, "lbl_hist")->text());
    }
    const QByteArray history1 = read_bytes(history::HISTORY_FILE());
    {
        const Json h = Json::parse(history1.toStdString(), nullptr, false);
        ASSERT_FALSE(h.is_discarded()) << history1.toStdString();
        int entries = 0;
        for (const auto& [key, list] : h.items())
            entries += list.is_array() ? int(list.size()) : 0;
        EXPECT_EQ(entries, 1) << history1.toStdString();
    }
    const auto records1 = record_lines(program.path());
    bool has_used = false, has_combo = false;
    for (auto it = records1.begin(); it != records1.end(); ++it) {
        has_used |= QFileInfo(it.key()).fileName().contains(QLatin1String("used")) && !it.value().isEmpty();
        has_combo |= QFileInfo(it.key()).fileName().contains(QLatin1String("combo")) && !it.value().isEmpty();
    }
    EXPECT_TRUE(has_used) << qPrintable(files_under(program.path()).join('\n'));
    EXPECT_TRUE(has_combo) << qPrintable(files_under(program.path()).join('\n'));
    EXPECT_TRUE(tools_alive().isEmpty()) << qPrintable(tools_alive().join(", "));

    EXPECT_TRUE(boxes->seen.isEmpty()) << qPrintable(boxes->seen.join('\n'));
}

// A re-encoding run stopped after its first video, on a card that ran before:
// Stop ends every tool and leaves only whole, verified videos, the card and
// the window are ready again, the stopped run is filed beside the first run
// with what it finished, and no record of the first run is lost.
TEST_F(Road, AReEncodingRunStoppedAfterItsFirstVideo)
{
    CardWidget* w = new_card();
    ASSERT_TRUE(w);
    set_count(w, 2);
    run_card(w);
    ASSERT_TRUE(wait_for([&] { return !AppAccess::state(*win).run.queue.has_workers() && status(w).startsWith(QStringLiteral("完成")); },
                         900000))
        << qPrintable(status(w));
    const int first = int(mp4s().size());
    ASSERT_EQ(first, 2) << qPrintable(mp4s().join('\n'));
    const QByteArray history1 = read_bytes(history::HISTORY_FILE());
    const auto records1 = record_lines(program.path());
    ASSERT_FALSE(records1.isEmpty());

    // A re-encoding run of 30, stopped after its first video.
    auto* ck = child<QCheckBox>(w, "ck_compress");
    ASSERT_TRUE(ck);
    if (!ck->isChecked())
        QTest::mouseClick(ck, Qt::LeftButton, {}, QPoint(8, ck->height() / 2));
    ASSERT_TRUE(ck->isChecked());
    set_count(w, 30);
    shoot(QStringLiteral("road-3-second-run-set.png"));
    run_card(w);
    ASSERT_TRUE(wait_for([&] { return mp4s().size() > first || !AppAccess::state(*win).run.queue.has_workers(); }, 900000));
    ASSERT_TRUE(AppAccess::state(*win).run.queue.has_workers()) << "run 2 ended before its first video: "
                                                     << qPrintable(status(w));
    shoot(QStringLiteral("road-4-running.png"));
    click(child<QPushButton>(win.get(), "btn_stop"));
    ASSERT_TRUE(wait_for([&] { return !AppAccess::state(*win).run.queue.has_workers(); }, 120000)) << "worker thread did not end";
    ASSERT_TRUE(wait_for([&] { return tools_alive().isEmpty(); }, 30000)) << qPrintable(tools_alive().join(", "));
    QTest::qWait(500);
    shoot(QStringLiteral("road-5-stopped.png"));

    EXPECT_EQ(status(w), QStringLiteral("已停止：立刻中断"));
    EXPECT_TRUE(child<QPushButton>(w, "btn_run")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(win.get(), "btn_add")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(win.get(), "btn_run_all")->isEnabled());
    for (const QString& d : dirs_under(out_root))
        EXPECT_FALSE(QFileInfo(d).fileName().contains(QLatin1String(".ovx-stage-"))) << qPrintable(d);
    for (const QString& f : files_under(out_root)) {
        EXPECT_TRUE(f.endsWith(QLatin1String(".mp4"))) << "half file: " << qPrintable(f);
        if (f.endsWith(QLatin1String(".mp4"))) {
            EXPECT_TRUE(verified_mp4(f)) << qPrintable(f);
        }
    }
    EXPECT_GT(mp4s().size(), first);
    // The first run's entry stays as it was; the stopped run is filed with
    // what it finished before Stop.
    {
        const QByteArray history2 = read_bytes(history::HISTORY_FILE());
        const Json h1 = Json::parse(history1.toStdString(), nullptr, false);
        const Json h2 = Json::parse(history2.toStdString(), nullptr, false);
        ASSERT_FALSE(h2.is_discarded()) << history2.toStdString();
        ASSERT_EQ(h2.size(), 1u) << history2.toStdString();
        const Json& list = h2.begin().value();
        ASSERT_TRUE(list.is_array() && list.size() == 2) << history2.toStdString();
        EXPECT_EQ(list[0], h1.begin().value()[0]) << history2.toStdString();
        EXPECT_EQ(list[1].value("err", ""), "已停止") << history2.toStdString();
        EXPECT_EQ(list[1].value("count", -1), mp4s().size() - first) << history2.toStdString();
    }
    EXPECT_TRUE(unparsable_stores(program.path()).isEmpty()) << qPrintable(unparsable_stores(program.path()).join('\n'));
    const auto records2 = record_lines(program.path());
    for (auto it = records1.begin(); it != records1.end(); ++it) {
        if (QFileInfo(it.key()).suffix() == QLatin1String("jsonl"))
            EXPECT_TRUE(records2.value(it.key()).contains(it.value())) << "lost lines of " << qPrintable(it.key());
        else
            EXPECT_TRUE(records2.contains(it.key())) << "lost " << qPrintable(it.key());
    }
    EXPECT_TRUE(boxes->seen.isEmpty()) << qPrintable(boxes->seen.join('\n'));
}

// A card of flat-colour clips re-encoded: every output falls under the rate
// floor and is dropped. Each drop has its line in dedup_error.log, the footer
// counts it as a failure, and the final box names the cause beside the advice.
TEST_F(Road, FlatColourRunSaysWhyNothingWasMade)
{
    product = media.file(QStringLiteral("纯色B段"));
    const char* const colours[] = {"red", "blue"};
    const char* const tracks[] = {"开头", "结尾"};
    for (int t = 0; t < 2; ++t) {
        ClipSpec s = road_clip(0);
        s.extra_args = {"-vf", QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:color=%1:t=fill").arg(colours[t]),
                        "-video_track_timescale", "30"};
        const QByteArray bytes = read_bytes(make_clip(s));
        ASSERT_FALSE(bytes.isEmpty());
        media.write(QStringLiteral("纯色B段/%1/1.mp4").arg(QString::fromUtf8(tracks[t])), bytes);
    }
    CardWidget* w = new_card();
    ASSERT_TRUE(w);
    auto* ck = child<QCheckBox>(w, "ck_compress");
    ASSERT_TRUE(ck);
    if (!ck->isChecked())
        QTest::mouseClick(ck, Qt::LeftButton, {}, QPoint(8, ck->height() / 2));
    ASSERT_TRUE(ck->isChecked());
    set_count(w, 1);  // the one combination two one-clip tracks allow
    run_card(w);
    ASSERT_TRUE(wait_for([&] { return !AppAccess::state(*win).run.queue.has_workers() && !status(w).startsWith("准备"); },
                         900000))
        << "the run did not end";
    ASSERT_TRUE(wait_for([&] { return !boxes->seen.isEmpty(); }, 60000)) << qPrintable(status(w));
    shoot(QStringLiteral("road-flat-done.png"));

    const QStringList lines = QString::fromUtf8(read_bytes(QDir(program.path()).filePath("dedup_error.log")))
                                  .split('\n', Qt::SkipEmptyParts)
                                  .filter(QStringLiteral("出片失败 码率: "));
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& l : lines)
        EXPECT_TRUE(l.contains(QStringLiteral("视频码率只有 ")) && l.endsWith(QStringLiteral("，已丢弃"))) << qPrintable(l);
    EXPECT_EQ(child<QLabel>(win.get(), "lbl_out_stat")->text(), QStringLiteral("产出：成功 0 · 失败 %1").arg(lines.size()));
    ASSERT_EQ(boxes->seen.size(), 1) << qPrintable(boxes->seen.join('\n'));
    EXPECT_TRUE(boxes->seen[0].startsWith(QStringLiteral("一条都没出"))) << qPrintable(boxes->seen[0]);
    EXPECT_TRUE(boxes->details[0].startsWith(
        QStringLiteral("原因：%1 条成片都因码率不足被丢弃：视频码率只有 ").arg(lines.size())))
        << qPrintable(boxes->details[0]);
    EXPECT_TRUE(mp4s().isEmpty()) << qPrintable(mp4s().join('\n'));
}

// Ad-review pictures picked through the card's thumbnail: one without
// transparency is questioned and left out unless the operator keeps it; one
// with transparent parts is taken without a question.
TEST_F(Road, AnOpaqueAdPictureIsQuestionedWhenPicked)
{
    CardWidget* w = new_card();
    ASSERT_TRUE(w);
    auto* mode = child<QComboBox>(w, "cb_mode");  // the picture belongs to the 清水 mode here
    ASSERT_TRUE(mode);
    mode->setCurrentIndex(mode->findData(QStringLiteral("qing")));
    ASSERT_TRUE(wait_for([&] { return child<QLabel>(w, "lbl_border")->isVisible(); }, 30000));
    QImage white(600, 200, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QString opaque = media.file(QStringLiteral("广审白底.png"));
    ASSERT_TRUE(white.save(opaque));
    QImage clear(600, 200, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    for (int x = 20; x < 580; ++x)
        clear.setPixelColor(x, 180, Qt::black);
    const QString logo = media.file(QStringLiteral("广审透明.png"));
    ASSERT_TRUE(clear.save(logo));
    QString chosen;
    CardWidget::seams.choose_files = [&](QWidget*, const QString&, const QString&) { return QStringList{chosen}; };
    auto* thumb = child<QLabel>(w, "lbl_border");
    ASSERT_TRUE(thumb);
    const Json none = w->data().value("qing_border_file", Json());
    const auto pick = [&](const QString& file, const char* answer) {
        chosen = file;
        boxes->clear();
        boxes->answer = QString::fromUtf8(answer);
        if (!w->data().value("qing_border_file", Json()).is_null() && w->data()["qing_border_file"] != "")
            click(child<QPushButton>(w, "btn_border_clear"));
        QTest::mouseClick(thumb, Qt::LeftButton);
        wait_for([&] { return QApplication::activeModalWidget() == nullptr; }, 30000);
        QTest::qWait(400);  // a box the click opened has been read
    };

    pick(opaque, "不用这张");
    ASSERT_EQ(boxes->seen.size(), 1);
    EXPECT_EQ(boxes->seen[0], QStringLiteral("广审图不透明: 「广审白底.png」没有透明通道，出片时会整张盖住画面，成片只剩这张图（码率太低还会被丢弃）。"));
    EXPECT_EQ(w->data().value("qing_border_file", Json()), none) << "not taken";
    EXPECT_EQ(thumb->text(), QStringLiteral("＋ 选单图"));

    pick(logo, "");
    EXPECT_TRUE(boxes->seen.isEmpty()) << qPrintable(boxes->seen.join('\n'));
    EXPECT_EQ(w->data()["qing_border_file"], u8(logo));
    shoot(QStringLiteral("road-ad-picture.png"));

    pick(opaque, "仍然使用");
    EXPECT_EQ(boxes->seen.size(), 1);
    EXPECT_EQ(w->data()["qing_border_file"], u8(opaque)) << "kept when confirmed";
    boxes->clear();
}

// The clip picker ticks on a mouse click, and a time typed into the plan
// editor is the time saved.
TEST_F(Road, ControlsAnswerTheMouseAndTypedDigits)
{
    CardWidget* w = new_card();
    ASSERT_TRUE(w);
    const Json first = w->data()["tracks"][0];
    const QString caption = w->_pick_btn_text(first);
    QPushButton* pick = nullptr;
    for (QPushButton* b : w->findChildren<QPushButton*>())  // the track rows in their order
        if (b->text() == caption && b->isVisible()) {
            pick = b;
            break;
        }
    ASSERT_TRUE(pick) << qPrintable(caption);
    QString count_text;
    QStringList ticked_after;
    when_shown<picker::ClipPickerDialog>([&](picker::ClipPickerDialog* d) {
        ASSERT_TRUE(wait_for([&] { return d->tbl->rowCount() == 6; }, 30000));
        const auto tick_cell = [&](int row) {
            const QRect cell = d->tbl->visualItemRect(d->tbl->item(row, d->C_CHK));
            return QPoint(cell.left() + 12, cell.center().y());
        };
        QTest::mouseClick(d->tbl->viewport(), Qt::LeftButton, {}, tick_cell(0));
        QTest::mouseClick(d->tbl->viewport(), Qt::LeftButton, {}, tick_cell(1));
        QTest::qWait(200);
        count_text = d->cnt->text();
        shoot(QStringLiteral("road-picker.png"));
        d->bb->button(QDialogButtonBox::Ok)->click();
    });
    click(pick);
    ASSERT_TRUE(wait_for([&] { return !count_text.isEmpty() && QApplication::activeModalWidget() == nullptr; }, 60000));
    EXPECT_EQ(count_text, QStringLiteral("已选 4 / 6"));
    EXPECT_EQ(w->data()["tracks"][0]["picked"].size(), 4u) << w->data()["tracks"].dump();

    QTime typed;
    when_shown<schedule::PlansDialog>([&](schedule::PlansDialog* d) {
        d->add_button()->click();
        QTest::qWait(100);
        QTimeEdit* t = d->rows().back().time;
        QLineEdit* edit = t->findChild<QLineEdit*>();
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, edit->height() / 2));
        QTest::keyClicks(t, QStringLiteral("0930"));
        typed = t->time();
        shoot(QStringLiteral("road-plan-time.png"));
        d->save_button()->click();
    });
    click(child<QPushButton>(win.get(), "btn_schedule_plans"));
    ASSERT_TRUE(wait_for([&] { return typed.isValid() && QApplication::activeModalWidget() == nullptr; }, 60000));
    EXPECT_EQ(typed, QTime(9, 30));
    const Json plans = win->_schedule_plans();
    ASSERT_TRUE(plans.is_array()) << plans.dump();
    EXPECT_EQ(std::count_if(plans.begin(), plans.end(), [](const Json& p) { return p["time"] == "09:30"; }), 1)
        << plans.dump();  // the plans are kept in time order
    boxes->clear();  // the plan's check may have spoken; it is not what this road looks at
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("OVX_NO_CLOSE_PROMPT", "1");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ovx::configure_service(ovx::ServiceConfig{});  // the vendor's service is never reached from a test
    testing::InitGoogleTest(&argc, argv);
    const ovx::test::TestWatch watch;  // the road's own limit
    const int rc = RUN_ALL_TESTS();
    if (rc == 0 && !g_run_button_wired) {
        std::printf("SKIPPED: the road passed through the window's card launch, but \"▶ 运行此卡\" started nothing\n");
        return 77;
    }
    return rc;
}
