// The picker's background work: durations stored in the card's cache,
// thumbnails of the rows in view, the thumbnail switch and the zoom window.
#include "picker_test_support.h"

#include "support/clip_fixtures.h"
#include "support/tool_limits.h"
#include "ui/common/theme.h"
#include "ui/workers/media_files.h"
#include "ui/workers/pick_media_worker.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>

using namespace ovx;
using namespace ovx::picker;
using namespace ovx::test;

namespace {

using PickerMedia = PickerTest;

// A stand-in ffmpeg that copies `jpg` to its last argument.
QByteArray copy_script(const QString& jpg)
{
    return "for a; do last=$a; done\ncp '" + jpg.toUtf8() + "' \"$last\"";
}

bool all_durations_shown(const ClipPickerDialog& d)
{
    for (int r = 0; r < d.tbl->rowCount(); ++r)
        if (d.tbl->item(r, 3)->text().isEmpty())
            return false;
    return true;
}

}  // namespace

// A card without a parameter cache: every clip is probed by one worker, each
// result fills its cell and the cache, and a cancelled dialog still asks for
// one save of the cards.
TEST_F(PickerMedia, DurationsFillTheCacheAndCancelStillSaves)
{
    FakeMediaTools tools;
    tools.script("ffprobe", R"(echo '{"format": {"duration": "75.500000", "format_name": "mov,mp4,m4a,3gp,3g2,mj2"}}')");
    const QStringList clips = make_clips(3);
    add_track("A", clips);
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       EXPECT_TRUE(d._dw_ref);
                       EXPECT_TRUE(spin_until([&] { return all_durations_shown(d); }, 10000));
                       d.reject();
                   }),
              PickOutcome::Cancelled);
    EXPECT_EQ(calls, QStringList({"save_cards"}));
    EXPECT_EQ(tools.runs("ffprobe").size(), 3);
    const Json& pc = card["param_cache"];
    EXPECT_EQ(pc["_v"], 6);
    EXPECT_EQ(pc["extra"][u8(*_key_of(clips[1], "shots/"))], (Json{0, true, 0, 0, 0.0, 75.5}));

    // Every duration known now: no worker, no save.
    calls.clear();
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       EXPECT_FALSE(d._dw_ref);
                       EXPECT_EQ(d.tbl->item(2, 3)->text(), "1:15");
                       d.reject();
                   }),
              PickOutcome::Cancelled);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(tools.runs("ffprobe").size(), 3);
}

// A duration stored by another writer while the probe ran is kept, and its
// cell stays as it was.
TEST_F(PickerMedia, KnownDurationIsNeverReplaced)
{
    const QStringList clips = make_clips(1);
    add_track("A", clips);
    const std::string k = u8(*_key_of(clips[0], "shots/"));
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       if (d._dw_ref)
                           d._dw_ref->cancelled = true;
                       card["param_cache"] = Json{{"extra", {{k, {1, true, 2, 3, 4.0, 9.0}}}}};
                       d._on_dur(clips[0], 30.0);
                       EXPECT_EQ(d.tbl->item(0, 3)->text(), "");
                       EXPECT_FALSE(d._dirty);
                       d._on_dur(dir.file("shots/gone.mp4"), 30.0);  // no key: dropped
                       d.reject();
                   }),
              PickOutcome::Cancelled);
    EXPECT_EQ(card["param_cache"]["extra"][k][5], 9.0);
    EXPECT_EQ(card["param_cache"]["extra"].size(), 1u);
}

// Thumbnails on (the key absent): the rows in view get their pictures, the
// switch is written to the settings file and the window's map; off hides the
// column and makes the rows compact; on again asks only for new clips.
TEST_F(PickerMedia, ThumbnailsOfTheRowsInView)
{
    save_settings(Json::object());
    QImage portrait(180, 320, QImage::Format_RGB32);
    portrait.fill(Qt::darkCyan);
    const QString jpg = dir.file("shot.jpg");
    ASSERT_TRUE(portrait.save(jpg));
    FakeMediaTools tools;
    tools.script("ffmpeg", copy_script(jpg));
    tools.script("ffprobe", "echo 3");
    const QStringList clips = make_clips(30);
    add_track("A", clips);
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       EXPECT_TRUE(d.ck_thumb->isChecked());
                       EXPECT_FALSE(d.tbl->isColumnHidden(0));
                       EXPECT_EQ(d.tbl->columnWidth(0), 64);
                       EXPECT_EQ(d.tbl->rowHeight(29), 97);
                       EXPECT_EQ(load_settings()["pick_thumb"], true);
                       EXPECT_EQ(win_settings.record().at("pick_thumb"), true);
                       const QStringList in_view = d._visible_clips();
                       ASSERT_FALSE(in_view.isEmpty());
                       EXPECT_LT(in_view.size(), 30);
                       // A batch's last picture can arrive while other runs of it are
                       // still starting: counts are compared once the batch is over.
                       const auto batch_over = [&] { return !d._tw_ref || !d._tw_ref->isRunning(); };
                       EXPECT_TRUE(spin_until([&] { return d._thumb_pm.size() >= in_view.size(); }, 15000));
                       EXPECT_TRUE(spin_until(batch_over, 15000));
                       EXPECT_EQ(d._thumb_pm.size(), in_view.size());
                       EXPECT_EQ(d._thumb_done.size(), in_view.size());
                       EXPECT_EQ(d._thumb_pm.value(clips[0]).size(), QSize(48, 85));
                       EXPECT_FALSE(d.tbl->item(0, 0)->icon().isNull());
                       EXPECT_TRUE(d.tbl->item(29, 0)->icon().isNull());
                       const qsizetype runs = tools.runs("ffmpeg").size();

                       d.ck_thumb->setChecked(false);
                       EXPECT_TRUE(d.tbl->isColumnHidden(0));
                       EXPECT_EQ(d.tbl->rowHeight(5), 30);
                       EXPECT_EQ(d.tbl->verticalHeader()->defaultSectionSize(), 30);
                       EXPECT_EQ(load_settings()["pick_thumb"], false);
                       EXPECT_EQ(win_settings.record().at("pick_thumb"), false);
                       d.tbl->scrollToBottom();
                       spin_for(400);
                       EXPECT_EQ(tools.runs("ffmpeg").size(), runs);  // no batches while off

                       d.ck_thumb->setChecked(true);
                       EXPECT_EQ(d.tbl->rowHeight(5), 97);
                       EXPECT_FALSE(d.tbl->item(0, 0)->icon().isNull());  // earlier icons stay
                       spin_for(50);  // the new row heights reach the scroll range
                       d.tbl->scrollToBottom();
                       EXPECT_TRUE(spin_until([&] { return !d.tbl->item(29, 0)->icon().isNull(); }, 15000))
                           << d._visible_clips().join(",").toStdString() << " | done " << d._thumb_done.size()
                           << " vbar " << d.tbl->verticalScrollBar()->value() << "/" << d.tbl->verticalScrollBar()->maximum();
                       EXPECT_TRUE(spin_until(batch_over, 15000));
                       EXPECT_EQ(tools.runs("ffmpeg").size(), d._thumb_done.size());  // each clip once
                       d.reject();
                   }),
              PickOutcome::Cancelled);
}

// Rows in view: a viewport 600 pixels high over rows of 97 shows rows 0 to 6;
// rows hidden by the filter are left out.
TEST_F(PickerMedia, VisibleClips)
{
    save_settings(Json{{"pick_thumb", true}});
    FakeMediaTools tools;
    tools.script("ffmpeg", "exit 1");
    tools.script("ffprobe", "exit 1");
    const QStringList clips = make_clips(20);
    add_track("A", clips);
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       const int chrome = d.tbl->height() - d.tbl->viewport()->height();
                       d.tbl->setFixedHeight(600 + chrome);
                       spin_for(50);
                       ASSERT_EQ(d.tbl->viewport()->height(), 600);
                       EXPECT_EQ(d._visible_clips(), clips.mid(0, 7));
                       d.ed->setText("c02");
                       EXPECT_EQ(d._visible_clips(), QStringList({clips[2]}));
                       d.ed->setText("");
                       d.tbl->setFixedHeight(2 + chrome);
                       spin_for(50);
                       EXPECT_EQ(d._visible_clips(), QStringList({clips[0]}));
                       d.reject();
                   }),
              PickOutcome::Cancelled);
}

// The zoom window: only the preview column opens it; one window at a time;
// its first picture is the row's small one or "加载中…"; the large frame
// replaces it; closing the picker leaves it open, and the picker goes with it.
TEST_F(PickerMedia, ZoomWindow)
{
    // The large frame's extraction runs below normal priority: on a loaded
    // machine it may take longer than the program would wait for it.
    const ToolTimeoutFloor tool_floor;
    ClipSpec spec;
    spec.width = 360;
    spec.height = 640;
    spec.audio_tracks = 0;
    const QString real = dir.file("shots/real.mp4");
    QDir().mkpath(dir.file("shots"));
    ASSERT_TRUE(QFile::copy(make_clip(spec), real));
    const QStringList clips = QStringList{real} + make_clips(2);
    add_track("A", clips);
    QPointer<QDialog> zoom;
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       d._on_cell_clicked(0, 1);
                       EXPECT_FALSE(d._zm.dlg);
                       d._on_cell_clicked(1, 0);
                       ASSERT_TRUE(d._zm.dlg);
                       QPointer<QDialog> first = d._zm.dlg;
                       EXPECT_EQ(first->windowTitle(), "c00.mp4 · 点击图片关闭");
                       EXPECT_EQ(d._zm.lbl->text(), "加载中…");
                       QScreen* s = QGuiApplication::primaryScreen();
                       EXPECT_EQ(first->size(), zoom_size(s->availableGeometry()));
                       d._on_cell_clicked(1, 0);
                       EXPECT_EQ(d._zm.dlg, first);
                       EXPECT_EQ(d._zm.workers.size(), 1);
                       // A failed extraction keeps the text.
                       EXPECT_TRUE(spin_until([&] { return d._zm.workers[0].isNull(); }, 20000));
                       EXPECT_EQ(d._zm.lbl->text(), "加载中…");

                       QPixmap small(48, 85);
                       small.fill(Qt::red);
                       d._thumb_pm.insert(real, small);
                       d._on_cell_clicked(0, 0);
                       EXPECT_TRUE(spin_until([&] { return first.isNull(); }, 2000));
                       EXPECT_EQ(d._zm.workers.size(), 2);
                       EXPECT_EQ(d._zm.lbl->pixmap().size(), QSize(48, 85).scaled(zoom_box(d._zm.dlg->size()), Qt::KeepAspectRatio));
                       ASSERT_TRUE(spin_until([&] { return d._zm.lbl->pixmap().toImage().pixelColor(5, 5) != QColor(Qt::red); }, 60000))
                           << "the large frame never replaced the small picture";
                       // The large frame as the zoom scales it: the picture on disk, fitted by QPixmap::scaled.
                       const QSize big = QImage(big_frames_dir() + "/" + big_frame_name(real)).size();
                       EXPECT_EQ(big, QSize(720, 1280));
                       EXPECT_EQ(d._zm.lbl->pixmap().size(), big.scaled(zoom_box(d._zm.dlg->size()), Qt::KeepAspectRatio));
                       zoom = d._zm.dlg;
                       d.reject();
                   }),
              PickOutcome::Cancelled);
    ASSERT_TRUE(zoom);
    EXPECT_TRUE(zoom->isVisible());
    ASSERT_TRUE(last);  // kept while its zoom window is open
    zoom->close();
    EXPECT_TRUE(spin_until([&] { return last.isNull(); }, 2000));
}

// Pictures of the picker to look at: set OVX_PICKER_SHOTS to a folder (best
// under xvfb-run with QT_QPA_PLATFORM=xcb). Thumbnails, compact mode, zoom.
TEST_F(PickerMedia, Screenshots)
{
    const QString out = qEnvironmentVariable("OVX_PICKER_SHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "OVX_PICKER_SHOTS not set";
    QDir().mkpath(out);
    save_settings(Json::object());
    // As in the program: the window's sheet reaches the editor and its dialogs.
    QApplication::setStyle("Fusion");
    editor->setStyleSheet(_global_qss());
    QDir().mkpath(dir.file("shots"));
    QStringList clips;
    for (int i = 0; i < 14; ++i) {
        ClipSpec spec;
        spec.width = i % 4 == 3 ? 640 : 360;
        spec.height = i % 4 == 3 ? 360 : 640;
        spec.duration = 2.0;
        spec.audio_tracks = 0;
        spec.extra_args = {"-vf", QString("hue=h=%1").arg(i * 25)};
        const QString p = dir.file(QString("shots/镜头_%1.mp4").arg(i + 1, 2, 10, QLatin1Char('0')));
        QFile::copy(make_clip(spec), p);
        clips << p;
    }
    add_track("开场", clips, Json{{"picked", {u8(clips[0]), u8(clips[2]), u8(clips[3])}}});
    Json sig = Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, {1080, 1920}});
    card["param_cache"] = Json{{"_v", 6}, {"items", Json::object()}, {"extra", Json::object()}};
    for (int i = 0; i < 10; ++i) {
        const std::string k = u8(*_key_of(clips[i], "shots/"));
        card["param_cache"]["items"][k] = sig;
        card["param_cache"]["extra"][k] = Json{2500000 + i * 100000, true, 0, 0, 30.0, 8.0 + i * 7.3};
    }
    used = Json{{u8(clips[1]), {{"n", 1}}}, {u8(clips[2]), {{"n", 4}}}};
    same = Json{{"ok_clips", {{u8(clips[0]), true}, {u8(clips[1]), true}, {u8(clips[2]), false}}}};
    open("开场", [&](ClipPickerDialog& d) {
        spin_until([&] { return d._thumb_pm.size() >= d._visible_clips().size() && !d._visible_clips().isEmpty(); }, 60000);
        spin_for(300);
        d.grab().save(out + "/picker_thumbs.png");
        d.ck_thumb->setChecked(false);
        spin_for(300);
        d.grab().save(out + "/picker_compact.png");
        d.ck_thumb->setChecked(true);
        d._on_cell_clicked(3, 0);
        spin_until([&] { return d._zm.workers.size() == 1 && d._zm.workers[0].isNull(); }, 60000);
        spin_for(300);
        if (d._zm.dlg)
            d._zm.dlg->grab().save(out + "/picker_zoom.png");
        d.reject();
    });
}
