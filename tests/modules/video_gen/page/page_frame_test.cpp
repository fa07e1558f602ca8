/*
 * Checks the page's frame around the form: what it restores from the configuration, how its panels
 * move into host widgets, how the splitter shares out height, and how the line under the prompt
 * follows the text. Construction both reads and writes config.json, so the tests prepare that file
 * before make() and read it back through config(). Text statistics are refreshed with a delay
 * after an edit; the test calls the refresh itself where it wants the result at once, and pumps
 * events where the delay is the subject.
 */
#include "page_fixture.h"

#include "modules/video_gen/templates.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QSplitter>

using namespace ovx;
using namespace ovx::test;

using PageFrame = PageTest;

// Whatever type the saved values have, construction must end on an existing template and a named
// block.
TEST_F(PageFrame, ConstructionRestoresTheTemplateAndBlock)
{
    struct Case {
        Json cfg;
        int row;
        QString block;
    };
    // Numbers are cut to whole rows (2.7 gives 2), numeric text and booleans are converted ("2"
    // gives 2, true gives 1), and anything else, or a negative row, falls back to row 0. A
    // missing, null or empty block becomes "mix".
    const std::vector<Case> cases = {
        {Json::object(), 0, QStringLiteral("mix")},
        {Json{{"last_tpl", 3}, {"last_block", "video"}}, 3, QStringLiteral("video")},
        {Json{{"last_tpl", 4}, {"last_block", ""}}, 4, QStringLiteral("mix")},
        {Json{{"last_tpl", "2"}, {"last_block", nullptr}}, 2, QStringLiteral("mix")},
        {Json{{"last_tpl", 2.7}}, 2, QStringLiteral("mix")},
        {Json{{"last_tpl", true}}, 1, QStringLiteral("mix")},
        {Json{{"last_tpl", "abc"}}, 0, QStringLiteral("mix")},
        {Json{{"last_tpl", Json::array()}}, 0, QStringLiteral("mix")},
        {Json{{"last_tpl", -1}}, 0, QStringLiteral("mix")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfg.dump());
        // The case is laid over the existing configuration, so the fixture's other settings
        // survive. Both keys are erased first because the previous case's page saved its own row
        // there.
        Json cfg = config();
        cfg.erase("last_tpl");
        cfg.erase("last_block");
        for (auto it = c.cfg.begin(); it != c.cfg.end(); ++it)
            cfg[it.key()] = it.value();
        g->set_config(cfg);
        VideoGenPage& p = make();
        EXPECT_EQ(p.initial_block(), c.block);
        EXPECT_EQ(p.cb_tpl->currentIndex(), c.row);
        EXPECT_EQ(p.ed_prompt->toPlainText(), _TEMPLATES()[c.row].second);
        // The row in use is written back as a plain number, so a stored "2" or 2.7 is 2 after one
        // start.
        EXPECT_EQ(config().value("last_tpl", Json()), Json(c.row));
        EXPECT_TRUE(p.feed()->recs_display().empty());
        // Closes the page and waits for its workers before the next case rewrites the
        // configuration. The reference p is dead from here on.
        TearDown();
        SetUp();
    }
}

// Saving a setting over a file that is not JSON must not lose its content: the old bytes are kept
// under a new name and config.json starts afresh.
TEST_F(PageFrame, AnUnreadableConfigurationIsKeptAside)
{
    g->write(g->ctx.paths.config, "{ not json");
    VideoGenPage& p = make();
    p.save_block(QStringLiteral("video"));
    const QStringList aside = QDir(g->ctx.paths.dir).entryList({QStringLiteral("config.json.unreadable-*")});
    // Exactly one copy: saving must not set aside the configuration again once it has become
    // readable.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(read_all(QDir(g->ctx.paths.dir).filePath(aside[0])), QByteArray("{ not json"));
    EXPECT_EQ(config().value("last_block", Json()), Json("video"));
}

// A colour missing from the theme map falls back to the caller's default, and panels can be moved
// out of the page into a host.
TEST_F(PageFrame, ThemeLookupAdoptionAndComposeHeight)
{
    VideoGenPage& p = make({{QStringLiteral("green"), QStringLiteral("#00ff00")}});
    EXPECT_EQ(p._c(QStringLiteral("green"), QStringLiteral("#3B6D11")), QStringLiteral("#00ff00"));
    EXPECT_EQ(p._c(QStringLiteral("text_tertiary"), QStringLiteral("#999")), QStringLiteral("#999"));

    EXPECT_FALSE(p.attach_model_panel(nullptr));
    QWidget host;
    EXPECT_TRUE(p.attach_model_panel(&host));
    // Attaching to the same host again succeeds without adding a second entry to its layout, as
    // the count of 1 below shows.
    EXPECT_TRUE(p.attach_model_panel(&host));
    ASSERT_TRUE(host.layout());
    EXPECT_EQ(host.layout()->count(), 1);
    EXPECT_EQ(host.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(p._mpanel->parentWidget(), &host);
    // Once adopted, the panel has no width limits of its own, so the host decides its width.
    EXPECT_EQ(p._mpanel->minimumWidth(), 0);
    EXPECT_EQ(p._mpanel->maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(p.layout()->count(), 1);  // the splitter alone
    QWidget acct;
    EXPECT_TRUE(p.attach_account_panel(&acct));
    EXPECT_EQ(p.acct_panel->parentWidget(), &acct);

    // The values fit the content's height plus 16 with a floor of 280: 300 gives 316, while 250
    // would give 266 and is raised to 280. An unknown height gets the floor.
    EXPECT_EQ(VideoGenPage::compose_min_height(250), 280);
    EXPECT_EQ(VideoGenPage::compose_min_height(300), 316);
    EXPECT_EQ(VideoGenPage::compose_min_height(std::nullopt), 280);
    EXPECT_GE(p.cpanel->minimumHeight(), 280);

    p.resize(900, 800);
    p.show();
    // The splitter's sizes before the first layout are no base for comparison, so the page has to
    // be on screen first.
    pump_until([&] { return p.isVisible(); });
    const QList<int> before = p.vsplit->sizes();
    p.resize(900, 900);
    // The new layout may arrive some events later. The wait's result is not checked; the
    // expectations below decide.
    pump_until([&] { return p.vsplit->sizes() != before; }, std::chrono::seconds(5));
    const QList<int> after = p.vsplit->sizes();
    // All of the extra 100 pixels go to the upper pane; the lower one keeps its height.
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[0] - before[0], 100);
}

TEST_F(PageFrame, StatisticsLineFollowsLengthAndKind)
{
    VideoGenPage& p = make();
    // Refreshes directly instead of waiting for the delay that follows an edit.
    const auto set = [&](const QString& t) {
        p.ed_prompt->setPlainText(t);
        p._on_text_stat();
    };
    set(QString());
    EXPECT_EQ(p.lbl_count->text(), QStringLiteral(u"0 字（建议 300 字以内）"));
    EXPECT_THAT(p.lbl_count->styleSheet().toStdString(), testing::HasSubstr("#3B6D11"));
    EXPECT_TRUE(p.lbl_disc->text().isEmpty());
    EXPECT_TRUE(p.lbl_disc->toolTip().isEmpty());
    set(QString(301, QChar(u'的')));
    // 301 is the first length past the advised 300 and already changes the colour; 401 below turns
    // it red.
    EXPECT_THAT(p.lbl_count->styleSheet().toStdString(), testing::HasSubstr("#854F0B"));
    set(QStringLiteral(u"🙂").repeated(401));
    // Characters are counted, not UTF-16 units: each emoji takes two units in a QString, so size()
    // would give 802.
    EXPECT_EQ(p.lbl_count->text(), QStringLiteral(u"401 字（建议 300 字以内）"));
    EXPECT_THAT(p.lbl_count->styleSheet().toStdString(), testing::HasSubstr("#A32D2D"));

    set(QStringLiteral(u"女孩走进厨房，拿起杯子。"));
    EXPECT_EQ(p.lbl_disc->text(), QStringLiteral(u"2 条可选优化"));
    EXPECT_EQ(p.lbl_disc->toolTip().count(QStringLiteral(u"• ")), 2);
    // The new model brings its own empty prompt, so the text is set again: the same sentence gives
    // no hints for an image.
    p._select_model(QStringLiteral("tt-image-2"));
    set(QStringLiteral(u"女孩走进厨房，拿起杯子。"));
    EXPECT_TRUE(p.lbl_disc->text().isEmpty());
    EXPECT_TRUE(p.lbl_disc->toolTip().isEmpty());

    // A burst of edits refreshes once, after the last.
    p._select_model(QStringLiteral("h3"));
    set(QString());
    for (int i = 0; i < 10; ++i)
        p.ed_prompt->insertPlainText(QStringLiteral("a"));
    // No events have run since the insertions, so the label still shows the old count; the refresh
    // comes from the event loop.
    EXPECT_EQ(p.lbl_count->text(), QStringLiteral(u"0 字（建议 300 字以内）"));
    ASSERT_TRUE(pump_until([&] { return p.lbl_count->text().startsWith(QStringLiteral("10 ")); }));

    // Choosing a template replaces the prompt, here with an empty text, and saves the row at once.
    p.cb_tpl->setCurrentIndex(4);
    EXPECT_TRUE(p.ed_prompt->toPlainText().isEmpty());
    EXPECT_EQ(config().value("last_tpl", Json()), Json(4));
}
