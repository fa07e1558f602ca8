// The page load: cells filled from the caches at once, the empty state, the
// count line and log line, and each cell's own draw from the overlay sources.
#include "common/formatting.h"
#include "grid_support.h"

#include <QDir>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

// Puts a valid thumbnail of `clip` into the shared cache folder.
void cache_thumb(const QString& clip, const QColor& c)
{
    write_picture(thumb_cache_path(clip), 180, 320, c, "JPG");
}

}  // namespace

// With an empty track list the first cell alone carries the hint and the other five stay blank.
TEST(GridPage, NoClips)
{
    Grid g;
    FakeCard a;
    a.record = card_record("空卡", {});
    // The log's size is taken before the load, so a line left by an earlier test cannot satisfy
    // the check at the end.
    const qint64 log0 = log_size();
    g.panel.refresh(&a);
    pump(120);
    const auto& cells = Peer::labels(g.panel);
    EXPECT_EQ(cells[0].pic->text(), "无素材\n选素材目录后显示预览");
    EXPECT_TRUE(cells[0].pic->styleSheet().contains("font-size: 11px;"));
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(cells[i].pic->text().isEmpty());
    EXPECT_EQ(Peer::info(g.panel)->text(), "共 0 个素材");
    // The queue is an optional: a page without clips leaves it without a value, which is not the
    // same as an empty list.
    EXPECT_FALSE(Peer::synth_queue(g.panel).has_value());
    bool logged = false;
    // The expected ending includes the blank after the bracket, so a line with more text behind
    // the card's name does not match.
    for (const QString& l : log_lines_since(log0))
        logged = logged || l.endsWith("] 预览铺页 [空卡] ");
    EXPECT_TRUE(logged);
}

TEST(GridPage, ThreeClipsOneOfThemCached)
{
    TempDir t;
    const QString a = t.write("a.mp4", "a");
    const QString long_name = t.write("一二三四五六七八九十abcdefghij.mp4", "b");
    const QString c = t.write("c.mp4", "c");
    cache_thumb(a, Qt::darkGreen);
    Grid g;
    FakeCard old_card;
    // Five clips fill cells 0 to 4, so the next card with three has to clear cells 3 and 4 instead
    // of finding them blank already.
    old_card.record = card_record("旧", {{t.file("1.mp4"), t.file("2.mp4"), t.file("3.mp4"), t.file("4.mp4"),
                                          t.file("5.mp4")}});
    g.panel.refresh(&old_card);
    pump(100);

    FakeCard card;
    card.record = card_record("P", {{a, long_name, c}});
    // The clock has not moved since the first refresh, so the request is forced. The page is then
    // laid out by a direct call and no events are pumped before the checks: the picture in cell 0
    // can only have come from the cache during that call.
    g.panel.refresh(&card, true);
    Peer::load_page(g.panel);
    const auto& cells = Peer::labels(g.panel);
    EXPECT_EQ(cells[0].clip, a);
    EXPECT_FALSE(cells[0].pic->pixmap().isNull());  // the bare thumbnail at once
    EXPECT_TRUE(cells[0].pic->text().isEmpty());
    EXPECT_EQ(cells[1].pic->text(), "渲染中…");
    // The shown name is cut to 18 characters: here ten Chinese ones and the eight letters up to h.
    EXPECT_EQ(cells[1].name->text(), "一二三四五六七八九十abcdefgh");
    for (int i = 3; i < 6; ++i) {
        EXPECT_TRUE(cells[i].clip.isEmpty());
        EXPECT_TRUE(cells[i].pic->text().isEmpty());
    }
    EXPECT_EQ(Peer::info(g.panel)->text(), "共 3 个素材");

    // An empty cell no longer reacts to the mouse, though it showed a clip before.
    Peer::dbl(g.panel) = true;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The empty cell is pressed first, as the flag stays set only if nobody handles the press. The
    // same event on cell 2, which has a clip, then clears it and proves that a press does reach a
    // filled cell.
    QCoreApplication::sendEvent(cells[4].pic, &press);
    EXPECT_TRUE(Peer::dbl(g.panel));
    QCoreApplication::sendEvent(cells[2].pic, &press);
    EXPECT_FALSE(Peer::dbl(g.panel));
}

// Nine sources go in and each clip's list has six entries: the disabled one, the one without an
// enable key and the one with an empty path are dropped.
TEST(GridPage, EachCellDrawsFromTheEnabledSources)
{
    TempDir t;
    // Forty files make a chance match unlikely: six even draws would all give the same file about
    // once in 40^5, some 100 million, runs.
    for (int i = 0; i < 40; ++i)
        t.write(QString("many/s%1.png").arg(i), "x");
    t.write("many/notes.txt", "x");
    t.write("mixed/A.PNG", "x");
    t.write("mixed/b.webm", "x");
    t.write("mixed/c.cube", "x");
    t.write("luts/warm.cube", "x");
    const QString logo = t.write("logo.png", "x");
    QStringList clips;
    for (int i = 0; i < 6; ++i)
        clips << t.write(QString("clip%1.mp4").arg(i), "x");

    Json ovs = Json::array();
    // A null `enable` leaves the key out altogether, which gives the source that was never
    // switched on.
    auto ov = [](const QString& dir, const Json& enable) {
        Json o{{"type", "auto"}, {"dir", u8(dir)}, {"alpha_min", 0.5}};
        if (!enable.is_null())
            o["enable"] = enable;
        return o;
    };
    ovs.push_back(ov(t.file("many"), true));
    ovs.push_back(ov(t.file("mixed"), true));
    ovs.push_back(ov(logo, true));
    ovs.push_back(ov(t.file("luts"), true));
    ovs.push_back(ov(t.file("gone"), true));
    ovs.push_back(ov(t.file("many"), true));  // the same folder twice: drawn apart
    ovs.push_back(ov(t.file("many"), false));
    ovs.push_back(ov(t.file("many"), nullptr));
    ovs.push_back(ov("", true));

    Grid g;
    FakeCard card;
    card.record = card_record("P", {clips});
    card.params = Json{{"overlays", ovs}};
    g.panel.refresh(&card);
    pump(100);

    const auto& cell_ovs = Peer::cell_ovs(g.panel);
    QSet<QString> first_picks;
    for (const QString& c : clips) {
        ASSERT_TRUE(cell_ovs.contains(c));
        const Json& list = cell_ovs[c];
        ASSERT_EQ(list.size(), 6u);
        const QString p0 = qs(list[0]["picked"].get<std::string>());
        EXPECT_TRUE(p0.startsWith(t.file("many/s")) && p0.endsWith(".png")) << p0.toStdString();
        first_picks << p0;
        const QString p1 = qs(list[1]["picked"].get<std::string>());
        EXPECT_TRUE(p1 == t.file("mixed/A.PNG") || p1 == t.file("mixed/b.webm")) << p1.toStdString();
        // A source may name a file instead of a folder; every cell then gets that very file.
        EXPECT_EQ(list[2]["picked"], u8(logo));
        // The folder with only a .cube file and the missing folder keep their places in the list
        // but have no pick, so the entries after them do not move up.
        EXPECT_FALSE(list[3].contains("picked"));
        EXPECT_FALSE(list[4].contains("picked"));
        EXPECT_TRUE(list[5].contains("picked"));
        EXPECT_EQ(list[0]["alpha_min"], 0.5);  // a copy of the overlay entry
    }
    EXPECT_GT(first_picks.size(), 1);  // six draws out of forty

    // A new load draws anew.
    const Json before = cell_ovs[clips[0]];
    // One new draw may hit the same file again, so up to five loads are tried. The old list was
    // copied before them, because `cell_ovs` refers to the panel's own map and changes with each
    // load.
    bool changed = false;
    for (int i = 0; i < 5 && !changed; ++i) {
        Peer::load_page(g.panel);
        changed = cell_ovs[clips[0]][0]["picked"] != before[0]["picked"];
    }
    EXPECT_TRUE(changed);
}

TEST(GridPage, DirectModePreviewsBareClips)
{
    TempDir t;
    t.write("s/a.png", "x");
    const QString clip = t.write("c.mp4", "x");
    Grid g;
    FakeCard card;
    card.record = card_record("P", {{clip}});
    card.mode = "direct";
    card.params = Json{{"overlays", Json::array({Json{{"dir", u8(t.file("s"))}, {"enable", true}}})}};
    g.panel.refresh(&card);
    pump(100);
    // The clip must have an entry and the entry must be empty. Checking only for emptiness would
    // not tell a bare clip from a page that was not laid out yet; the enabled source with a
    // picture in it shows that the mode is what empties the list.
    ASSERT_TRUE(Peer::cell_ovs(g.panel).contains(clip));
    EXPECT_TRUE(Peer::cell_ovs(g.panel)[clip].empty());
}
