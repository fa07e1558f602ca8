// The window's layout: top bar, side panel with the block switch and the card
// list, the right-hand pages, the bottom lines. Only the frame stands so far;
// the bars, chips, card list entries and pages fill in with their own parts.
#include "common/threads.h"
#include "ui/app/app.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"
#include "version/version.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx {

namespace {

struct Block {
    const char* key;
    const char* title;
};
const Block kBlocks[] = {
    {"mix", "混剪工作台"},
    {"final", "去重版块"},
    {"video", "AI 视频"},
    {"norm", "素材标准化"},
};

}  // namespace

void HalvaneApp::_build_ui()
{
    install_button_cursor(qobject_cast<QApplication*>(QApplication::instance()));

    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("root"));
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Top bar.
    auto* top = new QFrame(root);
    top->setObjectName(QStringLiteral("gbar"));
    top->setStyleSheet(QStringLiteral("QFrame#gbar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(th("card_bg"), th("card_border")));
    auto* top_lay = new QHBoxLayout(top);
    top_lay->setContentsMargins(16, 10, 16, 10);
    auto* title = new QLabel(QStringLiteral("Orlavex"), top);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600; color: %1; background: transparent;")
                             .arg(th("text_bright")));
    auto* ver = new QLabel(QStringLiteral("v") + APP_VERSION, top);
    ver->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(th("text_dim")));
    top_lay->addWidget(title);
    top_lay->addWidget(ver);
    top_lay->addStretch(1);
    outer->addWidget(top);

    // Body: side panel and pages.
    auto* body = new QWidget(root);
    auto* body_lay = new QHBoxLayout(body);
    body_lay->setContentsMargins(0, 0, 0, 0);
    body_lay->setSpacing(0);

    auto* side = new QFrame(body);
    side->setObjectName(QStringLiteral("side"));
    side->setFixedWidth(230);
    side->setStyleSheet(QStringLiteral("QFrame#side { background: %1; border-right: 1px solid %2; }")
                            .arg(th("list_bg"), th("card_border")));
    auto* side_lay = new QVBoxLayout(side);
    side_lay->setContentsMargins(10, 12, 10, 12);
    side_lay->setSpacing(6);
    auto* group = new QButtonGroup(side);
    group->setExclusive(true);
    const QString btn_qss = QStringLiteral(
        "QPushButton { text-align: left; padding: 7px 12px; border: 1px solid transparent; border-radius: 6px; "
        "background: transparent; color: %1; }"
        "QPushButton:checked { background: #e6f0ea; color: %2; border-color: #c9dccf; font-weight: 600; }")
                                .arg(th("text_main"), th("green"));
    for (const Block& b : kBlocks) {
        auto* btn = new QPushButton(QString::fromUtf8(b.title), side);
        btn->setCheckable(true);
        btn->setStyleSheet(btn_qss);
        group->addButton(btn);
        side_lay->addWidget(btn);
        const QString key = QString::fromLatin1(b.key);
        _block_btns.insert(key, btn);
        connect(btn, &QPushButton::clicked, this, guarded_slot("_switch_block", [this, key] { _switch_block(key); }));
    }
    _card_list = new QListWidget(side);
    _card_list->setFrameShape(QFrame::NoFrame);
    _card_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    side_lay->addSpacing(6);
    side_lay->addWidget(_card_list, 1);
    body_lay->addWidget(side);

    _pages = new QStackedWidget(body);
    for (const Block& b : kBlocks) {
        auto* scroll = new FlexScroll(_pages);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* page = new QWidget(scroll);
        auto* lay = new QVBoxLayout(page);
        auto* empty = new QLabel(QStringLiteral("暂无内容"), page);
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(th("text_dim")));
        lay->addWidget(empty);
        scroll->setWidget(page);
        _pages->addWidget(scroll);
        _block_pages.insert(QString::fromLatin1(b.key), scroll);
    }
    _video_page = _block_pages.value(QStringLiteral("video"));
    _norm_page = _block_pages.value(QStringLiteral("norm"));
    body_lay->addWidget(_pages, 1);
    outer->addWidget(body, 1);

    // Bottom lines.
    auto* bottom = new QFrame(root);
    bottom->setObjectName(QStringLiteral("bottom"));
    bottom->setStyleSheet(QStringLiteral("QFrame#bottom { background: %1; border-top: 1px solid %2; }")
                              .arg(th("card_bg"), th("card_border")));
    auto* bottom_lay = new QHBoxLayout(bottom);
    bottom_lay->setContentsMargins(16, 6, 16, 6);
    lbl_notice = new QLabel(bottom);
    lbl_notice->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(th("text_dim")));
    lbl_bottom = new QLabel(QStringLiteral("Orlavex v") + APP_VERSION, bottom);
    lbl_bottom->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(th("text_bottom")));
    bottom_lay->addWidget(lbl_notice, 1);
    bottom_lay->addWidget(lbl_bottom);
    outer->addWidget(bottom);

    setCentralWidget(root);

    connect(this, &HalvaneApp::_diag_done, this,
            [this](const QVariant& path, const QString& err) {
                run_guarded(QStringLiteral("_on_diag_done"), [&] { _on_diag_done(path, err); });
            },
            Qt::QueuedConnection);

    QTimer::singleShot(1200, this, guarded_slot("_refresh_encoder_chip", [this] { _refresh_encoder_chip(); }));
    QTimer::singleShot(5000, this, guarded_slot("_check_notice", [this] { _check_notice(); }));
    st_.chips.timer = new QTimer(this);
    connect(st_.chips.timer, &QTimer::timeout, this, guarded_slot("_refresh_acct_chip", [this] { _refresh_acct_chip(); }));
    st_.chips.timer->start(30000);

    _switch_block(QStringLiteral("mix"));
}

void HalvaneApp::_switch_block(const QString& key)
{
    QWidget* page = _block_pages.value(key);
    if (!page || !_pages)
        return;
    st_.layout.current_block = key;
    _pages->setCurrentWidget(page);
    if (QPushButton* b = _block_btns.value(key))
        b->setChecked(true);
}

}  // namespace ovx
