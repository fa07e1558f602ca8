// The account card (adopted by the window's side bar) and today's spending.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/threads.h"
#include "modules/account/api_worker.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page_rules.h"

#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

namespace ovx {

// Builds the account card and keeps its buttons, the line of today's spending and the balance in
// step with the login state. Login, logout and a changed password all lead to _refresh_auth_ui,
// which reads the state afresh instead of being told what happened. When that finds a login mark
// it has not seen, it starts one repair pass on a worker, and the pass's end redraws the table,
// the card and the balance. The flows of the window are callbacks in faces_, and each is tested
// before it is called, so the page also works where one is not set.
void VideoGenPage::_build_account_card()
{
    // The panel gets no parent and joins no layout of the page; the widgets below belong to it and
    // move with it wherever it is placed.
    acct_panel = new QFrame;
    acct_panel->setObjectName(QStringLiteral("acct_panel"));
    auto* v = new QVBoxLayout(acct_panel);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(4);
    lbl_today = new QLabel(QStringLiteral(u"今日消耗 --"));
    lbl_today->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("text_main"), QStringLiteral("#333"))
                             + QStringLiteral("; font-size: 11px;"));
    v->addWidget(lbl_today);
    btn_logout = new QPushButton(QStringLiteral(u"登录 / 注册"));
    btn_logout->setFixedHeight(24);
    v->addWidget(btn_logout);
    auto* row = new QHBoxLayout;
    btn_pwd = new QPushButton(QStringLiteral(u"改密"));
    btn_pwd->setFixedWidth(56);
    btn_pwd->setToolTip(QStringLiteral(u"修改账号密码（改完需重新登录）"));
    btn_del = new QPushButton(QStringLiteral(u"注销"));
    btn_del->setFixedWidth(56);
    btn_del->setToolTip(QStringLiteral(u"注销账号（不可恢复，谨慎操作）"));
    row->addWidget(btn_pwd);
    row->addWidget(btn_del);
    v->addLayout(row);
    // Owner mode has no account to act on. _refresh_auth_ui keeps the password and delete buttons
    // hidden there too, but it never sets the visibility of btn_logout, so hiding that one rests
    // on this line.
    if (is_owner_mode())
        _hide_all({btn_logout, btn_pwd, btn_del});
    connect(btn_logout, &QPushButton::clicked, this, _slot("VideoGenPage._on_acct_auth", [this] { _on_acct_auth(); }));
    connect(btn_pwd, &QPushButton::clicked, this, _slot("VideoGenPage._change_password", [this] { _change_password(); }));
    connect(btn_del, &QPushButton::clicked, this, _slot("VideoGenPage.delete_account", [this] {
                if (faces_.delete_account_flow)
                    faces_.delete_account_flow(this);
            }));
}

void VideoGenPage::_refresh_auth_ui(bool network)
{
    // Owner mode counts as logged in for the button's text only; the two account buttons also need
    // user mode. A user logged in sees both, a user logged out or the owner sees neither.
    const bool logged = is_logged_in() || is_owner_mode();
    const bool user_mode = !is_owner_mode();
    btn_pwd->setVisible(logged && user_mode);
    btn_del->setVisible(logged && user_mode);
    btn_logout->setText(logged ? QStringLiteral(u"退出登录 / 切换账号") : QStringLiteral(u"登录 / 注册"));
    if (user_mode) {
        // Every login path of the program ends here (the page's, the
        // window's account menu, the minute's check).
        const QByteArray mark = login_mark();
        // An empty mark is stored but starts nothing. So the marks "", A, A, "", A start a repair
        // at the first and the third A, and not at the repeated one.
        const bool new_login = !mark.isEmpty() && mark != _login_mark;
        _login_mark = mark;
        if (new_login)
            _repair_after_login();
    }
    // With network false this paints at most the cached balance and sends no request.
    _show_credit_balance(network);
    _refresh_acct_card();
    _refresh_chip();
}

void VideoGenPage::_refresh_chip()
{
    quietly([&] {
        if (faces_.refresh_acct_chip)
            faces_.refresh_acct_chip();
    });
}

void VideoGenPage::_repair_after_login()
{
    // A refund marked due while nobody was logged in (or whose request the
    // service refused for an old login) waits for a token: it goes now, and
    // refunds sent without an answer are asked about. On a worker: it talks
    // to the service, and waits for a running pass instead of racing it.
    if (_repair_w && _repair_w->isRunning())
        return;
    // The lambda captures nothing of the page, because it runs off the UI thread; its one result
    // is whether anything still waits.
    _repair_w = new ApiWorker([] {
        ScanResult r;
        quietly([&] { r = repair_once(QString()); });
        return QVariant(r.waiting);
    });
    // A repair can change task states, the day's spending and the balance, so all three are shown
    // anew. The watch starts only if something is still waiting.
    connect(_repair_w, &ApiWorker::done, this, [this](bool, const QVariant& waiting) {
        _guard("VideoGenPage._repair_after_login", [&] {
            refresh_table(true);
            _refresh_acct_card();
            _show_credit_balance(true);
            if (waiting.toBool())
                _start_watch();
        });
    });
    _repair_w->start();
}

void VideoGenPage::_refresh_acct_card()
{
    lbl_today->setText(genpage::today_spent_text(queue_for_display(), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")),
                                                 is_owner_mode()));
}

void VideoGenPage::_on_acct_auth()
{
    // One button serves both ways. After the logout flow the page is refreshed whatever the user
    // chose there, while the login branch refreshes only when a login is reported.
    if (is_logged_in()) {
        if (faces_.logout_flow)
            faces_.logout_flow(this);
        _refresh_auth_ui();
        _show_credit_balance();
        return;
    }
    if (faces_.ensure_logged_in && faces_.ensure_logged_in(this)) {
        _refresh_auth_ui();
        _show_credit_balance();
    }
}

void VideoGenPage::_change_password()
{
    if (!faces_.show_change_password || !faces_.show_change_password(this))
        return;
    set_status(QStringLiteral(u"密码已修改——请重新登录"));
    // The old token goes before the login is offered. If the user closes that dialog, the refresh
    // below still runs and shows the state that is left.
    clear_token();
    if (faces_.ensure_logged_in)
        faces_.ensure_logged_in(this);
    _refresh_auth_ui();
    _show_credit_balance();
}

}  // namespace ovx
