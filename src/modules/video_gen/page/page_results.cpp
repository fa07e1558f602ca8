// The results area: the results feed (GenFeed) under a heading, and what the
// feed asks of the page: its theme, the shown kind, the status line and the
// compose form that an edit fills.
#include "modules/video_gen/page/video_gen_page.h"

#include "modules/video_gen/page/gen_feed.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ovx {

void VideoGenPage::_build_results(QVBoxLayout* rl)
{
    auto* head = new QLabel(QStringLiteral(u"任务队列"));
    head->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 700;"));
    rl->addWidget(head);
    feed_ = new GenFeed(this, this);
    rl->addWidget(feed_, 1);
}

void VideoGenPage::refresh_table(bool _force)
{
    if (feed_)
        feed_->refresh_table(_force);
}

void VideoGenPage::set_status(const QString& text)
{
    if (lbl_status)
        lbl_status->setText(text);
    _sync_trouble();
}

void VideoGenPage::_sync_trouble()
{
    if (!lbl_trouble)
        return;
    // Shown beside whatever the status line says, but not twice over.
    const bool show = !_data_trouble.isEmpty() && (!lbl_status || lbl_status->text() != _data_trouble);
    if (lbl_trouble->text() != _data_trouble)
        lbl_trouble->setText(_data_trouble);
    if (lbl_trouble->isVisibleTo(this) != show)
        lbl_trouble->setVisible(show);
}

void VideoGenPage::set_prompt(const QString& text)
{
    if (ed_prompt)
        ed_prompt->setPlainText(text);
}

void VideoGenPage::set_sel_model(const QString& model)
{
    _sel_model = model;
}

void VideoGenPage::set_count(int n)
{
    if (sp_count)
        sp_count->setValue(n);
}

void VideoGenPage::set_dur_index(int i)
{
    if (cb_dur)
        cb_dur->setCurrentIndex(i);
}

void VideoGenPage::set_ratio_index(int i)
{
    if (cb_ratio)
        cb_ratio->setCurrentIndex(i);
}

void VideoGenPage::set_imgs(const QStringList& paths)
{
    _imgs = paths;
}

}  // namespace ovx
