// Soft message boxes: picture instead of icon kind, the click on every modal
// run, the sound search and the static boxes' defaults.
#include "support/temp_dirs.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ovx;

namespace {

// Runs `act` on the next modal box once it is up.
void on_next_box(std::function<void(QMessageBox*)> act)
{
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(box);
    });
}

}  // namespace

TEST(SoftDialogs, SetIconGivesThePictureAndKeepsTheKindEmpty)
{
    install_soft_dialogs();
    install_soft_dialogs();  // a second call changes nothing
    EXPECT_TRUE(soft_dialogs_installed());

    SoftMessageBox box;
    box.setIcon(QMessageBox::Warning);
    EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
    int sz = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    if (sz <= 0)
        sz = 32;
    const QPixmap pm = box.iconPixmap();
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(pm.deviceIndependentSize().toSize(), QSize(sz, sz));

    SoftMessageBox plain;
    plain.setIcon(QMessageBox::NoIcon);
    EXPECT_EQ(plain.icon(), QMessageBox::NoIcon);
    EXPECT_TRUE(plain.iconPixmap().isNull());
    EXPECT_FALSE(_icon_pixmap(QMessageBox::NoIcon).has_value());
}

TEST(SoftDialogs, EveryModalRunClicksAndShowingAloneDoesNot)
{
    install_soft_dialogs();
    const int before = detail::soft_click_calls();
    SoftMessageBox shown;
    shown.setText("only shown");
    shown.show();
    shown.hide();
    EXPECT_EQ(detail::soft_click_calls(), before);

    SoftMessageBox box;
    box.setStandardButtons(QMessageBox::Ok);
    on_next_box([](QMessageBox* b) { b->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(box.exec(), QMessageBox::Ok);
    EXPECT_EQ(detail::soft_click_calls(), before + 1);
}

TEST(SoftDialogs, StaticBoxesKeepTheToolkitDefaults)
{
    install_soft_dialogs();
    QString title = "unset";
    QMessageBox::StandardButtons buttons;
    QAbstractButton* def = reinterpret_cast<QAbstractButton*>(1);
    on_next_box([&](QMessageBox* b) {
        buttons = b->standardButtons();
        def = b->defaultButton();
        EXPECT_EQ(b->icon(), QMessageBox::NoIcon);
        EXPECT_FALSE(b->iconPixmap().isNull());
        b->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(SoftMessageBox::question(nullptr, "问", "好吗？"), QMessageBox::Yes);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    EXPECT_EQ(def, nullptr);

    on_next_box([](QMessageBox* b) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(b, &esc);
    });
    EXPECT_EQ(SoftMessageBox::question(nullptr, "问", "好吗？"), QMessageBox::No);

    on_next_box([&](QMessageBox* b) {
        title = b->windowTitle();
        buttons = b->standardButtons();
        b->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(SoftMessageBox::information(nullptr, QString(), "提示"), QMessageBox::Ok);
    EXPECT_EQ(title, QString());
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    on_next_box([&](QMessageBox* b) {
        def = b->defaultButton();
        b->defaultButton()->click();
    });
    EXPECT_EQ(SoftMessageBox::warning(nullptr, "t", "x", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel),
              QMessageBox::Cancel);
}

TEST(SoftDialogs, SoundIsTheFirstCandidateFoundAndTheSearchRunsOnce)
{
    test::TempDir a, b;
    b.write("sounds/freedesktop/stereo/dialog-information.oga", "x");
    b.write("sounds/freedesktop/stereo/bell.oga", "x");
    a.write("sounds/freedesktop/stereo/bell.oga", "x");
    {
        test::ScopedEnv env("XDG_DATA_DIRS", (a.path() + ':' + b.path()).toUtf8());
        detail::reset_soft_state_for_tests();
        const auto wav = _soft_wav();
        ASSERT_TRUE(wav.has_value());
        EXPECT_EQ(*wav, b.file("sounds/freedesktop/stereo/dialog-information.oga"));
    }
    test::TempDir empty;
    {
        test::ScopedEnv env("XDG_DATA_DIRS", empty.path().toUtf8());
        detail::reset_soft_state_for_tests();
        EXPECT_FALSE(_soft_wav().has_value());
        empty.write("sounds/freedesktop/stereo/message.oga", "x");
        EXPECT_FALSE(_soft_wav().has_value());  // not searched again
        const int started = detail::soft_clicks_started();
        play_soft_click();  // silent, never fails
        EXPECT_EQ(detail::soft_clicks_started(), started);
    }
    detail::reset_soft_state_for_tests();
}

// A box shows its texts as text (much of what boxes say comes from outside):
// markup takes no effect, no label opens a link; a box of the program's own
// markup asks for it.
TEST(SoftDialogs, TextsArePlainUnlessTheProgramAsksForMarkup)
{
    const QString markup = QStringLiteral("<h1>大</h1><a href=\"https://evil.example/\">点我</a> & <br>");
    SoftMessageBox box;
    box.setText(markup);
    box.setInformativeText(markup);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    box.show();
    int labels = 0;
    for (QLabel* l : box.findChildren<QLabel*>()) {
        if (l->text() != markup)
            continue;
        ++labels;
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        EXPECT_FALSE(l->openExternalLinks()) << l->objectName().toStdString();
    }
    EXPECT_EQ(labels, 2);
    box.hide();

    SoftMessageBox own;
    own.setTextFormat(Qt::RichText);
    own.setText(QStringLiteral("<b>这条一条都没出</b>"));
    own.show();
    EXPECT_EQ(own.textFormat(), Qt::RichText);
    own.hide();
}
