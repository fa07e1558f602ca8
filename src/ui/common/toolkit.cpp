/*
 * Helpers for windows, dialogs and the texts in them, each usable without the others. The
 * confirmation box and the zoom view run their own event loop and return only when closed. The
 * setters for style sheets and progress bars compare first and leave an unchanged widget alone,
 * which makes them cheap to call repeatedly. The one piece of shared state is confirm_box_hook,
 * which _confirm_danger calls on the finished box just before it is shown.
 */
#include "ui/common/toolkit.h"

#include "ui/widgets/soft_dialogs.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ovx {

std::function<void(QMessageBox&)> detail::confirm_box_hook;

bool _native_show(QWidget* w)
{
    try {
        // Handles a window that counts as visible for Qt while its native window is not; true
        // means that the native one was hidden and has been told to show.
        if (!w || !w->isWindow() || !w->isVisible())
            return false;
        (void)w->winId();  // makes sure the native window exists
        QWindow* h = w->windowHandle();
        if (!h)
            return false;
        if (h->isVisible())
            return false;
        h->setVisible(true);
        return true;
    } catch (...) {
        return false;
    }
}

bool _confirm_danger(QWidget* parent, const QString& title, const QString& text, const QString& detail)
{
    try {
        SoftMessageBox box(parent);
        box.setWindowTitle(title);
        box.setIcon(QMessageBox::Warning);
        box.setText(text);
        if (!detail.isEmpty())
            box.setInformativeText(detail);
        QPushButton* ok = box.addButton(QStringLiteral("确定执行"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        // Enter on the fresh box cancels, so going ahead takes a deliberate choice.
        box.setDefaultButton(cancel);
        if (detail::confirm_box_hook)
            detail::confirm_box_hook(box);
        box.exec();
        // Closing the box in any other way does not make ok the clicked button, so it counts as a
        // no.
        return box.clickedButton() == ok;
    } catch (...) {
        // A box that cannot be built or shown never counts as a yes.
        return false;
    }
}

QSize _zoom_size(const QSize& pic, const QRect& work_area)
{
    // At most 85 % of the work area each way, with small pictures enlarged too: 400 x 400 on an
    // area of 2000 x 1000 has a target of 1700 x 850 and becomes 850 x 850.
    const QSize target(int(work_area.width() * 0.85), int(work_area.height() * 0.85));
    // QSize::scaled would return the whole target for a picture without width or height.
    if (pic.isEmpty())
        return {0, 0};
    return pic.scaled(target, Qt::KeepAspectRatio);
}

namespace {

class ZoomLabel : public QLabel {
public:
    explicit ZoomLabel(QDialog* dlg) : QLabel(dlg), dlg_(dlg) {}

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        if (dlg_)
            dlg_->accept();
    }

private:
    QPointer<QDialog> dlg_;
};

}  // namespace

void _show_zoom(const QString& path)
{
    QDialog dlg;
    dlg.setWindowTitle(QStringLiteral("点击图片关闭 · 放大查看"));
    const QPixmap pm(path);
    // Without a screen there is nothing to measure against and the function throws, so callers
    // have to be ready for an exception.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw std::runtime_error("no primary screen");
    const QRect avail = screen->availableGeometry();
    const QSize target(int(avail.width() * 0.85), int(avail.height() * 0.85));
    const QPixmap scaled = pm.isNull() ? QPixmap() : pm.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The dialog lives on the stack and owns the label, which goes with it when the function
    // returns.
    auto* lbl = new ZoomLabel(&dlg);
    lbl->setPixmap(scaled);
    lbl->setAlignment(Qt::AlignCenter);
    lbl->setCursor(Qt::PointingHandCursor);
    auto* lay = new QVBoxLayout(&dlg);
    lay->addWidget(lbl);
    dlg.resize(scaled.width(), scaled.height());
    dlg.exec();
}

QIcon program_icon(const QString& dir)
{
    for (const char* name : {"app.png", "app.ico"}) {
        const QIcon icon(QDir(dir).filePath(QString::fromLatin1(name)));
        if (!icon.availableSizes().isEmpty())  // a missing or unreadable file gives none
            return icon;
    }
    return {};
}

void set_style_sheet(QWidget* w, const QString& sheet)
{
    // Setting a sheet makes Qt work out the widget's style again, even when the text is the same.
    if (w && w->styleSheet() != sheet)
        w->setStyleSheet(sheet);
}

void set_bar(QProgressBar* bar, int maximum, int value, const QString* format)
{
    if (!bar)
        return;
    const bool same = bar->minimum() == 0 && bar->maximum() == maximum && bar->value() == value &&
                      (!format || bar->format() == *format);
    if (same)
        return;
    // Off while it changes: no immediate repaint; on again: one later update.
    const bool updates = bar->updatesEnabled();
    bar->setUpdatesEnabled(false);
    // The range goes first because setValue ignores a value outside the current one: going from 10
    // of 10 to 50 of 100, the 50 would be dropped.
    bar->setRange(0, maximum);
    bar->setValue(value);
    if (format)
        bar->setFormat(*format);
    // Put back to what it was, not simply on, so a caller that had switched updates off keeps them
    // off.
    bar->setUpdatesEnabled(updates);
}

QString plain_tip(const QString& text)
{
    // Tooltips guess whether a text is rich; one that looks like markup is escaped so that its
    // tags show as typed, with spaces and line breaks kept.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

QString no_mnemonic(const QString& text)
{
    QString out = text;
    // A single & in a label or button marks a shortcut letter and vanishes: "A & B" becomes "A &&
    // B", which shows as "A & B".
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void fit_height_to_texts(QWidget* dialog)
{
    QLayout* lay = dialog ? dialog->layout() : nullptr;
    if (!lay)
        return;
    // A scrolling text area's height follows the words inside it, which its
    // layout does not see change.
    for (QAbstractScrollArea* area : dialog->findChildren<QAbstractScrollArea*>())
        area->updateGeometry();
    // The layout caches its sizes; without this the height below could still be that of the
    // earlier texts.
    lay->invalidate();
    lay->activate();
    // Wrapping texts need a height for the present width, which is kept; only the height changes,
    // up or down.
    int need = lay->hasHeightForWidth() ? lay->totalHeightForWidth(dialog->width())
                                        : lay->totalSizeHint().height();
    need = std::max(need, lay->totalMinimumSize().height());
    // Never taller than the screen it is on: its long texts scroll instead.
    if (QScreen* screen = dialog->screen())
        need = std::min(need, screen->availableGeometry().height() - 40);
    if (need > 0 && need != dialog->height())
        dialog->resize(dialog->width(), need);
}

}  // namespace ovx
