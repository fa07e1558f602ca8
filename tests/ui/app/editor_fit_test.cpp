// The real card editor in the main window at 1440 x 900: a long ad-review
// picture name and long source and output folders leave every button of the
// editor inside its viewport, on one line each; and a replaced ad-review
// picture reaches the effect preview that already shows the card.
#include "card_window_fixture.h"
#include "window_fixture.h"

#include "common/values.h"
#include "engine/model/card.h"
#include "ui/cards/card_widget.h"
#include "ui/effects/file_dialogs.h"
#include "ui/effects/overlay_row.h"
#include "ui/panels/result_grid_panel.h"
#include "ui/widgets/widgets.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>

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
    CardWidget* show_card(const QString& src, const QString& out, const char* mode)
    {
        Json c = make_card(QStringLiteral("u-fit"), QStringLiteral("Fit"), cw.base.file(QStringLiteral("src")), 2, 3);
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
};

TEST_F(EditorFit, LongNamesAndFoldersLeaveEveryButtonInsideTheViewportAt1440)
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

    HalvaneApp& win = cw.w();
    win.resize(1440, 900);
    win.show();
    CardWidget* w = show_card(src, out, "qing");
    ASSERT_TRUE(w);
    spin(300);
    w->_pick_qing_border();
    ASSERT_EQ(value_text(model::CardView(w->data()).qing_border_file_value()), picked);
    w->_refresh_out();
    spin(300);
    ASSERT_EQ(win.width(), 1440);  // the window keeps its size

    QScrollArea* sc = w->scroll();
    ASSERT_TRUE(sc);
    const QRect port = sc->viewport()->rect();
    // The editor scrolls up and down only: across, everything is in view.
    EXPECT_LE(w->width(), port.width()) << "the editor is wider than its viewport";
    for (const char* name : {"btn_undo", "btn_src", "lbl_out_count", "btn_open_dir", "btn_hist_export", "btn_run",
                             "btn_pick", "btn_hist", "btn_border_clear"}) {
        auto* b = w->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_TRUE(b) << name;
        ASSERT_TRUE(b->isVisible()) << name;
        const QRect r(b->mapTo(sc->viewport(), QPoint(0, 0)), b->size());
        EXPECT_TRUE(port.contains(QRect(r.x(), port.y(), r.width(), 1))) << name << " at " << r.x() << ".." << r.right()
                                                                          << " of " << port.width();
    }

    // Each path on one line, elided, the whole of it in the tool tip.
    for (const char* name : {"lbl_src", "lbl_out"}) {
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
