// Existence tests, the destructive-action confirmation and the zoom size.
#include "ui/common/toolkit.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QKeyEvent>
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
