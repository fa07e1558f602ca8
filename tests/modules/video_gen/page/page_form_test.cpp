#include "page_fixture.h"

#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QUrl>

using namespace ovx;
using namespace ovx::test;

using PageForm = PageTest;

namespace {

// Writes a real, decodable picture and returns its path, so the page can load it like an
// operator's file.
QString picture(const TempDir& tmp, const QString& name, QSize size = {40, 30})
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::red);
    const QString p = tmp.file(name);
    // The format follows the last suffix, letter case aside: "A.JPG" is saved as JPEG, "b.Png" as
    // PNG. The file name keeps its mixed case, which the drop test relies on.
    img.save(p, name.section(u'.', -1).toUpper() == QLatin1String("JPG") ? "JPG" : "PNG");
    return p;
}

}  // namespace

// Prompt and pictures belong to the model they were entered under and come back with it; the count
// box is shared by the models.
TEST_F(PageForm, ModelSwitchKeepsAWorkspacePerModel)
{
    VideoGenPage& p = make();
    const QString a = picture(g->tmp, QStringLiteral("a.png"));
    const QString b = picture(g->tmp, QStringLiteral("b.png"));
    p.ed_prompt->setPlainText(QStringLiteral(u"视频提示词"));
    p._add_images({a, b});
    // Row 6 is 10 s and row 11 is 15 s, so the list starts at 4 s and goes up by one second per
    // row.
    p.cb_dur->setCurrentIndex(6);  // 10 s
    p.sp_count->setValue(3);

    p._select_model(QStringLiteral("tt-image-2"));
    EXPECT_EQ(p._current_kind(), QStringLiteral("image"));
    EXPECT_TRUE(p.ed_prompt->toPlainText().isEmpty());
    EXPECT_TRUE(p._imgs.isEmpty());
    // The count typed under the video model is still in the box, but it takes effect for images
    // only: _current_count() gives 3 here and 1 once "h3" is back.
    EXPECT_EQ(p.sp_count->value(), 3);
    EXPECT_EQ(p.cb_isize->currentData().toString(), QStringLiteral("auto"));
    // isVisibleTo() is used because the page itself is not shown in this test; isVisible() would
    // be false for every child and prove nothing.
    EXPECT_FALSE(p.cb_dur->isVisibleTo(&p));
    EXPECT_TRUE(p.cb_isize->isVisibleTo(&p));
    EXPECT_FALSE(p.cb_iratio->isVisibleTo(&p));
    EXPECT_EQ(p._collect_img_params(), (Json{{"size", "auto"}, {"quality", "auto"}}));
    EXPECT_EQ(p._current_count(), 3);
    p.ed_prompt->setPlainText(QStringLiteral(u"图片提示词"));

    // Deleted while its workspace is in the background, so only the return to "h3" can notice it.
    QFile::remove(b);
    p._select_model(QStringLiteral("h3"));
    EXPECT_EQ(p.ed_prompt->toPlainText(), QStringLiteral(u"视频提示词"));
    EXPECT_EQ(p._imgs, QStringList{a});  // b was deleted meanwhile
    EXPECT_EQ(p._est_params().first, 10);
    EXPECT_EQ(p._current_count(), 1);
    EXPECT_TRUE(p.cb_model->isVisibleTo(&p));
    // The border width marks the chosen card: 2px for the current model, 1px for the one just
    // left.
    EXPECT_THAT(p._model_cards.at(QStringLiteral("h3"))->styleSheet().toStdString(), testing::HasSubstr("2px solid"));
    EXPECT_THAT(p._model_cards.at(QStringLiteral("tt-image-2"))->styleSheet().toStdString(), testing::HasSubstr("1px solid"));

    p._select_model(QStringLiteral("tt-image-2"));
    EXPECT_EQ(p.ed_prompt->toPlainText(), QStringLiteral(u"图片提示词"));
}

// The image models share one quality box, whose entries depend on the model; a choice is carried
// across a switch only where it fits the new model.
TEST_F(PageForm, QualityListFollowsTheImageModel)
{
    VideoGenPage& p = make();
    EXPECT_EQ(p._est_params(), std::make_pair(8LL, QStringLiteral("768P")));
    p._select_model(QStringLiteral("tt-image-2.5"));
    EXPECT_EQ(p.cb_iqual->currentText(), QStringLiteral(u"极致"));
    EXPECT_EQ(p._collect_img_params(), (Json{{"version", "flare"}, {"aspect_ratio", "auto"}, {"resolution", "auto"},
                                             {"quality", "max"}, {"background", "opaque"}}));
    // "xhigh" does not survive the switch to "tt-image-2", which falls back to "自适应".
    p.cb_iqual->setCurrentIndex(p.cb_iqual->findData(QStringLiteral("xhigh")));
    p._select_model(QStringLiteral("tt-image-2"));
    EXPECT_EQ(p.cb_iqual->currentText(), QStringLiteral(u"自适应"));
    // "high" does carry over to the other model. The box shows "高" afterwards, not the "xhigh"
    // picked there earlier, so the quality is not remembered per model.
    p.cb_iqual->setCurrentIndex(p.cb_iqual->findData(QStringLiteral("high")));
    p._select_model(QStringLiteral("tt-image-2.5"));
    EXPECT_EQ(p.cb_iqual->currentText(), QStringLiteral(u"高"));
    EXPECT_EQ(p.cb_iqual->count(), 6);
}

TEST_F(PageForm, SlotsAddDropAndRemove)
{
    VideoGenPage& p = make();
    QStringList four;
    for (int i = 0; i < 4; ++i)
        four << picture(g->tmp, QStringLiteral("p%1.png").arg(i));
    p._add_images(four);
    EXPECT_TRUE(p.lbl_status->text().isEmpty());
    // Four slots are taken and four paths are offered: four[0] is a duplicate and uses no slot, n1
    // takes the fifth, n2 and n3 are refused with the message.
    p._add_images({four[0], picture(g->tmp, QStringLiteral("n1.png")), picture(g->tmp, QStringLiteral("n2.png")),
                   picture(g->tmp, QStringLiteral("n3.png"))});
    EXPECT_EQ(p._imgs.size(), 5);
    EXPECT_EQ(QFileInfo(p._imgs[4]).fileName(), QStringLiteral("n1.png"));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"最多 5 张参考图（超出部分未加入）"));
    EXPECT_EQ(p.lbl_slot_num->text(), QStringLiteral(u"已加 5 / 5 张"));

    p._remove_image(1);
    EXPECT_EQ(p._imgs.size(), 4);
    EXPECT_EQ(QFileInfo(p._imgs[1]).fileName(), QStringLiteral("p2.png"));
    // Indexes outside the list, below zero or past the end, must be ignored: four pictures are
    // left, so the valid ones are 0 to 3.
    p._remove_image(-1);
    p._remove_image(5);
    EXPECT_EQ(p._imgs.size(), 4);

    // A drop: mixed-case pictures, a text file, a web link, a folder named like a picture.
    p._set_images({});
    EXPECT_TRUE(p.lbl_slot_num->text().isEmpty());
    EXPECT_EQ(p._slot_lbls[0]->text(), QStringLiteral("+"));
    const QString A = picture(g->tmp, QStringLiteral("A.JPG"));
    const QString b = picture(g->tmp, QStringLiteral("b.Png"));
    const QString txt = g->tmp.file(QStringLiteral("note.txt"));
    g->write(txt, "hi");
    const QString folder = g->tmp.file(QStringLiteral("x.gif"));
    QDir().mkpath(folder);
    QMimeData md;
    // Of the five entries only A.JPG and b.Png may remain, in the order dropped. The folder shows
    // that a matching suffix is not enough, the web link that the path must be local.
    md.setUrls({QUrl::fromLocalFile(A), QUrl::fromLocalFile(txt), QUrl(QStringLiteral("https://example.com/c.png")),
                QUrl::fromLocalFile(folder), QUrl::fromLocalFile(b)});
    p._add_images(VideoGenPage::drop_paths(&md));
    ASSERT_EQ(p._imgs.size(), 2);
    EXPECT_EQ(QFileInfo(p._imgs[0]).fileName(), QStringLiteral("A.JPG"));
    EXPECT_EQ(QFileInfo(p._imgs[1]).fileName(), QStringLiteral("b.Png"));

    QMimeData text;
    text.setText(QStringLiteral("plain"));
    // sendEvent() delivers at once, so the answer can be read on the next line. Plain text carries
    // no URLs, and the page must leave such a drag unaccepted.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&p, &enter);
    EXPECT_FALSE(enter.isAccepted());

    // A file that no longer decodes still counts, as "坏图".
    g->write(A, "not a picture");
    // The path still exists, so unlike a deleted file it keeps its slot; painting reads the file
    // again and finds that it no longer decodes.
    p._render_slots();
    EXPECT_EQ(p._slot_lbls[0]->text(), QStringLiteral(u"坏图"));
    EXPECT_EQ(p.lbl_slot_num->text(), QStringLiteral(u"已加 2 / 5 张"));
}

// The price in points for a video grows with its length, for images with the count, and the
// balance badge divides by the same video prices.
TEST_F(PageForm, EstimateTexts)
{
    VideoGenPage& p = make();
    p._update_estimate();
    EXPECT_EQ(p.lbl_est->text(), QStringLiteral(u"预估 1.08 积分"));
    p.cb_dur->setCurrentIndex(11);  // 15 s
    // Changing the length refreshes the estimate without a call. 1.08 for 8 s is 0.135 a second,
    // so 15 s cost 2.025, shown as 2.03.
    EXPECT_EQ(p.lbl_est->text(), QStringLiteral(u"预估 2.03 积分"));
    p._select_model(QStringLiteral("tt-image-2"));
    p.sp_count->setValue(3);
    p._update_estimate();
    EXPECT_EQ(p.lbl_est->text(), QStringLiteral(u"预估 0.3 积分"));
    EXPECT_TRUE(p.lbl_est->toolTip().isEmpty());
    p._update_conv_badge(100.0);
    // Only whole clips count: 100 / 1.08 = 92.6 gives 92, and 100 / 2.025 = 49.4 gives 49.
    EXPECT_EQ(p.lbl_conv->text(), QStringLiteral(u"≈ 可出 92 条 8 秒片 / 49 条 15 秒片"));
    // Zero is a known balance, not a missing one: it is shown as 0 in red, and painting it
    // refreshes the badge as well.
    p._paint_balance(0);
    EXPECT_EQ(p.lbl_bal->text(), QStringLiteral(u"余额 0 积分"));
    EXPECT_THAT(p.lbl_bal->styleSheet().toStdString(), testing::HasSubstr("#A32D2D"));
    EXPECT_EQ(p.lbl_conv->text(), QStringLiteral(u"≈ 可出 0 条 8 秒片 / 0 条 15 秒片"));
}

// In owner mode the estimate is in "算力" and depends on the time of day, while the points badge and
// the logout button are hidden.
TEST_F(PageForm, OwnerEstimateUsesTheClientsContext)
{
    g->owner_mode();
    set_gen_context(g->ctx);
    VideoGenPage& p = make();
    EXPECT_EQ(p.cb_res->count(), 4);
    EXPECT_FALSE(p.lbl_conv->isVisibleTo(&p));
    EXPECT_FALSE(p.btn_logout->isVisibleTo(p.acct_panel));
    p._update_estimate();
    // fixed_time() is 10:20: the full price, no period tag.
    EXPECT_EQ(p.lbl_est->text(), QStringLiteral(u"预估 0.7776 算力"));
    // Only the clock differs. The page stays the same one, so the estimate must look at the
    // current context on each update: 0.7776 halves to 0.3888.
    GenContext late = g->ctx;
    late.now = [] { return QDateTime(QDate(2025, 3, 7), QTime(23, 30)); };
    set_gen_context(late);
    p._update_estimate();
    EXPECT_EQ(p.lbl_est->text(), QStringLiteral(u"预估 0.3888 算力（平台5折时段）"));
    p.cb_res->setCurrentIndex(2);  // 2K: no price yet
    EXPECT_EQ(p.lbl_est->text(), QStringLiteral(u"预估 --（2K 价格待拉取）"));
}

// A click while a balance request is running must not start a second one.
TEST_F(PageForm, RefreshTwiceAsksTheServiceOnce)
{
    g->fake.script("GET", "/api/balance",
                   {FakeReply{200, {}, false, {}, QByteArray(R"({"balance": 7})"), 1500}});
    VideoGenPage& p = make();
    // The start-up refresh asks once; let it end first.
    ASSERT_TRUE(pump_until([&] { return g->fake.count("/api/balance") >= 1; }));
    // The start-up worker has to be gone first; while it is held, the clicks below could be taken
    // as repeats of its request.
    ASSERT_TRUE(pump_until([&] { return !p._bal_w; }));
    g->fake.clear_log();
    // With the cached value emptied, the 7 found at the end can only come from the reply to the
    // click.
    set_cached_balance(std::nullopt);
    p.btn_bal->click();
    EXPECT_EQ(p.lbl_bal->text(), QStringLiteral(u"余额 查询中…"));
    // No event loop runs between the two clicks, so the first request's end cannot have been
    // handled yet.
    p.btn_bal->click();
    ASSERT_TRUE(pump_until([&] { return p.lbl_bal->text() == QStringLiteral(u"余额 7 积分"); }));
    EXPECT_EQ(g->fake.count("/api/balance"), 1);
    EXPECT_EQ(cached_balance(), std::optional<double>(7));
    EXPECT_EQ(p.lbl_conv->text(), QStringLiteral(u"≈ 可出 6 条 8 秒片 / 3 条 15 秒片"));
}
