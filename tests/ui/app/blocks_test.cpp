// The window's layout and its block switch: what each block shows, the page
// of the right-hand stack, the mode filter, the group each block comes back
// to, and the generation and normalisation pages reached through the
// operations they offer.
#include "ui/app/window_fixture.h"
#include "ui/app/app_access.h"
#include "ui/app/page_fakes.h"

#include "modules/account/page/face_seams.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/paths.h"
#include "support/fake_service.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace ovx;
using test::shown;
using test::spin;
using test::WindowFixture;

namespace {

// Stand-ins for the two module pages, with the operations the window calls.
class FakeVideoPage : public test::QuietVideoPage {
public:
    using QuietVideoPage::QuietVideoPage;
    QString initial;
    QStringList saved;
    QWidget* model_slot = nullptr;
    QWidget* acct_slot = nullptr;
    bool fail_save = false;
    QString initial_block() const override { return initial; }
    void save_block(const QString& key) override
    {
        // Noted before the possible throw, so a save that fails still shows up as one that was
        // asked for.
        saved << key;
        if (fail_save)
            throw std::runtime_error("disk full");
    }
    bool attach_model_panel(QWidget* slot) override
    {
        model_slot = slot;
        return true;
    }
    bool attach_account_panel(QWidget* slot) override
    {
        acct_slot = slot;
        return true;
    }
    int auth_refreshes = 0;
    void _refresh_auth_ui(bool) override { ++auth_refreshes; }
};

class BlocksNormPage : public test::QuietNormPage {
public:
    using QuietNormPage::QuietNormPage;
    int rescans = 0;
    QStringList added;
    void _rescan_all() override { ++rescans; }
    bool _add_path(const QString& folder, const QString& label, const QString& target) override
    {
        added << folder + "|" + label + "|" + target;
        return true;
    }
};

// Builds the fakes when the window asks for its pages and keeps plain pointers to them, which are
// for looking in and own nothing. The installed factories hold the address of this object, so it
// must outlive their last call and must not be moved; declaring it ahead of the fixture, as the
// tests do, makes it end later.
struct Pages {
    FakeVideoPage* video = nullptr;
    BlocksNormPage* norm = nullptr;
    QString initial;
    // Hands back the work rather than doing it, for the fixture to run. `initial` is read when the
    // factory is called, not here, so a test has to set it before the fixture builds the window.
    std::function<void()> install()
    {
        return [this] {
            HalvaneApp::seams.video_page = [this](QWidget* parent) {
                video = new FakeVideoPage(parent);
                video->initial = initial;
                return video;
            };
            HalvaneApp::seams.norm_page = [this](QWidget* parent) { return norm = new BlocksNormPage(parent); };
        };
    }
};

}  // namespace

TEST(WindowLayout, TopToBottomAndTheSideList)
{
    WindowFixture f(R"({"notice_seen": 42})");
    QLayout* outer = f.win->centralWidget()->layout();
    ASSERT_TRUE(outer);
    // Asserted, not just expected: itemAt() gives null past the end, and the lines below
    // dereference the items.
    ASSERT_EQ(outer->count(), 8);
    EXPECT_EQ(outer->itemAt(0)->widget()->objectName(), "topBar");
    EXPECT_TRUE(outer->itemAt(1)->widget()->findChild<QWidget*>("side"));
    EXPECT_EQ(outer->itemAt(2)->widget()->objectName(), "out_box");
    // Items 3 and 4 are bare layouts, not widgets. indexOf() gives -1 for a widget that is not
    // directly in the layout, so 0 or more proves membership without fixing the place in the row.
    EXPECT_GE(outer->itemAt(3)->layout()->indexOf(f.find("chk_record")), 0);
    EXPECT_GE(outer->itemAt(4)->layout()->indexOf(f.find("lbl_enc_state")), 0);
    EXPECT_EQ(outer->itemAt(5)->widget(), f.find("lbl_cards_unsaved"));
    EXPECT_EQ(outer->itemAt(6)->widget(), f.find("lbl_notice"));
    EXPECT_EQ(outer->itemAt(7)->widget(), f.find("wg_missed"));
    EXPECT_TRUE(f.find("lbl_cards_unsaved")->isHidden());  // every card is in its file
    EXPECT_TRUE(f.find("wg_missed")->isHidden());
    EXPECT_EQ(f.find<QLabel>("lbl_notice")->text(), "");
    // The file holds the number 42 and the state holds text, so loading has to convert it.
    EXPECT_EQ(AppAccess::state(*f.win).notice.notice_seen, "42");

    // The side list: the empty-list hint first, the entries' rows, a stretch
    // last.
    auto* host = f.find("list_host");
    ASSERT_TRUE(host);
    auto* list = qobject_cast<QVBoxLayout*>(host->layout());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemAt(0)->widget(), f.find("lbl_list_empty"));
    EXPECT_EQ(list->itemAt(1)->widget(), f.find("card_list_view"));
    EXPECT_TRUE(list->itemAt(2)->spacerItem());
    EXPECT_EQ(list->spacing(), 4);
    EXPECT_EQ(list->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(f.find<QLabel>("lbl_list_empty")->text(), "该模式暂无卡片\n点「+ 添加工作流」建一张");
    EXPECT_FALSE(f.find("lbl_list_empty")->isHidden());  // no card was loaded
    EXPECT_EQ(f.find<QLabel>("lbl_stats")->text(), "完成 0 · 运行 0 · 失败 0 · 待跑 0");

    // The work area shows its empty page; the capacity panel shows its hint.
    auto* stack = f.find<QStackedWidget>("detail_stack");
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->currentWidget(), f.find("_empty_detail"));
    EXPECT_FALSE(f.find("lbl_est_empty")->isHidden());
    EXPECT_TRUE(f.find("lbl_est_space")->isHidden());
    EXPECT_TRUE(f.find("lbl_est_banner")->isHidden());
    EXPECT_EQ(f.find<QLabel>("lbl_est_used")->text(), "今日已出 --");

    // Output box as built: the global scope and its root.
    EXPECT_EQ(f.find<QLabel>("lbl_out_group")->text(), "全局");
    EXPECT_EQ(f.find<QLabel>("lbl_out_root")->text(), "未选择（建卡时手动选输出目录）");
    EXPECT_EQ(f.find("btn_pick_out")->width(), 72);
    EXPECT_EQ(f.find("btn_clear_out")->width(), 52);

    // Empty strings mean no filter: with an empty group and mode the list stands on all cards,
    // which is why mode_btn_all is the checked button below.
    EXPECT_EQ(AppAccess::state(*f.win).layout.current_block, "mix");
    EXPECT_EQ(AppAccess::state(*f.win).list.current_group, "");
    EXPECT_EQ(AppAccess::state(*f.win).list.current_mode, "");
    EXPECT_TRUE(f.find<QPushButton>("mode_btn_all")->isChecked());
    EXPECT_TRUE(f.find<QPushButton>("block_btn_mix")->isChecked());
}

// One window walks through the table, so a row also depends on the rows before it. Video and norm
// change neither the run text nor the mode: after final they still have 运行本区（去重） and "final",
// after mix 运行全部 and "". That is what the second video row shows, and reordering the rows changes
// what they must expect.
TEST(BlockSwitch, WhatEachBlockShows)
{
    Pages pages;
    WindowFixture f({}, pages.install());
    f.win->show();
    struct Case {
        const char* block;
        int page;
        bool cards, mode_row, video_side;
        const char* run_text;
        const char* mode;
    };
    const Case cases[] = {
        {"final", 0, true, false, false, "▶ 运行本区（去重）", "final"},
        {"video", 1, false, false, true, "▶ 运行本区（去重）", "final"},
        {"norm", 2, false, false, false, "▶ 运行本区（去重）", "final"},
        {"mix", 0, true, true, false, "▶ 运行全部", ""},
        {"video", 1, false, false, true, "▶ 运行全部", ""},
        {"mix", 0, true, true, false, "▶ 运行全部", ""},
    };
    // Widgets that go with the cards: shown in mix and final, hidden in video and norm. The
    // account chip, the diagnosis button and the notice are checked apart from them because they
    // stay on in all four blocks.
    const char* card_side[] = {"btn_run_all", "btn_stop", "out_box", "_group_row_host", "btn_add", "lbl_stats",
                               "list_scroll", "chk_record", "cb_parallel_qing", "lbl_parallel_warn",
                               "btn_reset_all", "cb_encoder", "lbl_enc_state", "schChip"};
    for (const Case& c : cases) {
        f.win->_switch_block(QString::fromLatin1(c.block));
        EXPECT_EQ(AppAccess::state(*f.win).layout.current_block, c.block);
        EXPECT_EQ(f.find<QStackedWidget>("_pages")->currentIndex(), c.page) << c.block;
        for (const char* name : card_side)
            EXPECT_EQ(shown(f.win->findChild<QWidget*>(name)), c.cards) << c.block << " " << name;
        EXPECT_EQ(shown(f.find("_mode_row_host")), c.mode_row) << c.block;
        EXPECT_EQ(shown(f.find("side_model_slot")), c.video_side) << c.block;
        EXPECT_EQ(shown(f.find("side_acct_slot")), c.video_side) << c.block;
        EXPECT_TRUE(shown(f.find("btn_acct_chip"))) << c.block;
        EXPECT_TRUE(shown(f.find("btn_diag"))) << c.block;
        EXPECT_TRUE(shown(f.find("lbl_notice"))) << c.block;
        EXPECT_EQ(f.find<QPushButton>("btn_run_all")->text(), c.run_text) << c.block;
        EXPECT_EQ(AppAccess::state(*f.win).list.current_mode, c.mode) << c.block;
        // The button for all modes is checked exactly when no mode filter is set, so entering
        // final must also uncheck it.
        EXPECT_EQ(f.find<QPushButton>("mode_btn_all")->isChecked(), QString(c.mode).isEmpty()) << c.block;
        for (const char* b : {"mix", "final", "video", "norm"})
            EXPECT_EQ(f.find<QPushButton>(qPrintable(QString("block_btn_") + b))->isChecked(), QString(b) == c.block);
    }
    // The generation page remembers every block shown, for the next start.
    EXPECT_EQ(pages.video->saved, QStringList({"final", "video", "norm", "mix", "video", "mix"}));
    // With no entries the list shows its hint and the work area its empty page.
    EXPECT_TRUE(shown(f.find("lbl_list_empty")));

    // An unknown key changes nothing.
    f.win->_switch_block("Mix");
    EXPECT_EQ(AppAccess::state(*f.win).layout.current_block, "mix");
    // Still the six saves of the loop: keys are matched with their case, and "Mix" is turned away
    // before the page is told to save.
    EXPECT_EQ(pages.video->saved.size(), 6);
}

// Two memories are at work, one for final and one shared by the other blocks. A switch files the
// group in view under the block being left and then loads that of the block entered: leaving final
// with 终版 for video brings B组 back, and final later gets 终版 again.
TEST(BlockSwitch, EachBlockComesBackToItsGroup)
{
    WindowFixture f(R"({"card_groups": {"mix": [{"name": "A组", "out": ""}, {"name": "B组", "out": ""}],
                                        "final": [{"name": "终版", "out": ""}]}})");
    AppState& st = AppAccess::state(*f.win);
    st.list.current_group = "B组";  // as a group button would set it
    f.win->_switch_block("final");
    EXPECT_EQ(st.list.current_group, "");  // nothing remembered for final yet
    st.list.current_group = "终版";
    f.win->_switch_block("video");
    EXPECT_EQ(st.list.current_group, "B组");  // every block but final shares the mix memory
    f.win->_switch_block("mix");
    EXPECT_EQ(st.list.current_group, "B组");
    f.win->_switch_block("mix");  // no change of block: the group stays as it is
    EXPECT_EQ(st.list.current_group, "B组");
    f.win->_switch_block("final");
    EXPECT_EQ(st.list.current_group, "终版");

    // A remembered group that was deleted meanwhile brings back all cards.
    st.settings.values.edit(setting::card_groups)["mix"] = Json::array({Json{{"name", "A组"}, {"out", ""}}});
    // The remembered name is looked up in the store as it is now. B组 is no longer there, so the
    // view falls back to the empty group rather than filtering by a name that has no button.
    f.win->_switch_block("mix");
    EXPECT_EQ(st.list.current_group, "");
}

TEST(BlockSwitch, NormalisationRescanAtMostEveryFiveSeconds)
{
    Pages pages;
    WindowFixture f({}, pages.install());
    f.win->_switch_block("norm");
    EXPECT_EQ(pages.norm->rescans, 0);  // 80 ms later
    spin(150);
    EXPECT_EQ(pages.norm->rescans, 1);
    f.win->_switch_block("mix");
    f.win->_switch_block("norm");
    spin(150);
    EXPECT_EQ(pages.norm->rescans, 1);
    // Sets the time of the last rescan back by 6 seconds, just beyond the limit of 5, in place of
    // a real wait.
    AppAccess::state(*f.win).layout.norm_rescan_ts -= 6.0;
    // Norm is already the current block here. Choosing it again still asks for a rescan, so that
    // request does not depend on a change of block.
    f.win->_switch_block("norm");
    spin(150);
    EXPECT_EQ(pages.norm->rescans, 2);
}

TEST(BlockSwitch, GenerationPageAsksToOpenFirst)
{
    Pages pages;
    pages.initial = "video";
    WindowFixture f({}, pages.install());
    // No switch was called: the window asked the page for its first block while it was being
    // built, and the pending mark is already cleared.
    EXPECT_EQ(AppAccess::state(*f.win).layout.current_block, "video");
    EXPECT_FALSE(AppAccess::state(*f.win).layout.init_block_pending);
    EXPECT_EQ(f.find<QStackedWidget>("_pages")->currentIndex(), 1);
    EXPECT_EQ(pages.video->model_slot, f.find("side_model_slot"));
    EXPECT_EQ(pages.video->acct_slot, f.find("side_acct_slot"));

    // A failing save of the block ends the switch there: the output box is not refreshed.
    pages.video->fail_save = true;
    EXPECT_THROW(f.win->_switch_block("mix"), std::runtime_error);
    // The new key is stored before the save is tried, so it stands although the exception cut the
    // switch short.
    EXPECT_EQ(AppAccess::state(*f.win).layout.current_block, "mix");
}

TEST(BlockSwitch, PagesThatFailedToLoadLeaveTheirLabel)
{
    WindowFixture f({}, [] {
        // The return type is spelled out because a lambda that does nothing but throw is deduced
        // to return void, which does not fit a factory for pages.
        HalvaneApp::seams.video_page = [](QWidget*) -> VideoPageFace* { throw std::runtime_error("page broken"); };
        HalvaneApp::seams.norm_page = [](QWidget*) -> asset_normalize::NormPageFace* {
            throw std::runtime_error("page broken");
        };
    });
    auto* video = f.find<QLabel>("_video_page");
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->text().isEmpty());
    EXPECT_EQ(AppAccess::state(*f.win).layout.current_block, "mix");
    f.win->_switch_block("video");  // no page operations to call
    EXPECT_EQ(f.find<QStackedWidget>("_pages")->currentIndex(), 1);
    f.win->goto_normalize(f.dir.path());  // a label offers no way in
    // Stays on video: without a real page the call gives up before it switches. With a page, as
    // the next test shows, even a missing folder still leads to the norm block.
    EXPECT_EQ(AppAccess::state(*f.win).layout.current_block, "video");
}

TEST(BlockSwitch, GotoNormalizeHandsOverAnExistingFolder)
{
    Pages pages;
    WindowFixture f({}, pages.install());
    f.win->goto_normalize(f.dir.path() + "/missing", "L");
    EXPECT_EQ(AppAccess::state(*f.win).layout.current_block, "norm");
    EXPECT_TRUE(pages.norm->added.isEmpty());
    f.win->_switch_block("mix");
    f.win->goto_normalize(f.dir.path(), "素材A", "1080p");
    EXPECT_EQ(AppAccess::state(*f.win).layout.current_block, "norm");
    EXPECT_EQ(pages.norm->added, QStringList({f.dir.path() + "|素材A|1080p"}));
    f.win->goto_normalize("");
    EXPECT_EQ(pages.norm->added.size(), 1);
}

// A log-out from the window's account menu: the generation page's account
// controls follow it through the page's face, once the token is dropped and
// again after the login offered (here cancelled).
TEST(BlockSwitch, TheAccountMenusLogOutRefreshesTheGenerationPage)
{
    test::FakeServiceState state;
    test::FakeService fake;
    install_service_routes(fake, state);
    // The service setting is shared by the whole process, so the former one is kept to be put back
    // once the click is done.
    const ServiceConfig saved = service_config();
    configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
    Pages pages;
    WindowFixture f({}, pages.install());
    init_paths(f.dir.path());
    QString err;
    ASSERT_TRUE(save_token(QStringLiteral("tok"), QStringLiteral("op"), true, &err)) << err.toStdString();
    // Stands in for opening the menu: the action is found by its visible text, and null means
    // nothing was picked. If the label changed, no log-out would happen and is_logged_in() below
    // would give it away.
    face_seams().menu_pick = [](QMenu& m) -> QAction* {
        for (QAction* a : m.actions())
            if (a->text() == QStringLiteral("↪ 退出登录 / 切换账号"))
                return a;
        return nullptr;
    };
    face_seams().box = [](QMessageBox& b) -> std::optional<QAbstractButton*> {
        for (QAbstractButton* x : b.buttons())
            if (x->text() == QStringLiteral("退出"))
                return x;
        return nullptr;
    };
    face_seams().dialog = [](QDialog&) { return int(QDialog::Rejected); };
    f.find<QPushButton>("btn_acct_chip")->click();
    // The seams are global; clearing them keeps these answers out of later tests.
    face_seams() = {};
    configure_service(saved);
    EXPECT_FALSE(is_logged_in());
    EXPECT_EQ(pages.video->auth_refreshes, 2);
}
