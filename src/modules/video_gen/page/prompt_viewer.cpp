// The whole prompt of a task, read-only, with its length and a copy button.
#include "modules/video_gen/page/gen_feed.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "modules/video_gen/page/gen_feed_host.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx {

void GenFeed::_show_prompt(Json rec)
{
    const QString text = feed::prompt_full(rec);
    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("任务提示词（只读 · 可复制）"));
    dlg.resize(720, 520);
    auto* v = new QVBoxLayout(&dlg);
    auto* te = new QTextEdit(&dlg);
    te->setPlainText(text);
    te->setReadOnly(true);
    te->setStyleSheet(QStringLiteral("QTextEdit { border: 1px solid %1; border-radius: 6px; font-size: 13px; }")
                          .arg(c("border", "#ccc")));
    v->addWidget(te);
    auto* row = new QHBoxLayout;
    auto* count = new QLabel(QStringLiteral("共 %1 字").arg(textform::cp_len(text)), &dlg);
    count->setObjectName(QStringLiteral("count"));
    count->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(c("text_tertiary", "#999")));
    row->addWidget(count);
    row->addStretch(1);
    auto* copy = new QPushButton(QStringLiteral("⧉ 复制全文"), &dlg);
    copy->setObjectName(QStringLiteral("copy"));
    auto* close = new QPushButton(QStringLiteral("关闭"), &dlg);
    row->addWidget(copy);
    row->addWidget(close);
    v->addLayout(row);
    connect(copy, &QPushButton::clicked, copy, [copy, text] {
        // A failed copy changes nothing the operator relies on.
        quietly([&] {
            QGuiApplication::clipboard()->setText(text);
            copy->setText(QStringLiteral("✓ 已复制"));
            // The button is the timer's context: a dialog closed meanwhile takes the restore with it.
            QTimer::singleShot(1200, copy, [copy] { copy->setText(QStringLiteral("⧉ 复制全文")); });
        });
    });
    connect(close, &QPushButton::clicked, &dlg, &QDialog::accept);
    te->setFocus();
    if (detail::feed_dialog_hook)
        detail::feed_dialog_hook(dlg);
    dlg.exec();
}

}  // namespace ovx
