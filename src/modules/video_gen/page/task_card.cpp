// One task card: cover or state, prompt line, caption, the notice row of a
// result that is gone, and the actions. A card only reads; every action goes
// to the feed with a copy of the record as it was when the card was built.
#include "modules/video_gen/page/gen_feed.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_gen/page/gen_feed_host.h"
#include "platform/file_stamp.h"
#include "platform/outside_file.h"
#include "platform/shell.h"
#include "ui/common/toolkit.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace ovx {

namespace {

void open_file(const QString& path)
{
    QString err;
    if (!platform::open_with_default(path, &err))
        throw std::runtime_error(QString("cannot open " + path + ": " + err).toStdString());
}

// A cover scaled to cover the area, then cut to its middle. The decoder
// halves a picture almost for free, so it is asked for the smallest halving
// that still covers the area; the rest is one smooth scale (asked for any
// other size, the decoder takes a road several times slower).
QImage decode_cover(const QString& path, int cover_w, int cover_h)
{
    QFile file(path);
    if (!platform::open_outside(file))
        return {};
    QImageReader reader(&file);
    reader.setQuality(49);  // its fast road: a cover is shown at half its size or less
    const QSize src = reader.size();
    const QSize want = src.scaled(cover_w, cover_h, Qt::KeepAspectRatioByExpanding);
    if (src.isValid() && !want.isEmpty()) {
        QSize read = src;
        while (read.width() % 2 == 0 && read.height() % 2 == 0 && read.width() / 2 >= want.width() &&
               read.height() / 2 >= want.height())
            read /= 2;
        if (read != src)
            reader.setScaledSize(read);
    }
    QImage img = reader.read();
    if (img.isNull())
        return img;
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_RGB32);
    if (img.size() != want && !want.isEmpty())
        img = img.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (img.width() > cover_w || img.height() > cover_h)
        img = img.copy((img.width() - cover_w) / 2, (img.height() - cover_h) / 2, cover_w, cover_h);
    return img;
}

}  // namespace

QPixmap GenFeed::_cover_picture(const QString& path, int cover_w, int cover_h)
{
    // One picture per cover file as it is now and per size: a rebuild shows
    // the pictures of the last one again without decoding them.
    const std::optional<platform::FileStamp> st = platform::file_stamp(path);
    if (!st)
        return QPixmap::fromImage(decode_cover(path, cover_w, cover_h));
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                            .arg(path)
                            .arg(st->size)
                            .arg(st->mtime_ns)
                            .arg(st->ctime_ns)
                            .arg(st->inode)
                            .arg(cover_w)
                            .arg(cover_h);
    QPixmap pm;
    if (auto it = covers_before_.find(key); it != covers_before_.end())
        pm = it->second;
    else if (auto here = covers_.find(key); here != covers_.end())
        pm = here->second;
    else
        pm = QPixmap::fromImage(decode_cover(path, cover_w, cover_h));
    if (!pm.isNull())
        covers_[key] = pm;
    return pm;
}

std::function<void()> GenFeed::card_action(const char* where, std::function<void()> fn)
{
    return [this, where, fn = std::move(fn)] {
        // A box or dialog of the action runs a nested event loop; a rebuild
        // there would delete this card while its handler is still running.
        ++handler_depth_;
        run_guarded(QString::fromUtf8(where), fn);
        if (--handler_depth_ == 0 && rebuild_deferred_) {
            rebuild_deferred_ = false;
            QTimer::singleShot(0, this, guarded_slot("GenFeed.refresh_feed", [this] { refresh_feed(); }));
        }
    };
}

QWidget* GenFeed::_task_card(const Json& r, int cover_w, int cover_h)
{
    // A rebuild reads the results folder once for all its cards.
    const QString result = feed::result_path(card_parent_ ? out_dir_now_ : out_dir(), r);
    const QString cover = cover_path(str_or(r, "task_id"));
    const bool result_present = QFileInfo(result).isFile();
    const bool cover_present = !cover.isEmpty() && QFileInfo::exists(cover);
    const feed::CardState s = feed::card_state(r, cover_present, result_present);

    auto* card = new QFrame(card_parent_);
    card->setStyleSheet(QStringLiteral("QFrame { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(c("card_bg", "#fff"), c("card_border", "#ccc")));
    auto* v = new QVBoxLayout(card);
    // The frame's 1 px border sits inside the card too: 6 + 1 on each side
    // keeps the card at cover width + 14, the width the columns are cut for.
    v->setContentsMargins(6, 7, 6, 6);
    v->setSpacing(5);

    // Cover area.
    // The card's widgets are made inside it: one moved in later would be
    // styled again.
    auto* area = new PressLabel(card);
    area->setObjectName(QStringLiteral("cover"));
    area->setTextFormat(Qt::PlainText);  // a download's failure holds the server's words
    area->setFixedSize(cover_w, cover_h);
    area->setAlignment(Qt::AlignCenter);
    area->setStyleSheet(QStringLiteral("border-radius: 6px; background: %1; color: %2; font-size: 11px;")
                            .arg(c("frame_bg", "#f0ede0"), c("text_tertiary", "#999")));
    const QString fail_qss = QStringLiteral("border-radius: 6px; background: #f3e0e0; color: #A32D2D; font-size: 11px;");
    switch (s.area) {
    case feed::CoverArea::pending:
        area->setText(QStringLiteral("生成中…"));
        break;
    case feed::CoverArea::failed_refunded:
        area->setText(QStringLiteral("生成失败\n已退款"));
        area->setStyleSheet(fail_qss);
        break;
    case feed::CoverArea::failed_refunding:
        area->setText(QStringLiteral("生成失败\n退款中"));
        area->setStyleSheet(fail_qss);
        break;
    case feed::CoverArea::failed_unconfirmed:
        area->setText(QStringLiteral("生成失败\n退款待确认"));
        area->setToolTip(QStringLiteral("退款请求已发出，但没收到服务器的答复；之后扫描时会向服务器核实"));
        area->setStyleSheet(fail_qss);
        break;
    case feed::CoverArea::failed_declined:
        area->setText(QStringLiteral("生成失败\n退款未通过"));
        area->setToolTip(QStringLiteral("服务器拒绝了这单的退款，请联系作者核实"));
        area->setStyleSheet(fail_qss);
        break;
    case feed::CoverArea::download_failed:
        area->setText(feed::download_failed_text(r));
        area->setWordWrap(true);
        area->setToolTip(plain_tip(feed::download_failed_tip(r)));
        area->setStyleSheet(fail_qss);
        break;
    case feed::CoverArea::result_unknown:
        area->setText(feed::unknown_card_text(r));
        area->setWordWrap(true);
        area->setToolTip(plain_tip(feed::unknown_card_tip(r)));
        if (!is_open_task(r))
            area->setStyleSheet(
                QStringLiteral("border-radius: 6px; background: #faeeda; color: #854F0B; font-size: 11px;"));
        break;
    case feed::CoverArea::picture: {
        const QPixmap pm = _cover_picture(cover, cover_w, cover_h);
        if (!pm.isNull())
            area->setPixmap(pm);
        if (s.opens_result)
            area->setToolTip(QStringLiteral("点击播放（系统播放器）"));
        break;
    }
    case feed::CoverArea::play:
        area->setText(QStringLiteral("▶ 播放"));
        area->setStyleSheet(QStringLiteral("border-radius: 6px; background: #4a7a35; color: #fff; font-size: 12px;"));
        break;
    case feed::CoverArea::cleaned:
        area->setText(QStringLiteral("文件已清理"));
        break;
    }
    if (s.opens_result) {
        area->setCursor(Qt::PointingHandCursor);
        area->set_on_press(card_action("GenFeed.open_result", [result] { open_file(result); }));
    }
    v->addWidget(area);

    // Prompt line.
    auto* prompt = new PressLabel(card);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setCursor(Qt::PointingHandCursor);
    prompt->setToolTip(QStringLiteral("点击查看完整提示词（可复制）"));
    prompt->setStyleSheet(QStringLiteral("font-size: 11px; color: #333; border: none; background: transparent;"));
    const QString line = feed::prompt_one_line(r);
    QString shown;
    try {
        shown = prompt->fontMetrics().elidedText(line.isEmpty() ? QStringLiteral("(无提示词)") : line, Qt::ElideRight, 150);
    } catch (...) {
        shown = line.isEmpty() ? QStringLiteral("(无提示词)") : textform::cp_left(line, 24);
    }
    prompt->setText(shown);
    prompt->set_on_press(card_action("GenFeed._show_prompt", [this, r] { _show_prompt(r); }));
    v->addWidget(prompt);

    // Caption.
    auto* caption = new TextImageLabel(feed::card_caption(r), card);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setStyleSheet(
        QStringLiteral("font-size: 10px; color: %1; border: none; background: transparent;").arg(c("green", "#3B6D11")));
    v->addWidget(caption);

    // Notice row: a result that is gone, a download refused.
    if (s.notice || s.redl) {
        auto* row = new QHBoxLayout;
        if (s.notice) {
            auto* tag = new QLabel(QStringLiteral("文件已清理"), card);
            tag->setObjectName(QStringLiteral("notice"));
            tag->setStyleSheet(QStringLiteral(
                "background: #854F0B; color: #fff; border-radius: 3px; font-size: 9px; padding: 1px 5px;"));
            row->addWidget(tag);
        }
        if (s.redl) {
            auto* b = new TextImageButton(QStringLiteral("⬇重下"), card);
            b->setFixedHeight(18);
            b->setStyleSheet(QStringLiteral("font-size: 10px; padding: 0 5px;"));
            connect(b, &QPushButton::clicked, this, card_action("GenFeed._card_redl", [this, r] { _card_redl(r); }));
            row->addWidget(b);
        }
        row->addStretch(1);
        v->addLayout(row);
    }

    // Action row.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(3);
    const QString btn_qss =
        QStringLiteral("QPushButton { border: none; background: transparent; font-size: 12px; padding: 0 2px; "
                       "border-radius: 4px; }QPushButton:hover { background: #EAF3DE; border: 1px solid %1; }")
            .arg(c("green", "#3B6D11"));
    const auto action = [&](const QString& text, const QString& tip, const char* where, void (GenFeed::*fn)(Json)) {
        auto* b = new TextImageButton(text, card);
        b->setFixedSize(22, 20);
        b->setStyleSheet(btn_qss);
        b->setToolTip(tip);
        connect(b, &QPushButton::clicked, this, card_action(where, [this, r, fn] { (this->*fn)(r); }));
        actions->addWidget(b);
    };
    if (s.edit)
        action(QStringLiteral("✏️"), QStringLiteral("使用提示词（重新编辑本卡）"), "GenFeed._card_edit", &GenFeed::_card_edit);
    if (s.regen)
        action(QStringLiteral("🔄"), QStringLiteral("重新生成视频"), "GenFeed._card_regen", &GenFeed::_card_regen);
    action(QStringLiteral("🗑"),
           s.area == feed::CoverArea::result_unknown && !is_open_task(r) ? QStringLiteral("核对余额后移除这条记录")
                                                                         : QStringLiteral("删除卡片"),
           "GenFeed._card_del", &GenFeed::_card_del);
    actions->addStretch(1);
    auto* when = new QLabel(feed::time_label(r), card);
    when->setObjectName(QStringLiteral("time"));
    when->setStyleSheet(QStringLiteral("font-size: 9px; color: #aaa; border: none; background: transparent;"));
    actions->addWidget(when);
    v->addLayout(actions);
    return card;
}

}  // namespace ovx
