// Existence tests, the destructive-action confirmation and the zoom size.
#include "ui/common/toolkit.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ovx;

TEST(Toolkit, AliveFollowsTheObjectNotItsVisibility)
{
    EXPECT_FALSE(_alive(nullptr));
    EXPECT_FALSE(_qt_alive(nullptr));
    auto* w = new QWidget;
    QPointer<QWidget> p(w);
    EXPECT_TRUE(_alive(p));  // hidden but there
    EXPECT_TRUE(_qt_alive(p));
    delete w;
    EXPECT_FALSE(_alive(p));
    EXPECT_FALSE(_qt_alive(p));

    QWidget parent;
    QPointer<QWidget> child(new QWidget(&parent));
    child->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(_alive(child));
}

namespace {

// Answers the confirmation box the way the operator would, once it runs.
void answer_with(std::function<void(QMessageBox&)> act)
{
    detail::confirm_box_hook = [act](QMessageBox& box) {
        QTimer::singleShot(0, &box, [&box, act] { act(box); });
    };
}

void press(QWidget* w, int key)
{
    QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

QPushButton* button_named(QMessageBox& box, const QString& text)
{
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

}  // namespace

TEST(Toolkit, ConfirmDangerIsYesOnlyForTheDestructiveButton)
{
    install_soft_dialogs();
    QString informative = "unset";
    answer_with([&](QMessageBox& box) {
        informative = box.informativeText();
        EXPECT_EQ(box.icon(), QMessageBox::NoIcon);  // the picture stands in for the icon kind
        EXPECT_FALSE(box.iconPixmap().isNull());
        EXPECT_EQ(box.defaultButton(), button_named(box, "取消"));
        button_named(box, "确定执行")->click();
    });
    EXPECT_TRUE(_confirm_danger(nullptr, "清空", "全部清空？"));
    EXPECT_EQ(informative, QString());

    answer_with([](QMessageBox& box) { button_named(box, "取消")->click(); });
    EXPECT_FALSE(_confirm_danger(nullptr, "清空", "全部清空？", "不可撤销"));

    answer_with([](QMessageBox& box) { press(&box, Qt::Key_Escape); });
    EXPECT_FALSE(_confirm_danger(nullptr, "t", "x"));

    answer_with([](QMessageBox& box) { press(&box, Qt::Key_Return); });
    EXPECT_FALSE(_confirm_danger(nullptr, "t", "x"));

    answer_with([](QMessageBox& box) { box.reject(); });  // the window's close button
    EXPECT_FALSE(_confirm_danger(nullptr, "t", "x"));
    detail::confirm_box_hook = nullptr;
}

TEST(Toolkit, ConfirmDangerThatCannotShowItsBoxAnswersNo)
{
    detail::confirm_box_hook = [](QMessageBox&) { throw std::runtime_error("no display"); };
    EXPECT_FALSE(_confirm_danger(nullptr, "t", "x"));
    detail::confirm_box_hook = nullptr;
}

TEST(Toolkit, ZoomFitsEightyFivePercentOfTheWorkArea)
{
    EXPECT_EQ(_zoom_size({100, 100}, QRect(0, 0, 1920, 1040)), QSize(884, 884));
    EXPECT_EQ(_zoom_size({4000, 1000}, QRect(0, 0, 1920, 1040)), QSize(1632, 408));
    EXPECT_EQ(_zoom_size({0, 0}, QRect(0, 0, 1920, 1040)), QSize(0, 0));
}

TEST(Toolkit, NativeShowLeavesAVisibleWindowAlone)
{
    QWidget w;
    EXPECT_FALSE(_native_show(nullptr));
    EXPECT_FALSE(_native_show(&w));  // not shown by the toolkit either: nothing to do
    w.show();
    EXPECT_FALSE(_native_show(&w));
    EXPECT_TRUE(w.isVisible());
}

namespace {

// Counts a widget's paint and style-change events.
struct EventCount : QObject {
    int paints = 0;
    int styles = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        else if (e->type() == QEvent::StyleChange)
            ++styles;
        return false;
    }
};

}  // namespace

// A running batch's figures change many times a second: the bar is painted with
// the rest of the window at the next turn of the event loop, not at once on
// every value, and an unchanged style sheet is not applied again.
TEST(Toolkit, LiveFiguresRepaintLaterAndRestyleOnlyOnChange)
{
    QWidget win;
    win.setStyleSheet(QStringLiteral("QWidget { background: #223; color: #ddd; }"));
    auto* lay = new QVBoxLayout(&win);
    auto* bar = new QProgressBar;
    auto* lbl = new QLabel(QStringLiteral("x"));
    lay->addWidget(bar);
    lay->addWidget(lbl);
    win.resize(300, 120);
    win.show();
    QCoreApplication::processEvents();
    EventCount bar_events, lbl_events;
    bar->installEventFilter(&bar_events);
    lbl->installEventFilter(&lbl_events);

    // The toolkit's own setter paints at once: what the fixture can see.
    bar->setRange(0, 20);
    bar->setValue(1);
    ASSERT_GT(bar_events.paints, 0);

    bar_events.paints = 0;
    const QString text = QStringLiteral("7/20");
    set_bar(bar, 20, 7, &text);
    EXPECT_EQ(bar_events.paints, 0);
    EXPECT_EQ(bar->value(), 7);
    EXPECT_EQ(bar->maximum(), 20);
    EXPECT_EQ(bar->format(), text);
    EXPECT_TRUE(bar->updatesEnabled());
    for (int i = 0; i < 20 && bar_events.paints == 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_GT(bar_events.paints, 0);  // the change is shown, later
    // The same figures again: nothing to do.
    bar_events.paints = 0;
    set_bar(bar, 20, 7, &text);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar_events.paints, 0);
    // A bar whose updates someone else turned off stays so.
    bar->setUpdatesEnabled(false);
    set_bar(bar, 20, 8);
    EXPECT_FALSE(bar->updatesEnabled());
    EXPECT_EQ(bar->value(), 8);
    bar->setUpdatesEnabled(true);

    const QString sheet = QStringLiteral("color: #7ec87e; font-size: 11px;");
    set_style_sheet(lbl, sheet);
    const int after_first = lbl_events.styles;
    EXPECT_GT(after_first, 0);
    set_style_sheet(lbl, sheet);
    EXPECT_EQ(lbl_events.styles, after_first);
    EXPECT_EQ(lbl->styleSheet(), sheet);
    set_style_sheet(nullptr, sheet);  // no widget: nothing
}
