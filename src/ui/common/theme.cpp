/*
 * Holds the colour table and writes the style sheets that draw on it. window_qss puts a base rule
 * in front of _global_qss, which looks up its colours through th and asks _ensure_check_icon for
 * the tick picture each time it is built. Combos and popup menus get sheets of their own, set
 * directly on the widget, and the combo colours are written out in style_combo instead of coming
 * from the table. The hand cursor works apart from the sheets, through one event filter on the
 * application object that install_button_cursor creates.
 */
#include "ui/common/theme.h"

#include "common/app_files.h"
#include "common/threads.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

namespace ovx {

const QMap<QString, QString>& TH()
{
    // Built at the first call and shared by reference afterwards. Several roles hold the same
    // value, such as green, link and progress_chunk, so changing one leaves the others as they
    // are.
    static const QMap<QString, QString> th{
        {QStringLiteral("card_bg"), QStringLiteral("#fdfcf6")},
        {QStringLiteral("card_border"), QStringLiteral("#dcd3ba")},
        {QStringLiteral("input_bg"), QStringLiteral("#fdfcf6")},
        {QStringLiteral("input_border"), QStringLiteral("#d5cbb0")},
        {QStringLiteral("list_bg"), QStringLiteral("#fdfcf6")},
        {QStringLiteral("frame_bg"), QStringLiteral("#f4f0e4")},
        {QStringLiteral("text_main"), QStringLiteral("#2c2a24")},
        {QStringLiteral("text_dim"), QStringLiteral("#6b675c")},
        {QStringLiteral("text_gray"), QStringLiteral("#8a8678")},
        {QStringLiteral("text_light"), QStringLiteral("#5a564a")},
        {QStringLiteral("text_mid"), QStringLiteral("#6b675c")},
        {QStringLiteral("text_bright"), QStringLiteral("#23211c")},
        {QStringLiteral("text_bottom"), QStringLiteral("#8a8678")},
        {QStringLiteral("green"), QStringLiteral("#1f6f5c")},
        {QStringLiteral("orange"), QStringLiteral("#9a6a1a")},
        {QStringLiteral("warn"), QStringLiteral("#a67f1e")},
        {QStringLiteral("red"), QStringLiteral("#d64545")},
        {QStringLiteral("link"), QStringLiteral("#1f6f5c")},
        {QStringLiteral("progress_bg"), QStringLiteral("#ece5d0")},
        {QStringLiteral("progress_text"), QStringLiteral("#33312a")},
        {QStringLiteral("progress_chunk"), QStringLiteral("#1f6f5c")},
    };
    return th;
}

QString th(const char* key)
{
    // A misspelled key raises no error: it leaves an empty colour in the sheet that asked for it.
    return TH().value(QString::fromLatin1(key));
}

QString _ensure_check_icon()
{
    // The tick is decoration, so any failure, an exception included, ends as an empty path and the
    // sheet is built without the picture.
    try {
        const QString dir = QDir(base_dir()).absoluteFilePath(QStringLiteral("ui/resources"));
        const QString path = QDir(dir).absoluteFilePath(QStringLiteral("check_white.png"));
        if (QFileInfo::exists(path))
            return path;  // whatever it holds: never replaced
        if (!QDir().mkpath(dir))
            return {};
        QImage img(14, 14, QImage::Format_RGBA8888);
        // A new QImage has undefined contents; the transparent fill lets the green of a checked
        // box show around the tick.
        img.fill(QColor(0, 0, 0, 0));
        {
            // The inner block ends the painter before the image is saved, since a picture should
            // not be written while a painter is still active on it.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            QPen pen(QColor(255, 255, 255, 255));
            pen.setWidthF(2.0);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            // The tick goes down from (3, 8) to (6, 11) and up to (11, 3). These are two separate
            // strokes without a join, so the round caps are what closes the corner at their common
            // point.
            p.drawLine(QPointF(3, 8), QPointF(6, 11));
            p.drawLine(QPointF(6, 11), QPointF(11, 3));
        }
        if (!img.save(path, "PNG"))
            return {};
        return path;
    } catch (...) {
        return {};
    }
}

// The base rule comes first because a plain type selector such as QSpinBox has the same weight as
// QWidget, and among equals the later rule wins; put last, it would paint over the colours from
// _global_qss. The rule for marked faces carries a property test and so outweighs the base rule
// wherever it stands.
QString window_qss()
{
    // Widgets inside a face with its own look let the face's colours through;
    // a window opened from such a face (a box over the login dialog) keeps the
    // base rule, or it would have no background at all.
    return QStringLiteral("QWidget { background: ") + th("frame_bg") + QStringLiteral("; color: ") + th("text_main") +
           QStringLiteral("; }\n*[") + QLatin1String(OWN_LOOK_PROP) +
           QStringLiteral("=\"true\"] QWidget:!window { background: transparent; }") + _global_qss();
}

void keep_own_look(QWidget* face)
{
    // The sheet's selector compares with the text "true", which is how a bool property reads
    // there. Changing the property does not by itself restyle a face that has already been
    // polished.
    if (face)
        face->setProperty(OWN_LOOK_PROP, true);
}

QString _global_qss()
{
    // Without the picture img stays empty, and a checked box shows as a plain green square. The
    // path is written with forward slashes because a backslash starts an escape in a style sheet.
    const QString icon = _ensure_check_icon();
    QString img;
    if (!icon.isEmpty())
        img = QStringLiteral(" image: url(") + QDir::fromNativeSeparators(icon).replace('\\', '/') + QStringLiteral(");");
    const auto T = [](const char* k) { return th(k); };
    QString s = QStringLiteral("\n");
    s += QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; border: none; }\n");
    s += QStringLiteral("QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 30px; }\n")
             .arg(T("card_border"));
    s += QStringLiteral("QScrollBar::handle:vertical:hover { background: %1; }\n").arg(T("text_gray"));
    // The arrow buttons are sized to nothing at both ends, so the handle can travel the full
    // length of the bar; the horizontal bar does the same with the width.
    s += QStringLiteral("QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n");
    s += QStringLiteral("QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }\n");
    s += QStringLiteral("QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; border: none; }\n");
    s += QStringLiteral("QScrollBar::handle:horizontal { background: %1; border-radius: 4px; min-width: 30px; }\n")
             .arg(T("card_border"));
    s += QStringLiteral("QScrollBar::handle:horizontal:hover { background: %1; }\n").arg(T("text_gray"));
    s += QStringLiteral("QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }\n");
    s += QStringLiteral(
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }\n");
    s += QStringLiteral("QCheckBox::indicator { width: 15px; height: 15px; border: 1.5px solid %1; "
                        "border-radius: 4px; background: #ffffff; }\n")
             .arg(T("input_border"));
    s += QStringLiteral("QCheckBox::indicator:hover { border-color: %1; }\n").arg(T("green"));
    // One arg() call fills both %1 marks. The picture's rule is joined on after it, so a percent
    // sign in the program's path is never taken for a mark.
    s += QStringLiteral("QCheckBox::indicator:checked { background: %1; border-color: %1;").arg(T("green")) + img +
         QStringLiteral(" }\n");
    s += QStringLiteral("QSpinBox, QDoubleSpinBox { background: #ffffff; color: %1; border: 1px solid %2; "
                        "border-radius: 4px; padding: 1px 3px; selection-background-color: %3; }\n")
             .arg(T("text_main"), T("input_border"), T("green"));
    s += QStringLiteral("QSpinBox:focus, QDoubleSpinBox:focus { border: 1.5px solid %1; }\n").arg(T("green"));
    s += QStringLiteral("QSpinBox:disabled, QDoubleSpinBox:disabled { background: #ffffff; color: #a9a294; }\n");
    // Without width the two step buttons vanish and the number has the whole field; the value can
    // still be typed or stepped with the arrow keys.
    s += QStringLiteral("QSpinBox::up-button, QSpinBox::down-button,\n"
                        "QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { width: 0px; border: none; }\n");
    s += QStringLiteral("QPushButton:hover { border-color: #b9a87c; }\n");
    s += QStringLiteral("QPushButton:pressed { border-color: #9c8a5e; }\n");
    return s;
}

void style_combo(QComboBox* cb, int h, int fs, int w, bool accent)
{
    if (!cb)
        return;
    quietly([&] {
        // Two fixed sets of colours, greenish for an accented combo and cream for the others:
        // background, border, hover background, focus border and text.
        const QString bg = accent ? QStringLiteral("#F3F8EA") : QStringLiteral("#FAF8F2");
        const QString bd = accent ? QStringLiteral("#B7D48C") : QStringLiteral("#E0DAC9");
        const QString hv = accent ? QStringLiteral("#FAFDF5") : QStringLiteral("#FFFFFF");
        const QString fc = accent ? QStringLiteral("#7FA84A") : QStringLiteral("#97C459");
        const QString tx = accent ? QStringLiteral("#2F5D2B") : QStringLiteral("#26251F");
        cb->setProperty(TXT_COLOR_PROP, tx);
        // The radius is half the height, which rounds the ends fully: h = 24 gives 12. The floor
        // of 8 serves low boxes and h = 0, where the height is left free.
        const int r = std::max(8, h / 2);
        // List entries follow the box's height, less 4, but never below 20: h = 32 gives 28, while
        // h = 24 and h = 0 both give 20.
        const int m = std::max(20, h - 4);
        const QString px = QStringLiteral("px");
        QString s;
        s += QStringLiteral("QComboBox { background: %1; border: 1px solid %2; border-radius: %3; "
                            "padding: 0 18px 0 9px; font-size: %4; color: %5; }")
                 .arg(bg, bd, QString::number(r) + px, QString::number(fs) + px, tx);
        s += QStringLiteral("QComboBox:hover { background: %1; border-color: #C4BFB0; }").arg(hv);
        s += QStringLiteral("QComboBox:focus, QComboBox:on { border: 1px solid %1; background: %2; }").arg(fc, hv);
        s += QStringLiteral("QComboBox::drop-down { border: none; width: 18px; }");
        // The drop-down list gets rules of its own for colours and text size, so its entries match
        // the closed box at the same fs.
        s += QStringLiteral("QComboBox QAbstractItemView { background: #FFFFFF; border: 1px solid #E6E1D3; "
                            "border-radius: 6px; selection-background-color: #EAF3DE; selection-color: #27500A; "
                            "outline: none; padding: 4px; font-size: %1; }")
                 .arg(QString::number(fs) + px);
        s += QStringLiteral("QComboBox QAbstractItemView::item { min-height: %1; padding: 1px 6px; }")
                 .arg(QString::number(m) + px);
        cb->setStyleSheet(s);
        if (h)
            cb->setFixedHeight(h);
        if (w > 0)
            cb->setFixedWidth(w);
    });
}

QMenu* style_popup_menu(QMenu* menu)
{
    // The menu must not be null, as it is used unchecked. All three colours go in with a single
    // arg() call, in the order of the marks: %1 background, %2 text, %3 text of the selected
    // entry.
    menu->setStyleSheet(QStringLiteral("QMenu {\n"
                                       "    background: %1;\n"
                                       "}\n"
                                       "QMenu::item {\n"
                                       "    padding: 7px 30px 7px 22px;\n"
                                       "    color: %2;\n"
                                       "    font-size: 12px;\n"
                                       "}\n"
                                       "QMenu::item:selected {\n"
                                       "    background: #e6f0ea;\n"
                                       "    color: %3;\n"
                                       "}\n"
                                       "QMenu::item:disabled {\n"
                                       "    color: #bdb5a4;\n"
                                       "}\n"
                                       "QMenu::separator {\n"
                                       "    height: 1px;\n"
                                       "    background: #eae2cd;\n"
                                       "    margin: 4px 10px;\n"
                                       "}\n")
                            .arg(th("card_bg"), th("text_main"), th("green")));
    return menu;
}

namespace {
BtnCursorFilter* g_btn_filter = nullptr;  // UI thread only
}  // namespace

BtnCursorFilter* detail::btn_cursor_filter()
{
    return g_btn_filter;
}

void install_button_cursor(QApplication* app)
{
    quietly([&] {
        // A second call changes nothing, as a second filter would only look at each event again. A
        // null application leaves the pointer null, so a later call with a real one still installs
        // the filter.
        if (g_btn_filter || !app)
            return;
        // The application is the filter's parent and deletes it at its end.
        g_btn_filter = new BtnCursorFilter(app);
        app->installEventFilter(g_btn_filter);
    });
}

bool BtnCursorFilter::eventFilter(QObject* obj, QEvent* ev)
{
    quietly([&] {
        // On the application object the filter sees the events of all objects in the UI thread, so
        // the cheap test of the type comes before the cast.
        if (ev && ev->type() == QEvent::Enter) {
            if (auto* b = qobject_cast<QPushButton*>(obj)) {
                // The shape is compared first so that entering the same button again does not set
                // its cursor anew. A disabled button is passed over and gets the hand at the first
                // entry after it is enabled.
                if (b->isEnabled() && b->cursor().shape() != Qt::PointingHandCursor)
                    b->setCursor(Qt::PointingHandCursor);
            }
        }
    });
    // False lets the event go on to its receiver; true would swallow it, and here that would mean
    // every event of the application.
    return false;
}

}  // namespace ovx
