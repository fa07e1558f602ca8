// Stickers on frames: the corner-colour key, crops and opacities, drawing
// order, which file stands for a source, and the two class-wide caches.
#include "grid_support.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

QImage argb(const QPixmap& pm)
{
    return pm.toImage().convertToFormat(QImage::Format_ARGB32);
}

// A 20 x 20 picture without alpha: key colour in the corners, `probe` at (10, 10).
QPixmap keyed_probe(QRgb key, QRgb probe)
{
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(key);
    img.setPixel(10, 10, probe);
    return QPixmap::fromImage(img);
}

}  // namespace

TEST(GridComposite, ChromaKeyTolerance)
{
    struct Case {
        const char* what;
        QRgb probe;
        int alpha;
    };
    const QRgb key = qRgb(100, 100, 100);
    const Case cases[] = {
        {"48 in one channel (2304)", qRgb(148, 100, 100), 0},
        {"48 and 1 (2305)", qRgb(148, 101, 100), 255},
        {"the key itself", key, 0},
        {"far away", qRgb(255, 0, 0), 255},
    };
    for (const Case& c : cases) {
        const QImage out = argb(ResultGridPanel::_chromakey_approx(keyed_probe(key, c.probe)));
        EXPECT_EQ(qAlpha(out.pixel(10, 10)), c.alpha) << c.what;
    }
}

TEST(GridComposite, ChromaKeyColourAndPicturesLeftAlone)
{
    // Three green corners and a white one: key (63, 255, 63); pure green stays.
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(qRgb(0, 255, 0));
    img.setPixel(37, 37, qRgb(255, 255, 255));
    img.setPixel(20, 20, qRgb(63, 255, 63));
    const QImage out = argb(ResultGridPanel::_chromakey_approx(QPixmap::fromImage(img)));
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(out.pixel(20, 20)), 0);

    QImage flat(30, 30, QImage::Format_RGB32);
    flat.fill(qRgb(12, 34, 56));
    const QImage flat_out = argb(ResultGridPanel::_chromakey_approx(QPixmap::fromImage(flat)));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(qAlpha(flat_out.pixel(x, y)), 0);

    QImage with_alpha(30, 30, QImage::Format_ARGB32);
    with_alpha.fill(qRgb(12, 34, 56));
    with_alpha.setPixel(0, 0, qRgba(0, 0, 0, 0));
    const QPixmap a = QPixmap::fromImage(with_alpha);
    EXPECT_EQ(ResultGridPanel::_chromakey_approx(a).cacheKey(), a.cacheKey());
    const QPixmap thin = QPixmap::fromImage(flat.copy(0, 0, 5, 30));
    EXPECT_EQ(ResultGridPanel::_chromakey_approx(thin).cacheKey(), thin.cacheKey());
}

TEST(GridComposite, CropAndOpacity)
{
    TempDir t;
    Peer::ck_cache().clear();
    // A white sticker whose last quarter (rows, or columns for a wide one) is
    // red: only a centred crop shows the red edge where it is looked for.
    auto banded = [&](const QString& name, int w, int h, bool columns) {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(Qt::white);
        img.setPixel(0, 0, qRgba(0, 0, 0, 0));  // transparency of its own: not keyed
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((columns ? x * 4 >= 3 * w : y * 4 >= 3 * h))
                    img.setPixel(x, y, qRgb(255, 0, 0));
        img.save(t.file(name), "PNG");
        return t.file(name);
    };
    Grid g;
    struct Crop {
        const char* what;
        QString file;
        QPoint white, red;
    };
    const Crop crops[] = {
        {"square, drawn whole", banded("sq.png", 200, 200, false), {55, 75}, {55, 90}},
        {"tall 9:16, middle rows", banded("tall.png", 90, 160, false), {55, 95}, {55, 108}},
        {"wide 16:9, middle columns", banded("wide.png", 160, 90, true), {95, 55}, {108, 55}},
    };
    for (const Crop& c : crops) {
        QPixmap base(110, 110);
        base.fill(Qt::black);
        g.panel._composite_on(base, Json::array({Json{{"picked", u8(c.file)}, {"alpha_min", 1.0}}}), 110, 110);
        const QImage out = argb(base);
        EXPECT_EQ(out.pixel(c.white), qRgb(255, 255, 255)) << c.what;
        EXPECT_EQ(out.pixel(c.red), qRgb(255, 0, 0)) << c.what;
    }

    const QString white = opaque_png(t.file("white.png"), 40, 40, Qt::white);
    struct Op {
        const char* what;
        Json alpha;  // null: absent
        double opacity;
    };
    const Op ops[] = {
        {"zero", 0, 0.05},     {"above one", 1.7, 1.0}, {"numeric text", "0.5", 0.5},
        {"absent", nullptr, 0.8}, {"no number", "half", 0.8},
    };
    for (const Op& o : ops) {
        QPixmap base(110, 110);
        base.fill(Qt::black);
        Json e{{"picked", u8(white)}};
        if (!o.alpha.is_null())
            e["alpha_min"] = o.alpha;
        g.panel._composite_on(base, Json::array({e}), 110, 110);
        EXPECT_NEAR(qRed(argb(base).pixel(50, 50)), 255 * o.opacity, 2.0) << o.what;
    }
}

// The card's ad-review picture (never keyed) is drawn as the encode draws it:
// an opaque picture covers the whole cell, stretched, its edges kept; the
// same file as a sticker is keyed and cropped.
TEST(GridComposite, APictureNeverKeyedIsStretchedOverTheCellAsItIs)
{
    TempDir t;
    Peer::ck_cache().clear();
    QImage img(600, 200, QImage::Format_RGB32);  // no alpha channel: opaque
    img.fill(Qt::white);
    for (int y = 0; y < 200; ++y)
        for (int x = 450; x < 600; ++x)
            img.setPixel(x, y, qRgb(255, 0, 0));
    const QString file = t.file("ad.png");
    ASSERT_TRUE(img.save(file, "PNG"));
    Grid g;

    QPixmap as_is(110, 110);
    as_is.fill(Qt::black);
    g.panel._composite_on(as_is, Json::array({Json{{"dir", u8(file)}, {"alpha_min", 1.0}, {"alpha_max", 1.0},
                                                   {"key_mode", "none"}}}),
                          110, 110);
    const QImage out = argb(as_is);
    for (const QPoint p : {QPoint(2, 2), QPoint(40, 55), QPoint(60, 107)})
        EXPECT_EQ(out.pixel(p), qRgb(255, 255, 255)) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(90, 2), QPoint(107, 107)})
        EXPECT_EQ(out.pixel(p), qRgb(255, 0, 0)) << "the right quarter stays: " << p.x() << "," << p.y();

    // A plain white picture: never keyed it covers the cell; as a sticker its
    // flat background is keyed out and the frame shows through.
    QImage flat(600, 200, QImage::Format_RGB32);
    flat.fill(Qt::white);
    const QString plain = t.file("plain.png");
    ASSERT_TRUE(flat.save(plain, "PNG"));
    for (const bool never_keyed : {true, false}) {
        QPixmap cell(110, 110);
        cell.fill(Qt::black);
        Json e{{"dir", u8(plain)}, {"alpha_min", 1.0}};
        if (never_keyed)
            e["key_mode"] = "none";
        g.panel._composite_on(cell, Json::array({e}), 110, 110);
        EXPECT_EQ(argb(cell).pixel(55, 55), never_keyed ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << never_keyed;
    }
}

TEST(GridComposite, LaterEntriesOnTopAndFailuresSkipped)
{
    TempDir t;
    QDir().mkpath(t.file("s"));
    const QString red = opaque_png(t.file("s/r.png"), 20, 20, Qt::red);
    const QString blue = opaque_png(t.file("b.png"), 20, 20, Qt::blue);
    Grid g;
    QPixmap base(110, 110);
    base.fill(Qt::black);
    const Json ovs = Json::array({Json{{"picked", u8(red)}, {"alpha_min", 1}},
                                  Json{{"picked", u8(t.file("deleted.png"))}, {"dir", u8(t.file("s"))}},
                                  Json{{"picked", u8(blue)}, {"alpha_min", 1}}});
    g.panel._composite_on(base, ovs, 110, 110);
    EXPECT_EQ(argb(base).pixel(50, 50), qRgb(0, 0, 255));

    // An empty list, or one whose entries all fail, leaves the very picture.
    QPixmap plain(110, 110);
    plain.fill(Qt::black);
    const qint64 key = plain.cacheKey();
    QPixmap& same = g.panel._composite_on(plain, Json::array(), 110, 110);
    EXPECT_EQ(&same, &plain);
    EXPECT_EQ(plain.cacheKey(), key);
    g.panel._composite_on(plain, Json::array({Json{{"dir", u8(t.file("nothing"))}}}), 110, 110);
    EXPECT_EQ(argb(plain).pixel(5, 5), qRgb(0, 0, 0));
}

TEST(GridComposite, FirstAssetOfASource)
{
    TempDir t;
    Peer::fa_cache().clear();
    t.write("mix/b.png", "x");
    t.write("mix/A.mp4", "x");
    t.write("mix/a.jpg", "x");
    t.write("cubes/warm.cube", "x");
    t.write("cubes/readme.txt", "x");
    const QString jpg = t.write("one.jpg", "x");
    const QString txt = t.write("one.txt", "x");

    EXPECT_EQ(ResultGridPanel::_first_asset(t.file("mix")), t.file("mix/A.mp4"));
    EXPECT_EQ(ResultGridPanel::_first_asset(t.file("cubes")), std::nullopt);
    EXPECT_EQ(ResultGridPanel::_first_asset(jpg), jpg);
    EXPECT_EQ(ResultGridPanel::_first_asset(txt), std::nullopt);
    EXPECT_EQ(ResultGridPanel::_first_asset(t.file("gone")), std::nullopt);
    ASSERT_EQ(Peer::fa_cache().size(), 2u);  // two folders; files and failures are not kept

    // The folder's own time decides: a new file changes it.
    t.write("cubes/z.webp", "x");
    set_mtime(t.file("cubes"), 1e9);
    EXPECT_EQ(ResultGridPanel::_first_asset(t.file("cubes")), t.file("cubes/z.webp"));
    EXPECT_EQ(Peer::fa_cache().size(), 2u);
}

TEST(GridComposite, FirstAssetMapKeepsSixtyFourFoldersWithAnAsset)
{
    TempDir t;
    Peer::fa_cache().clear();
    for (int i = 0; i < 65; ++i)
        t.write(QString("d%1/x.png").arg(i), "x");
    QDir().mkpath(t.file("bare"));
    for (int i = 0; i < 64; ++i)
        ResultGridPanel::_first_asset(t.file(QString("d%1").arg(i)));
    ASSERT_EQ(Peer::fa_cache().size(), 64u);
    ResultGridPanel::_first_asset(t.file("bare"));  // no asset: added, nothing dropped
    EXPECT_EQ(Peer::fa_cache().size(), 65u);
    ResultGridPanel::_first_asset(t.file("d64"));  // an asset: the earliest goes
    EXPECT_EQ(Peer::fa_cache().size(), 65u);
    EXPECT_EQ(Peer::fa_cache().front().first, t.file("d1"));
}

TEST(GridComposite, KeyedPicturesAreCachedPerFileAndSize)
{
    TempDir t;
    Peer::ck_cache().clear();
    const QString s = write_picture(t.file("s.jpg"), 30, 30, Qt::white, "JPG");
    Grid g;
    for (int i = 0; i < 257; ++i) {
        QPixmap base(20 + i, 20);
        g.panel._composite_on(base, Json::array({Json{{"picked", u8(s)}}}), 20 + i, 20);
    }
    EXPECT_EQ(Peer::ck_cache().size(), 257u);
    QPixmap base(10, 400);
    g.panel._composite_on(base, Json::array({Json{{"picked", u8(s)}}}), 10, 400);
    EXPECT_EQ(Peer::ck_cache().size(), 1u);
}

// A sticker replaced under the same name (an ad-review picture picked anew)
// is drawn anew, not from the keyed copy of the old one.
TEST(GridComposite, APictureReplacedUnderItsNameIsDrawnAnew)
{
    TempDir t;
    Peer::ck_cache().clear();
    Grid g;
    const QString f = opaque_png(t.file("ad.png"), 40, 40, Qt::red);
    auto centre = [&] {
        QPixmap base(40, 40);
        base.fill(Qt::black);
        g.panel._composite_on(base, Json::array({Json{{"picked", u8(f)}, {"alpha_min", 1.0}}}), 40, 40);
        return QColor(argb(base).pixel(20, 20));
    };
    EXPECT_EQ(centre(), QColor(Qt::red));

    opaque_png(f, 40, 40, Qt::blue);
    // A later time than the first, even where the clock ticks coarsely.
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QFileInfo(f).lastModified().addSecs(2), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(centre(), QColor(Qt::blue));
}
