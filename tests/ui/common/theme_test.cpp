// Theme, style sheets, the drawn check picture and the button cursor.
#include "common/app_files.h"
#include "support/temp_dirs.h"
#include "ui/common/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ovx;

namespace {

// Program folder pointed at a fresh temp folder for one test.
struct BaseAt {
    // The member initialiser reads the old folder before the body sets the new one; swapped, the
    // destructor would restore the temp folder. Declare it after the TempDir it points at: locals
    // die in reverse order, so the old folder is back before the temp one goes away.
    explicit BaseAt(const QString& dir) : prev(base_dir()) { set_base_dir(dir); }
    ~BaseAt() { set_base_dir(prev); }
    QString prev;
};

}  // namespace

TEST(Theme, HasItsTwentyOneColours)
{
    EXPECT_EQ(TH().size(), 21);
    EXPECT_EQ(th("frame_bg"), "#f4f0e4");
    EXPECT_EQ(th("green"), "#1f6f5c");
    // Two keys share one colour, so changing either alone fails here.
    EXPECT_EQ(th("progress_chunk"), th("link"));
    // The loop runs over the values: a colour name, a three-digit form, an alpha part or
    // upper-case digits would fail the pattern.
    for (const QString& c : TH())
        EXPECT_TRUE(QRegularExpression("^#[0-9a-f]{6}$").match(c).hasMatch()) << c.toStdString();
}

TEST(Theme, GlobalSheetDrawsTheCheckPictureAndPointsAtIt)
{
    test::TempDir dir;
    BaseAt base(dir.path());
    // Building the sheet is what draws the picture, so this call has to come before the check that
    // the file exists.
    const QString qss = _global_qss();
    const QString pic = QDir(dir.path()).absoluteFilePath("ui/resources/check_white.png");
    ASSERT_TRUE(QFile::exists(pic));
    EXPECT_TRUE(qss.startsWith('\n'));
    EXPECT_TRUE(qss.endsWith("QPushButton:pressed { border-color: #9c8a5e; }\n"));
    EXPECT_TRUE(qss.contains("QCheckBox::indicator:checked { background: #1f6f5c; border-color: #1f6f5c; image: url(" +
                             pic + "); }\n"));
    EXPECT_TRUE(qss.contains("\nQSpinBox:disabled, QDoubleSpinBox:disabled { background: #ffffff; color: #a9a294; }\n"));
    EXPECT_TRUE(qss.contains("QSpinBox::up-button, QSpinBox::down-button,\nQDoubleSpinBox::up-button, "
                             "QDoubleSpinBox::down-button { width: 0px; border: none; }\n"));
    // One opening brace per rule, so this count changes when a rule is added, dropped or merged
    // with another.
    EXPECT_EQ(qss.count('{'), 19);

    // 14 x 14 RGBA: transparent corners, opaque white on both strokes.
    const QImage img(pic);
    ASSERT_EQ(img.size(), QSize(14, 14));
    EXPECT_TRUE(img.hasAlphaChannel());
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(13, 13)), 0);
    // Alpha above 128 is enough, which lets a smoothed stroke edge pass; the colour itself still
    // has to be at full strength.
    for (QPoint p : {QPoint(4, 9), QPoint(6, 11), QPoint(9, 6)}) {
        const QRgb c = img.pixel(p);
        EXPECT_GT(qAlpha(c), 128) << p.x() << "," << p.y();
        EXPECT_EQ(qRed(c), 255);
    }
}

TEST(Theme, ExistingPictureIsUsedAsItIs)
{
    test::TempDir dir;
    BaseAt base(dir.path());
    // Bytes that no image reader accepts show that the file's presence alone decides: a picture
    // that was decoded or redrawn would not leave them unchanged.
    const QString pic = dir.write("ui/resources/check_white.png", "not a png");
    EXPECT_EQ(_ensure_check_icon(), QFileInfo(pic).absoluteFilePath());
    EXPECT_EQ(test::read_all(pic), QByteArray("not a png"));
}

TEST(Theme, WithoutAPictureTheCheckedRuleClosesAfterTheBorderColour)
{
    test::TempDir dir;
    BaseAt base(dir.path());
    // A plain file named "ui" keeps the folder "ui/resources" from being created, so the picture
    // can't be stored. Unlike a read-only folder, this works for every user account.
    dir.write("ui", "a file where the folder should be");
    EXPECT_EQ(_ensure_check_icon(), QString());
    EXPECT_TRUE(_global_qss().contains("QCheckBox::indicator:checked { background: #1f6f5c; border-color: #1f6f5c; }\n"));
}

TEST(Theme, StyleComboSizesFollowTheHeight)
{
    struct Case {
        int h;
        int radius;
        int entry;
        bool fixed;
    };
    // The radius is half the height, rounded down, and the entry height is the height less 4: 25
    // gives 12 and 21, 40 gives 20 and 36. Height 0 fixes nothing and falls back to radius 8 and
    // entry height 20.
    for (const Case& c : {Case{24, 12, 20, true}, Case{25, 12, 21, true}, Case{0, 8, 20, false}, Case{40, 20, 36, true}}) {
        QComboBox cb;
        style_combo(&cb, c.h);
        const QString s = cb.styleSheet();
        EXPECT_TRUE(s.contains(QStringLiteral("border-radius: %1px;").arg(c.radius))) << c.h;
        EXPECT_TRUE(s.contains(QStringLiteral("min-height: %1px;").arg(c.entry))) << c.h;
        EXPECT_TRUE(s.contains("padding: 0 18px 0 9px;"));
        EXPECT_TRUE(s.contains("QComboBox::drop-down { border: none; width: 18px; }"));
        if (c.fixed) {
            EXPECT_EQ(cb.minimumHeight(), c.h);
            EXPECT_EQ(cb.maximumHeight(), c.h);
        } else {
            // Qt's default maximum, which shows that no height limit was set.
            EXPECT_EQ(cb.maximumHeight(), QWIDGETSIZE_MAX);
        }
        EXPECT_EQ(cb.maximumWidth(), QWIDGETSIZE_MAX);  // width free by default
    }
}

TEST(Theme, StyleComboTextColourAndWidth)
{
    QComboBox plain, accent;
    style_combo(&plain);
    // Height 25, font size 11, at most 140 wide, accent colours on.
    style_combo(&accent, 25, 11, 140, true);
    EXPECT_EQ(plain.property(TXT_COLOR_PROP).toString(), "#26251F");
    EXPECT_EQ(accent.property(TXT_COLOR_PROP).toString(), "#2F5D2B");
    EXPECT_EQ(accent.maximumWidth(), 140);
    EXPECT_TRUE(accent.styleSheet().contains("background: #F3F8EA; border: 1px solid #B7D48C;"));
    EXPECT_TRUE(accent.styleSheet().contains("font-size: 11px;"));
    style_combo(nullptr);  // no combo: nothing happens
}

TEST(Theme, PopupMenuSheet)
{
    QMenu m;
    // The menu comes back as the result, so a call can wrap the menu's creation.
    EXPECT_EQ(style_popup_menu(&m), &m);
    EXPECT_TRUE(m.styleSheet().contains("QMenu::item:selected {\n    background: #e6f0ea;\n    color: #1f6f5c;\n}"));
    EXPECT_FALSE(m.styleSheet().contains("border"));
}

TEST(Theme, ButtonCursorFilterOnlyTouchesEnabledPushButtonsAndConsumesNothing)
{
    auto* app = qobject_cast<QApplication*>(QApplication::instance());
    install_button_cursor(app);
    BtnCursorFilter* first = detail::btn_cursor_filter();
    ASSERT_NE(first, nullptr);
    // A second install must keep the same filter object; a new one each time would pile up filters
    // on the application.
    install_button_cursor(app);
    EXPECT_EQ(detail::btn_cursor_filter(), first);

    QWidget host;
    auto* btn = new QPushButton("x", &host);
    auto* tool = new QToolButton(&host);
    auto* label = new QLabel("y", &host);
    auto enter = [](QWidget* w) {
        // sendEvent delivers at once and passes the application's filters first, so the cursor can
        // be checked on return and the event may live on the stack.
        QEnterEvent ev(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(w, &ev);
    };
    // The disabled case has to run first: once given, the hand stays, and a later check could not
    // tell whether this enter had set it.
    btn->setEnabled(false);
    enter(btn);
    EXPECT_NE(btn->cursor().shape(), Qt::PointingHandCursor);
    btn->setEnabled(true);
    enter(btn);
    EXPECT_EQ(btn->cursor().shape(), Qt::PointingHandCursor);
    btn->setEnabled(false);  // keeps the hand once given
    EXPECT_EQ(btn->cursor().shape(), Qt::PointingHandCursor);
    enter(tool);
    enter(label);
    EXPECT_NE(tool->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_NE(label->cursor().shape(), Qt::PointingHandCursor);

    // Calling the filter directly exposes its return value: false lets the event travel on to the
    // button.
    QEvent e(QEvent::Enter);
    EXPECT_FALSE(first->eventFilter(btn, &e));
}
