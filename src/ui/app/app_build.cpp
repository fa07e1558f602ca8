// The window's layout, top to bottom: the top bar with the run buttons; the
// body (side bar with blocks, account chip, mode and group rows, add button,
// counts line and card list; the right-hand pages: card work area with the
// capacity column, generation page, normalisation page); the output box; the
// two rows of the global bar (app_gbar.cpp); the notice line and the missed-run
// bar. Every value is set before its signal is connected, so building writes
// no settings.
#include "ui/app/app.h"
#include "common/store_names.h"
#include "ui/cards/card_list_view.h"
#include "ui/panels/result_grid_panel.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "modules/account/chip_text.h"
#include "modules/account/page/acct_menu.h"
#include "modules/account/page/change_password.h"
#include "modules/account/page/login_dialog.h"
#include "modules/asset_normalize/home.h"
#include "modules/asset_normalize/page/norm_page.h"
#include "modules/video_gen/page/video_gen_page.h"
#include "ui/common/layout_util.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/widgets.h"
#include "version/version.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx {

// One set of hooks for all windows, as it is a static member. An empty hook means the real
// function or page. chip_text, result_panel, video_page and norm_page are read once while the
// window is built, so they have to be set before that; acct_menu is looked up at each click on the
// chip, so a later change to it still counts.
HalvaneApp::Seams HalvaneApp::seams;

namespace {

// Both members point at string literals and own nothing. The key holds plain Latin-1 and the title
// UTF-8, and _build_side decodes each accordingly.
struct Block {
    const char* key;
    const char* title;
};
// The order here is the order on screen: _build_side puts entry i at row i / 2, column i % 2. The
// keys are compared as text elsewhere, for example "mix" as the fallback in _switch_block and
// "norm" in goto_normalize, so renaming one here alone would cut its button off from its block.
const Block kBlocks[] = {
    {"mix", "混剪工作台"},
    {"final", "去重版块"},
    {"video", "AI 视频"},
    {"norm", "素材标准化"},
};

// Side-bar texts that name no theme colour: the card list's quiet grey.
constexpr const char* kQuietGrey = "#999";

// A page that could not be built: a label in its place, without the page's
// operations.
QLabel* failure_label(const QString& text, QWidget* parent)
{
    // Wrapping is on because the text may carry an exception's message of any length. The label
    // belongs to the given parent, which deletes it.
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(th("text_gray")));
    return l;
}

}  // namespace

// The order of the steps matters. The starting state comes first because the side bar reads it;
// the side bar comes before the pages because the generation page is given slots made there; the
// top bar comes before the connections at the end, which use its three quiet buttons. Everything
// hangs under root, which becomes the central widget last.
void HalvaneApp::_build_ui()
{
    install_button_cursor(qobject_cast<QApplication*>(QApplication::instance()));

    // What the card list starts from, before the cards are loaded.
    st_.list.items.clear();
    st_.list.visible_items.clear();
    // Set before _build_side runs, which checks the block button equal to this key and the mode
    // button equal to current_mode. With "mix" and an empty mode, the first button of each row
    // starts checked.
    st_.layout.current_block = QStringLiteral("mix");
    st_.list.current_mode.clear();
    st_.list.current_group.clear();

    auto* root = named(new QWidget(this), "root");
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    outer->addWidget(_build_top_bar(root));

    auto* body = new QWidget(root);
    auto* body_lay = new QHBoxLayout(body);
    body_lay->setContentsMargins(0, 0, 0, 0);
    body_lay->setSpacing(0);
    body_lay->addWidget(_build_side(body));
    _pages = named(new QStackedWidget(body), "_pages");
    // The stack has to exist first, since it is the parent of the work page. The page is handed to
    // hosted_ and then read back from it, so the stack and later block switches look pages up in
    // the same place.
    hosted_.set_cards(_build_work_page(_pages));
    _pages->addWidget(hosted_.widget(ShellPage::cards));
    // Runs after the card page has been added, so that page is the first in the stack, and after
    // _build_side, whose two slots it passes on.
    _build_pages();
    body_lay->addWidget(_pages, 1);
    // The body is the one row added here with a stretch factor, so it takes the spare height when
    // the window grows, while the top bar and output box keep their own.
    outer->addWidget(body, 1);

    outer->addWidget(_build_out_box(root));
    _build_gbar_row1(outer);
    _build_gbar_row2(outer);
    _build_notice_lines(outer);
    setCentralWidget(root);

    // Both maps are emptied before the first rebuild so that it starts without buttons. It has to
    // come after _build_side, which makes the row the group buttons stand in.
    _group_btns.clear();
    _group_btn_label.clear();
    _rebuild_group_btns();

    // Notices, change log, diagnostics and feedback.
    st_.notice.notice_seen = setting::notice_seen.read(st_.settings.values.record());
    st_.notice.notice_box = nullptr;
    // The first check waits five seconds after building. The window is the timer's context object,
    // so if it is destroyed before then, the call is dropped instead of reaching a dead window.
    QTimer::singleShot(5000, this, guarded_slot("_check_notice", [this] { _check_notice(); }));
    connect(btn_changelog, &QPushButton::clicked, this, guarded_slot("_on_changelog", [this] { _on_changelog(); }));
    connect(btn_diag, &QPushButton::clicked, this, guarded_slot("_on_export_diag", [this] { _on_export_diag(); }));
    // The queued connection makes the handler run later, from the event loop of the window's
    // thread, whichever thread emits the signal. A direct call from a worker would touch widgets
    // outside the GUI thread, which Qt forbids.
    connect(this, &HalvaneApp::_diag_done, this,
            [this](const QVariant& path, const QString& err) {
                run_guarded(QStringLiteral("_on_diag_done"), [&] { _on_diag_done(path, err); });
            },
            Qt::QueuedConnection);
    connect(btn_fb, &QPushButton::clicked, this, guarded_slot("_on_feedback", [this] { _on_feedback(); }));
}

// Builds the bar and the five buttons in it. Run and stop are connected here; the three quiet ones
// are only created, because _build_ui connects them together with the notice and diagnostics
// set-up.
QWidget* HalvaneApp::_build_top_bar(QWidget* parent)
{
    auto* top = named(new QFrame(parent), "topBar");
    // The rule names the frame by its object name. QLabel is itself a QFrame, so a plain QFrame
    // selector would draw the same background and bottom line on the title and version labels too.
    top->setStyleSheet(QStringLiteral("QFrame#topBar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(th("card_bg"), th("card_border")));
    top->setFixedHeight(48);  // the same with or without the run buttons
    auto* lay = new QHBoxLayout(top);
    lay->setContentsMargins(16, 0, 16, 0);
    lay->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Orlavex"), top);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600; color: %1; background: transparent;")
                             .arg(th("text_bright")));
    auto* ver = new QLabel(QStringLiteral("v") + APP_VERSION, top);
    ver->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(th("text_dim")));
    lay->addWidget(title);
    lay->addWidget(ver);
    // Takes all spare width, which keeps the title and version at the left and pushes every button
    // added after it to the right edge.
    lay->addStretch(1);

    // Change log, diagnostics and feedback stand here rather than in the bar
    // rows: the second row then fits the window's least width, and they stay
    // at hand in the generation and normalisation blocks, which hide the rows.
    // Connected at the end of _build_ui.
    const QString quiet_qss = QStringLiteral(
        "QPushButton { background: transparent; color: %1; border: 1px solid transparent; border-radius: 6px; "
        "padding: 4px 8px; font-size: 12px; } QPushButton:hover { border-color: %2; color: %3; }")
                                  .arg(th("text_dim"), th("card_border"), th("text_main"));
    btn_changelog = named(new QPushButton(QStringLiteral("📋 更新日志"), top), "btn_changelog");
    btn_diag = named(new QPushButton(QStringLiteral("📦 导出诊断包"), top), "btn_diag");
    btn_fb = named(new QPushButton(QStringLiteral("💬 问题反馈"), top), "btn_fb");
    for (QPushButton* b : {btn_changelog, btn_diag, btn_fb}) {
        b->setStyleSheet(quiet_qss);
        lay->addWidget(b);
    }
    lay->addSpacing(12);

    btn_run_all = named(new QPushButton(QStringLiteral("▶ 运行全部"), top), "btn_run_all");
    btn_run_all->setFixedHeight(32);
    btn_run_all->setMinimumWidth(128);
    btn_run_all->setStyleSheet(QStringLiteral(
        "QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 0 18px; "
        "font-size: 13px; font-weight: 600; } QPushButton:hover { background: #2a8a74; } "
        "QPushButton:disabled { background: %2; color: %3; }")
                                   .arg(th("green"), th("card_border"), QLatin1String(kQuietGrey)));
    btn_stop = named(new QPushButton(QStringLiteral("⏹ 停止"), top), "btn_stop");
    btn_stop->setFixedHeight(32);
    btn_stop->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: %1; border: 1px solid %1; border-radius: 6px; "
        "padding: 0 14px; font-size: 13px; } QPushButton:hover { background: rgba(214, 69, 69, 0.08); }")
                                .arg(th("red")));
    lay->addWidget(btn_run_all);
    lay->addWidget(btn_stop);
    // Block, mode and group are read when the button is clicked, not when it is connected, so the
    // run follows what is on screen at that moment. Only the two card blocks are passed on as a
    // block: in "final" with mode "qing" the call gets "qing", the current group and "final",
    // while in "video" the last argument is nullopt.
    connect(btn_run_all, &QPushButton::clicked, this, guarded_slot("run_all", [this] {
                const QString block = st_.layout.current_block;
                const bool cards = block == QStringLiteral("mix") || block == QStringLiteral("final");
                run_all(st_.list.current_mode, st_.list.current_group,
                        cards ? std::optional<QString>(block) : std::nullopt);
            }));
    connect(btn_stop, &QPushButton::clicked, this, guarded_slot("stop_all", [this] { stop_all(); }));
    return top;
}

// Stacks the side bar from top to bottom and fills the button maps and host widgets that
// _switch_block later shows, hides or checks. All parts are made for every block; switching
// changes visibility and never rebuilds the bar.
QWidget* HalvaneApp::_build_side(QWidget* parent)
{
    auto* side = named(new QFrame(parent), "side");
    side->setFixedWidth(236);
    // The window's sheet gives every plain widget the frame colour; the side
    // bar's own hosts and labels let its colour through.
    side->setStyleSheet(QStringLiteral("QFrame#side { background: %1; border-right: 1px solid %2; }"
                                       "QFrame#side QLabel, QWidget#_mode_row_host, QWidget#_group_row_host, "
                                       "QWidget#list_host, QWidget#list_viewport { background: transparent; }")
                            .arg(th("list_bg"), th("card_border")));
    auto* lay = new QVBoxLayout(side);
    lay->setContentsMargins(10, 10, 10, 8);
    lay->setSpacing(6);

    // Blocks, two by two.
    auto* blocks = new QGridLayout();
    blocks->setSpacing(4);
    // The markers are filled by number, not by position in the text, so the border colour, %3, may
    // stand first while it is the third argument.
    const QString block_qss = QStringLiteral(
        "QPushButton { text-align: center; padding: 6px 4px; border: 1px solid %3; border-radius: 6px; "
        "background: transparent; color: %1; font-size: 13px; }"
        "QPushButton:checked { background: #e6f0ea; color: %2; border-color: #c9dccf; font-weight: 600; }")
                                  .arg(th("text_main"), th("green"), th("card_border"));
    // Counts the buttons placed so far, to turn the flat table into two columns: entry 2, "video",
    // goes to 2 / 2 = row 1 and 2 % 2 = column 0, under "mix".
    int i = 0;
    for (const Block& b : kBlocks) {
        // A fresh string for each pass, captured by value in the click handler below. Each button
        // therefore keeps its own key after the loop has ended.
        const QString key = QString::fromLatin1(b.key);
        auto* btn = new QPushButton(QString::fromUtf8(b.title), side);
        btn->setObjectName(QStringLiteral("block_btn_") + key);
        // No button group keeps these exclusive. A click flips the button's own check first, so
        // clicking the block already open would uncheck it; _switch_block puts this right by
        // setting the check of every button again, even when the key has not changed.
        btn->setCheckable(true);
        btn->setChecked(key == st_.layout.current_block);
        btn->setStyleSheet(block_qss);
        blocks->addWidget(btn, i / 2, i % 2);
        ++i;
        _block_btns.insert(key, btn);
        connect(btn, &QPushButton::clicked, this, guarded_slot("_switch_block", [this, key] { _switch_block(key); }));
    }
    lay->addLayout(blocks);

    // Account chip.
    QString caption;
    // The caption is declared outside the guarded call, so when no text can be had it stays empty
    // and the chip is still built; _refresh_acct_chip and the timer below come back to it later.
    quietly([&] { caption = seams.chip_text ? seams.chip_text() : chip_text(); });
    // In a button's text Qt reads an ampersand as a shortcut mark. The caption is not fixed text,
    // so it passes through no_mnemonic first.
    btn_acct_chip = named(new QPushButton(no_mnemonic(caption), side), "btn_acct_chip");
    btn_acct_chip->setFixedHeight(32);
    btn_acct_chip->setCursor(Qt::PointingHandCursor);
    btn_acct_chip->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding-left: 10px; font-size: 12px; border: 1px solid ") +
        th("card_border") + QStringLiteral("; border-radius: 8px; background: ") + th("card_bg") +
        QStringLiteral("; color: ") + th("text_main") + QStringLiteral("; }QPushButton:hover { border-color: ") +
        th("green") + QStringLiteral("; }"));
    lay->addWidget(btn_acct_chip);
    // The hook is tested at click time. The real menu also gets a callback for the generation
    // page's login display, and that page is looked up when the callback runs, so the chip can be
    // connected here although the page is built later.
    connect(btn_acct_chip, &QPushButton::clicked, this, guarded_slot("acct_menu", [this] {
                if (seams.acct_menu)
                    seams.acct_menu(this, btn_acct_chip, APP_VERSION);
                else
                    acct_menu(this, btn_acct_chip, APP_VERSION, [this] { hosted_.video()._refresh_auth_ui(true); });
                // A login, log-out or deletion from the menu shows on the chip
                // at once, not at its next tick.
                _refresh_acct_chip();
            }));
    // Ticks every 30 seconds for as long as the window lives; as a child of the window it is
    // destroyed with it. It is never stopped here, so it also runs in the blocks without cards.
    st_.chips.chip_timer = new QTimer(this);
    st_.chips.chip_timer->setInterval(30000);
    connect(st_.chips.chip_timer, &QTimer::timeout, this, [this] { _tick_acct_chip(); });
    st_.chips.chip_timer->start();

    // Hosts of the generation page's model column and account card.
    for (auto [slot, name] : {std::pair{&side_model_slot, "side_model_slot"}, std::pair{&side_acct_slot, "side_acct_slot"}}) {
        *slot = named(new QWidget(side), name);
        (*slot)->setStyleSheet(QStringLiteral("QWidget { background: transparent; border: none; }"));
        (*slot)->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        // The empty layout is there to receive a panel: _build_pages gives both slots to the
        // generation page. They start hidden, and _switch_block shows them only for blocks whose
        // view sets video_side. Their Maximum vertical policy keeps them from growing past the
        // height of what they hold.
        auto* v = new QVBoxLayout(*slot);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        (*slot)->hide();
        lay->addWidget(*slot);
    }

    // Mode filter.
    _mode_row_host = named(new QWidget(side), "_mode_row_host");
    auto* modes = new QHBoxLayout(_mode_row_host);
    modes->setContentsMargins(0, 2, 0, 0);
    modes->setSpacing(4);
    const QString mode_qss = QStringLiteral(
        "QPushButton { padding: 3px 10px; border: 1px solid %1; border-radius: 10px; background: transparent; "
        "color: %2; font-size: 12px; } QPushButton:checked { background: %3; color: white; border-color: %3; }")
                                 .arg(th("card_border"), th("text_main"), th("green"));
    // The empty key stands for no filter, the same value _build_ui puts into current_mode, so the
    // first button starts checked. The other keys are the mode strings passed to _switch_mode and
    // on to run_all.
    const std::pair<const char*, const char*> mode_defs[] = {{"", "全部"}, {"direct", "直出"}, {"qing", "清水"}};
    for (auto [k, label] : mode_defs) {
        const QString key = QString::fromLatin1(k);
        auto* btn = new QPushButton(QString::fromUtf8(label), _mode_row_host);
        // The empty key is named "all" here so that the button does not end up as a bare
        // "mode_btn_". Only the object name changes; the maps below and the click handler still
        // use the empty key.
        btn->setObjectName(QStringLiteral("mode_btn_") + (key.isEmpty() ? QStringLiteral("all") : key));
        btn->setCheckable(true);
        btn->setChecked(key == st_.list.current_mode);
        btn->setStyleSheet(mode_qss);
        modes->addWidget(btn);
        _mode_btns.insert(key, btn);
        _mode_btn_label.insert(key, QString::fromUtf8(label));
        connect(btn, &QPushButton::clicked, this, guarded_slot("_switch_mode", [this, key] { _switch_mode(key); }));
    }
    modes->addStretch(1);
    lay->addWidget(_mode_row_host);

    // Card groups.
    _group_row_host = named(new QWidget(side), "_group_row_host");
    // Left without buttons here. _build_ui calls _rebuild_group_btns once the other parts of the
    // window stand, and _switch_block calls it again for every block that shows cards.
    _group_row = new QHBoxLayout(_group_row_host);
    _group_row->setContentsMargins(0, 0, 0, 0);
    _group_row->setSpacing(4);
    lay->addWidget(_group_row_host);

    btn_add = named(new QPushButton(QStringLiteral("+ 添加工作流"), side), "btn_add");
    btn_add->setFixedHeight(32);
    btn_add->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px dashed %1; border-radius: 6px; background: transparent; color: %1; "
        "font-size: 13px; } QPushButton:hover { background: #e6f0ea; } "
        "QPushButton:disabled { color: %2; border-color: %2; }")
                               .arg(th("green"), QLatin1String(kQuietGrey)));
    lay->addWidget(btn_add);
    connect(btn_add, &QPushButton::clicked, this, guarded_slot("add_card", [this] { add_card(); }));

    lbl_stats = named(new QLabel(QStringLiteral("完成 0 · 运行 0 · 失败 0 · 待跑 0"), side), "lbl_stats");
    lbl_stats->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(QLatin1String(kQuietGrey)));
    lay->addWidget(lbl_stats);

    // The card list: the empty-list hint first, the entries' rows, a stretch
    // last.
    auto* scroll = named(new FlexScroll(side), "list_scroll");
    // The scroll area sizes list_host to its viewport, so rows follow the width of the side bar.
    // This goes with the horizontal bar being switched off below: content wider than the viewport
    // could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    // The name is what the side bar's style sheet selects to make the viewport transparent.
    // Without it, the viewport would keep the window's frame colour behind the list.
    scroll->viewport()->setObjectName(QStringLiteral("list_viewport"));
    list_host = named(new QWidget(scroll), "list_host");
    list_lay = new QVBoxLayout(list_host);
    list_lay->setContentsMargins(0, 0, 0, 0);
    list_lay->setSpacing(4);
    lbl_list_empty = named(new QLabel(QStringLiteral("该模式暂无卡片\n点「+ 添加工作流」建一张"), list_host),
                           "lbl_list_empty");
    lbl_list_empty->setAlignment(Qt::AlignCenter);
    lbl_list_empty->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(QLatin1String(kQuietGrey)));
    lbl_list_empty->hide();
    list_lay->addWidget(lbl_list_empty);
    list_view = new CardListView(list_host);
    // The view is handed the address of the window's own list, not a list of its own. That object
    // has to stay in place while the view is in use, so refill it rather than moving it elsewhere.
    list_view->set_entries(&st_.list.items);
    list_lay->addWidget(list_view);
    list_lay->addStretch(1);
    // QScrollArea wants the layout set on the widget before it is handed over, hence this place
    // after list_host has been filled. From here on the scroll area owns list_host, and with it
    // the hint and the view.
    scroll->setWidget(list_host);
    list_view->set_scroll(scroll);
    list_scroll = scroll;
    // With factor 1 the list takes the height left over. When a block hides it, the zero-factor
    // stretch below is the only thing left to expand, and it absorbs the height instead of letting
    // the buttons spread apart.
    lay->addWidget(scroll, 1);
    // Holds the blocks without a card list at the top.
    lay->addStretch(0);
    return side;
}

// Two columns: the detail stack, which takes the spare width, and a fixed column with the capacity
// panel over the result grid. It returns the page without adding it to the stack; _build_ui does
// that through hosted_.
QWidget* HalvaneApp::_build_work_page(QWidget* parent)
{
    auto* page = named(new QWidget(parent), "work_page");
    auto* lay = new QHBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    detail_stack = named(new QStackedWidget(page), "detail_stack");
    _empty_detail = named(new QWidget(detail_stack), "_empty_detail");
    auto* empty_lay = new QVBoxLayout(_empty_detail);
    auto* hint = new QLabel(QStringLiteral("← 在左侧选一张工作流卡片"), _empty_detail);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(th("text_gray")));
    empty_lay->addWidget(hint);
    // The first widget added to a QStackedWidget becomes its current one, so the hint shows until
    // a card's detail is put in front.
    detail_stack->addWidget(_empty_detail);
    lay->addWidget(detail_stack, 1);

    // Right column: capacity panel, then the effect preview grid.
    auto* right = named(new QFrame(page), "right_col");
    // 280 less the 10-pixel margin on either side leaves 260, the fixed width given to the result
    // panel below. Change the three numbers together, or the grid is cut off or leaves a gap.
    right->setFixedWidth(280);
    right->setStyleSheet(QStringLiteral("QFrame#right_col { border-left: 1px solid %1; }").arg(th("card_border")));
    auto* rlay = new QVBoxLayout(right);
    rlay->setContentsMargins(10, 10, 10, 10);
    rlay->setSpacing(8);
    rlay->addWidget(_build_capacity_panel(right));
    // Tests may stand in their own grid; the window builds the real one.
    result_panel = seams.result_panel ? seams.result_panel(right) : named(new ResultGridPanel(right), "result_panel");
    // Set after the choice above, so a grid from the hook gets the same width as the real one.
    result_panel->setFixedWidth(260);
    rlay->addWidget(result_panel, 1);
    lay->addWidget(right);
    return page;
}

// Builds the figures in their unknown state, with "--" and an empty bar; nothing is computed here.
// The banner and the hint start hidden and are left for later updates to show.
QWidget* HalvaneApp::_build_capacity_panel(QWidget* parent)
{
    auto* box = named(new QFrame(parent), "estBox");
    box->setStyleSheet(QStringLiteral("QFrame#estBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(th("card_bg"), th("card_border")));
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(12, 10, 12, 10);
    lay->setSpacing(6);
    // Joined to the sheet of each label. The window's own sheet gives plain widgets a background,
    // which would otherwise show as a patch on the panel's card colour.
    const QString plain = QStringLiteral("background: transparent; border: none;");

    auto* title = new QLabel(QStringLiteral("实时预估出片"), box);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 600; ").arg(th("text_main")) + plain);
    auto* caption = new QLabel(QStringLiteral("组合空间"), box);
    caption->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; ").arg(th("text_dim")) + plain);
    lbl_est_space = named(new QLabel(QStringLiteral("--"), box), "lbl_est_space");
    lbl_est_space->setStyleSheet(
        QStringLiteral("color: %1; font-size: 22px; font-weight: 500; ").arg(th("text_bright")) + plain);
    est_progress = named(new QProgressBar(box), "est_progress");
    // The bar works in whole percent. QProgressBar ignores a value outside its range and keeps the
    // old one, so a share such as 130 has to be capped to 100 before it is set, or the bar stands
    // still.
    est_progress->setRange(0, 100);
    est_progress->setValue(0);
    est_progress->setFixedHeight(8);
    est_progress->setTextVisible(false);
    est_progress->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; }"
                       "QProgressBar::chunk { background: %2; border-radius: 4px; }")
            .arg(th("progress_bg"), th("green")));

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    const QString small = QStringLiteral("color: %1; font-size: 11px; ").arg(th("text_main")) + plain;
    lbl_est_used = named(new QLabel(QStringLiteral("今日已出 --"), box), "lbl_est_used");
    lbl_est_avail = named(new QLabel(QStringLiteral("余量 --"), box), "lbl_est_avail");
    lbl_est_target = named(new QLabel(QStringLiteral("目标 --"), box), "lbl_est_target");
    for (QLabel* l : {lbl_est_used, lbl_est_avail, lbl_est_target}) {
        l->setStyleSheet(small);
        row->addWidget(l);
    }
    row->addStretch(1);

    lbl_est_banner = named(new QLabel(box), "lbl_est_banner");
    lbl_est_banner->setAlignment(Qt::AlignCenter);
    lbl_est_banner->setWordWrap(true);
    // It names the operator's tracks and files: shown as written.
    lbl_est_banner->setTextFormat(Qt::PlainText);
    lbl_est_banner->hide();
    lbl_est_empty = named(new QLabel(QStringLiteral("选中卡片后\n显示预估"), box), "lbl_est_empty");
    lbl_est_empty->setAlignment(Qt::AlignCenter);
    lbl_est_empty->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; ").arg(th("text_gray")) + plain);
    lbl_est_empty->hide();

    lay->addWidget(title);
    lay->addWidget(caption);
    lay->addWidget(lbl_est_space);
    lay->addWidget(est_progress);
    lay->addLayout(row);
    lay->addWidget(lbl_est_banner);
    lay->addWidget(lbl_est_empty);
    // Every widget that stands for a figure, so they can be handled as one set against
    // lbl_est_empty, which is left out on purpose. The three small labels are listed singly
    // because their row is a bare layout with no widget to hide. A new figure in this panel
    // belongs in this list too.
    _est_rows = {title, caption, lbl_est_space, est_progress, lbl_est_used, lbl_est_avail, lbl_est_target,
                 lbl_est_banner};
    return box;
}

// Each of the two pages ends up in the stack either as itself or as a label saying why it is not
// there, so a page that fails to build never stops the window. Later code reaches both through
// hosted_ and need not know which of the two was added.
void HalvaneApp::_build_pages()
{
    // Generation page: the page, or a label in its place when it cannot be built.
    VideoPageFace* video = nullptr;
    // Tells the two failures apart. It is set only when a standard exception gives a reason to
    // show; if it is still null and there is no page, the general label is used.
    QWidget* video_failure = nullptr;
    try {
        if (seams.video_page) {
            video = seams.video_page(_pages);
        } else {
            // Its data lives in the program folder's ui/video_data.
            GenAccountFaces faces;
            // The page reaches the account dialogs only through these functions. The casts to void
            // drop results that the page is not given, for log-out and account deletion.
            faces.ensure_logged_in = [](QWidget* p) { return ensure_logged_in(p); };
            faces.logout_flow = [](QWidget* p) { (void)logout_flow(p); };
            faces.show_change_password = [](QWidget* p) { return show_change_password(p); };
            faces.delete_account_flow = [](QWidget* p) { (void)delete_account_flow(p); };
            faces.refresh_acct_chip = [this] { _refresh_acct_chip(); };
            // If the constructor throws, the assignment never happens and video stays null, which
            // the checks below rely on. The page is a child of the stack, so the window pointer
            // captured in its functions outlives it.
            video = new VideoGenPage(TH(), QDir(base_dir()).filePath(QLatin1String(store_name::PAGES_HOME)), std::move(faces),
                                     _pages);
        }
    } catch (const std::exception& e) {
        // The module is there: its data folder could not be had.
        const QString why = QString::fromUtf8(e.what());
        // Guarded because it runs inside a handler: an exception thrown by the log would leave
        // _build_pages, and the label that explains the failure would never be made.
        quietly([&] { warn_log(QStringLiteral("_build_pages"), QStringLiteral("AI 视频页面没建成：") + why); });
        video_failure = failure_label(QStringLiteral("AI 视频页面不可用：数据读写不了（%1）。\n请检查程序文件夹里 ui/video_data "
                                                     "的权限和磁盘空间，然后重启程序；其他功能照常可用。")
                                          .arg(why),
                                      _pages);
    } catch (...) {
        video = nullptr;
    }
    // Covers an exception of another type and also a hook that returned null. After this line
    // exactly one of video and video_failure is set.
    if (!video && !video_failure)
        video_failure = failure_label(QStringLiteral("AI 视频页面不可用：本版本未包含 AI 视频模块"), _pages);
    hosted_.set_video(video, video_failure);
    _pages->addWidget(named(hosted_.widget(ShellPage::video), "_video_page"));
    // The slots come from _build_side, so that has to have run by now. Each panel is attached in
    // its own guarded call, so failing with the first does not keep the second from being
    // attached.
    quietly([&] { hosted_.video().attach_model_panel(side_model_slot); });
    quietly([&] { hosted_.video().attach_account_panel(side_acct_slot); });
    // Only noted, not carried out. _switch_block works on the normalisation page, the output box
    // and the two bar rows, and _build_ui makes all of those after this point.
    if (hosted_.video().initial_block() == QStringLiteral("video"))
        st_.layout.init_block_pending = true;

    // Normalisation page. Its standard choice goes into the window's settings
    // map, which the window writes whole.
    asset_normalize::NormPageFace* norm = nullptr;
    try {
        if (seams.norm_page)
            norm = seams.norm_page(_pages);
        else
            norm = new asset_normalize::AssetNormalizePage(TH(), asset_normalize::norm_home(), _pages,
                                                           [this](const Json& keys) {
                                                               // All keys go into the settings map before the
                                                               // single save, so a choice that changes two keys
                                                               // costs one write and never reaches the file half
                                                               // done.
                                                               for (auto& [k, v] : keys.items())
                                                                   st_.settings.values.put_stored(k.c_str(), v);
                                                               _save_settings(QStringLiteral("素材规整页的选择"));
                                                           });
    } catch (...) {
        // Every failure ends the same way here, with no page, and the label in the next call takes
        // its place.
        norm = nullptr;
    }
    hosted_.set_norm(norm, norm ? nullptr
                                : failure_label(QStringLiteral("素材标准化页面不可用：本版本未包含素材标准化模块"), _pages));
    // The page lives as long as the window (a child of its stack).
    hosted_.norm().on_clips_replaced([this](const QStringList& clips) { _on_clips_replaced(clips); });
    _pages->addWidget(named(hosted_.widget(ShellPage::norm), "_norm_page"));
    // Agrees with the "mix" block set at the start of _build_ui. Pages are picked by widget and
    // not by index, so the order in which they were added does not matter to the switch.
    _pages->setCurrentWidget(hosted_.widget(ShellPage::cards));
}

// Shows the output folder as it stands in the settings, which therefore have to be loaded before
// the window is built. The box is kept in a member because _switch_block hides it in blocks
// without cards.
QWidget* HalvaneApp::_build_out_box(QWidget* parent)
{
    out_box = named(new QFrame(parent), "out_box");
    out_box->setStyleSheet(QStringLiteral("QFrame#out_box { background: %1; border-top: 1px solid %2; }")
                               .arg(th("card_bg"), th("card_border")));
    auto* lay = new QHBoxLayout(out_box);
    lay->setContentsMargins(14, 5, 14, 5);
    lay->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("输出目录"), out_box);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 600; background: transparent;")
                             .arg(th("text_main")));
    btn_pick_out = named(new QPushButton(QStringLiteral("选目录"), out_box), "btn_pick_out");
    btn_pick_out->setFixedWidth(72);
    btn_pick_out->setToolTip(QStringLiteral("给当前这一行（全局，或某个组）指定产出目录"));
    lbl_out_group = named(new QLabel(QStringLiteral("全局"), out_box), "lbl_out_group");
    lbl_out_group->setToolTip(QStringLiteral("这一行是公共的「全局」，还是某个组自己的目录"));
    lbl_out_group->setStyleSheet(QStringLiteral("color: #ffffff; background: ") + th("green") +
                                 QStringLiteral("; border-radius: 8px;padding: 1px 7px; font-size: 11px;"));
    // Read once, for the first display only. Later changes reach the label through
    // _refresh_out_label, which _switch_block calls at the end of each switch.
    const QString root = st_.settings.values.output_root;
    lbl_out_root = named(new QLabel(root.isEmpty() ? QStringLiteral("未选择（建卡时手动选输出目录）") : root, out_box),
                         "lbl_out_root");
    lbl_out_root->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty folder gets a warning red along with its placeholder text; a chosen one gets the
    // normal bright text colour.
    lbl_out_root->setStyleSheet(
        root.isEmpty() ? QStringLiteral("color: #e06c5c; font-size: 12px; font-weight: 600; background: transparent;")
                       : QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;")
                             .arg(th("text_bright")));
    btn_clear_out = named(new QPushButton(QStringLiteral("清除"), out_box), "btn_clear_out");
    btn_clear_out->setFixedWidth(52);
    lay->addWidget(title);
    lay->addWidget(btn_pick_out);
    lay->addWidget(lbl_out_group);
    lay->addWidget(lbl_out_root, 1);
    lay->addWidget(btn_clear_out);
    connect(btn_pick_out, &QPushButton::clicked, this, guarded_slot("_pick_output_root", [this] { _pick_output_root(); }));
    connect(btn_clear_out, &QPushButton::clicked, this,
            guarded_slot("_clear_output_root", [this] { _clear_output_root(); }));
    return out_box;
}

// Adds three rows at the very bottom of the window. They are created without a parent and get one
// when added, since the layout is already installed on root; a widget left out of the layout would
// have no owner and open as a window of its own.
void HalvaneApp::_build_notice_lines(QVBoxLayout* lay)
{
    // Stands apart from the notice line, which each outcome replaces: it
    // stays while the cards are behind their file.
    lbl_cards_unsaved = named(new QLabel(), "lbl_cards_unsaved");
    lbl_cards_unsaved->setTextFormat(Qt::PlainText);
    lbl_cards_unsaved->setAlignment(Qt::AlignCenter);
    lbl_cards_unsaved->setWordWrap(true);
    lbl_cards_unsaved->setStyleSheet(
        QStringLiteral("color: %1; background: rgba(214, 69, 69, 0.08); border: 1px solid rgba(214, 69, 69, 0.30); "
                       "border-radius: 4px; padding: 3px 10px; margin: 2px 12px; font-size: 12px; font-weight: 600;")
            .arg(th("red")));
    lay->addWidget(lbl_cards_unsaved);
    lbl_cards_unsaved->hide();

    // Unlike the rows above and below it, this one is not hidden at the start: it keeps its line
    // while empty, so the first notice does not shift the layout.
    lbl_notice = named(new QLabel(), "lbl_notice");
    lbl_notice->setAlignment(Qt::AlignCenter);
    lbl_notice->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; padding: 1px;").arg(th("text_gray")));
    lay->addWidget(lbl_notice);

    const QString orange = th("orange");
    // One host for the text and both buttons, so the missed-run bar is shown or hidden as a whole.
    // It starts hidden.
    wg_missed = named(new QWidget(), "wg_missed");
    auto* row = new QHBoxLayout(wg_missed);
    row->setContentsMargins(0, 1, 0, 1);
    row->setSpacing(8);
    lbl_missed = named(new QLabel(wg_missed), "lbl_missed");
    lbl_missed->setStyleSheet(
        QStringLiteral("color: %1; background: rgba(154, 106, 26, 0.10); border: 1px solid rgba(154, 106, 26, 0.28); "
                       "border-radius: 4px; padding: 2px 10px; font-size: 11px; font-weight: 600;")
            .arg(orange));
    btn_missed_run = named(new QPushButton(QStringLiteral("现在补跑"), wg_missed), "btn_missed_run");
    btn_missed_run->setCursor(Qt::PointingHandCursor);
    btn_missed_run->setStyleSheet(
        QStringLiteral("QPushButton { color: #ffffff; background: %1; border: none; border-radius: 4px; padding: 3px 12px; "
                       "font-size: 11px; font-weight: 600; } QPushButton:hover { background: #b07c22; }")
            .arg(orange));
    btn_missed_run->setToolTip(QStringLiteral("立刻按这条计划跑一批（只跑它指定的分组/全部启用卡）"));
    btn_missed_skip = named(new QPushButton(QStringLiteral("今天不跑"), wg_missed), "btn_missed_skip");
    btn_missed_skip->setCursor(Qt::PointingHandCursor);
    btn_missed_skip->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid rgba(154, 106, 26, 0.35); "
                       "border-radius: 4px; padding: 3px 10px; font-size: 11px; } QPushButton:hover { background: "
                       "rgba(154, 106, 26, 0.08); }")
            .arg(orange));
    btn_missed_skip->setToolTip(QStringLiteral("今天这个点就算了（不会影响明天同一时间的自动运行）"));
    // This stretch and the one after the last button share the spare width equally, which centres
    // the text and buttons.
    row->addStretch(1);
    row->addWidget(lbl_missed);
    row->addWidget(btn_missed_run);
    row->addWidget(btn_missed_skip);
    row->addStretch(1);
    lay->addWidget(wg_missed);
    wg_missed->hide();
    connect(btn_missed_run, &QPushButton::clicked, this, guarded_slot("_on_missed_run", [this] { _on_missed_run(); }));
    connect(btn_missed_skip, &QPushButton::clicked, this, guarded_slot("_on_missed_skip", [this] { _on_missed_skip(); }));
}

}  // namespace ovx
