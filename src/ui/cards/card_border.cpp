// The card's ad-review picture: choosing it, clearing it, its thumbnail and
// its enlarged view. The card keeps the path as chosen; a file that does not
// read as a picture is refused when chosen, and the row says so when one
// stands at the stored path later.
#include "ui/cards/card_widget.h"

#include "common/threads.h"
#include "common/values.h"
#include "engine/core/picture_look.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "platform/outside_file.h"
#include "ui/cards/border_picture.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/soft_dialogs.h"

#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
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
    // A pipe or device picked as the picture is never opened.
    QFile file(path);
    if (!platform::open_outside(file))
        return {};
    QImageReader reader(&file);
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

QString opaque_picture_reason(const QString& path)
{
    QFile file(path);
    if (!platform::open_outside(file))
        return {};  // not a picture: the thumbnail shows that
    QImageReader reader(&file);
    reader.setAllocationLimit(DECODE_LIMIT_MB);
    const QImage img = reader.read();
    if (img.isNull())
        return {};  // not a picture: the thumbnail shows that
    if (!img.hasAlphaChannel())
        return QStringLiteral("没有透明通道");
    const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) < 255)
                return {};
    }
    return QStringLiteral("整张不透明");
}

void CardWidget::_refresh_border_thumb()
{
    const QString f = value_text(view().qing_border_file_value());
    QImage img;
    core::PictureAt at;
    if (!f.isEmpty()) {
        at = core::picture_at(f);
        if (at.ok())
            img = thumb_image(f);
    }
    if (!f.isEmpty() && !at.ok()) {
        // A path is set but no picture stands there: the row says so and
        // offers to clear it, instead of looking as if none were set.
        lbl_border->setPixmap(QPixmap());
        lbl_border->setText(QStringLiteral("⚠ 不可用"));
        lbl_border->setToolTip(plain_tip(f + QStringLiteral("\n") + at.why + QStringLiteral("，出片用不了（点击重新选择）")));
        lbl_border->setStyleSheet(QStringLiteral("background: ") + th("list_bg") + QStringLiteral("; border: 1px dashed ") +
                                  th("red") + QStringLiteral("; border-radius: 4px; color: ") + th("red") +
                                  QStringLiteral("; font-size: 11px; font-weight: bold;"));
        settings_.border_has = false;
        btn_border_clear->show();
        return;
    }
    if (!f.isEmpty() && img.isNull()) {
        // A picture the outputs can use, of a kind this window cannot draw.
        lbl_border->setPixmap(QPixmap());
        lbl_border->setText(QStringLiteral("✓ 已选图"));
        lbl_border->setToolTip(plain_tip(f + QStringLiteral("\n（这种图这里预览不了，出片照常叠加；点击换一张）")));
        lbl_border->setStyleSheet(QStringLiteral("background: white; border: 1px solid ") + th("orange") +
                                  QStringLiteral("; border-radius: 4px; color: ") + th("orange") +
                                  QStringLiteral("; font-size: 11px; font-weight: bold;"));
        settings_.border_has = false;
        btn_border_clear->show();
        return;
    }
    if (!img.isNull()) {
        lbl_border->setText(QString());
        lbl_border->setPixmap(QPixmap::fromImage(img));
        lbl_border->setToolTip(plain_tip(f + QStringLiteral("\n（点击放大）")));
        lbl_border->setStyleSheet(QStringLiteral("background: white; border: 1px solid ") + th("orange") +
                                  QStringLiteral("; border-radius: 4px;"));
        settings_.border_has = true;
        btn_border_clear->show();
        return;
    }
    lbl_border->setPixmap(QPixmap());
    lbl_border->setText(QStringLiteral("＋ 选单图"));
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
    // Only a file that reads as a picture can be laid over the outputs.
    if (const core::PictureAt at = core::picture_at(f); !at.ok()) {
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("不是图片"));
        box.setText(QStringLiteral("「%1」%2，不能当广审图。").arg(QFileInfo(f).fileName(), at.why));
        box.setInformativeText(QStringLiteral("广审图要用一张能打开的图片（透明底 PNG；JPG、WEBP、BMP 也行）。请重新选一张。"));
        box.addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
        run_box(box);
        return;
    }
    // The encode lays the picture over the whole frame as it is: without
    // transparent parts every output would show nothing but the picture.
    if (const QString why = opaque_picture_reason(f); !why.isEmpty()) {
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("广审图不透明"));
        box.setText(QStringLiteral("「%1」%2，出片时会整张盖住画面，成片只剩这张图（码率太低还会被丢弃）。")
                        .arg(QFileInfo(f).fileName(), why));
        box.setInformativeText(QStringLiteral("广审图要用透明底 PNG：只有文字/标志处不透明，其余透明。"));
        QPushButton* take = box.addButton(QStringLiteral("仍然使用"), QMessageBox::AcceptRole);
        QPushButton* no = box.addButton(QStringLiteral("不用这张"), QMessageBox::RejectRole);
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        run_box(box);
        if (box.clickedButton() != take)
            return;
    }
    edit().set_qing_border_file(f);
    _refresh_border_thumb();
    _on_params_changed();
    // The preview already showing this card keeps its page otherwise.
    if (CardHost* host = host_)
        quietly([&] { host->preview_anew(this); });
}

void CardWidget::_clear_qing_border()
{
    edit().set_qing_border_file(QString());
    _refresh_border_thumb();
    _on_params_changed();
    if (CardHost* host = host_)
        quietly([&] { host->preview_anew(this); });
}

}  // namespace ovx
