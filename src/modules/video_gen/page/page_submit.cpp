// Validation, confirmation, picture preparation, the submit workers and the
// outcome of a submission.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/threads.h"
#include "modules/account/heartbeat.h"
#include "modules/account/service_hooks.h"
#include "modules/account/session.h"
#include "modules/account/token_store.h"
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page_rules.h"
#include "modules/video_gen/threads.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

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
        QImageReader r(p);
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

QString VideoGenPage::_validate()
{
    genpage::ValidateInput in;
    in.owner = is_owner_mode();
    in.key = in.owner ? read_key() : QString();
    in.prompt = ed_prompt->toPlainText();
    in.imgs = _imgs;
    if (!in.owner) {
        if (_current_kind() == QLatin1String("image")) {
            in.estimate = user_estimate_image(_current_count());
        } else {
            const auto [dur, res] = _est_params();
            in.estimate = user_estimate(static_cast<double>(dur), res);
        }
        in.balance = [] {
            const std::optional<double> c = cached_balance();
            return c ? c : server_balance(3);
        };
    }
    return genpage::validate(in);
}

void VideoGenPage::_on_submit()
{
    // The feed's regenerate calls this directly: a second batch while the
    // first is still out would reset its counters and free the button early.
    if (_submitting) {
        lbl_status->setText(QStringLiteral(u"⛔ 上一批还在提交中，请稍等"));
        return;
    }
    if (!is_owner_mode()) {
        const bool in = faces_.ensure_logged_in ? faces_.ensure_logged_in(this) : is_logged_in();
        if (!in)
            return;
        _refresh_auth_ui();
    }
    const QString err = _validate();
    if (!err.isEmpty()) {
        lbl_status->setText(QStringLiteral(u"⛔ ") + err);
        _box(QStringLiteral(u"无法提交"), err, true);
        return;
    }
    const QString prompt = genpage::trim_ws(ed_prompt->toPlainText());
    QString kind = _current_kind();
    if (_sel_model != QLatin1String("h3"))
        kind = QStringLiteral("image");
    const bool image = kind == QLatin1String("image");
    const long long count = _current_count();
    const auto [dur, res] = _est_params();
    const QString ratio = cb_ratio->currentText();
    QStringList upload = _imgs;
    QString model = cb_model->currentData().toString();
    if (model == QLatin1String("auto"))
        model = image ? (_sel_model.isEmpty() ? QStringLiteral("tt-image-2") : _sel_model) : QStringLiteral("h3");

    QString summary;
    if (image) {
        summary = genpage::image_summary(count, model, user_estimate_image(count));
    } else {
        QString charge;
        if (is_owner_mode()) {
            const auto est = estimate(static_cast<double>(dur), res);
            charge = est ? genpage::exact_form(*est) + QStringLiteral(u" 算力")
                         : res + QStringLiteral(u" 价格未知，按平台实际结算");
        } else {
            const auto est = user_estimate(static_cast<double>(dur), res);
            charge = (est ? genpage::g_form(*est) : QStringLiteral("--")) + QStringLiteral(u" 自有积分");
        }
        summary = genpage::video_summary(dur, res, ratio, _imgs.size(), charge);
    }

    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral(u"确认提交（先审后跑）"));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(summary);
    box.setDetailedText(genpage::confirm_details(prompt));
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

    if (!upload.isEmpty())
        quietly([&] { upload = _shrunk_imgs(upload, kind); });

    lbl_status->setText(QStringLiteral(u"提交中…"));
    btn_submit->setEnabled(false);
    const QString label = genpage::heartbeat_label(kind, model);
    start_thread(QStringLiteral("heartbeat"), true, [label] { quietly([&] { heartbeat(label); }); });

    const std::optional<Json> img_params = image ? std::optional<Json>(_collect_img_params()) : std::nullopt;
    const long long n = image ? count : 1;
    _multi_pending = static_cast<int>(n);
    _multi_ok = 0;
    _multi_err.clear();
    _submitting = true;
    std::erase_if(_submit_pool, [](const QPointer<_SubmitTh>& t) { return !t || !t->isRunning(); });
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("MMdd_HHmmss"));
    const QStringList names = genpage::image_out_names(n, stamp);
    for (long long i = 0; i < n; ++i) {
        const std::optional<QString> out = names.isEmpty() ? std::nullopt : std::optional<QString>(names[i]);
        auto* th = new _SubmitTh(read_key(), prompt, upload, dur, res, ratio, model, kind, 1, img_params, out);
        connect(th, &_SubmitTh::done, this, [this](bool ok, const QString& info) {
            run_guarded(QStringLiteral("VideoGenPage._on_submitted"), [&] { _on_submitted(ok, info); });
        });
        connect(th, &QThread::finished, th, &QObject::deleteLater);
        th->start();
        _submit_pool.emplace_back(th);
    }
}

void VideoGenPage::_on_submitted(bool ok, const QString& info)
{
    int pend = _multi_pending;
    if (ok)
        ++_multi_ok;
    else
        _multi_err << info;
    --pend;
    _multi_pending = pend;
    if (pend > 0) {
        const int done = _multi_ok + static_cast<int>(_multi_err.size());
        lbl_status->setText(QStringLiteral(u"提交中… %1/%2").arg(done).arg(done + pend));
        return;
    }
    _submitting = false;
    btn_submit->setEnabled(true);
    const int okn = _multi_ok;
    const QStringList errs = _multi_err;
    const QString msg = genpage::outcome_text(okn, errs, info);
    lbl_status->setText(msg);
    if (!errs.isEmpty()) {
        quietly([&] { report_error(QStringLiteral("submit_fail"), msg, QStringLiteral(u"出片提交"), QStringLiteral(u"视频生成")); });
        _box(QStringLiteral(u"提交结果"), msg, okn == 0);
    }
    refresh_table(true);
    _start_watch();
    if (okn != 0)
        _show_credit_balance(true);
    _multi_ok = 0;
    _multi_err.clear();
}

}  // namespace ovx
