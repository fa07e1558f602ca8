// Building a card editor: what the header, track card and lower sections show
// for a card record, that building runs no handler, that no tool tip shows,
// and the editor's event filters.
#include "card_test_support.h"

#include "ui/cards/border_picture.h"

#include <QGroupBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextDocumentFragment>
#include <QToolTip>

using namespace ovx;
using namespace ovx::test;

namespace {

class CardBuild : public CardTest {};

}  // namespace

TEST_F(CardBuild, AnEmptyRecord)
{
    CardWidget& w = make(Json::object());
    EXPECT_TRUE(part<QCheckBox>(w, "chk_enable")->isChecked());
    EXPECT_EQ(part<QLineEdit>(w, "ed_prefix")->text(), "");
    EXPECT_EQ(part<QLineEdit>(w, "ed_prefix")->placeholderText(), "可留空");
    EXPECT_EQ(part<QLineEdit>(w, "ed_operator")->placeholderText(), "署名");
    EXPECT_EQ(part<QSpinBox>(w, "sp_count")->value(), 100);
    EXPECT_EQ(w.mode_combo()->currentText(), "直出");
    EXPECT_EQ(w.status_label()->text(), "待跑");
    EXPECT_EQ(part<QLabel>(w, "lbl_head_status")->text(), "待跑");
    EXPECT_EQ(w.st_color(), QStringLiteral("#5a564a"));  // the theme's light text colour
    EXPECT_TRUE(part<QWidget>(w, "border_box")->isHidden());
    EXPECT_EQ(part<QLabel>(w, "lbl_product")->text(), "未命名");
    EXPECT_EQ(part<QLabel>(w, "lbl_src")->text(), "未选择");
    EXPECT_EQ(part<QLabel>(w, "lbl_border")->text(), "＋ 选单图");
    EXPECT_TRUE(part<QPushButton>(w, "btn_border_clear")->isHidden());
    EXPECT_TRUE(part<QPushButton>(w, "btn_border")->isHidden());
    EXPECT_TRUE(w.progress_bar()->isHidden());
    EXPECT_EQ(w.progress_bar()->value(), 0);
    EXPECT_EQ(part<QLabel>(w, "lbl_hist")->text(), "历史：暂无");
    EXPECT_EQ(part<QLabel>(w, "lbl_out")->text(), "未选择（点选目录）");
    EXPECT_EQ(part<QLabel>(w, "lbl_limit")->text(), " 直出 ");
    EXPECT_TRUE(part<QPushButton>(w, "btn_excl")->isHidden());
    EXPECT_EQ(part<QPushButton>(w, "btn_excl")->text(), "排除 0 ⚠️");
    EXPECT_EQ(part<QLabel>(w, "lbl_std")->text(), "按 1080×1920 判");
    EXPECT_EQ(w.track_rows().size(), 0u);
    // The record is the very map: what construction writes is there at once.
    EXPECT_EQ(cards.back().get(), &w.data());
    EXPECT_EQ(w.data()["dedup_mode"], "direct");
    EXPECT_EQ(w.data()["take_by_mode"], Json::object());  // no tracks: no list
    // The compatibility chip copies the widgets' values into the card.
    EXPECT_EQ(w.data()["compress"], false);
    EXPECT_EQ(w.data()["out_bitrate"], "small");
}

TEST_F(CardBuild, HeaderValuesFromTheRecord)
{
    struct Case {
        const char* label;
        Json card;
        bool enabled;
        int count;
    } cases[] = {
        {"enabled false", Json{{"enabled", false}}, false, 100},
        {"enabled 0", Json{{"enabled", 0}}, false, 100},
        {"enabled empty text", Json{{"enabled", ""}}, false, 100},
        {"count 0", Json{{"count", 0}}, true, 1},
        {"count too big", Json{{"count", 250000}}, true, 100000},
        {"count no number", Json{{"count", "x"}}, true, 100},
        {"count null", Json{{"count", nullptr}}, true, 100},
        {"count real", Json{{"count", 12.7}}, true, 12},
        {"count as text", Json{{"count", "42"}}, true, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget& w = make(c.card);
        EXPECT_EQ(part<QCheckBox>(w, "chk_enable")->isChecked(), c.enabled);
        EXPECT_EQ(part<QSpinBox>(w, "sp_count")->value(), c.count);
    }
}

TEST_F(CardBuild, StoredModes)
{
    struct Case {
        Json mode;
        int index;
        const char* stored;
    } cases[] = {
        {nullptr, 0, "direct"}, {"", 0, "direct"},     {"  ", 0, "direct"},      {"direct", 0, "direct"},
        {"single", 0, "direct"}, {"other", 0, "direct"}, {"qing", 2, "qing"},     {" qing ", 2, "qing"},
        {"final", 1, "final"},  {"double", 1, "final"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.dump());
        Json card{{"product", "P"}};
        if (!c.mode.is_null())
            card["dedup_mode"] = c.mode;
        CardWidget& w = make(card);
        EXPECT_EQ(w.mode_combo()->currentIndex(), c.index);
        EXPECT_EQ(w.data()["dedup_mode"], c.stored);
        EXPECT_EQ(CardWidgetProbe::last_mode(w), QString::fromLatin1(c.stored));
        const bool pic = c.index != 0;
        EXPECT_EQ(!part<QWidget>(w, "border_box")->isHidden(), pic);
        EXPECT_EQ(!part<QCheckBox>(w, "ck_compress")->isHidden(), !pic);
        EXPECT_EQ(!part<QLabel>(w, "lbl_compress_tip")->isHidden(), !pic);
    }
    // "去重" stays listed in the model but its row is not offered.
    CardWidget& w = make(Json{{"dedup_mode", "final"}});
    auto* view = qobject_cast<QListView*>(w.mode_combo()->view());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isRowHidden(1));
    EXPECT_FALSE(view->isRowHidden(0));
    EXPECT_FALSE(view->isRowHidden(2));
}

TEST_F(CardBuild, TrackCardValues)
{
    struct Case {
        const char* label;
        Json card;
        QString src;
        bool compress;
        QString bitrate_text;
        bool bitrate_shown;
    } cases[] = {
        {"nothing", Json::object(), "未选择", false, "小体积 1500", false},
        {"empty folder text", Json{{"src_dir", ""}}, "", false, "小体积 1500", false},
        {"compress on", Json{{"src_dir", "/m/P"}, {"compress", 1}}, "/m/P", true, "小体积 1500", true},
        {"number rate", Json{{"out_bitrate", 3500}}, "未选择", false, "标清 3500", false},
        {"follow clips in qing", Json{{"out_bitrate", "src"}, {"dedup_mode", "qing"}}, "未选择", false, "跟素材", true},
        {"unknown rate", Json{{"out_bitrate", "8000"}, {"dedup_mode", "final"}}, "未选择", false, "小体积 1500", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget& w = make(c.card);
        EXPECT_EQ(part<QLabel>(w, "lbl_src")->text(), c.src);
        EXPECT_EQ(part<QCheckBox>(w, "ck_compress")->isChecked(), c.compress);
        EXPECT_EQ(part<QComboBox>(w, "cb_outbr")->currentText(), c.bitrate_text);
        EXPECT_EQ(!part<QComboBox>(w, "cb_outbr")->isHidden(), c.bitrate_shown);
        EXPECT_EQ(!part<QLabel>(w, "lbl_outbr")->isHidden(), c.bitrate_shown);
        // The compatibility chip copies the options as shown into the card.
        EXPECT_EQ(w.data()["out_bitrate"], u8(part<QComboBox>(w, "cb_outbr")->currentData().toString()));
        EXPECT_EQ(w.data()["compress"], c.compress);
    }
}

TEST_F(CardBuild, BuildingRunsNoHandler)
{
    // Every connected control holds a value different from its default, so a
    // handler run by an initial value would show as a second hook run or a
    // written key.
    CardWidget& w = make(Json{{"enabled", false},
                              {"name_prefix", "A组"},
                              {"operator", "小王"},
                              {"count", 7},
                              {"dedup_mode", "qing"},
                              {"compress", true},
                              {"out_bitrate", "9000"},
                              {"folder_suffix", "清水"},
                              {"tracks", Json::array({track("A", 2, Json{{"take", 4}, {"use", 3}, {"group", 2}}),
                                                      track("B", 1, Json{{"lead", true}, {"enabled", false}})})}});
    EXPECT_EQ(CardWidgetProbe::hook_runs(w), 1);  // the constructor's own mode switch
    EXPECT_EQ(w.data()["folder_suffix"], "清水");
    EXPECT_EQ(w.data()["out_bitrate"], "9000");
    EXPECT_EQ(part<QLineEdit>(w, "ed_suffix")->text(), "清水");
    EXPECT_EQ(part<QLabel>(w, "lbl_name_preview")->text().left(3), "A组-");
    // The rows show the tracks' own values (the chip's copy of the widgets
    // into the card writes them back unchanged).
    EXPECT_EQ(w.data()["tracks"][0]["take"], 4);
    EXPECT_EQ(w.data()["tracks"][0]["use"], 3);
}

TEST_F(CardBuild, NoToolTipShows)
{
    CardWidget& w = make(Json{{"tracks", Json::array({track("A")})}});
    w.show();
    const QList<QWidget*> all = w.findChildren<QWidget*>();
    ASSERT_GT(all.size(), 40);
    // Only the clone button, the ad-review picture and the labels that show
    // their text elided keep a tip: the button has no text, the picture's
    // tip names its file (and why it cannot be used), the labels show the
    // whole of theirs.
    QStringList kept;
    for (QWidget* c : all) {
        EXPECT_TRUE(c->property("_eat_tip2").isValid()) << c->objectName().toStdString();
        if (keeps_tip(c)) {
            kept << QString::fromLatin1(c->metaObject()->className()) + QLatin1Char('#') + c->objectName();
            continue;
        }
        EXPECT_TRUE(c->toolTip().isEmpty()) << c->metaObject()->className() << " " << c->objectName().toStdString();
    }
    kept.sort();
    EXPECT_EQ(kept, QStringList({"QLabel#lbl_border", "QPushButton#btn_clone", "ovx::ElidedLabel#", "ovx::ElidedLabel#",
                                 "ovx::ElidedLabel#lbl_head_status", "ovx::ElidedLabel#lbl_out",
                                 "ovx::ElidedLabel#lbl_product", "ovx::ElidedLabel#lbl_src"}))
        << kept.join(QLatin1Char(' ')).toStdString();
    // A tip set after construction is swallowed, on the chip as anywhere.
    QLabel outside(QStringLiteral("x"));
    outside.setToolTip(QStringLiteral("tip"));
    outside.show();
    for (QWidget* target : {static_cast<QWidget*>(part<QLabel>(w, "lbl_out_count")),
                            static_cast<QWidget*>(part<QLabel>(w, "lbl_same_cnt"))}) {
        target->setToolTip(QStringLiteral("产出目录（含日期子文件夹）内现有视频总数"));
        QHelpEvent ev(QEvent::ToolTip, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(target, &ev);
        EXPECT_FALSE(QToolTip::isVisible());
    }
    QHelpEvent ev(QEvent::ToolTip, QPoint(2, 2), outside.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&outside, &ev);
    EXPECT_TRUE(QToolTip::isVisible());  // the same event reaches a widget outside the editor
    QToolTip::hideText();
}

TEST_F(CardBuild, EventFilters)
{
    CardWidget& w = make(Json::object());
    answer_boxes(nullptr);
    QLabel* product = part<QLabel>(w, "lbl_product");
    QLabel* chip = part<QLabel>(w, "lbl_same_cnt");
    auto mouse = [](QEvent::Type t) {
        return QMouseEvent(t, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    };
    QMouseEvent dbl = mouse(QEvent::MouseButtonDblClick), press = mouse(QEvent::MouseButtonPress),
                release = mouse(QEvent::MouseButtonRelease);
    int renames = 0;  // a double click on the name asks for a new one
    CardWidget::seams.ask_text = [&](QWidget*, const QString& title, const QString&, const QString&) {
        renames += title == "重命名卡片";
        return std::optional<QString>();
    };
    EXPECT_TRUE(w.eventFilter(product, &dbl));
    EXPECT_EQ(renames, 1);
    EXPECT_FALSE(w.eventFilter(product, &press));
    EXPECT_FALSE(w.eventFilter(chip, &press));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(w.eventFilter(chip, &release));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("为什么要转 | 还没有明细。"));
    QResizeEvent rs(QSize(10, 10), QSize(5, 5));
    EXPECT_FALSE(w.eventFilter(product, &rs));  // not bound: no viewport to watch

    // Bound to a scroll area: a resize of its viewport refits, later, and passes on.
    QScrollArea sc;
    sc.setWidgetResizable(true);
    sc.resize(900, 700);
    w.set_scroll(&sc);
    w.bind_scroll_fit();
    w.bind_scroll_fit();  // a second binding installs nothing more
    EXPECT_EQ(CardWidgetProbe::fit_vp(w), sc.viewport());
    pump(150);
    const auto key_before = CardWidgetProbe::fit_key(w);
    ASSERT_TRUE(key_before.has_value());
    sc.viewport()->resize(900, 500);
    QResizeEvent vr(QSize(900, 500), QSize(900, 700));
    EXPECT_FALSE(w.eventFilter(sc.viewport(), &vr));
    EXPECT_EQ(CardWidgetProbe::fit_key(w), key_before);  // not yet
    pump(0);
    ASSERT_TRUE(CardWidgetProbe::fit_key(w).has_value());
    EXPECT_EQ((*CardWidgetProbe::fit_key(w))[0], 500);
    w.set_scroll(nullptr);
}

TEST_F(CardBuild, AdReviewPicture)
{
    test::TempDir dir;
    QImage img(64, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int x = 8; x < 56; ++x)
        img.setPixelColor(x, 16, Qt::red);
    const QString png = dir.file("border.png");
    ASSERT_TRUE(img.save(png));
    CardWidget& w = make(Json{{"dedup_mode", "qing"}, {"qing_border_file", u8(png)}});
    QLabel* thumb = part<QLabel>(w, "lbl_border");
    EXPECT_TRUE(thumb->text().isEmpty());
    EXPECT_FALSE(thumb->pixmap().isNull());
    EXPECT_FALSE(part<QPushButton>(w, "btn_border_clear")->isHidden());
    part<QPushButton>(w, "btn_border_clear")->click();
    EXPECT_EQ(w.data()["qing_border_file"], "");
    EXPECT_EQ(thumb->text(), "＋ 选单图");
    EXPECT_TRUE(part<QPushButton>(w, "btn_border_clear")->isHidden());
    // A press on the empty thumbnail opens the chooser.
    QStringList asked;
    CardWidget::seams.choose_files = [&](QWidget*, const QString& caption, const QString&) {
        asked << caption;
        return QStringList{png};
    };
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(thumb, &press);
    EXPECT_EQ(asked, QStringList{"选择广审图（单图，透明底 PNG）"});
    EXPECT_EQ(w.data()["qing_border_file"], u8(png));
}

// A picture that would cover the whole frame is named when it is picked and
// taken only when the operator confirms; one with transparent parts is taken
// without a question.
TEST_F(CardBuild, AnOpaqueAdReviewPictureIsQuestionedWhenPicked)
{
    test::TempDir dir;
    const auto picture = [&](const char* name, QImage::Format format, QColor fill) {
        QImage img(60, 20, format);
        img.fill(fill);
        const QString p = dir.file(QString::fromUtf8(name));
        EXPECT_TRUE(img.save(p));
        return p;
    };
    const QString rgb = picture("rgb.png", QImage::Format_RGB32, Qt::white);
    const QString opaque = picture("opaque.png", QImage::Format_ARGB32, Qt::white);
    const QString jpg = picture("photo.jpg", QImage::Format_RGB32, Qt::white);
    QImage clear(60, 20, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    clear.setPixelColor(30, 10, Qt::black);
    const QString logo = dir.file("logo.png");
    ASSERT_TRUE(clear.save(logo));
    EXPECT_EQ(opaque_picture_reason(rgb), "没有透明通道");
    EXPECT_EQ(opaque_picture_reason(jpg), "没有透明通道");
    EXPECT_EQ(opaque_picture_reason(opaque), "整张不透明");
    EXPECT_EQ(opaque_picture_reason(logo), "");
    EXPECT_EQ(opaque_picture_reason(dir.write("junk.png", "no picture")), "");

    CardWidget& w = make(Json{{"dedup_mode", "qing"}});
    const Json none = w.data()["qing_border_file"];
    QString chosen;
    CardWidget::seams.choose_files = [&](QWidget*, const QString&, const QString&) { return QStringList{chosen}; };
    const auto pick = [&](const QString& file, const char* answer) {
        chosen = file;
        boxes.clear();
        answer_boxes([answer](QMessageBox& box) {
            for (QAbstractButton* b : box.buttons())
                if (b->text() == QString::fromUtf8(answer))
                    click_later(b);
        });
        w._pick_qing_border();
        return boxes;
    };
    EXPECT_EQ(pick(opaque, "不用这张"),
              QStringList{"广审图不透明 | 「opaque.png」整张不透明，出片时会整张盖住画面，成片只剩这张图（码率太低还会被丢弃）。"});
    EXPECT_EQ(w.data()["qing_border_file"], none) << "not taken";
    EXPECT_EQ(pick(rgb, "").size(), 1);  // closed without an answer: not taken
    EXPECT_EQ(w.data()["qing_border_file"], none);
    EXPECT_EQ(pick(rgb, "仍然使用").size(), 1);
    EXPECT_EQ(w.data()["qing_border_file"], u8(rgb));
    EXPECT_TRUE(pick(logo, "").isEmpty()) << "no question for a transparent picture";
    EXPECT_EQ(w.data()["qing_border_file"], u8(logo));
}

// 选单图 takes only a file that reads as a picture, and says why it refuses
// one; a card whose stored path holds no picture shows that on its row, with
// the button to clear it, instead of looking as if none were set.
TEST_F(CardBuild, APictureThatIsNoPictureIsRefusedAtOnce)
{
    test::TempDir dir;
    QImage img(60, 20, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    img.setPixelColor(30, 10, Qt::black);
    const QString logo = dir.file("logo.png");
    ASSERT_TRUE(img.save(logo));
    const QString text = dir.write("x.png", "a text, not a picture\n");
    QByteArray cut_bytes = test::read_all(logo);
    const QString cut = dir.write("cut.png", cut_bytes.left(cut_bytes.size() / 2));

    CardWidget& w = make(Json{{"dedup_mode", "qing"}});
    const Json none = w.data()["qing_border_file"];
    QString chosen;
    CardWidget::seams.choose_files = [&](QWidget*, const QString&, const QString&) { return QStringList{chosen}; };
    const auto pick = [&](const QString& file) {
        chosen = file;
        boxes.clear();
        answer_boxes(nullptr);
        w._pick_qing_border();
        return boxes;
    };
    EXPECT_EQ(pick(text), QStringList{"不是图片 | 「x.png」不是图片，不能当广审图。"});
    EXPECT_EQ(w.data()["qing_border_file"], none) << "not taken";
    EXPECT_EQ(pick(dir.path()), QStringList{"不是图片 | 「" + QFileInfo(dir.path()).fileName() + "」是文件夹，不能当广审图。"});
    EXPECT_EQ(pick(cut), QStringList{"不是图片 | 「cut.png」图片已损坏（数据不完整），不能当广审图。"});
    EXPECT_EQ(w.data()["qing_border_file"], none);
    EXPECT_TRUE(pick(logo).isEmpty());
    EXPECT_EQ(w.data()["qing_border_file"], u8(logo));

    // Stored before, or replaced on disk since: the row says what stands
    // there, its tip naming the file as it is named (markup in a name is text).
    const QString marked = dir.write("广审<i>图.png", "a text, not a picture\n");
    CardWidget& stored = make(Json{{"dedup_mode", "qing"}, {"qing_border_file", u8(marked)}});
    QLabel* thumb = part<QLabel>(stored, "lbl_border");
    EXPECT_EQ(thumb->text(), "⚠ 不可用");
    const QString tip = thumb->toolTip();
    const QString shown = Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
    EXPECT_TRUE(shown.contains("不是图片")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(marked + "\n")) << shown.toStdString();
    EXPECT_FALSE(part<QPushButton>(stored, "btn_border_clear")->isHidden());
    part<QPushButton>(stored, "btn_border_clear")->click();
    EXPECT_EQ(stored.data()["qing_border_file"], "");
    EXPECT_EQ(thumb->text(), "＋ 选单图");
}

TEST_F(CardBuild, StatusLine)
{
    CardWidget& w = make(Json::object());
    w.refresh_status(QStringLiteral("一二三四五六七八九十一二三四五"), QStringLiteral("#8fd08f"));
    EXPECT_EQ(w.status_label()->text(), "一二三四五六七八九十一二三四五");
    EXPECT_EQ(part<QLabel>(w, "lbl_head_status")->text(), "一二三四五六七八九十一二三四…");
    EXPECT_EQ(w.st_color(), QStringLiteral("#1f6f5c"));
    EXPECT_EQ(w.status_label()->styleSheet(), "color: #1f6f5c; font-size: 12px;");
    w.refresh_status(QStringLiteral("x"), QStringLiteral("#123456"));
    EXPECT_EQ(part<QLabel>(w, "lbl_head_status")->styleSheet(), "color: #123456; font-size: 11px;");
}
