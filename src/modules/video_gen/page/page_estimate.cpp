// The estimate, the balance and its conversion line, the owner's key and the
// manual credit.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/threads.h"
#include "modules/account/api_worker.h"
#include "modules/account/session.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page_rules.h"
#include "modules/video_gen/threads.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ovx {

// Shows what a task would cost and what is left to pay with. lbl_bal serves two different
// balances: the service's points, read by an ApiWorker and kept in a cache, and the upstream
// platform's figure, read by _BalanceTh with the owner's key. _shown_balance holds a number only
// while the label shows points, and the other states reset it. refresh_balance picks the source by
// mode; answers for points go through _take_balance and _paint_balance, which also renews the
// conversion line, while the owner's go to _on_balance.
QString VideoGenPage::_balance_style(const QString& colour) const
{
    return QStringLiteral("QLabel { color: ") + colour + QStringLiteral("; font-size: 13px; font-weight: 600; background: ")
        + _c(QStringLiteral("frame_bg"), QStringLiteral("#f5f3ea")) + QStringLiteral("; border: 1px solid ")
        + _c(QStringLiteral("card_border"), QStringLiteral("#ccc"))
        + QStringLiteral("; border-radius: 6px; padding: 3px 10px; }");
}

void VideoGenPage::_build_estimate_bar(QVBoxLayout* ll)
{
    auto* row = new QHBoxLayout;
    lbl_est = new QLabel(QStringLiteral(u"预估 --"));
    const QString green = _c(QStringLiteral("green"), QStringLiteral("#3B6D11"));
    lbl_est->setStyleSheet(QStringLiteral("QLabel { color: ") + green
                           + QStringLiteral("; font-size: 14px; font-weight: 700; background: #EAF3DE; border: 1px solid ")
                           + green + QStringLiteral("; border-radius: 6px; padding: 3px 10px; }"));
    lbl_bal = new QLabel(QStringLiteral(u"余额 --"));
    lbl_bal->setStyleSheet(_balance_style(_c(QStringLiteral("text_main"), QStringLiteral("#333"))));
    btn_bal = new QPushButton(QStringLiteral(u"刷新"));
    btn_bal->setFixedWidth(56);
    btn_credit = new QPushButton(QStringLiteral(u"入账"));
    btn_credit->setFixedWidth(56);
    btn_credit->setToolTip(QStringLiteral(u"站长手工入账（config.manual_credit=true 时显示，阶段2由服务端接管）"));
    btn_submit = new QPushButton(QStringLiteral(u"提交"));
    btn_submit->setFixedWidth(110);
    btn_submit->setStyleSheet(QStringLiteral("QPushButton { background: ") + green
                              + QStringLiteral("; color: white; } QPushButton:disabled { background: ")
                              + _c(QStringLiteral("card_border"), QStringLiteral("#ccc")) + QStringLiteral("; }"));
    btn_scan = new QPushButton(QStringLiteral(u"扫描一轮"));
    btn_scan->setFixedWidth(76);
    // The list names QWidget* as its type because labels and buttons are mixed, and no common type
    // could be deduced from them.
    for (QWidget* w : std::initializer_list<QWidget*>{lbl_est, lbl_bal, btn_bal, btn_credit})
        row->addWidget(w);
    row->addStretch(1);
    row->addWidget(btn_scan);
    row->addWidget(btn_submit);
    ll->addLayout(row);

    lbl_conv = new QLabel;
    lbl_conv->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("text_tertiary"), QStringLiteral("#999"))
                            + QStringLiteral("; font-size: 11px;"));
    ll->addWidget(lbl_conv);
    lbl_status = new QLabel;
    lbl_status->setWordWrap(true);
    lbl_status->setTextFormat(Qt::PlainText);  // failure texts come from the service
    lbl_status->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("warn"), QStringLiteral("#854F0B"))
                              + QStringLiteral("; font-size: 11px;"));
    ll->addWidget(lbl_status);
    lbl_trouble = new QLabel;
    lbl_trouble->setObjectName(QStringLiteral("lbl_trouble"));
    lbl_trouble->setWordWrap(true);
    lbl_trouble->setTextFormat(Qt::PlainText);  // file names and reasons from the system
    lbl_trouble->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("red"), QStringLiteral("#A32D2D"))
                               + QStringLiteral("; font-size: 11px;"));
    lbl_trouble->setVisible(false);
    ll->addWidget(lbl_trouble);

    // Hidden first and shown again only by the configuration below, so a setting that is missing
    // or unreadable as an object leaves the manual credit out of sight.
    _hide_all({btn_credit});
    if (is_owner_mode())
        _hide_all({lbl_conv});
    const Json cfg = load_config();
    // Only the JSON value true counts: a missing key reads as false, and a string "true" does not
    // match. The test for an object comes first, since a key can be looked up only in one.
    if (cfg.is_object() && cfg.value("manual_credit", Json(false)) == Json(true))
        btn_credit->setVisible(true);

    connect(btn_bal, &QPushButton::clicked, this, _slot("VideoGenPage.refresh_balance", [this] { refresh_balance(); }));
    connect(btn_credit, &QPushButton::clicked, this, _slot("VideoGenPage._manual_credit", [this] { _manual_credit(); }));
    connect(btn_submit, &QPushButton::clicked, this, _slot("VideoGenPage._on_submit", [this] { _on_submit(); }));
    connect(btn_scan, &QPushButton::clicked, this, _slot("VideoGenPage._scan_once", [this] { _scan_once(); }));
}

void VideoGenPage::_update_estimate()
{
    genpage::EstimateText t;
    if (_current_kind() == QLatin1String("image")) {
        // An empty selection is passed on as no model, not as a model with an empty name.
        const std::optional<QString> m = _sel_model.isEmpty() ? std::nullopt : std::optional<QString>(_sel_model);
        t = genpage::image_estimate_text(user_estimate_image(_current_count(), m), user_model_priced(m));
    } else {
        const auto [dur, res] = _est_params();
        // The owner's text is made from the cost and the discount factor, a user's from the user
        // price alone. Both depend on the length and resolution that _est_params gives.
        if (is_owner_mode())
            t = genpage::owner_video_estimate_text(estimate(static_cast<double>(dur), res), res, discount_factor());
        else
            t = genpage::user_video_estimate_text(user_estimate(static_cast<double>(dur), res));
    }
    // Text and tooltip come from the same result and are set together, so the tip never explains
    // an earlier estimate.
    lbl_est->setText(t.text);
    lbl_est->setToolTip(t.tip);
}

void VideoGenPage::_on_res_changed()
{
    // The estimate is redrawn at once with the prices at hand; a missing price is asked for only
    // after that.
    _update_estimate();
    const QString res = _est_params().second;
    // The upstream prices are the owner's: user mode never reads the key.
    if (!price_for(res) && !_pricing_hint && is_owner_mode() && !read_key().isEmpty()) {
        // Set before the read starts, so that switching through several resolutions without a
        // price does not ask again each time.
        _pricing_hint = true;
        _start_balance(true);
    }
}

// Shows the points balance. Without a login it says so and asks nobody. With network false it
// paints the cached value, or leaves the label as it is when there is none. With network true it
// shows the cached value or a waiting text first, then starts a read whose answer replaces it.
void VideoGenPage::_show_credit_balance(bool network)
{
    if (!is_logged_in()) {
        _shown_balance.reset();
        lbl_bal->setText(QStringLiteral(u"未登录 · 提交时会弹出登录"));
        lbl_bal->setStyleSheet(_balance_style(_c(QStringLiteral("text_tertiary"), QStringLiteral("#999"))));
        lbl_bal->setToolTip(QStringLiteral(u"点击右列「登录 / 注册」或直接提交时登录"));
        // Zero is passed explicitly: with no value the conversion line would take its number from
        // credits_balance().
        _update_conv_badge(0.0);
        return;
    }
    const std::optional<double> cached = cached_balance();
    if (!network) {
        if (cached)
            _paint_balance(*cached);
        return;
    }
    // One read at a time. The answer of the running one will fill the label, so this call changes
    // nothing.
    if (_bal_w && _bal_w->isRunning())
        return;
    if (!cached) {
        _shown_balance.reset();
        lbl_bal->setText(QStringLiteral(u"余额 查询中…"));
    } else
        _paint_balance(*cached);
    // No answer becomes an invalid QVariant, which _on_server_balance can tell from a real balance
    // of 0.
    _bal_w = new ApiWorker([] {
        const std::optional<double> v = server_balance();
        return v ? QVariant(*v) : QVariant();
    });
    // With the page as context the handler runs on the page's thread, where widgets may be
    // touched, and is dropped if the page is gone.
    connect(_bal_w, &ApiWorker::done, this, [this](bool ok, const QVariant& v) {
        _guard("VideoGenPage._on_server_balance", [&] { _on_server_balance(ok, v); });
    });
    _bal_w->start();
}

void VideoGenPage::_on_server_balance(bool ok, const QVariant& v)
{
    if (ok && v.isValid() && !v.isNull()) {
        _take_balance(v.toDouble());
        return;
    }
    // A failed read takes the number off the label and sets the conversion line to 0, but leaves
    // the cache alone: a later call of _show_credit_balance can paint the last known value again.
    _shown_balance.reset();
    lbl_bal->setText(QStringLiteral(u"余额 -- （未登录/网络异常）"));
    lbl_bal->setStyleSheet(_balance_style(QStringLiteral("#98968E")));
    _update_conv_badge(0.0);
}

void VideoGenPage::_take_balance(double v)
{
    // Cached before it is painted, so that later refreshes without the network show this value.
    set_cached_balance(v);
    _paint_balance(v);
    _refresh_chip();
}

void VideoGenPage::_paint_balance(double v)
{
    _shown_balance = v;
    lbl_bal->setText(QStringLiteral(u"余额 ") + genpage::g_form(v) + QStringLiteral(u" 积分"));
    // A balance of exactly 0 is red as well, as is a negative one; only more than 0 gets the
    // normal colour.
    lbl_bal->setStyleSheet(_balance_style(v > 0 ? _c(QStringLiteral("text_main"), QStringLiteral("#333"))
                                                : _c(QStringLiteral("red"), QStringLiteral("#A32D2D"))));
    lbl_bal->setToolTip(QString());
    _update_conv_badge(v);
}

void VideoGenPage::_update_conv_badge(std::optional<double> bal)
{
    // The owner does not pay by these points, so the line is hidden on each call, whichever
    // balance was just shown.
    if (is_owner_mode()) {
        lbl_conv->setVisible(false);
        return;
    }
    lbl_conv->setVisible(true);
    const double b = bal ? *bal : credits_balance();
    // The conversion uses the 768P price whatever resolution is selected, so the line moves with
    // the balance and not with the choice of resolution.
    lbl_conv->setText(genpage::conversion_line(b, user_price_for(QStringLiteral("768P"))));
}

void VideoGenPage::refresh_balance()
{
    if (!is_owner_mode()) {
        _show_credit_balance(true);
        return;
    }
    if (read_key().isEmpty()) {
        set_status(QStringLiteral(u"未配置 API Key，请在弹窗中填入"));
        // The dialog goes on by itself: once a key is saved, _ask_key calls refresh_balance again,
        // so this call ends here.
        _ask_key();
        return;
    }
    _start_balance(false);
}

void VideoGenPage::refresh_balance_silent()
{
    if (!is_owner_mode()) {
        _show_credit_balance(true);
        return;
    }
    // The difference from refresh_balance: without a key this one returns with no dialog and no
    // status text.
    if (read_key().isEmpty())
        return;
    _start_balance(false);
}

void VideoGenPage::_start_balance(bool also_pricing)
{
    if (_bal_th && _bal_th->isRunning())
        return;
    // The key is read here, on the page's thread, and handed over. also_pricing is true only when
    // _on_res_changed lacks a price.
    _bal_th = new _BalanceTh(read_key(), also_pricing);
    connect(_bal_th, &_BalanceTh::got, this, [this](const QVariant& v, const QString& err) {
        _guard("VideoGenPage._on_balance", [&] { _on_balance(v, err); });
    });
    connect(_bal_th, &QThread::finished, _bal_th, &QObject::deleteLater);
    _bal_th->start();
}

void VideoGenPage::_on_balance(const QVariant& v, const QString& err)
{
    _shown_balance.reset();  // the upstream platform's units, not points
    // An invalid value means the read failed. The reason goes into the tooltip, and the next
    // success clears it. Neither the cache nor the conversion line is changed on either path, as
    // both are in points.
    if (!v.isValid() || v.isNull()) {
        lbl_bal->setText(QStringLiteral(u"余额获取失败"));
        lbl_bal->setToolTip(err);
        return;
    }
    lbl_bal->setText(QStringLiteral(u"余额 ") + genpage::g_form(v.toDouble()) + QStringLiteral(u" 积分"));
    lbl_bal->setToolTip(QString());
}

void VideoGenPage::_ask_key()
{
    bool ok = false;
    const QString k = QInputDialog::getText(this, QStringLiteral(u"填入 API Key"),
                                            QStringLiteral(u"API Key（存本机 video_data/key.txt，不进包）："),
                                            QLineEdit::Password, QString(), &ok);
    // Cancelling or entering only blanks leaves the stored key as it is.
    if (!ok || genpage::trim_ws(k).isEmpty())
        return;
    write_key(k);
    set_status(QStringLiteral(u"Key 已保存"));
    // Shows at once whether the new key works: the balance is read with it, and a failure appears
    // on the label.
    refresh_balance();
}

void VideoGenPage::_manual_credit()
{
    bool ok = false;
    const double v = QInputDialog::getDouble(this, QStringLiteral(u"手工入账"), QStringLiteral(u"充入积分金额："), 100.0,
                                             0.01, 100000, 2, &ok);
    // The dialog already keeps the amount between 0.01 and 100000 with two decimals, so this
    // mainly catches a cancel.
    if (!ok || !(v > 0))
        return;
    credits_append(QStringLiteral("recharge"), v, std::nullopt, QStringLiteral(u"站长入账"));
    // Called after the entry is appended, so the read it starts comes later than the credit; the
    // status below does not wait for that answer.
    _show_credit_balance(true);
    set_status(QStringLiteral(u"✅ 已入账 ") + genpage::g_form(v) + QStringLiteral(u" 积分"));
}

}  // namespace ovx
