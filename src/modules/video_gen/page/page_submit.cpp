// Validation, confirmation, picture preparation, the submit workers and the
// outcome of a submission.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/account/api_worker.h"
#include "modules/account/heartbeat.h"
#include "modules/account/service_hooks.h"
#include "modules/account/session.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page_rules.h"
#include "modules/video_gen/threads.h"
#include "platform/outside_file.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <stdexcept>
#include <tuple>

namespace ovx {

QStringList shrink_images(const QStringList& paths, const QString& kind, const QString& dir)
{
    if (dir.isEmpty() || !QDir().mkpath(dir))
        throw GenError::io(QStringLiteral(u"无法创建文件夹：") + dir);
    const bool image = kind == QLatin1String("image");
    const int limit = image ? 1600 : 2048;
    QStringList out;
    for (int i = 0; i < paths.size(); ++i) {
        const QString& p = paths[i];
        // A reader told the target size decodes big JPEGs at a reduced scale
        // first, much cheaper than a full decode and a scale afterwards.
        // A pipe or device is never opened (the upload then names it).
        QFile src(p);
        if (!platform::open_outside(src)) {
            out << p;
            continue;
        }
        QImageReader r(&src);
        r.setAutoTransform(false);
        const QSize full = r.size();
        if (full.isValid() && std::max(full.width(), full.height()) > limit)
            r.setScaledSize(full.scaled(limit, limit, Qt::KeepAspectRatio));
        QImage img = r.read();
        if (img.isNull()) {
            out << p;
            continue;
        }
        if (std::max(img.width(), img.height()) > limit)
            img = img.scaled(limit, limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
        QString name;
        const char* fmt = "JPG";
        int quality = 85;
        if (image && img.hasAlphaChannel()) {
            name = QStringLiteral("subi_%1_%2.png").arg(stamp).arg(i);
            fmt = "PNG";
            quality = -1;
        } else if (image) {
            name = QStringLiteral("subi_%1_%2.jpg").arg(stamp).arg(i);
            quality = 90;
        } else {
            name = QStringLiteral("sub_%1_%2.jpg").arg(stamp).arg(i);
        }
        const QString dest = QDir(dir).filePath(name);
        out << (img.save(dest, fmt, quality) ? dest : p);
    }
    return out;
}

QStringList VideoGenPage::_shrunk_imgs(const QStringList& paths, const QString& kind)
{
    return shrink_images(paths, kind, gen_context()->paths.shrunk_dir());
}

namespace {

// "ok" when a token is stored that the service does not refuse (any other
// failure leaves the operator logged in, as the window's login check does),
// "refused" (401/403), "none" without a token. The service's answer carries
// the account's balance of now, kept in `balance`. Runs on a worker.
QString stored_login_state(std::optional<double>* balance)
{
    const std::optional<Json> rec = load_token();
    const QString token = rec ? str_or(*rec, "token") : QString();
    if (token.isEmpty())
        return QStringLiteral("none");
    try {
        const Json r = me(token);
        const Json& b = member(r, "balance");
        if (b.is_number())
            *balance = b.get<double>();
    } catch (const ServiceError& e) {
        if (e.refused_token())
            return QStringLiteral("refused");
    } catch (...) {
    }
    return QStringLiteral("ok");
}

}  // namespace

std::pair<QString, QString> VideoGenPage::_submit_target() const
{
    QString kind = _current_kind();
    if (_sel_model != QLatin1String("h3"))
        kind = QStringLiteral("image");
    QString model = cb_model->currentData().toString();
    if (model == QLatin1String("auto"))
        model = kind == QLatin1String("image") ? (_sel_model.isEmpty() ? QStringLiteral("tt-image-2") : _sel_model)
                                               : QStringLiteral("h3");
    return {kind, model};
}

std::optional<double> VideoGenPage::_user_charge() const
{
    const auto [kind, model] = _submit_target();
    if (kind == QLatin1String("image"))
        return user_estimate_image(_current_count(), model);
    const auto [dur, res] = _est_params();
    return user_estimate(static_cast<double>(dur), res);
}

QString VideoGenPage::_validate(std::optional<double> balance)
{
    genpage::ValidateInput in;
    in.owner = is_owner_mode();
    in.key = in.owner ? read_key() : QString();
    in.prompt = ed_prompt->toPlainText();
    in.imgs = _imgs;
    if (!in.owner) {
        // The price of what is sent, the one the box shows and the service takes.
        in.estimate = _user_charge();
        in.balance = [balance] { return balance; };
    }
    return genpage::validate(in);
}

void VideoGenPage::_on_submit()
{
    // The feed's regenerate calls this directly, outside the page's slots.
    _guard("VideoGenPage._on_submit", [this] {
        // A second batch while the first is still out would reset its
        // counters and free the button early.
        if (_submitting || _checking) {
            set_status(QStringLiteral(u"⛔ 上一批还在提交中，请稍等"));
            return;
        }
        if (is_owner_mode()) {
            _submit_checked(std::nullopt);
            return;
        }
        _status_before = lbl_status->text();
        _check_submit(true);
    });
}

void VideoGenPage::_check_submit(bool login)
{
    // The login check and the balance ask the service: off the UI thread, and
    // the page says what it waits for.
    _checking = true;
    btn_submit->setEnabled(false);
    set_status(login ? QStringLiteral(u"⏳ 正在确认登录和余额…（可继续编辑）")
                     : QStringLiteral(u"⏳ 正在查询余额…（可继续编辑）"));
    // The balance of now, as the service tells it (the login check's answer
    // has it); when it cannot tell, the one the page shows, never an older
    // figure kept from some earlier answer.
    const std::optional<double> shown = _shown_balance;
    _check_w = new ApiWorker([login, shown] {
        QVariantMap m;
        std::optional<double> fresh;
        if (login)
            m[QStringLiteral("login")] = stored_login_state(&fresh);
        if (!login || m.value(QStringLiteral("login")) == QLatin1String("ok")) {
            if (!login)
                fresh = server_balance(3);
            if (fresh)
                m[QStringLiteral("fresh")] = true;
            if (const std::optional<double> bal = fresh ? fresh : shown)
                m[QStringLiteral("balance")] = *bal;
        }
        return QVariant(m);
    });
    connect(_check_w, &ApiWorker::done, this, [this](bool, const QVariant& v) {
        _guard("VideoGenPage._on_submit_checked", [&] { _on_submit_checked(v.toMap()); });
    });
    _check_w->start();
}

void VideoGenPage::_on_submit_checked(const QVariantMap& m)
{
    _checking = false;
    btn_submit->setEnabled(true);
    set_status(_status_before);
    if (m.contains(QStringLiteral("login"))) {
        const QString login = m.value(QStringLiteral("login")).toString();
        if (login != QLatin1String("ok")) {
            if (login == QLatin1String("refused")) {
                // The service refused the token: forget it (keeping the name)
                // and ask for a login, as the window's check would.
                QString err;
                if (!clear_token(true, &err))
                    throw std::runtime_error(err.toStdString());
            }
            // The login check waits in a loop of its own: the page stays
            // "checking" meanwhile, so a second click cannot start a second
            // submission beside this one.
            _checking = true;
            btn_submit->setEnabled(false);
            bool in = false;
            try {
                in = faces_.ensure_logged_in ? faces_.ensure_logged_in(this) : is_logged_in();
            } catch (...) {
                _checking = false;
                btn_submit->setEnabled(true);
                throw;
            }
            _checking = false;
            btn_submit->setEnabled(true);
            if (!in)
                return;
            _refresh_auth_ui();
            _check_submit(false);
            return;
        }
        _refresh_auth_ui();
    }
    const QVariant bal = m.value(QStringLiteral("balance"));
    if (bal.isValid() && m.value(QStringLiteral("fresh")).toBool()) {
        // The page shows the balance the check goes by.
        _take_balance(bal.toDouble());
    }
    _submit_checked(bal.isValid() ? std::optional<double>(bal.toDouble()) : std::nullopt);
}

void VideoGenPage::_submit_checked(std::optional<double> balance)
{
    const QString err = _validate(balance);
    if (!err.isEmpty()) {
        set_status(QStringLiteral(u"⛔ ") + err);
        _box(QStringLiteral(u"无法提交"), err, true);
        return;
    }
    SubmitPlan plan;
    plan.prompt = genpage::trim_ws(ed_prompt->toPlainText());
    std::tie(plan.kind, plan.model) = _submit_target();
    const bool image = plan.kind == QLatin1String("image");
    plan.count = _current_count();
    std::tie(plan.dur, plan.res) = _est_params();
    plan.ratio = cb_ratio->currentText();
    plan.upload = _imgs;

    QString summary;
    if (image) {
        // Priced at the model's own price, as the estimate label and the service do.
        summary = genpage::image_summary(plan.count, plan.model, user_estimate_image(plan.count, plan.model));
    } else {
        QString charge;
        if (is_owner_mode()) {
            const auto est = estimate(static_cast<double>(plan.dur), plan.res);
            charge = est ? genpage::exact_form(*est) + QStringLiteral(u" 算力")
                         : plan.res + QStringLiteral(u" 价格未知，按平台实际结算");
        } else {
            const auto est = user_estimate(static_cast<double>(plan.dur), plan.res);
            charge = (est ? genpage::g_form(*est) : QStringLiteral("--")) + QStringLiteral(u" 自有积分");
        }
        summary = genpage::video_summary(plan.dur, plan.res, plan.ratio, _imgs.size(), charge);
    }

    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral(u"确认提交（先审后跑）"));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(summary);
    box.setDetailedText(genpage::confirm_details(plan.prompt));
    QPushButton* go = box.addButton(QStringLiteral(u"提交"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral(u"取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    for (QAbstractButton* b : box.buttons())
        quietly([&] {
            if (box.buttonRole(b) == QMessageBox::ActionRole)
                b->setText(QStringLiteral(u"查看提示词详情"));
        });
    if (_exec_box(box) != go)
        return;

    set_status(QStringLiteral(u"提交中…"));
    btn_submit->setEnabled(false);
    _submitting = true;
    plan.img_params = image ? std::optional<Json>(_collect_img_params()) : std::nullopt;
    if (plan.upload.isEmpty()) {
        _start_submits(plan);
        return;
    }
    // Decoding and reducing the pictures takes a while: on a worker too. A
    // picture that cannot be prepared goes as it is.
    const QStringList paths = plan.upload;
    const QString kind = plan.kind;
    const QString dir = gen_context()->paths.shrunk_dir();
    auto* w = new ApiWorker([paths, kind, dir] {
        QStringList out = paths;
        quietly([&] { out = shrink_images(paths, kind, dir); });
        return QVariant(out);
    });
    _prep_w = w;
    connect(w, &ApiWorker::done, this, [this, plan](bool, const QVariant& v) mutable {
        _guard("VideoGenPage._start_submits", [&] {
            if (v.canConvert<QStringList>() && !v.toStringList().isEmpty())
                plan.upload = v.toStringList();
            _start_submits(plan);
        });
    });
    w->start();
}

void VideoGenPage::_start_submits(const SubmitPlan& plan)
{
    const bool image = plan.kind == QLatin1String("image");
    const QString label = genpage::heartbeat_label(plan.kind, plan.model);
    start_thread(QStringLiteral("heartbeat"), true, [label] { quietly([&] { heartbeat(label); }); });

    const long long n = image ? plan.count : 1;
    _multi_pending = static_cast<int>(n);
    _multi_ok = 0;
    _multi_err.clear();
    _multi_unknown.clear();
    _multi_unwritten.clear();
    // What each task costs as the page estimates it: a submission whose
    // answer never comes keeps it on its record.
    std::optional<double> price;
    quietly([&] {
        if (image)
            price = is_owner_mode() ? std::nullopt : user_estimate_image(1, plan.model);
        else if (is_owner_mode())
            price = estimate(static_cast<double>(plan.dur), plan.res);
        else
            price = user_estimate(static_cast<double>(plan.dur), plan.res);
    });
    std::erase_if(_submit_pool, [](const QPointer<_SubmitTh>& t) { return !t || !t->isRunning(); });
    // User mode never reads the owner's key: a damaged key.txt is no business
    // of a submission paid in points.
    const QString key = is_owner_mode() ? read_key() : QString();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("MMdd_HHmmss"));
    const QStringList names = genpage::image_out_names(n, stamp);
    for (long long i = 0; i < n; ++i) {
        const std::optional<QString> out = names.isEmpty() ? std::nullopt : std::optional<QString>(names[i]);
        auto* th = new _SubmitTh(key, plan.prompt, plan.upload, plan.dur, plan.res, plan.ratio, plan.model,
                                 plan.kind, 1, plan.img_params, out, price);
        connect(th, &_SubmitTh::done, this, [this](int end, const QString& info) {
            _guard("VideoGenPage._on_submitted", [&] { _on_submitted(end, info); });
        });
        connect(th, &QThread::finished, th, &QObject::deleteLater);
        th->start();
        _submit_pool.emplace_back(th);
    }
}

void VideoGenPage::_on_submitted(int end, const QString& info)
{
    int pend = _multi_pending;
    switch (end) {
    case submit_recorded:
        ++_multi_ok;
        break;
    case submit_unknown:
        _multi_unknown << info;
        break;
    case submit_unwritten:
        _multi_unwritten << info;
        break;
    default:
        _multi_err << info;
        break;
    }
    --pend;
    _multi_pending = pend;
    if (pend > 0) {
        const int done = _multi_ok + static_cast<int>(_multi_err.size() + _multi_unknown.size() + _multi_unwritten.size());
        set_status(QStringLiteral(u"提交中… %1/%2").arg(done).arg(done + pend));
        return;
    }
    _submitting = false;
    btn_submit->setEnabled(true);
    genpage::SubmitTally t;
    t.ok = _multi_ok;
    t.errs = _multi_err;
    t.unknown = _multi_unknown;
    t.unwritten = _multi_unwritten;
    const QString msg = genpage::submit_outcome_text(t, info);
    set_status(msg);
    if (!t.errs.isEmpty() && t.unknown.isEmpty() && t.unwritten.isEmpty()) {
        quietly([&] { report_error(QStringLiteral("submit_fail"), msg, QStringLiteral(u"出片提交"), QStringLiteral(u"视频生成")); });
        _box(QStringLiteral(u"提交结果"), msg, t.ok == 0);
    } else if (!t.unknown.isEmpty() || !t.unwritten.isEmpty()) {
        // The service may have charged: the operator is told at once, and
        // the balance is asked again so that the charge shows.
        _box(QStringLiteral(u"提交结果"), msg, true);
    }
    refresh_table(true);
    _start_watch();
    if (t.ok != 0 || !t.unknown.isEmpty() || !t.unwritten.isEmpty())
        _show_credit_balance(true);
    _multi_ok = 0;
    _multi_err.clear();
    _multi_unknown.clear();
    _multi_unwritten.clear();
}

}  // namespace ovx
