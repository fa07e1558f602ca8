// A card's entry in the side list and its face: names, accents and tags from
// tables, the name cut to its room, the status line and its bar, the frame
// looks, the switched-off look, the tool-tip filters, the context menu's rows
// and what the ✕ button decides.
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_list_item_face.h"
#include "ui/app/app_access.h"

#include "common/values.h"
#include "session/cards/card_names.h"
#include "support/test_time.h"
#include "ui/app/app.h"
#include "ui/app/window_fixture.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>

#include <functional>

using namespace ovx;

namespace {

CardPtr rec(const char* json)
{
    return std::make_shared<Json>(Json::parse(json));
}

QString dot_colour(const CardListFace& face)
{
    return face.lbl_dot->color().name(QColor::HexRgb).toLower();
}

// The frame's style sheet of a look, the left edge in `accent`.
QString frame_look(const QString& bg, const QString& edge, const QString& accent)
{
    return "ovx--CardListFace { background: " + bg + "; border-radius: 6px; border: 1px solid " + edge +
           "; border-left: 3px solid " + accent + "; }";
}

}  // namespace

TEST(CardEntry, NamesAccentsAndTags)
{
    struct Case {
        const char* card;
        const char* name;
        const char* accent;
        const char* tag;
    } cases[] = {
        {R"({"product": "口红", "copy_index": 2, "dedup_mode": "qing"})", "口红 #2", "#888780", "清水"},
        {R"({"product": "口红", "dedup_mode": "qing"})", "口红", "#0F9E8E", "清水"},
        {R"({"product": "P", "copy_index": null})", "P", "#378ADD", "直出"},
        {R"({"product": "P", "copy_index": 0, "dedup_mode": "final"})", "P", "#BA7517", "去重"},
        {R"({"product": "P", "copy_index": 1})", "P", "#378ADD", "直出"},
        {R"({"product": "P", "copy_index": ""})", "P", "#378ADD", "直出"},
        {R"({"product": "P", "copy_index": "3"})", "P #3", "#888780", "直出"},
        {R"({"product": "P", "copy_index": "2.5"})", "P", "#378ADD", "直出"},
        {R"({"product": "P", "copy_index": "x"})", "P", "#378ADD", "直出"},
        {R"({"product": "P", "copy_index": 2.9})", "P #2", "#888780", "直出"},
        {R"({"product": "   "})", "未命名", "#378ADD", "直出"},
        {R"({"product": "  ", "copy_index": 3})", "未命名 #3", "#888780", "直出"},
        {R"({"product": " 口红 "})", "口红", "#378ADD", "直出"},
        {R"({"product": "P", "dedup_mode": ""})", "P", "#888", "直出"},
        {R"({"product": "P", "dedup_mode": "double"})", "P", "#888", "去重"},
        {R"({"product": "P", "dedup_mode": "single"})", "P", "#888", "直出"},
        {R"({"product": "P", "dedup_mode": "zzz"})", "P", "#888", ""},
        // Values that are no text show in their text form instead of
        // keeping the card out of the list.
        {R"({"product": 5, "dedup_mode": 7})", "5", "#888", ""},
        {R"({"dedup_mode": null})", "未命名", "#888", "直出"},
    };
    for (const Case& c : cases) {
        CardListItem it(rec(c.card));
        CardListFace face(&it);
        EXPECT_EQ(_name_with_index(*it.data()), c.name) << c.card;
        EXPECT_EQ(it.full_name().value_or(""), c.name) << c.card;
        EXPECT_EQ(face.lbl_name->text(), c.name) << c.card;  // short names fit the room
        EXPECT_EQ(it.accent(), c.accent) << c.card;
        EXPECT_EQ(dot_colour(face), QColor(c.accent).name().toLower()) << c.card;
        EXPECT_EQ(face.lbl_mode->text(), c.tag) << c.card;
        EXPECT_TRUE(face.lbl_mode->styleSheet().startsWith(QStringLiteral("color: ") + c.accent + ";")) << c.card;
        EXPECT_TRUE(face.styleSheet().contains(QStringLiteral("border-left: 3px solid ") + c.accent + ";")) << c.card;
    }
}

TEST(CardEntry, FreshEntryAndItsLayout)
{
    CardListItem it(rec(R"({"product": "P"})"));
    EXPECT_FALSE(it.face());  // an entry is drawn only while a face shows it
    CardListFace face(&it);
    EXPECT_EQ(it.face(), &face);
    EXPECT_EQ(face.height(), 52);
    EXPECT_EQ(face.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(face.lbl_status->text(), "待跑");
    EXPECT_TRUE(face.lbl_status->styleSheet().startsWith("color: " + th("text_gray") + ";"));
    EXPECT_FALSE(face.progress->isHidden());  // visible, but zero wide
    EXPECT_EQ(face.progress->maximumWidth(), 0);
    EXPECT_EQ(face.btn_del_item->text(), "✕");
    EXPECT_EQ(face.btn_del_item->size(), QSize(20, 20));
    EXPECT_EQ(face.styleSheet(), frame_look(th("list_bg"), th("card_border"), "#378ADD"));
    EXPECT_FALSE(it.editor());
    EXPECT_FALSE(it.pending_data());
    EXPECT_FALSE(it.host());
}

TEST(CardEntry, NameIsCutToItsRoom)
{
    CardListItem it(rec(R"({"product": "一个很长很长很长很长很长很长很长的产品名字"})"));
    CardListFace face(&it);
    const QString full = *it.full_name();
    const QFontMetrics fm = face.lbl_name->fontMetrics();
    struct Case {
        int width;
        int room;
    } cases[] = {{20, NAME_ELIDE_PX}, {26, 24}, {0, NAME_ELIDE_PX}, {200, 198}};
    for (const Case& c : cases) {
        face.lbl_name->resize(c.width, 20);
        it._apply_name_elide();
        EXPECT_EQ(face.lbl_name->text(), fm.elidedText(full, Qt::ElideRight, c.room)) << c.width;
    }
    face.lbl_name->resize(26, 20);
    it._apply_name_elide();
    EXPECT_NE(face.lbl_name->text(), full);
    EXPECT_TRUE(face.lbl_name->toolTip().isEmpty());  // the full name is never a tool tip
}

TEST(CardEntry, StatusLineAndBar)
{
    CardListItem it(rec(R"({"product": "P"})"));
    CardListFace face(&it);
    struct Case {
        const char* text;
        const char* shown;
        bool counting;
        int max;
        int value;
    } cases[] = {
        {"", "", false, 100, 0},
        {"一二三四五六七八九十一二三四五六", "一二三四五六七八九十一二三四五六", false, 100, 0},  // 16: whole
        {"一二三四五六七八九十一二三四五六七", "一二三四五六七八九十一二三四五六…", false, 100, 0},
        {"🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬", "🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬", false, 100, 0},
        {" 3/10 ", " 3/10 ", true, 10, 3},
        {"3 / 10", "3 / 10", false, 100, 0},
        {"3/10 张", "3/10 张", false, 100, 0},
        {"-1/5", "-1/5", false, 100, 0},
        {"0/0", "0/0", true, 1, 0},
        {"007/010", "007/010", true, 10, 7},
        {"12/10", "12/10", true, 10, -1},
    };
    for (const Case& c : cases) {
        it.set_status(QString::fromUtf8(c.text));
        EXPECT_EQ(face.lbl_status->text(), QString::fromUtf8(c.shown)) << c.text;
        EXPECT_EQ(face.progress->maximum(), c.max) << c.text;
        EXPECT_EQ(face.progress->minimum(), 0) << c.text;
        if (c.value >= 0) {
            EXPECT_EQ(face.progress->value(), c.value) << c.text;
        }
        EXPECT_EQ(face.progress->maximumWidth(), c.counting ? 64 : 0) << c.text;
        EXPECT_EQ(face.progress->styleSheet().contains("transparent"), !c.counting) << c.text;
        EXPECT_FALSE(face.progress->isHidden()) << c.text;
    }
    // The whole text drives the bar, though the line is cut.
    it.set_status(QString(17, ' ') + "1/2");
    EXPECT_EQ(face.lbl_status->text(), QString(16, ' ') + "…");
    EXPECT_EQ(face.progress->maximum(), 2);
    EXPECT_EQ(face.progress->value(), 1);
    EXPECT_EQ(status_progress(QStringLiteral("３/１０")), (std::pair<long long, long long>{3, 10}));  // any digits

    struct Colour {
        std::optional<QString> given;
        QString used;
    } colours[] = {
        {std::nullopt, th("text_gray")},        {QString(), th("text_gray")},   {QStringLiteral("#8fd08f"), th("green")},
        {QStringLiteral("#7ec87e"), th("green")}, {QStringLiteral("#e08080"), th("red")}, {QStringLiteral("#c88"), th("red")},
        {QStringLiteral("#e0a060"), th("warn")},  {QStringLiteral("#d0a070"), th("orange")},
        {QStringLiteral("#8FD08F"), QStringLiteral("#8FD08F")}, {QStringLiteral("#999"), QStringLiteral("#999")},
    };
    for (const Colour& c : colours) {
        it.set_status(QStringLiteral("x"), c.given);
        EXPECT_EQ(face.lbl_status->styleSheet(), "color: " + c.used + "; font-size: 11px;") << c.given.value_or("none").toStdString();
    }
}

TEST(CardEntry, FrameLooksInTheirOrder)
{
    CardListItem it(rec(R"({"product": "P", "dedup_mode": "qing"})"));
    CardListFace face(&it);
    auto look = [](const QString& bg, const QString& edge) { return frame_look(bg, edge, "#0F9E8E"); };
    const QString plain = look(th("list_bg"), th("card_border"));
    const QString selected = look(th("card_border"), th("card_border"));
    const QString running = look(th("list_bg"), th("green"));
    const QString hover = look(th("card_bg"), th("green"));
    EXPECT_EQ(face.styleSheet(), plain);

    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&face, &enter);
    EXPECT_EQ(face.styleSheet(), hover);
    it.set_selected(true);
    EXPECT_EQ(face.styleSheet(), selected);  // the selected look wins over hover
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&face, &leave);
    EXPECT_FALSE(it.hovered());
    EXPECT_EQ(face.styleSheet(), selected);
    it.set_running(true);
    EXPECT_EQ(face.styleSheet(), selected);
    it.set_selected(false);
    EXPECT_EQ(face.styleSheet(), running);   // back to running once deselected
    it.set_running(false);
    EXPECT_EQ(face.styleSheet(), plain);

    // A setter that changes nothing sets no style sheet.
    it.set_selected(true);
    face.setStyleSheet("marker");
    it.set_selected(true);
    it.set_running(false);
    EXPECT_EQ(face.styleSheet(), "marker");

    // A face made later shows the look the entry has now.
    it.set_running(true);
    it.set_selected(false);
    CardListFace later(&it);
    EXPECT_EQ(later.styleSheet(), running);
    EXPECT_EQ(it.face(), &later);
}

// The frame's look is its own: its labels draw no edge or background of
// theirs (once they drew the frame's edge, a blue "(" before the name), and a
// short name stays whole whatever the bar beside it did.
TEST(CardEntry, LabelsHaveNoFrameOfTheirOwnAndShortNamesStayWhole)
{
    CardListItem it(rec(R"({"product": "保温杯 12号", "dedup_mode": "direct"})"));
    CardListFace face(&it);
    face.resize(260, 52);
    face.show();
    auto settle = [] {
        QDeadlineTimer until(ovx::test::test_limit_ms(30));
        while (!until.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Once more after: what was due within them has run, however little CPU we got.
        QApplication::processEvents();
    };
    auto accent_pixels = [](QWidget* w) {
        const QImage img = w->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixelColor(x, y) == QColor("#378ADD");
        return n;
    };
    struct Step {
        const char* what;
        std::function<void()> run;
    } steps[] = {
        {"as made", [] {}},
        {"counting", [&] { it.set_status("3/10"); }},
        {"done", [&] { it.set_status("完成", QStringLiteral("#8fd08f")); }},
        {"selected and running", [&] {
             it.set_selected(true);
             it.set_running(true);
         }},
    };
    for (const Step& s : steps) {
        s.run();
        settle();
        EXPECT_EQ(face.lbl_name->contentsRect(), face.lbl_name->rect()) << s.what;
        for (QLabel* l : {face.lbl_name, face.lbl_status})
            EXPECT_EQ(accent_pixels(l), 0) << s.what << " " << l->text().toStdString();
        EXPECT_EQ(face.lbl_name->text(), "保温杯 12号") << s.what;
    }
    EXPECT_GT(accent_pixels(&face), 0);  // the frame's own left edge
}

TEST(CardEntry, SwitchedOffLookGreysNameAndDotOnly)
{
    test::WindowFixture f;
    CardListItem* it = f.win->_append_card(rec(R"({"product": "P", "dedup_mode": "direct"})"));
    CardListFace* face = test::entry_face(*f.win, it);
    ASSERT_TRUE(face);
    const QString edge = face->styleSheet();
    const QString tag = face->lbl_mode->styleSheet();
    it->set_enabled(false);
    EXPECT_EQ(face->lbl_name->styleSheet(), "color: #999; font-size: 13px; font-weight: 500;");
    EXPECT_EQ(dot_colour(*face), "#999999");
    EXPECT_EQ(face->styleSheet(), edge);
    EXPECT_EQ(face->lbl_mode->styleSheet(), tag);
    EXPECT_EQ(it->accent(), "#378ADD");
    // Switched on again, the dot takes its colour from the editor's record.
    (*editors::record(it->editor()))["dedup_mode"] = "qing";
    it->set_enabled(true);
    EXPECT_EQ(face->lbl_name->styleSheet(), "color: " + th("text_main") + "; font-size: 13px; font-weight: 500;");
    EXPECT_EQ(dot_colour(*face), "#0f9e8e");
}

TEST(CardEntry, EveryChildGetsOneToolTipFilter)
{
    CardListItem entry(rec(R"({"product": "P"})"));
    CardListFace it(&entry);
    auto filters_of = [](QWidget* w) {
        int n = 0;
        for (QObject* o : w->children())
            if (qobject_cast<EatToolTip*>(o))
                ++n;
        return n;
    };
    // A hidden widget gets its resize events when shown; they are sent here.
    auto resize = [&](int w) {
        QResizeEvent ev(QSize(w, 52), it.size());
        QApplication::sendEvent(&it, &ev);
    };
    resize(200);
    resize(210);
    const QList<QWidget*> kids = it.findChildren<QWidget*>();
    ASSERT_GE(kids.size(), 6);
    for (QWidget* w : kids)
        EXPECT_EQ(filters_of(w), 1) << w->metaObject()->className();
    it.lbl_status->setToolTip("later");
    QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
    int dropped = 0;
    for (QObject* o : it.lbl_status->children())
        if (!o->isWidgetType() && o->eventFilter(it.lbl_status, &tip))
            ++dropped;
    EXPECT_EQ(dropped, 1);
    resize(220);
    EXPECT_TRUE(it.lbl_status->toolTip().isEmpty());
    EXPECT_EQ(filters_of(it.lbl_status), 1);
}

TEST(CardEntry, DeleteRules)
{
    using S = DeleteStep;
    struct Case {
        const char* name;
        DeleteFacts f;
        S step;
        QStringList rest;
    } cases[] = {
        {"locked", {true, true, false, true, true, "", {}}, S::nothing, {}},
        {"no window", {false, false, true, false, true, "", {}}, S::nothing, {}},
        {"neither editor nor record", {false, false, false, true, true, "", {}}, S::nothing, {}},
        {"all view, pending: asked like a built card", {false, false, true, true, true, "", {"A"}}, S::ask_remove_pending, {}},
        {"all view, editor", {false, true, false, true, true, "", {}}, S::remove_card_asking, {}},
        {"group view, pending in two groups", {false, false, true, true, true, "A", {"A", "B"}}, S::leave_group, {"B"}},
        {"group view, pending only here", {false, false, true, true, true, "A", {"A"}}, S::remove_pending, {}},
        {"group view, pending not here", {false, false, true, true, true, "A", {"B"}}, S::nothing, {}},
        {"group view, editor in two", {false, true, false, true, true, "A", {"B", "A", "A"}}, S::leave_group, {"B", "A"}},
        {"group view, editor only here", {false, true, false, true, true, "A", {"A"}}, S::remove_card_quiet, {}},
        {"group view, editor record not a map", {false, true, false, true, false, "A", {}}, S::nothing, {}},
        {"names compare exactly", {false, false, true, true, true, "A", {"a", "A "}}, S::nothing, {}},
    };
    for (const Case& c : cases) {
        const DeleteDecision d = delete_decision(c.f);
        EXPECT_EQ(d.step, c.step) << c.name;
        EXPECT_EQ(d.rest, c.rest) << c.name;
    }
}

namespace {

// A window with `n` pending cards "c0".."c<n-1>" in the mix block.
struct ListWindow {
    explicit ListWindow(int n, const QByteArray& settings = {}) : f(settings)
    {
        for (int i = 0; i < n; ++i)
            items << f.win->_pend_card(rec(QStringLiteral(R"({"product": "c%1", "dedup_mode": "direct"})").arg(i).toUtf8()));
        f.win->_apply_mode_filter();
    }
    test::WindowFixture f;
    QList<CardListItem*> items;
};

struct Row {
    QString text;
    bool enabled;
};

std::vector<Row> rows_of(CardListItem* it, std::vector<CardListItem::MenuRow>* keep = nullptr, QMenu* menu = nullptr)
{
    QMenu own;
    QMenu& m = menu ? *menu : own;
    std::vector<CardListItem::MenuRow> rows = it->_fill_menu(m);
    std::vector<Row> out;
    for (QAction* a : m.actions())
        out.push_back({a->isSeparator() ? QStringLiteral("—") : a->text(), a->isEnabled()});
    if (keep)
        *keep = std::move(rows);
    return out;
}

QStringList texts(const std::vector<Row>& rows)
{
    QStringList t;
    for (const Row& r : rows)
        t << r.text;
    return t;
}

}  // namespace

TEST(CardEntryMenu, RowsByPositionBlockAndGroups)
{
    ListWindow w(4, R"({"card_groups": {"mix": ["G1", "G2", "G3"], "final": []}})");
    const QStringList tail{"→ 移到去重版块", "—", "＋ 副本到「G1」", "＋ 副本到「G2」", "＋ 副本到「G3」", "—",
                           "＋ 新建分组…", "＋ 添加副本到组…"};
    struct Case {
        int index;
        bool up, down;
    } cases[] = {{0, false, true}, {1, true, true}, {3, true, false}};
    for (const Case& c : cases) {
        const std::vector<Row> rows = rows_of(w.items[c.index]);
        QStringList want{QStringLiteral("第 %1 张 · 共 4 张").arg(c.index + 1), "—", "上移", "下移", "置顶", "置底", "—"};
        want += tail;
        EXPECT_EQ(texts(rows), want) << c.index;
        EXPECT_FALSE(rows[0].enabled);
        EXPECT_EQ(rows[2].enabled, c.up) << c.index;
        EXPECT_EQ(rows[4].enabled, c.up) << c.index;
        EXPECT_EQ(rows[3].enabled, c.down) << c.index;
        EXPECT_EQ(rows[5].enabled, c.down) << c.index;
    }

    // An entry that is not in the list: no title, no position rows.
    CardListItem stray(rec(R"({"product": "x"})"));
    stray.set_host(w.f.win->entry_host());
    EXPECT_EQ(texts(rows_of(&stray)), tail);
    // No window: no rows at all.
    CardListItem orphan(rec(R"({"product": "x"})"));
    EXPECT_TRUE(rows_of(&orphan).empty());
}

TEST(CardEntryMenu, SingleCardFinalBlockAndNoGroups)
{
    ListWindow w(1);
    EXPECT_EQ(texts(rows_of(w.items[0])),
              QStringList({"→ 移到去重版块", "—", "（还没有分组，点下面新建）", "—", "＋ 新建分组…", "＋ 添加副本到组…"}));
    EXPECT_FALSE(rows_of(w.items[0])[2].enabled);

    // In the final block, behind mix cards it does not show, a card's title
    // counts them all.
    ListWindow m(3);
    (*m.items[2]->pending_data())["dedup_mode"] = "final";
    m.f.win->_switch_block("final");
    const std::vector<Row> rows = rows_of(m.items[2]);
    EXPECT_EQ(rows[0].text, "第 3 张 · 共 3 张");
    EXPECT_EQ(rows[7].text, "← 移回混剪工作台");
}

TEST(CardEntryMenu, ChosenRowsRunTheWindowsOperations)
{
    ListWindow w(3, R"({"card_groups": {"mix": ["G"], "final": []}})");
    auto& st = AppAccess::state(*w.f.win);
    auto run = [&](CardListItem* it, const QString& text) {
        QMenu menu;
        std::vector<CardListItem::MenuRow> rows;
        rows_of(it, &rows, &menu);
        for (auto& r : rows)
            if (r.action->text() == text && r.run) {
                r.run();
                return true;
            }
        return false;
    };
    ASSERT_TRUE(run(w.items[1], "置顶"));
    EXPECT_EQ(st.list.items.indexOf(w.items[1]), 0);
    ASSERT_TRUE(run(w.items[1], "置底"));
    EXPECT_EQ(st.list.items.indexOf(w.items[1]), 2);
    ASSERT_TRUE(run(w.items[0], "→ 移到去重版块"));
    EXPECT_EQ((*w.items[0]->pending_data())["dedup_mode"], "final");
    ASSERT_TRUE(run(w.items[2], "＋ 副本到「G」"));
    ASSERT_EQ(st.list.items.size(), 4);
    EXPECT_EQ((*w.f.win->_src_data_of(st.list.items.last()))["groups"], Json::array({"G"}));

    // The menu of a locked entry does not open; the seam counts openings.
    int opened = 0;
    HalvaneApp::seams.menu_pick = [&](QMenu&) -> QAction* {
        ++opened;
        return nullptr;
    };
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), QPoint(2, 2));
    CardListFace* face = test::entry_face(*w.f.win, w.items[1]);
    ASSERT_TRUE(face);
    QApplication::sendEvent(face, &ev);
    EXPECT_EQ(opened, 1);
    w.items[1]->set_batch_locked(true);
    QApplication::sendEvent(face, &ev);
    EXPECT_EQ(opened, 1);
    HalvaneApp::seams.menu_pick = nullptr;
}
