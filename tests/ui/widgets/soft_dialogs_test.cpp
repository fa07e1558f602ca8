// Soft message boxes: picture instead of icon kind, the click on every modal
// run, the sound search and the static boxes' defaults.
#include "support/temp_dirs.h"
#include "ui/widgets/bounded_text.h"
#include "ui/widgets/soft_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ovx;

namespace {

// Runs `act` on the next modal box once it is up.
void on_next_box(std::function<void(QMessageBox*)> act)
{
    // A zero timer fires on the next pass of the event loop, here the nested loop that exec() or a
    // static box starts, so this must be called before the box opens. The lambda holds its own
    // copy of act, but whatever act captures by reference must outlive the run. ASSERT_NE leaves
    // only this lambda: without a box, act is skipped and the test body goes on.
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
    // The kind reads back as NoIcon although Warning was set; only the pixmap shows that the call
    // had an effect.
    EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
    int sz = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    // A style may report no usable size; 32 then stands in as the expected edge length.
    if (sz <= 0)
        sz = 32;
    const QPixmap pm = box.iconPixmap();
    ASSERT_FALSE(pm.isNull());
    // Compared in device-independent pixels: on a screen with ratio 2, a 64x64 pixmap counts as
    // 32x32.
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
    // The counter carries over from whatever ran earlier in the process, so the checks compare
    // against this start value rather than zero.
    const int before = detail::soft_click_calls();
    SoftMessageBox shown;
    shown.setText("only shown");
    shown.show();
    shown.hide();
    EXPECT_EQ(detail::soft_click_calls(), before);

    SoftMessageBox box;
    box.setStandardButtons(QMessageBox::Ok);
    // Queued before exec(), which blocks until a button closes the box.
    on_next_box([](QMessageBox* b) { b->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(box.exec(), QMessageBox::Ok);
    EXPECT_EQ(detail::soft_click_calls(), before + 1);
}

TEST(SoftDialogs, StaticBoxesKeepTheToolkitDefaults)
{
    install_soft_dialogs();
    // Starts as a text no box sets, so the later match with an empty title proves that the lambda
    // ran and read it.
    QString title = "unset";
    QMessageBox::StandardButtons buttons;
    // A non-null marker that is never dereferenced: finding nullptr afterwards shows that the box
    // really reported no default button.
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
        // Escape picks the button that turns the question down. With Yes and No that is No, the
        // only one with a negative role. sendEvent delivers synchronously, so an event on the
        // stack is enough.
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
    // The lambda clicks whichever button is the default, so the result names it: Cancel comes back
    // only if the last argument, and not the first button, became the default.
    EXPECT_EQ(SoftMessageBox::warning(nullptr, "t", "x", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel),
              QMessageBox::Cancel);
}

TEST(SoftDialogs, SoundIsTheFirstCandidateFoundAndTheSearchRunsOnce)
{
    // Directory a comes first in the search path but holds only bell.oga, while b holds both
    // names. Getting b's dialog-information.oga shows that the order of names outweighs the order
    // of directories.
    test::TempDir a, b;
    b.write("sounds/freedesktop/stereo/dialog-information.oga", "x");
    b.write("sounds/freedesktop/stereo/bell.oga", "x");
    a.write("sounds/freedesktop/stereo/bell.oga", "x");
    {
        test::ScopedEnv env("XDG_DATA_DIRS", (a.path() + ':' + b.path()).toUtf8());
        // The search result is kept, so the reset has to come after the variable is set and before
        // the first lookup.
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
        // A miss is remembered like a find: a file that appears later changes nothing until the
        // next reset.
        empty.write("sounds/freedesktop/stereo/message.oga", "x");
        EXPECT_FALSE(_soft_wav().has_value());  // not searched again
        const int started = detail::soft_clicks_started();
        play_soft_click();  // silent, never fails
        EXPECT_EQ(detail::soft_clicks_started(), started);
    }
    // Runs after both environment scopes have ended, so later tests do not inherit the remembered
    // miss.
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
    // QMessageBox by itself starts with Qt::AutoText, which would guess from the tags that this is
    // rich text.
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    box.show();
    int labels = 0;
    for (QLabel* l : box.findChildren<QLabel*>()) {
        // The box has other labels too, such as the one for the picture; an exact match picks
        // those that carry the markup.
        if (l->text() != markup)
            continue;
        ++labels;
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        EXPECT_FALSE(l->openExternalLinks()) << l->objectName().toStdString();
    }
    // One label for the text and one for the informative text. Without this count the loop could
    // match nothing and still pass.
    EXPECT_EQ(labels, 2);
    box.hide();

    SoftMessageBox own;
    own.setTextFormat(Qt::RichText);
    own.setText(QStringLiteral("<b>这条一条都没出</b>"));
    own.show();
    EXPECT_EQ(own.textFormat(), Qt::RichText);
    own.hide();
}

// A box whose texts come from outside may hold anything: a thousand lines of
// notes, a detail of 100,000 characters without a break. Such a text scrolls
// in a bounded area, the box stays inside the screen with every button on
// it, and the box's texts read as they were set. A box that fits stays as
// the toolkit lays it out.
TEST(SoftDialogs, LongTextsScrollAndTheButtonsStayOnTheScreen)
{
    QStringList lines;
    for (int i = 1; i <= 1000; ++i)
        lines << QStringLiteral("第 %1 行：修复若干问题，改进稳定性。").arg(i);
    const QString notes = lines.join('\n');
    // Has no space to wrap at, so word wrapping alone cannot keep it within a width.
    const QString unbroken(100000, QLatin1Char('x'));
    const struct {
        const char* name;
        QString text;
        QString info;
        // Each long text gets an area of its own: none for two short texts, one where a single
        // text is long, two for notes beside notes + notes.
        int areas;  // scrolling areas expected
    } rows[] = {
        {"short texts", QStringLiteral("发现新版本 v9.9"), QStringLiteral("修复若干问题。"), 0},
        {"1,000 lines of notes", QStringLiteral("发现新版本 v9.9"), notes, 1},
        {"100,000 characters in one word", unbroken, QStringLiteral("详情：…"), 1},
        {"both long", notes, notes + notes, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SoftMessageBox box;
        box.setWindowTitle(QStringLiteral("新版本可用"));
        box.setText(row.text);
        box.setInformativeText(row.info);
        box.addButton(QStringLiteral("立即更新"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
        box.show();
        // Lets pending layout and resize events finish, so that the geometry read below is final.
        QApplication::processEvents();
        // The available area leaves out space reserved by panels, and frameGeometry() includes the
        // window frame, so title bar and borders have to fit as well.
        const QRect screen = box.screen()->availableGeometry();
        EXPECT_LE(box.frameGeometry().height(), screen.height());
        EXPECT_LE(box.frameGeometry().width(), screen.width());
        const QList<BoundedText*> areas = box.findChildren<BoundedText*>();
        EXPECT_EQ(areas.size(), row.areas);
        for (BoundedText* a : areas) {
            EXPECT_TRUE(box.rect().contains(a->geometry())) << a->geometry().x() << "," << a->geometry().y() << " " << a->width() << "x" << a->height() << " in " << box.width() << "x" << box.height();
            EXPECT_LE(a->height(), a->max_height() + 2);
        }
        for (QAbstractButton* b : box.buttons()) {
            // Buttons sit in a nested button box, so their own geometry() is relative to that;
            // mapTo brings them into the box's coordinates, where they can be compared with the
            // areas.
            const QRect in_box(b->mapTo(&box, QPoint(0, 0)), b->size());
            EXPECT_TRUE(box.rect().contains(in_box)) << b->text().toStdString();
            for (BoundedText* a : areas)
                EXPECT_FALSE(in_box.intersects(a->geometry())) << b->text().toStdString();
        }
        // Moving a text into a scrolling area must not show to callers: the getters still return
        // the full string.
        EXPECT_EQ(box.text(), row.text);
        EXPECT_EQ(box.informativeText(), row.info);
        box.hide();
    }
}
