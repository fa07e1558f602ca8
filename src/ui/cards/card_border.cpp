// The card's ad-review picture: choosing it, clearing it, its thumbnail and
// its enlarged view. The card keeps the path as chosen; the row only shows
// whether the file is there and loads.
#include "ui/cards/card_widget.h"

#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace ovx {

namespace {

constexpr int THUMB_W = 54;
constexpr int THUMB_H = 32;
// A picture that would need more than this to decode is taken for unreadable,
// so a huge file can neither stall the editor nor exhaust its memory.
constexpr int DECODE_LIMIT_MB = 128;

// The picture at `path` fitted into THUMB_W x THUMB_H (aspect kept, smooth);
// null when it is no readable picture. Formats that can decode at a reduced
// size are asked for one a little above the thumbnail.
QImage thumb_image(const QString& path)
{
    QImageReader reader(path);
    reader.setAllocationLimit(DECODE_LIMIT_MB);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        const QSize box = full.scaled(THUMB_W * 4, THUMB_H * 4, Qt::KeepAspectRatio);
        if (box.width() < full.width() && reader.supportsOption(QImageIOHandler::ScaledSize))
            reader.setScaledSize(box);
    }
    const QImage img = reader.read();
    if (img.isNull())
        return {};
    // The thumbnail's size comes from the picture's own size, so a reduced
    // decode never shifts it by a pixel.
    const QSize fit = (full.isValid() && !full.isEmpty() ? full : img.size()).scaled(THUMB_W, THUMB_H, Qt::KeepAspectRatio);
    return img.scaled(fit.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

void CardWidget::_refresh_border_thumb()
{
    const QString f = value_text(view().qing_border_file_value());
    QImage img;
    if (!f.isEmpty() && QFileInfo::exists(f))
        img = thumb_image(f);
    if (!img.isNull()) {
        lbl_border->setText(QString());
        lbl_border->setPixmap(QPixmap::fromImage(img));
        lbl_border->setToolTip(f + QStringLiteral("\n（点击放大）"));
        lbl_border->setStyleSheet(QStringLiteral("background: white; border: 1px solid ") + th("orange") +
                                  QStringLiteral("; border-radius: 4px;"));
        settings_.border_has = true;
        btn_border_clear->show();
        return;
    }
    lbl_border->setPixmap(QPixmap());
    lbl_border->setText(QStringLiteral("＋ 选图"));
    lbl_border->setToolTip(QStringLiteral("点击选择本卡广审图（透明底 PNG；清水模式必配，去重可选）"));
    lbl_border->setStyleSheet(QStringLiteral("background: ") + th("list_bg") + QStringLiteral("; border: 1px dashed ") +
                              th("orange") + QStringLiteral("; border-radius: 4px; color: ") + th("orange") +
                              QStringLiteral("; font-size: 11px; font-weight: bold;"));
    settings_.border_has = false;
    btn_border_clear->hide();
}

void CardWidget::_zoom_qing_border()
{
    const QString f = value_text(view().qing_border_file_value());
    if (!f.isEmpty() && QFileInfo::exists(f))
        _show_zoom(f);
}

void CardWidget::_pick_qing_border()
{
    const QString caption = QStringLiteral("选择广审图（单图，透明底 PNG）");
    const QString filter = QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.bmp)");
    QString f;
    if (seams.choose_files)
        f = seams.choose_files(this, caption, filter).value(0);
    else
        f = QFileDialog::getOpenFileName(this, caption, QString(), filter);
    if (f.isEmpty())
        return;
    edit().set_qing_border_file(f);
    _refresh_border_thumb();
    _on_params_changed();
}

void CardWidget::_clear_qing_border()
{
    edit().set_qing_border_file(QString());
    _refresh_border_thumb();
    _on_params_changed();
}

}  // namespace ovx
