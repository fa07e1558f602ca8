// Construction, the frame, the theme lookup, side-bar adoption and the
// remembered block.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "modules/account/api_worker.h"
#include "modules/account/session.h"
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page_rules.h"
#include "modules/video_gen/templates.h"
#include "modules/video_gen/threads.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QLabel>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx {

std::function<QAbstractButton*(QMessageBox&)> VideoGenPage::box_hook;

void _hide_all(std::initializer_list<QWidget*> widgets)
{
    for (QWidget* w : widgets)
        if (w)
            quietly([w] { w->setVisible(false); });
}

VideoGenPage::VideoGenPage(QMap<QString, QString> TH, const QString& app_dir, GenAccountFaces faces,
                           QWidget* parent)
    : QWidget(parent), _TH(std::move(TH)), faces_(std::move(faces))
{
    init_paths(app_dir);
    initial_block_ = genpage::initial_block(load_config());
    _build_ui();
    refresh_table();
    const int idx = genpage::tpl_index(load_config(), cb_tpl->count());
    cb_tpl->setCurrentIndex(idx);
    _on_tpl(idx);
    // Files that cannot be read: the page works with the others and says so,
    // on the status line first and then beside it, whatever the line says.
    _data_trouble = data_trouble_text(*gen_context());
    if (!_data_trouble.isEmpty())
        set_status(_data_trouble);
}

VideoGenPage::~VideoGenPage()
{
    // Threads hold no pointer to the page; a watch left running ends with
    // its pause and deletes itself.
    stop_watch();
}

QString VideoGenPage::_c(const QString& k, const QString& fb) const
{
    auto it = _TH.constFind(k);
    return it == _TH.constEnd() ? fb : *it;
}

int VideoGenPage::compose_min_height(std::optional<int> hint)
{
    return std::max(280, hint.value_or(0) + 16);
}

void VideoGenPage::_build_ui()
{
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(8, 8, 8, 4);

    _mpanel = new QWidget(this);
    _mpanel->setFixedWidth(150);
    auto* ml = new QVBoxLayout(_mpanel);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->setSpacing(5);
    _build_model_column(ml);
    ml->addStretch(1);
    lay->addWidget(_mpanel);

    qpanel = new QWidget;
    qpanel->setMinimumHeight(170);
    auto* rl = new QVBoxLayout(qpanel);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(6);
    cpanel = new QWidget;
    cpanel->setMinimumHeight(280);
    auto* ll = new QVBoxLayout(cpanel);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(6);
    _build_compose(ll);
    _build_options(ll);
    _build_estimate_bar(ll);
    ll->addStretch(1);
    _build_results(rl);

    vsplit = new QSplitter(Qt::Vertical);
    vsplit->addWidget(qpanel);
    vsplit->addWidget(cpanel);
    vsplit->setStretchFactor(0, 1);
    vsplit->setStretchFactor(1, 0);
    vsplit->setSizes({430, 310});

    _build_account_card();

    std::optional<int> hint;
    quietly([&] {
        if (cpanel->layout())
            hint = cpanel->layout()->sizeHint().height();
    });
    cpanel->setMinimumHeight(compose_min_height(hint));
    lay->addWidget(vsplit, 1);

    setAcceptDrops(true);
    _start_timers();
}

void VideoGenPage::_start_timers()
{
    _debounce = new QTimer(this);
    _debounce->setSingleShot(true);
    _debounce->setInterval(300);
    connect(_debounce, &QTimer::timeout, this, _slot("VideoGenPage._on_text_stat", [this] { _on_text_stat(); }));
    connect(ed_prompt, &QPlainTextEdit::textChanged, _debounce, qOverload<>(&QTimer::start));

    _minute = new QTimer(this);
    _minute->setInterval(60000);
    connect(_minute, &QTimer::timeout, this, _slot("VideoGenPage._update_estimate", [this] { _update_estimate(); }));
    _minute->start();

    _on_text_stat();
    _update_estimate();

    // What a crash cut short is finished whenever the page starts, whether
    // or not a task is unfinished: refunds marked due are sent, unconfirmed
    // ones are asked about, missing ledger rows are written. The silent login
    // comes after it, so that its credit sync counts those refunds (and the
    // token is still there for them).
    const bool owner = is_owner_mode();
    QString key;
    if (owner) {
        // A key.txt that cannot be read leaves the page usable; the repair
        // then only books (a refund is user mode's).
        try {
            key = read_key();
        } catch (const GenError& e) {
            set_status(QStringLiteral(u"⛔ ") + gen_error_text(e));
        }
    }
    _login_mark = owner ? QByteArray() : login_mark();
    _restore_w = new ApiWorker([owner, key] {
        ScanOptions opts;
        opts.wait_for_pass = false;  // a running pass does the same first
        bool waiting = false;
        quietly([&] { waiting = repair_once(key, opts).waiting; });
        if (!owner)
            restore_session();
        return QVariant(waiting);
    });
    connect(_restore_w, &ApiWorker::done, this, [this, owner](bool, const QVariant& waiting) {
        _guard("VideoGenPage._refresh_auth_ui", [&] {
            refresh_table(true);
            if (!owner)
                _refresh_auth_ui(true);
            // A refund to ask again, a record still to write: the watch's
            // passes do it.
            if (waiting.toBool())
                _start_watch();
        });
    });
    _restore_w->start();
    if (!owner) {
        _auth_t = new QTimer(this);
        _auth_t->setInterval(60000);
        connect(_auth_t, &QTimer::timeout, this, _slot("VideoGenPage._refresh_auth_ui", [this] { _refresh_auth_ui(false); }));
        _auth_t->start();
        _bal_t = new QTimer(this);
        _bal_t->setInterval(600000);
        connect(_bal_t, &QTimer::timeout, this, _slot("VideoGenPage._refresh_auth_ui", [this] { _refresh_auth_ui(true); }));
        _bal_t->start();
    }
    QTimer::singleShot(0, this, _slot("VideoGenPage._refresh_auth_ui", [this] { _refresh_auth_ui(); }));
}

void VideoGenPage::save_block(const QString& key)
{
    // A remembered choice: a configuration that may not be replaced has been
    // reported by its store, and the window's switch goes on.
    quietly([&] {
        Json cfg = load_config();
        cfg["last_block"] = key.toStdString();
        save_config(cfg);
    });
}

namespace {

bool adopt(QWidget* panel, QWidget* host)
{
    if (!panel || !host)
        return false;
    try {
        QLayout* l = host->layout();
        if (!l) {
            auto* v = new QVBoxLayout(host);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(0);
            l = v;
        }
        panel->setParent(host);
        if (l->indexOf(panel) < 0)
            l->addWidget(panel);
        panel->setMinimumWidth(0);
        panel->setMaximumWidth(QWIDGETSIZE_MAX);
        panel->setVisible(true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool VideoGenPage::attach_model_panel(QWidget* host)
{
    return adopt(_mpanel, host);
}

bool VideoGenPage::attach_account_panel(QWidget* host)
{
    return adopt(acct_panel, host);
}

void VideoGenPage::stop_watch()
{
    if (_watch_th && _watch_th->isRunning())
        _watch_th->stop();
}

QByteArray login_mark()
{
    const QString token = server_token();
    if (token.isEmpty())
        return {};
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

QAbstractButton* VideoGenPage::_exec_box(QMessageBox& box)
{
    if (box_hook)
        return box_hook(box);
    box.exec();
    return box.clickedButton();
}

bool VideoGenPage::nobody_answers_boxes() const
{
    return _terminating || _quitting;
}

void VideoGenPage::_box(const QString& title, const QString& text, bool warning)
{
    // At a logout, or while the operator's own quit goes on, nobody answers a
    // notice, and it would hold the end: what it says is on the status line,
    // and goes to the log.
    if (nobody_answers_boxes()) {
        quietly([&] { warn_log(QStringLiteral("VideoGenPage"), title + QStringLiteral("：") + text); });
        return;
    }
    quietly([&] {
        QMessageBox box(this);
        box.setWindowTitle(title);
        box.setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
        box.setText(text);
        box.setTextFormat(Qt::PlainText);
        box.addButton(QStringLiteral(u"知道了"), QMessageBox::AcceptRole);
        _exec_box(box);
    });
}

}  // namespace ovx
