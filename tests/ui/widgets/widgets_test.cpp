// Wheel-safe inputs, the flexible scroll area, the painted combos, the mode dot,
// the clickable picture label and the slot of a label that changes often.
#include "support/temp_dirs.h"
#include "support/test_time.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

using namespace ovx;

namespace {

// A wheel turn over `w`, the way the toolkit delivers a real one: to the widget
// first and, while refused, on to its parents (synthesized events do not
// propagate by themselves). Returns whether `w` itself refused it.
bool wheel_down(QWidget* w)
{
    QPointF pos(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(pos);
    bool refused_by_target = false;
    for (QWidget* cur = w; cur; cur = cur->parentWidget()) {
        QWheelEvent ev(cur->mapFromGlobal(global), global, QPoint(0, 0), QPoint(0, -120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(cur, &ev);
        if (cur == w)
            refused_by_target = !ev.isAccepted();
        if (ev.isAccepted())
            break;
    }
    return refused_by_target;
}

QImage grab(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Darkest pixel (sum of channels) inside a rectangle.
int darkest(const QImage& img, const QRect& r)
{
    int best = 3 * 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            best = std::min(best, qRed(c) + qGreen(c) + qBlue(c));
        }
    return best;
}

}  // namespace

TEST(Widgets, WheelOverSafeInputsScrollsTheAreaAndLeavesTheValue)
{
    QScrollArea area;
    area.resize(300, 200);
    auto* content = new QWidget;
    content->setMinimumHeight(3000);
    auto* lay = new QVBoxLayout(content);
    auto* spin = new SafeSpinBox;
    spin->setRange(0, 100);
    spin->setValue(50);
    auto* dspin = new SafeDoubleSpinBox;
    dspin->setValue(5.5);
    auto* combo = new StyleCombo;
    combo->addItems({"a", "b", "c"});
    combo->setCurrentIndex(1);
    auto* center = new CenterCombo;
    center->addItems({"x", "y"});
    auto* time = new SafeTimeEdit(QTime(12, 30));
    for (QWidget* w : {static_cast<QWidget*>(spin), static_cast<QWidget*>(dspin), static_cast<QWidget*>(combo),
                       static_cast<QWidget*>(center), static_cast<QWidget*>(time)})
        lay->addWidget(w);
    lay->addStretch(1);
    area.setWidget(content);
    area.show();
    QApplication::processEvents();

    spin->setFocus();
    int last = area.verticalScrollBar()->value();
    for (QWidget* w : {static_cast<QWidget*>(spin), static_cast<QWidget*>(dspin), static_cast<QWidget*>(combo),
                       static_cast<QWidget*>(center), static_cast<QWidget*>(time)}) {
        EXPECT_TRUE(wheel_down(w)) << w->metaObject()->className();
        const int now = area.verticalScrollBar()->value();
        EXPECT_GT(now, last) << w->metaObject()->className();
        last = now;
    }
    EXPECT_EQ(spin->value(), 50);
    EXPECT_DOUBLE_EQ(dspin->value(), 5.5);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(center->currentIndex(), 0);
    EXPECT_EQ(time->time(), QTime(12, 30));

    // A plain spin box takes the same turn for itself.
    auto* plain = new QSpinBox;
    lay->insertWidget(0, plain);
    plain->setValue(5);
    EXPECT_FALSE(wheel_down(plain));
    EXPECT_NE(plain->value(), 5);

    // Keyboard still works.
    spin->stepUp();
    EXPECT_EQ(spin->value(), 51);

    // Outside any scroll area the value stays too and the event is refused.
    SafeSpinBox lone;
    lone.setValue(7);
    const QPointF pos(5, 5);
    QWheelEvent ev(pos, pos, QPoint(0, 0), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    ev.accept();
    QApplication::sendEvent(&lone, &ev);
    EXPECT_EQ(lone.value(), 7);
    EXPECT_FALSE(ev.isAccepted());
}

TEST(Widgets, FlexScrollShrinksBelowItsContent)
{
    FlexScroll s;
    auto* big = new QWidget;
    big->setMinimumSize(800, 800);
    s.setWidget(big);
    EXPECT_EQ(s.minimumSizeHint(), QSize(0, 0));
}

// A scroll area that scrolls up and down only asks for its widget's width,
// and for more when the widget grows after it was placed.
TEST(Widgets, DownScrollNeverCutsItsWidgetAcross)
{
    DownScroll s;
    s.setWidgetResizable(true);
    auto* host = new QWidget;
    auto* lay = new QVBoxLayout(host);
    auto* first = new QWidget;
    first->setMinimumWidth(300);
    lay->addWidget(first);
    s.setWidget(host);
    EXPECT_GE(s.minimumSizeHint().width(), 300);
    EXPECT_EQ(s.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QWidget window;
    auto* outer = new QHBoxLayout(&window);
    outer->addWidget(&s);
    window.show();
    auto* wider = new QWidget;
    wider->setMinimumWidth(420);
    lay->addWidget(wider);
    QDeadlineTimer until(ovx::test::test_limit_ms(5000));
    while (s.viewport()->width() < 420 && !until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(s.minimumSizeHint().width(), 420);
    EXPECT_GE(s.viewport()->width(), 420) << "the window makes room for the wider widget";
    outer->removeWidget(&s);
    s.setParent(nullptr);
}

// An elided label without a tip of its own shows its whole text on hover, and
// nothing while it shows the whole text anyway.
TEST(Widgets, ElidedLabelShowsItsWholeTextWhenCut)
{
    ElidedLabel l(QStringLiteral("春季新品推广_第七批_抖音快手小红书通投_长长的名字"));
    l.setToolTip(QString());
    l.resize(80, 20);
    l.show();
    ASSERT_NE(l.shown_text(), l.text());
    QHelpEvent ev(QEvent::ToolTip, QPoint(4, 4), l.mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(&l, &ev);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), l.text());
    QToolTip::hideText();
    QDeadlineTimer until(ovx::test::test_limit_ms(5000));
    while (QToolTip::isVisible() && !until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    l.resize(l.fontMetrics().horizontalAdvance(l.text()) + 20, 20);
    ASSERT_EQ(l.shown_text(), l.text());
    QHelpEvent again(QEvent::ToolTip, QPoint(4, 4), l.mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(&l, &again);
    EXPECT_FALSE(QToolTip::isVisible());
}

// A track's use line carries a coloured note in markup: cut short, it shows
// plain words, never its tags.
TEST(Widgets, ElidedLabelCutsMarkedUpTextAsPlainText)
{
    ElidedLabel l(QStringLiteral("全部未使用\u3000·\u3000<span style=\"color:#c07414;\">2 个视频参数不一样</span>"));
    l.setToolTip(QString());
    ASSERT_TRUE(l.plain_text().startsWith(QStringLiteral("全部未使用"))) << l.plain_text().toStdString();
    ASSERT_TRUE(l.plain_text().endsWith(QStringLiteral("·") + QChar(QChar::Space) + QStringLiteral("2 个视频参数不一样")) ||
                l.plain_text().endsWith(QStringLiteral("·\u30002 个视频参数不一样")))
        << l.plain_text().toStdString();
    l.resize(90, 20);
    l.show();
    EXPECT_NE(l.shown_text(), l.plain_text());
    EXPECT_FALSE(l.shown_text().contains(QLatin1Char('<')) || l.shown_text().contains(QLatin1Char('>')))
        << l.shown_text().toStdString();
    EXPECT_TRUE(l.shown_text().contains(QChar(0x2026)));
    QHelpEvent ev(QEvent::ToolTip, QPoint(4, 4), l.mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(&l, &ev);
    EXPECT_EQ(QToolTip::text(), l.plain_text());
    QToolTip::hideText();
    QDeadlineTimer until(ovx::test::test_limit_ms(5000));
    while (QToolTip::isVisible() && !until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    l.resize(l.fontMetrics().horizontalAdvance(l.plain_text()) + 20, 20);
    EXPECT_EQ(l.shown_text(), l.plain_text());
    EXPECT_FALSE(l.grab().isNull());  // painted as marked up
}

TEST(Widgets, StyleComboGeometry)
{
    EXPECT_EQ(StyleCombo::text_rect({200, 24}), QRect(9, 0, 167, 24));
    EXPECT_EQ(StyleCombo::text_rect({43, 24}).width(), 10);
    EXPECT_EQ(StyleCombo::text_rect({30, 24}).width(), 10);
    const auto [a, b] = StyleCombo::chevron({200, 24});
    EXPECT_EQ(a, QLineF(183.4, 10.2, 187.0, 14.0));
    EXPECT_EQ(b, QLineF(190.6, 10.2, 187.0, 14.0));
    const auto [c, d] = StyleCombo::chevron({43, 25});
    EXPECT_DOUBLE_EQ(c.p2().x(), 30.0);
    EXPECT_DOUBLE_EQ(c.p2().y(), 14.5);
    EXPECT_DOUBLE_EQ(d.p1().y(), 10.7);
    EXPECT_EQ(CenterCombo::text_rect(QRect(0, 0, 120, 24)), QRect(12, 0, 86, 24));
}

TEST(Widgets, StyleComboPaintsTextInItsColourAndTheChevron)
{
    StyleCombo cb;
    cb.resize(200, 24);
    cb.addItem("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    style_combo(&cb, 24, 12, 200, true);
    cb.setStyleSheet(cb.styleSheet() + "QComboBox { background: #FFFFFF; }");
    const QImage img = grab(&cb);
    // Text drawn from x 9, never into the 24 px on the right.
    EXPECT_LT(darkest(img, QRect(9, 6, 20, 12)), 3 * 200);
    EXPECT_GT(darkest(img, QRect(177, 4, 4, 3)), 3 * 230);
    // The accent text colour (#2F5D2B) shows up in the text band.
    bool found_green = false;
    for (int x = 9; x < 176 && !found_green; ++x)
        for (int y = 4; y < 20; ++y) {
            const QRgb c = img.pixel(x, y);
            if (qGreen(c) > qRed(c) + 20 && qGreen(c) > qBlue(c) + 20)
                found_green = true;
        }
    EXPECT_TRUE(found_green);
    // The chevron's apex around (187, 14) is dark grey (#6b675c), the space
    // above the apex between the strokes stays light.
    EXPECT_LT(darkest(img, QRect(186, 13, 2, 2)), 3 * 170);
    EXPECT_GT(darkest(img, QRect(186, 7, 2, 2)), 3 * 220);

    StyleCombo empty;
    empty.resize(200, 24);
    empty.setStyleSheet("QComboBox { background: #FFFFFF; border: none; }");
    const QImage e = grab(&empty);
    EXPECT_GT(darkest(e, QRect(9, 4, 160, 16)), 3 * 240);   // no text
    EXPECT_LT(darkest(e, QRect(186, 13, 2, 2)), 3 * 170);   // chevron anyway
}

TEST(Widgets, StyleComboWithoutColourPaintsDefaultText)
{
    StyleCombo cb;
    cb.resize(200, 24);
    cb.addItem("MMMM");
    cb.setStyleSheet("QComboBox { background: #FFFFFF; border: none; }");
    const QImage img = grab(&cb);
    // #26251F: near-neutral dark text.
    int darkest_sum = 3 * 255;
    QRgb dark = 0;
    for (int x = 9; x < 60; ++x)
        for (int y = 4; y < 20; ++y)
            if (const QRgb c = img.pixel(x, y); qRed(c) + qGreen(c) + qBlue(c) < darkest_sum) {
                darkest_sum = qRed(c) + qGreen(c) + qBlue(c);
                dark = c;
            }
    EXPECT_LT(darkest_sum, 3 * 120);
    EXPECT_LT(std::abs(qRed(dark) - qBlue(dark)), 40);
}

TEST(Widgets, CenterComboPaintsCentredTextAndNoChevron)
{
    CenterCombo cb;
    cb.resize(120, 24);
    cb.setStyleSheet("QComboBox { background: #FFFFFF; border: none; color: #000000; }"
                     "QComboBox::drop-down { border: none; width: 18px; image: none; }");
    const QImage blank = grab(&cb);
    EXPECT_GT(darkest(blank, QRect(0, 0, 120, 24)), 3 * 200);  // no items: frame only

    cb.addItem("I");
    const QImage img = grab(&cb);
    int left = 999, right = -1;
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 24; ++y)
            if (const QRgb c = img.pixel(x, y); qRed(c) + qGreen(c) + qBlue(c) < 3 * 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0);
    const double mid = (left + right) / 2.0;
    EXPECT_NEAR(mid, 12 + 86 / 2.0, 3.0);  // centre of the band 12..97
    EXPECT_LT(right, 100);                 // nothing drawn at the right edge
}

TEST(Widgets, ModeDotPaintsARoundedSquareOneLessThanItsSize)
{
    ModeDot dot(QColor("#378ADD"));
    EXPECT_EQ(dot.size(), QSize(10, 10));
    EXPECT_TRUE(dot.testAttribute(Qt::WA_TranslucentBackground));
    QImage img(10, 10, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    dot.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(img.pixel(4, 4), QColor("#378ADD").rgba());
    EXPECT_EQ(qAlpha(img.pixel(9, 9)), 0);  // right and bottom pixel rows stay clear
    EXPECT_EQ(qAlpha(img.pixel(9, 4)), 0);
    EXPECT_EQ(qAlpha(img.pixel(4, 9)), 0);
    EXPECT_LT(qAlpha(img.pixel(0, 0)), 128);  // rounded corner

    dot.set_color(QColor("#d64545"));
    EXPECT_EQ(dot.size(), QSize(10, 10));
    img.fill(Qt::transparent);
    dot.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(img.pixel(4, 4), QColor("#d64545").rgba());

    ModeDot square(QColor("#000000"), 10, 0);
    img.fill(Qt::transparent);
    square.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(img.pixel(8, 8)), 255);
    EXPECT_EQ(qAlpha(img.pixel(9, 9)), 0);
}

TEST(Widgets, ClickableLabelOpensTheZoomOnlyForAnExistingPath)
{
    QStringList opened;
    detail::zoom_opener = [&](const QString& p) { opened << p; };
    auto press = [](QWidget* w, Qt::MouseButton b) {
        QMouseEvent ev(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), b, b, Qt::NoModifier);
        QApplication::sendEvent(w, &ev);
    };
    ClickableLabel none;
    EXPECT_EQ(none.text(), QString());
    EXPECT_EQ(none.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(none.styleSheet().contains("border: 1px solid #d5cbb0; border-radius: 4px; background: #f4f0e4;"));
    press(&none, Qt::LeftButton);
    EXPECT_TRUE(opened.isEmpty());

    test::TempDir dir;
    const QString pic = dir.write("p.png", "x");
    ClickableLabel lbl(pic);
    for (auto b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        press(&lbl, b);
    EXPECT_EQ(opened.size(), 3);

    ClickableLabel folder(dir.path());
    press(&folder, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 4);

    QFile::remove(pic);
    press(&lbl, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 4);
    detail::zoom_opener = nullptr;
}

namespace {

// Counts the layout requests a widget receives.
struct LayoutRequests : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::LayoutRequest)
            ++n;
        return false;
    }
};

}  // namespace

// A label in a slot: a new text of the same size lays out nothing above it;
// one that needs more or less room, another font, or the label hidden or
// shown again, lays the window out as a label of its own would.
TEST(Widgets, LabelSlotPassesOnlyChangesOfSize)
{
    QWidget window;
    auto* lay = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("第 1/20 条 · 拼接中"));
    label->setWordWrap(true);
    auto* slot = new LabelSlot(label);
    lay->addWidget(slot);
    auto* below = new QWidget;
    below->setFixedHeight(20);
    lay->addWidget(below);
    lay->addStretch(1);
    window.resize(300, 400);
    window.show();
    LayoutRequests seen;
    window.installEventFilter(&seen);
    auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    };
    settle();
    const QString long_text = QStringLiteral("素材参数扫描失败：") + QString(60, QChar(0x6750));
    struct Step {
        const char* label;
        std::function<void()> change;
        bool relaid;     // the window's layout was asked for
        int below_move;  // sign of the widget below's move: -1 up, 0 none, 1 down
    } steps[] = {
        {"a text of the same size", [&] { label->setText(QStringLiteral("第 2/20 条 · 拼接中")); }, false, 0},
        {"a text that wraps to more lines", [&] { label->setText(long_text); }, true, 1},
        {"back to one line", [&] { label->setText(QStringLiteral("第 3/20 条 · 拼接中")); }, true, -1},
        {"a colour only", [&] { label->setStyleSheet(QStringLiteral("color: #1f6f5c;")); }, false, 0},
        {"a larger font", [&] { label->setStyleSheet(QStringLiteral("color: #1f6f5c; font-size: 30px;")); }, true, 1},
        {"the label hidden", [&] { label->hide(); }, true, -1},
        {"the label shown again", [&] { label->show(); }, true, 1},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.label);
        const int y0 = below->y();
        seen.n = 0;
        st.change();
        settle();
        EXPECT_EQ(seen.n > 0, st.relaid);
        EXPECT_EQ((below->y() > y0) - (below->y() < y0), st.below_move) << y0 << " -> " << below->y();
        if (!label->isHidden()) {
            EXPECT_EQ(label->geometry(), QRect(QPoint(0, 0), slot->size()));
            EXPECT_EQ(slot->height(), label->heightForWidth(slot->width()));
        }
    }
}
