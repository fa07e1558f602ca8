// Pictures of the preview grid with keyed stickers and of its zoom window, for
// a person to look at: written to $OVX_SHOT_DIR when it is set (run the test
// under a display server), skipped otherwise.
#include "grid_support.h"
#include "support/clip_fixtures.h"
#include "ui/workers/media_keeper.h"
#include "support/test_time.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>

using namespace ovx;
using namespace ovx::test;

namespace {

QString shot_dir()
{
    return qEnvironmentVariable("OVX_SHOT_DIR");
}

// A five-pointed star in `fg` on a flat `bg` ground, saved without alpha: the
// grid keys the ground away by its corner colour. `cx`, `cy`: the star's
// centre as a fraction of the picture.
void star_on_ground(const QString& path, const QColor& fg, const QColor& bg, double cx, double cy, int size = 400)
{
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(bg);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 ? 0.1 : 0.24) * size;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(cx * size + r * std::cos(a), cy * size + r * std::sin(a));
        i ? star.lineTo(pt) : star.moveTo(pt);
    }
    star.closeSubpath();
    p.fillPath(star, fg);
    p.end();
    img.save(path, "JPG", 95);
}

// A badge with transparency of its own (drawn unkeyed), in a corner.
void corner_badge(const QString& path, const QString& text)
{
    QImage img(540, 960, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(230, 60, 60));
    p.setPen(Qt::NoPen);
    const QRect badge(160, 330, 220, 110);
    p.drawRoundedRect(badge, 30, 30);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(64);
    f.setBold(true);
    p.setFont(f);
    p.drawText(badge, Qt::AlignCenter, text);
    p.end();
    img.save(path, "PNG");
}

}  // namespace

TEST(Screenshots, GridWithKeyedStickersAndZoom)
{
    if (shot_dir().isEmpty())
        GTEST_SKIP() << "OVX_SHOT_DIR not set";
    TempDir t;
    QStringList clips;
    for (int i = 0; i < 6; ++i) {
        ClipSpec spec;
        spec.width = 360 + 20 * i;
        spec.height = 640;
        spec.duration = 0.5 + 0.1 * i;
        const QString made = make_clip(spec);
        ASSERT_FALSE(made.isEmpty());
        clips << t.file(QString("素材%1_第%2段.mp4").arg(i + 1).arg(i + 1));
        ASSERT_TRUE(QFile::copy(made, clips.last()));
    }
    QDir().mkpath(t.file("white"));
    QDir().mkpath(t.file("green"));
    QDir().mkpath(t.file("badge"));
    star_on_ground(t.file("white/gold.jpg"), QColor(240, 180, 20), Qt::white, 0.28, 0.72);
    star_on_ground(t.file("white/red.jpg"), QColor(220, 40, 60), Qt::white, 0.28, 0.72);
    star_on_ground(t.file("green/blue.jpg"), QColor(30, 80, 220), QColor(0, 255, 0), 0.72, 0.72);
    corner_badge(t.file("badge/new.png"), "NEW");

    ResultGridPanel panel;
    panel.setFixedWidth(260);
    panel.resize(260, 640);
    panel.show();
    FakeCard card;
    card.record = card_record("演示商品", {clips});
    Json ovs = Json::array();
    ovs.push_back(Json{{"dir", u8(t.file("white"))}, {"enable", true}, {"alpha_min", 0.9}});
    ovs.push_back(Json{{"dir", u8(t.file("green"))}, {"enable", true}, {"alpha_min", 0.7}});
    ovs.push_back(Json{{"dir", u8(t.file("badge"))}, {"enable", true}, {"alpha_min", 1.0}});
    card.params = Json{{"overlays", ovs}, {"bgm_enable", true}};
    panel.refresh(&card);
    auto& cells = Peer::labels(panel);
    ASSERT_TRUE(pump_until(
        [&] {
            for (int i = 0; i < 6; ++i)
                if (cells[i].pic->pixmap().isNull())
                    return false;
            return true;
        },
        30000));
    pump(300);
    EXPECT_TRUE(panel.grab().save(QDir(shot_dir()).filePath("grid.png")));

    Peer::preview(panel, clips[2]);
    QPointer<QDialog> dlg = Peer::zoom_dlg(panel);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->grab().save(QDir(shot_dir()).filePath("zoom_quick.png")));
    ASSERT_TRUE(pump_until([&] { return Peer::zoom_workers(panel).isEmpty(); }, 30000));
    pump(200);
    EXPECT_TRUE(dlg->grab().save(QDir(shot_dir()).filePath("zoom.png")));
    dlg->close();
    EXPECT_TRUE(wait_kept_workers(test_limit_ms(30000)));
}
