// The real card editor in the main window from 1280 x 800 up: long names,
// folders and track rows leave everything of the editor inside its viewport,
// nothing cut, paths on one line each; and the effect preview follows the card
// it shows (a replaced ad-review picture, a mode switch, an overlay folder).
#include "card_window_fixture.h"
#include "window_fixture.h"

#include "common/values.h"
#include "engine/model/card.h"
#include "ui/cards/card_widget.h"
#include "ui/effects/file_dialogs.h"
#include "ui/effects/overlay_row.h"
#include "ui/panels/result_grid_panel.h"
#include "ui/widgets/widgets.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace ovx {

class ResultGridPanelPeer {
public:
    static std::optional<Json>& prev_params(ResultGridPanel& p) { return p._prev_params; }
    static QString title(ResultGridPanel& p) { return p.lbl_title->text(); }
    static int gen(ResultGridPanel& p) { return p._gen; }
};

namespace test {
namespace {

// A transparent picture with an opaque mark, so the pick asks nothing.
QString ad_picture(const QString& path, const QColor& mark)
{
    QImage img(60, 20, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int x = 10; x < 50; ++x)
        img.setPixel(x, 10, mark.rgba());
    EXPECT_TRUE(img.save(path, "PNG")) << path.toStdString();
    return path;
}

class EditorFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        HalvaneApp::seams = {};
        HalvaneApp::seams.encoder_status = quick_cpu_status;
        HalvaneApp::seams.cpu_counts = [] { return platform::CpuCounts{8, 16}; };
        cw.start();
        HalvaneApp::card_seams.make_editor = {};  // real card editors from here on
        CardWidget::seams = {};
        CardWidget::seams.choose_files = [this](QWidget*, const QString&, const QString&) {
            return QStringList{picked};
        };
    }
    void TearDown() override
    {
        CardWidget::seams = {};
        HalvaneApp::seams = {};
    }

    // A card of `mode` with the given folders, selected in the window.
    // A card of `mode` with the given folders (and tracks, when given),
    // selected in the window.
    CardWidget* show_card(const QString& src, const QString& out, const char* mode, const Json& tracks = nullptr)
    {
        const QString uid = QStringLiteral("u-fit-%1").arg(++cards);
        Json c = make_card(uid, QStringLiteral("春季新品推广_第七批_抖音快手通投"), cw.base.file(QStringLiteral("src")), 2, 3);
        if (tracks.is_array())
            c["tracks"] = tracks;
        c["src_dir"] = u8(src);
        c["out_dir"] = u8(out);
        c["out_dir_manual"] = true;
        c["dedup_mode"] = mode;
        CardListItem* it = cw.w()._append_card(std::make_shared<Json>(c));
        cw.w()._select_card(it, false);
        return qobject_cast<CardWidget*>(it->editor());
    }

    CardWindow cw;
    QString picked;
    int cards = 0;
};

// Everything of the editor at `w`'s present size that the operator cannot
// reach without scrolling across: a widget outside its viewport, a scroll
// area that scrolls across, a control squeezed below the room its content
// needs (cut text). One line per fault.
QStringList out_of_reach(CardWidget* w)
{
    QStringList faults;
    QScrollArea* sc = w->scroll();
    if (!sc)
        return {QStringLiteral("no scroll area")};
    const QRect port = sc->viewport()->rect();
    auto name_of = [](const QWidget* c) {
        QString n = QString::fromLatin1(c->metaObject()->className());
        if (!c->objectName().isEmpty())
            n += QLatin1Char('#') + c->objectName();
        if (auto* l = qobject_cast<const QLabel*>(c); l && !l->text().isEmpty())
            n += QStringLiteral(" \"%1\"").arg(l->text().left(24));
        if (auto* b = qobject_cast<const QAbstractButton*>(c); b && !b->text().isEmpty())
            n += QStringLiteral(" \"%1\"").arg(b->text().left(24));
        return n;
    };
    // What of a widget shows: its rectangle in the viewport, cut by each
    // widget it sits in.
    auto shown = [&](QWidget* c) {
        QRect r(c->mapTo(sc->viewport(), QPoint(0, 0)), c->size());
        for (QWidget* p = c->parentWidget(); p && p != sc->viewport(); p = p->parentWidget())
            r &= QRect(p->mapTo(sc->viewport(), QPoint(0, 0)), p->size());
        return r;
    };
    QList<QWidget*> drawn;  // controls and texts, for the overlap check
    if (sc->horizontalScrollBar()->maximum() > 0)
        faults << QStringLiteral("the editor scrolls across by %1 px").arg(sc->horizontalScrollBar()->maximum());
    for (QWidget* c : w->findChildren<QWidget*>()) {
        if (!c->isVisibleTo(w) || c->width() <= 0 || qobject_cast<QScrollBar*>(c) ||
            c->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(c); area && area->horizontalScrollBar()->maximum() > 0)
            faults << name_of(c) + QStringLiteral(" scrolls across by %1 px").arg(area->horizontalScrollBar()->maximum());
        const QRect r(c->mapTo(sc->viewport(), QPoint(0, 0)), c->size());
        if (r.left() < port.left() || r.right() > port.right())
            faults << name_of(c) + QStringLiteral(" at %1..%2 of %3").arg(r.left()).arg(r.right()).arg(port.width());
        const bool content = qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c) ||
                             qobject_cast<QAbstractSpinBox*>(c) || qobject_cast<QComboBox*>(c) ||
                             qobject_cast<QLineEdit*>(c);
        // A push button's style asks for more than its caption needs: the caption is what must fit.
        int need = c->minimumSizeHint().width();
        if (auto* pb = qobject_cast<QPushButton*>(c))
            need = pb->fontMetrics().horizontalAdvance(pb->text()) + (pb->icon().isNull() ? 0 : pb->iconSize().width());
        if (content && c->width() < need - 1)
            faults << name_of(c) + QStringLiteral(" squeezed to %1 of %2 px").arg(c->width()).arg(need);
        if (auto* l = qobject_cast<QLabel*>(c); l && l->wordWrap() && l->height() < l->heightForWidth(l->width()))
            faults << name_of(c) + QStringLiteral(" %1 px high of %2").arg(l->height()).arg(l->heightForWidth(l->width()));
        if (content && !qobject_cast<QLineEdit*>(c->parentWidget()) && !qobject_cast<QAbstractSpinBox*>(c->parentWidget()) &&
            !shown(c).isEmpty())
            drawn << c;
        // Cut by the box it sits in (a scroll area's view may hide what it scrolls to).
        bool scrolled = false;
        for (QWidget* p = c->parentWidget(); p && p != w; p = p->parentWidget())
            scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(p);
        const QRect own(c->mapTo(sc->viewport(), QPoint(0, 0)), c->size());
        if (content && !scrolled && shown(c) != own)
            faults << name_of(c) + QStringLiteral(" cut by the box it sits in");
    }
    // No two of them drawn over each other (a row that wraps and a box that did not grow with it).
    for (qsizetype i = 0; i < drawn.size(); ++i)
        for (qsizetype j = i + 1; j < drawn.size(); ++j)
            if (shown(drawn[i]).intersects(shown(drawn[j])))
                faults << name_of(drawn[i]) + QStringLiteral(" overlaps ") + name_of(drawn[j]);
    return faults;
}

// At 1280 x 800 and up, with long names, folders and track names and every
// extra mark a track row can carry (its "去规整 →" included), the editor of a
// 直出 card (with 压体积 and its bit rate or without), of a 清水 card and of a
// card of the dedup block (its effect area built), excluded clips or none,
// scrolls up and down only: every button, row, the ad-review and music row
// and the effect grid are in view, none cut, whatever the output count and
// the parameter chip say; each path on one line, elided, the whole of it in
// the tool tip.
TEST_F(EditorFit, EverythingInViewFrom1280Across)
{
    // Long enough to be wider than the whole window, in the forms operators use.
    const QString deep = QStringLiteral("/第七批投放素材_春季新品推广_抖音快手小红书通投") + QString(QStringLiteral("/长长的子文件夹名字_素材整理")).repeated(6);
    const QString src = cw.base.file(QStringLiteral("src")) + deep;
    const QString out = cw.base.file(QStringLiteral("out")) + deep;
    ASSERT_TRUE(QDir().mkpath(src));
    ASSERT_TRUE(QDir().mkpath(out));
    picked = ad_picture(cw.base.file(QStringLiteral("广审图_") + QString(QStringLiteral("春季新品推广横版定稿最终版")).repeated(5) +
                                     QStringLiteral(".png")),
                        Qt::red);
    const QString lead = QStringLiteral("开头_产品特写_近景镜头_第三批");
    auto clips = [&](const QString& t) {
        Json l = Json::array();
        for (int i = 1; i <= 12; ++i) {
            const QString clip = src + QStringLiteral("/%1/c%2.mp4").arg(t).arg(i);
            QDir().mkpath(QFileInfo(clip).path());
            QFile f(clip);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));  // there for the clip check
            l.push_back(u8(clip));
        }
        return l;
    };
    const Json tracks = Json::array({
        Json{{"name", u8(lead)}, {"path", u8(src + "/" + lead)}, {"clips", clips(lead)}, {"count", 12}, {"lead", true}},
        Json{{"name", u8(lead + QStringLiteral("-2"))}, {"path", u8(src + "/" + lead)}, {"clips", clips(lead)}, {"count", 12},
             {"clone_of", u8(lead)}, {"clone_path", u8(src + "/" + lead)}, {"clone_src_pending", true}, {"group", 1},
             {"picked", Json::array()}, {"pick_needs_review", true}},
        Json{{"name", "使用场景_户外"}, {"path", u8(src + "/使用场景_户外")}, {"clips", clips("使用场景_户外")}, {"count", 12},
             {"picked", Json::array()}, {"pick_needs_review", true}, {"use", 999}, {"group", 12}},
    });

    // Besides each mode's own row (the picture and music, the effect area):
    // the direct mode's 压体积 with its bit rate, and the excluded-clips
    // button, which widen the source row.
    struct Case {
        int width, height;
        const char* block;
        const char* mode;
        bool compress = false;
        bool excluded = false;
    };
    const Case cases[] = {{1280, 800, "mix", "qing"},
                          {1280, 800, "final", "final"},
                          {1440, 900, "mix", "qing"},
                          {1440, 900, "final", "final"},
                          {1280, 800, "mix", "direct", true, true},
                          {1280, 800, "mix", "direct", false, true},
                          {1280, 800, "mix", "qing", false, true},
                          {1280, 800, "final", "final", false, true},
                          {1440, 900, "mix", "direct", true, true},
                          {1440, 900, "mix", "direct"}};
    // The clip check finds the lead folder's clips unlike the standard: its
    // rows carry their "去规整 →" too.
    CardWidget::seams.analyze = [&](const Json& tracks, Json cache, const dedup::AnalyzeOptions&) {
        Json ok = Json::object();
        long long same = 0;
        for (const Json& t : tracks)
            for (const Json& clip : t["clips"]) {
                const bool fine = clip.get<std::string>().find(u8(lead)) == std::string::npos;
                ok[clip.get<std::string>()] = fine;
                same += fine ? 1 : 0;
            }
        return dedup::CardAnalysisRun{Json{{"total", ok.size()}, {"same", same}, {"ok_clips", ok}}, std::move(cache)};
    };
    HalvaneApp& win = cw.w();
    win.show();
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.mode +
                               (c.compress ? " 压体积" : "") + (c.excluded ? " 排除" : "");
        win.resize(c.width, c.height);
        win._switch_block(QString::fromLatin1(c.block));
        CardWidget* w = show_card(src, out, c.mode, tracks);
        ASSERT_TRUE(w) << at;
        spin(300);
        if (c.compress) {
            auto* ck = w->findChild<QCheckBox*>(QStringLiteral("ck_compress"));
            ASSERT_TRUE(ck && ck->isVisible()) << at;
            ck->setChecked(true);
            ASSERT_TRUE(w->findChild<QWidget*>(QStringLiteral("cb_outbr"))->isVisible()) << at;
        }
        if (c.excluded) {
            w->_add_excluded(src + QStringLiteral("/使用场景_户外/c1.mp4"), QStringLiteral("编码不同"));
            ASSERT_TRUE(spin_until([&] { return w->findChild<QWidget*>(QStringLiteral("btn_excl"))->isVisible(); }, 20000))
                << at;
        }
        if (QLatin1String(c.mode) == QLatin1String("qing")) {
            w->_pick_qing_border();
            ASSERT_EQ(value_text(model::CardView(w->data()).qing_border_file_value()), picked) << at;
        }
        w->_refresh_out();
        // A failure's reasons, as a run that made nothing leaves them.
        w->refresh_status(QStringLiteral("失败：能一起拼的素材不够。\n\n这张卡 9 个素材里，只有 0 个规格一致、能一起拼，能出 0 条（目标 3 条）。\n"
                                         "其中 9 个素材跟标准不一样（平均帧率(25.00)、音频(aac/44100/1ch)、编码档次(High) 等），"
                                         "无法直接拼接、已跳过；这张卡的素材共 1 套参数。去「素材规整」统一处理一遍，或勾「压体积」。"),
                          QStringLiteral("#e08080"));
        // The last run's line, with its long dated folder.
        w->findChild<QLabel*>(QStringLiteral("lbl_hist"))
            ->setText(QStringLiteral("历史 1 条 · 最近：2026-12-18 09:20 3条 ✅ 16秒 · ") + out + QStringLiteral("/26年12月18日"));
        spin(300);
        ASSERT_EQ(win.width(), c.width) << at;  // the window keeps its size

        w->_start_param_scan_now();
        ASSERT_TRUE(poll_until([&] {
            spin(20);
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("去规整 →") && b->isVisible())
                    return true;
            return false;
        }, std::chrono::seconds(20))) << at << ": the lead folder's rows show their 去规整";

        // The clip check's result changes texts (the usage line, the rows'
        // marks) and their layout pass comes after it: the editor is looked
        // at once that has run, not between the two.
        QStringList faults;
        spin_until([&] { return (faults = out_of_reach(w)).isEmpty(); }, 20000);
        EXPECT_TRUE(faults.isEmpty()) << at << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
        for (const char* name : {"btn_undo", "btn_src", "lbl_out_count", "btn_open_dir", "btn_hist_export", "btn_run",
                                 "btn_pick", "btn_hist"}) {
            auto* b = w->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_TRUE(b) << at << " " << name;
            EXPECT_TRUE(b->isVisible()) << at << " " << name;
        }
        // The output count's badge and the parameter chip keep their places
        // whatever they say.
        if (c.compress) {
            auto* badge = w->findChild<QLabel*>(QStringLiteral("lbl_out_count"));
            auto* chip = w->findChild<QLabel*>(QStringLiteral("lbl_same_cnt"));
            const QString root = w->_out_root_now();
            const struct {
                long long n;
                double free_gib;
            } counts[] = {{0, 50}, {999, 50}, {1234567, 50}, {-1, 50}, {5, 0.2}, {5, 1.5}};
            auto check = [&](const QString& shown) {
                QStringList left;
                spin_until([&] { return (left = out_of_reach(w)).isEmpty(); }, 20000);
                EXPECT_TRUE(left.isEmpty()) << at << " " << shown.toStdString() << ":\n"
                                            << left.join(QLatin1Char('\n')).toStdString();
            };
            for (const auto& k : counts) {
                w->_apply_out_count(root, k.n, k.free_gib);
                check(badge->text());
            }
            for (const QString& text : {QStringLiteral("⚠ 9999 合格 · 9999 要转"), QStringLiteral("✓ 可直接出 9999"),
                                        QStringLiteral("素材路径找不到"), QStringLiteral("检查中 100%")}) {
                chip->setText(text);
                check(text);
            }
        }
        if (QLatin1String(c.mode) == QLatin1String("qing"))
            EXPECT_TRUE(w->findChild<QWidget*>(QStringLiteral("btn_border_clear"))->isVisible()) << at;
        else if (QLatin1String(c.mode) == QLatin1String("final")) {
            EXPECT_TRUE(w->findChild<OverlayRow*>()) << at << ": the effect area is built";
        }

        // Each path on one line, elided, the whole of it in the tool tip (a
        // card of the dedup block writes to the block's folder, not its own).
        for (const char* name : {"lbl_src", "lbl_out"}) {
            if (QLatin1String(c.mode) == QLatin1String("final") && QLatin1String(name) == QLatin1String("lbl_out"))
                continue;
            auto* lbl = w->findChild<ElidedLabel*>(QString::fromLatin1(name));
            ASSERT_TRUE(lbl) << name;
            const QString whole = lbl->text();
            EXPECT_TRUE(whole.contains(deep)) << name;
            EXPECT_TRUE(lbl->toolTip().contains(whole)) << name;
            EXPECT_NE(lbl->shown_text(), whole) << name;
            EXPECT_TRUE(lbl->shown_text().contains(QChar(0x2026))) << name;
            EXPECT_LE(lbl->height(), 2 * lbl->fontMetrics().height()) << name;
        }
    }
}

TEST_F(EditorFit, AReplacedAdReviewPictureReachesThePreviewShowingTheCard)
{
    const QString a = ad_picture(cw.base.file(QStringLiteral("a.png")), Qt::red);
    const QString b = ad_picture(cw.base.file(QStringLiteral("b.png")), Qt::blue);
    CardWidget* w = show_card(cw.base.file(QStringLiteral("src")), cw.base.file(QStringLiteral("out")), "qing");
    ASSERT_TRUE(w);
    auto* grid = cw.w().findChild<ResultGridPanel*>();
    ASSERT_TRUE(grid);
    auto top_picture = [&]() -> QString {
        const std::optional<Json>& p = ResultGridPanelPeer::prev_params(*grid);
        if (!p || !p->is_object())
            return {};
        const Json& ovs = member(*p, "overlays");
        return ovs.is_array() && !ovs.empty() ? value_text(member(ovs.back(), "dir")) : QString();
    };

    picked = a;
    w->_pick_qing_border();
    grid->refresh(w, true);  // the preview shows the card with its first picture
    ASSERT_EQ(top_picture(), a);

    for (const QString& next : {b, a}) {
        picked = next;
        w->_pick_qing_border();
        EXPECT_EQ(top_picture(), next);
    }
    w->_clear_qing_border();
    EXPECT_NE(top_picture(), a);
}

// The grid follows the card it shows without a switch away and back: a mode
// switch to 清水 and an overlay folder picked in the dedup block reach it,
// while a request that changes nothing rebuilds nothing.
TEST_F(EditorFit, ThePreviewFollowsTheCardsModeAndOverlays)
{
    auto* grid = cw.w().findChild<ResultGridPanel*>();
    ASSERT_TRUE(grid);
    auto overlay_dirs = [&] {
        QStringList dirs;
        const std::optional<Json>& p = ResultGridPanelPeer::prev_params(*grid);
        if (p && p->is_object() && member(*p, "overlays").is_array())
            for (const Json& o : member(*p, "overlays"))
                dirs << value_text(member(o, "dir"));
        return dirs;
    };

    CardWidget* w = show_card(cw.base.file(QStringLiteral("src")), cw.base.file(QStringLiteral("out")), "direct");
    ASSERT_TRUE(w);
    ASSERT_TRUE(spin_until([&] { return grid->shown_card() == static_cast<PreviewCard*>(w); }, 5000));
    EXPECT_EQ(ResultGridPanelPeer::title(*grid), QStringLiteral("效果预览 · 直出原片"));
    spin(400);
    const int gen = ResultGridPanelPeer::gen(*grid);
    w->_on_params_changed();  // nothing the grid shows changed
    spin(2 * ResultGridPanel::FOLLOW_MAX_WAIT_MS);
    EXPECT_EQ(ResultGridPanelPeer::gen(*grid), gen) << "an unchanged card is not rebuilt";

    w->mode_combo()->setCurrentIndex(w->mode_combo()->findData(QStringLiteral("qing")));
    EXPECT_TRUE(spin_until([&] { return ResultGridPanelPeer::title(*grid).startsWith(QStringLiteral("效果预览 · 素材 × 当前参数")); },
                           5000))
        << ResultGridPanelPeer::title(*grid).toStdString();
    EXPECT_EQ(grid->shown_card(), static_cast<PreviewCard*>(w));

    // A card of the dedup block, its effect area built: a folder picked in
    // its overlay row shows on the grid.
    cw.w()._switch_block(QStringLiteral("final"));
    CardWidget* f = show_card(cw.base.file(QStringLiteral("src")), cw.base.file(QStringLiteral("out")), "final");
    ASSERT_TRUE(f);
    ASSERT_TRUE(spin_until([&] { return grid->shown_card() == static_cast<PreviewCard*>(f); }, 5000));
    auto* row = f->findChild<OverlayRow*>();
    ASSERT_TRUE(row) << "the dedup block's card has its overlay rows";
    const QString stickers = cw.base.file(QStringLiteral("stickers"));
    ASSERT_TRUE(QDir().mkpath(stickers));
    ad_picture(stickers + QStringLiteral("/s1.png"), Qt::green);
    ASSERT_FALSE(overlay_dirs().contains(stickers));
    detail::file_dialog_answer = [&](const FileDialogAsk&) { return stickers; };
    row->_pick();
    detail::file_dialog_answer = {};
    EXPECT_TRUE(spin_until([&] { return overlay_dirs().contains(stickers); }, 5000)) << overlay_dirs().join(';').toStdString();
}

}  // namespace
}  // namespace test
}  // namespace ovx
