// Server notices, feedback, the change log and the diagnostics export.
#include "ui/app/app.h"

#include "common/shown_text.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "modules/account/api_worker.h"
#include "modules/account/err_text.h"
#include "modules/account/feedback.h"
#include "modules/account/heartbeat.h"
#include "modules/account/page/call_wait.h"
#include "modules/account/page/face_seams.h"
#include "modules/account/service_hooks.h"
#include "ui/app/app_diag.h"
#include "ui/app/notice_texts.h"
#include "ui/common/theme.h"
#include "ui/widgets/soft_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ovx {

// ---- server notices ----

void HalvaneApp::_check_notice()
{
    Json n = Json::object();
    try {
        n = pop_notice();
    } catch (...) {
        n = Json::object();
    }
    quietly([&] {
        if (!n.is_object() || n.empty())
            return;
        const Json& id = member(n, "id");
        if (!is_empty(id) && str_of(id) != st_.notice.notice_seen)
            _show_notice(n);
    });
    QTimer::singleShot(30000, this, guarded_slot("_check_notice", [this] { _check_notice(); }));
}

namespace {

constexpr int kNoticeTop = 70;     // from the window's top
constexpr int kNoticeRight = 26;   // from its right edge
constexpr int kNoticeBottom = 10;  // at least this far from its bottom
constexpr int kNoticeText = 300;   // the width of its words, when the window has it

// Keeps a notice inside its window, whatever the service sent and whatever
// the window's size: the title one line (elided, the whole title then heads
// the body), the body scrolling in the height that is left, "知道了" below it.
class NoticeFit : public QObject {
public:
    NoticeFit(QFrame* box, QLabel* title, QLabel* text, QScrollArea* area, QPushButton* close, QString full_title,
              QString body)
        : QObject(box), box_(box), title_(title), text_(text), area_(area), close_(close),
          full_title_(std::move(full_title)), body_(std::move(body))
    {
        if (QWidget* win = box->parentWidget())
            win->installEventFilter(this);
    }

    void fit()
    {
        QWidget* win = box_->parentWidget();
        if (!win)
            return;
        // Narrower than usual only in a window too narrow for the usual width:
        // then the box takes the window's width less 36 pixels.
        lay_out(kNoticeText);
        const int over = box_->width() - (win->width() - 36);
        if (over > 0)
            lay_out(std::max(120, area_->width() - over));
        box_->move(std::max(10, win->width() - box_->width() - kNoticeRight), kNoticeTop);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == box_->parentWidget() && e->type() == QEvent::Resize)
            quietly([this] { fit(); });
        return false;
    }

private:
    // The texts at width `w`, the body's area as high as the window allows.
    void lay_out(int w)
    {
        QWidget* win = box_->parentWidget();
        const QMargins m = box_->layout()->contentsMargins();
        const int spacing = box_->layout()->spacing();
        const int sb = area_->verticalScrollBar()->sizeHint().width();
        const QString one_line = QString(full_title_).replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString shown = title_->fontMetrics().elidedText(one_line, Qt::ElideRight, w);
        title_->setText(shown);
        title_->setMaximumWidth(w);
        const QString text =
            shown == one_line ? body_ : (body_.isEmpty() ? full_title_ : full_title_ + QStringLiteral("\n\n") + body_);
        if (text_->text() != text)
            text_->setText(text);
        const int chrome = m.top() + m.bottom() + 2 * spacing + title_->sizeHint().height() + close_->height();
        const int room = std::max(40, win->height() - kNoticeTop - kNoticeBottom - chrome);
        // A body taller than the room scrolls, its bar inside the same width.
        int tw = w;
        int need = text_->heightForWidth(tw);
        if (need > room) {
            tw = w - sb;
            need = text_->heightForWidth(tw);
        }
        text_->setFixedWidth(tw);
        text_->resize(tw, need);
        area_->setFixedSize(w, std::min(need, room));
        box_->adjustSize();
    }

    QFrame* box_;
    QLabel* title_;
    QLabel* text_;
    QScrollArea* area_;
    QPushButton* close_;
    QString full_title_;
    QString body_;
};

}  // namespace

void HalvaneApp::_show_notice(const Json& n)
{
    quietly([&] {
        if (st_.notice.notice_box)
            st_.notice.notice_box->deleteLater();
    });
    auto* box = new QFrame(this);
    keep_own_look(box);  // its labels show the box's colour, not the window's
    box->setObjectName(QStringLiteral("noticeBox"));
    const QString accent = str_or(n, "level") == QStringLiteral("warn") ? th("orange") : th("green");
    box->setStyleSheet(QStringLiteral("QFrame#noticeBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(th("card_bg"), accent));
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(14, 10, 14, 10);
    lay->setSpacing(6);
    lay->setSizeConstraint(QLayout::SetFixedSize);
    // The service's words are shown as they are: no link or picture of theirs
    // comes to life in our window.
    const Json& title = member(n, "title");
    const QString full_title = is_empty(title) ? QStringLiteral("通知") : inert_bidi(str_of(title));
    auto* lbl_title = new QLabel;
    lbl_title->setObjectName(QStringLiteral("noticeTitle"));
    lbl_title->setTextFormat(Qt::PlainText);
    lbl_title->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 600;").arg(accent));
    lay->addWidget(lbl_title);
    const Json& text = member(n, "text");
    const QString body = is_empty(text) ? QString() : inert_bidi(str_of(text));
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("noticeScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidgetResizable(false);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    auto* lbl_text = new QLabel(body);
    lbl_text->setObjectName(QStringLiteral("noticeText"));
    lbl_text->setTextFormat(Qt::PlainText);
    lbl_text->setWordWrap(true);
    lbl_text->setMaximumWidth(kNoticeText);
    lbl_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbl_text->setAutoFillBackground(false);
    lbl_text->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(th("text_main")));
    area->setWidget(lbl_text);
    lay->addWidget(area);
    auto* btn = new QPushButton(QStringLiteral("知道了"));
    btn->setObjectName(QStringLiteral("noticeClose"));
    btn->setFixedHeight(24);
    btn->setCursor(Qt::PointingHandCursor);
    btn->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 11px; border: 1px solid %2; border-radius: 4px; "
                                      "padding: 0 10px; background: transparent; }")
                           .arg(th("text_dim"), th("card_border")));
    connect(btn, &QPushButton::clicked, this, guarded_slot("_close_notice", [this, n] { _close_notice(n); }));
    lay->addWidget(btn, 0, Qt::AlignRight);
    auto* fit = new NoticeFit(box, lbl_title, lbl_text, area, btn, full_title, body);
    box->ensurePolished();  // its style sheets set the sizes it is fitted by
    fit->fit();
    box->show();
    box->raise();
    st_.notice.notice_box = box;
}

void HalvaneApp::_close_notice(const Json& n)
{
    quietly([&] {
        if (st_.notice.notice_box) {
            st_.notice.notice_box->deleteLater();
            st_.notice.notice_box = nullptr;
        }
    });
    quietly([&] {
        const Json& id = member(n, "id");
        st_.notice.notice_seen = is_empty(id) ? QString() : str_of(id);
        st_.settings.values.put(setting::notice_seen, st_.notice.notice_seen);
        _save_settings(QStringLiteral("已关闭的通知"));  // a failed save is kept and written again
    });
}

// ---- feedback ----

namespace {

// The feedback dialog: while a report is on its way its send button cannot
// be pressed twice; closing it then stops the wait (the call is cancelled and
// the operator told that the report may not have arrived).
class FeedbackDialog : public QDialog {
public:
    using QDialog::QDialog;
    QPointer<ApiWorker> sending;
    bool dropped = false;  // closed while a report was on its way
    void reject() override
    {
        if (sending) {
            drop_sending();
            dropped = true;
        }
        QDialog::reject();
    }
    // The report on its way is cancelled, and its answer reaches nobody (a
    // box shown later must not meet a "没发出去" of it).
    void drop_sending()
    {
        QObject::disconnect(sending, nullptr, this, nullptr);
        sending->cancel();
        sending = nullptr;
    }
};

}  // namespace

void HalvaneApp::_on_feedback()
{
    bool sent = false;
    FeedbackDialog dlg(this);
    dlg.setObjectName(QStringLiteral("feedbackDialog"));
    dlg.setWindowTitle(QStringLiteral("问题反馈"));
    dlg.setMinimumWidth(460);
    auto* lay = new QVBoxLayout(&dlg);
    lay->setContentsMargins(18, 16, 18, 14);
    lay->setSpacing(10);
    auto* hint = new QLabel(QStringLiteral("遇到什么问题？说清「哪个板块 + 什么现象」就行，不用写太细。"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: ") + th("text_dim") + QStringLiteral("; font-size: 12px;"));
    lay->addWidget(hint);
    auto* cb_kind = new QComboBox;
    cb_kind->setObjectName(QStringLiteral("cb_kind"));
    const std::pair<const char*, const char*> kinds[] = {
        {"出不了片 / 出片失败", "出片"}, {"软件崩了 / 闪退", "崩溃"}, {"卡住 / 没反应", "卡住"},
        {"数据不对（条数、记录、积分）", "数据"}, {"其他", "其他"}};
    for (const auto& [label, value] : kinds)
        cb_kind->addItem(QString::fromUtf8(label), QString::fromUtf8(value));
    lay->addWidget(cb_kind);
    auto* ed_desc = new QPlainTextEdit;
    ed_desc->setObjectName(QStringLiteral("ed_desc"));
    ed_desc->setPlaceholderText(QStringLiteral("比如：清水模式跑 20 条，只出了 3 条就停了，状态显示完成"));
    ed_desc->setFixedHeight(110);
    lay->addWidget(ed_desc);
    auto* chk_diag = new QCheckBox(QStringLiteral("附带本机诊断信息（版本 / 系统 / 最近的错误记录，不含素材和路径）"));
    chk_diag->setObjectName(QStringLiteral("chk_diag"));
    chk_diag->setStyleSheet(QStringLiteral("color: ") + th("text_dim") + QStringLiteral("; font-size: 11px;"));
    lay->addWidget(chk_diag);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* btn_send = new QPushButton(QStringLiteral("发送"));
    btn_send->setObjectName(QStringLiteral("btn_send"));
    auto* btn_cancel = new QPushButton(QStringLiteral("取消"));
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    for (QPushButton* b : {btn_send, btn_cancel}) {
        b->setFixedWidth(90);
        row->addWidget(b);
    }
    lay->addLayout(row);

    connect(btn_cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    auto on_sent = [&dlg, &sent, btn_send](bool ok, const QVariant& v) {
        dlg.sending = nullptr;
        btn_send->setEnabled(true);
        btn_send->setText(QStringLiteral("发送"));
        if (ok && v.toBool()) {
            sent = true;
            dlg.accept();
            return;
        }
        if (const ServiceError e = service_error(v); !ok && e.may_have_happened()) {
            // It may have arrived: not called a failure, and not sent again
            // by itself.
            tell_stopped_waiting(&dlg, QStringLiteral("问题反馈"),
                                 QStringLiteral("没等到服务器的确切回复，这条反馈可能已经送到，也可能没有。"),
                                 may_have_happened_words(QStringLiteral("需要的话，过一会儿再发一次。"), e));
            return;
        }
        SoftMessageBox box(&dlg);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("没发出去"));
        box.setText(QStringLiteral("网络不通或者服务端没响应。\n可以先点「导出诊断包」留个底，再找技术支持。"));
        // A call that failed says why (not reached, refused, too slow).
        if (!ok)
            box.setInformativeText(failure_words(QStringLiteral("原因"), v).joined());
        run_face_box(box);
    };
    auto send = [this, &dlg, cb_kind, ed_desc, chk_diag, btn_send, on_sent] {
        const QString desc = textform::strip(ed_desc->toPlainText());
        if (textform::cp_len(desc) < 4) {
            SoftMessageBox box(&dlg);
            box.setIcon(QMessageBox::Information);
            box.setWindowTitle(QStringLiteral("写两句吧"));
            box.setText(QStringLiteral("描述太短了，说清「哪个板块 + 什么现象」就行。"));
            run_face_box(box);
            return;
        }
        const QString diag = chk_diag->isChecked() ? feedback_diag_text() : QString();
        QString kind = cb_kind->currentData().toString();
        if (kind.isEmpty())
            kind = QStringLiteral("其他");
        btn_send->setEnabled(false);
        btn_send->setText(QStringLiteral("发送中…"));
        // The names the window holds unsaved are masked as the package masks
        // them: its snapshot is taken here, on the window's thread.
        std::optional<diag::DiagSnapshot> snap = diag_snapshot(*this);
        // The report goes out on a worker; the dialog stays modal and
        // responsive, and may be closed, until the answer is known.
        auto* w = new ApiWorker([kind, desc, diag, snap = std::move(snap)]() -> QVariant {
            std::optional<ServiceError> why;
            const bool ok = report_feedback(kind, desc, diag, &why, snap);
            if (why)
                throw *why;
            return ok;
        });
        dlg.sending = w;
        connect(w, &ApiWorker::done, &dlg, [on_sent](bool ok, const QVariant& v) {
            run_guarded(QStringLiteral("_on_feedback._sent"), [&] { on_sent(ok, v); });
        });
        w->start();
    };
    connect(btn_send, &QPushButton::clicked, &dlg, [send, &dlg] {
        if (!dlg.sending)
            run_guarded(QStringLiteral("_on_feedback._send"), send);
    });
    run_face_dialog(dlg);
    if (dlg.sending) {
        // Closed some other way while it was on its way.
        dlg.drop_sending();
        dlg.dropped = true;
    }
    if (dlg.dropped) {
        tell_stopped_waiting(this, QStringLiteral("问题反馈"), QStringLiteral("已停止等待服务器的回复，这条反馈可能没有送到。"),
                             QStringLiteral("需要的话，过一会儿再发一次。"));
        return;
    }
    if (!sent)
        return;
    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("已收到"));
    box.setText(QStringLiteral("反馈已经发到后台了，谢谢。"));
    run_face_box(box);
    quietly([] { report_error(QStringLiteral("feedback_sent"), QStringLiteral("kind=ok"), QStringLiteral("问题反馈"),
                              QStringLiteral("反馈")); });
}

// ---- change log ----

void HalvaneApp::_on_changelog()
{
    quietly([this] {
        QDialog dlg(this);
        dlg.setObjectName(QStringLiteral("changelogDialog"));
        dlg.setWindowTitle(QStringLiteral("更新日志"));
        dlg.resize(500, 430);
        auto* lay = new QVBoxLayout(&dlg);
        auto* tb = new QTextBrowser;
        tb->setObjectName(QStringLiteral("changelogText"));
        tb->setOpenExternalLinks(false);
        tb->setHtml(changelog_html(CHANGELOG_USER()));
        lay->addWidget(tb);
        auto* ok = new QPushButton(QStringLiteral("知道了"));
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
        lay->addWidget(ok);
        run_face_dialog(dlg);
    });
}

// ---- diagnostics export ----

void HalvaneApp::_on_export_diag()
{
    DiagBuilder build;
    try {
        build = seams.diag_builder ? seams.diag_builder() : DiagBuilder(&diag::build_report_async);
        if (!build)
            throw std::runtime_error("no builder");
    } catch (const std::exception& e) {
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("导出诊断包"));
        box.setText(QStringLiteral("诊断模块不可用：%1").arg(QString::fromUtf8(e.what())));
        run_face_box(box);
        return;
    }
    try {
        if (st_.notice.diag_busy) {
            lbl_notice->setText(QStringLiteral("诊断包正在生成中，稍等…"));
            return;
        }
        st_.notice.diag_busy = true;
        btn_diag->setEnabled(false);
        btn_diag->setText(QStringLiteral("📦 正在收集…"));
        lbl_notice->setText(QStringLiteral("正在收集环境与日志，稍候…（可能要十几秒）"));
        ui_log(QStringLiteral("diag: 开始导出诊断包"));
        // Both run on the package's thread: each hands its value to the UI
        // thread, where the window is looked at only if it still stands.
        const QPointer<HalvaneApp> wp(this);
        diag::DoneFn done = [wp](const std::optional<QString>& path, const QString& err) {
            const QVariant p = path ? QVariant(*path) : QVariant();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [wp, p, err] {
                    if (wp)
                        Q_EMIT wp->_diag_done(p, err);
                },
                Qt::QueuedConnection);
        };
        diag::ProgressFn prog = [wp](const QString& msg) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [wp, msg] {
                    if (wp && wp->lbl_notice)
                        wp->lbl_notice->setText(QStringLiteral("诊断包：%1").arg(msg));
                },
                Qt::QueuedConnection);
        };
        build(diag_snapshot(*this), std::move(prog), std::move(done));
    } catch (...) {
        QString why = QStringLiteral("unknown error");
        try {
            throw;
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        } catch (...) {
        }
        st_.notice.diag_busy = false;
        quietly([this] {
            btn_diag->setEnabled(true);
            btn_diag->setText(QStringLiteral("📦 导出诊断包"));
        });
        ui_log(QStringLiteral("diag: 启动失败 %1").arg(why));
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("导出诊断包"));
        box.setText(QStringLiteral("启动失败：%1").arg(why));
        run_face_box(box);
    }
}

}  // namespace ovx
