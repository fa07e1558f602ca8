// Reference slots and drops, the prompt's statistics line, templates and the
// large editor.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "modules/discipline/discipline.h"
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page_rules.h"
#include "modules/video_gen/templates.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace ovx {

namespace {

// Keeps the reference pictures and the prompt of the task being composed. _imgs is the one list of
// pictures: the file dialog, drops and the slot menu change it through _add_images, _remove_image
// or _set_images, and each of these ends in _render_slots, which draws slot i from _imgs[i]. The
// prompt lives in ed_prompt; templates and the large editor replace its whole text, and
// _on_text_stat derives the counter and the discipline notes from it. Paths are stored absolute
// and cleaned, so that one file reached by two spellings is recognised as the same.
QString absolute(const QString& p)
{
    return QDir::cleanPath(QFileInfo(p).absoluteFilePath());
}

}  // namespace

// Used both when the slots are built and when _render_slots empties one, so a cleared slot looks
// just like a new one.
QString VideoGenPage::_slot_empty_style() const
{
    return QStringLiteral("QLabel { border: 1px dashed ") + _c(QStringLiteral("card_border"), QStringLiteral("#ccc"))
        + QStringLiteral("; border-radius: 4px; color: ") + _c(QStringLiteral("text_tertiary"), QStringLiteral("#999"))
        + QStringLiteral("; font-size: 16px; background: ") + _c(QStringLiteral("card_bg"), QStringLiteral("#fff"))
        + QStringLiteral("; }");
}

void VideoGenPage::_build_compose(QVBoxLayout* ll)
{
    auto* slot_row = new QHBoxLayout;
    slot_row->setSpacing(4);
    auto* cap = new QLabel(QStringLiteral(u"参考图"));
    cap->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("text_tertiary"), QStringLiteral("#999"))
                       + QStringLiteral("; font-size: 11px;"));
    cap->setToolTip(QStringLiteral(u"点击槽位或拖入图片添加；槽位序号 = 提示词里的 图N"));
    slot_row->addWidget(cap);
    for (int i = 0; i < 5; ++i) {
        auto* s = new QLabel(QStringLiteral("+"));
        s->setFixedSize(56, 38);
        s->setAlignment(Qt::AlignCenter);
        // A slot refuses drops itself, so that a file dragged over it is offered to the widgets
        // around it and reaches the page's dropEvent.
        s->setAcceptDrops(false);
        s->setStyleSheet(_slot_empty_style());
        // A QLabel has no clicked signal: the page watches the slot through the event filter
        // below, and this property tells which slot an event belongs to.
        s->setProperty("_idx", i);
        s->setCursor(Qt::PointingHandCursor);
        s->installEventFilter(this);
        _slot_lbls.push_back(s);
        slot_row->addWidget(s);
    }
    lbl_slot_num = new QLabel;
    lbl_slot_num->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("text_tertiary"), QStringLiteral("#999"))
                                + QStringLiteral("; font-size: 10px;"));
    slot_row->addWidget(lbl_slot_num);
    slot_row->addStretch(1);
    slot_row->addWidget(new QLabel(QStringLiteral(u"模板")));
    cb_tpl = new QComboBox;
    cb_tpl->setFixedWidth(150);
    // Items are added in the order of _TEMPLATES(), so a combo index is also an index into that
    // list; _on_tpl relies on it.
    for (const auto& [label, text] : _TEMPLATES())
        cb_tpl->addItem(label);
    slot_row->addWidget(cb_tpl);
    ll->addLayout(slot_row);

    ed_prompt = new QPlainTextEdit;
    ed_prompt->setFixedHeight(92);
    ed_prompt->setPlaceholderText(
        QStringLiteral(u"写提示词：可直接粘贴，或选模板填骨架后改剧情。全局规则（无字幕/语速快）放最前面。"));
    ed_prompt->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid ")
                             + _c(QStringLiteral("input_border"), QStringLiteral("#ccc"))
                             + QStringLiteral("; border-radius: 4px; font-size: 12px; }"));
    ll->addWidget(ed_prompt);

    auto* crow = new QHBoxLayout;
    lbl_count = new QLabel(QStringLiteral(u"0 / 300 字"));
    lbl_count->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("green"), QStringLiteral("#3B6D11"))
                             + QStringLiteral("; font-size: 11px;"));
    btn_expand = new QPushButton(QStringLiteral(u"⤢ 展开"));
    btn_expand->setFixedHeight(22);
    btn_expand->setToolTip(QStringLiteral(u"全屏编辑提示词（写长文更舒服）"));
    lbl_disc = new QLabel;
    // Without this QLabel would guess the format, and a summary that looks like markup would be
    // drawn as rich text.
    lbl_disc->setTextFormat(Qt::PlainText);
    lbl_disc->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("warn"), QStringLiteral("#854F0B"))
                            + QStringLiteral("; font-size: 11px;"));
    crow->addWidget(lbl_count);
    crow->addWidget(btn_expand);
    crow->addStretch(1);
    crow->addWidget(lbl_disc);
    ll->addLayout(crow);

    // Connected after the combo is filled: adding the first item moves the current index from -1
    // to 0, and that signal would otherwise put the first template into the prompt during the
    // build.
    connect(cb_tpl, &QComboBox::currentIndexChanged, this,
            [this](int i) { _guard("VideoGenPage._on_tpl", [&] { _on_tpl(i); }); });
    connect(btn_expand, &QPushButton::clicked, this, _slot("VideoGenPage._expand_prompt", [this] { _expand_prompt(); }));
}

// ---- slots ----

void VideoGenPage::_add_images_dialog()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral(u"选择参考图（最多 5 张）"), QDir(QDir::homePath()).filePath(QStringLiteral("Desktop")),
        QStringLiteral(u"图片 (*.jpg *.jpeg *.png *.webp *.gif)"));
    _add_images(files);
}

void VideoGenPage::_add_images(const QStringList& files)
{
    for (const QString& f : files) {
        // Tested before each file, not once for the whole list: with 3 pictures held and 4 new
        // ones chosen, two go in, the next sets the status and ends the loop.
        if (_imgs.size() >= 5) {
            set_status(QStringLiteral(u"最多 5 张参考图（超出部分未加入）"));
            break;
        }
        // First a cheap test of the path as given, then, below, the same test on its absolute
        // form. A file already held as /a/b.png is thus also found when it comes as /a/x/../b.png.
        // Folders and files that do not exist are skipped without a message.
        if (f.isEmpty() || _imgs.contains(f))
            continue;
        const QString a = absolute(f);
        if (_imgs.contains(a) || !QFileInfo(a).isFile())
            continue;
        _imgs << a;
    }
    _render_slots();
}

void VideoGenPage::_remove_image(int idx)
{
    // An index outside the list changes nothing. Later pictures move up one place, and with them
    // their numbers in the prompt: after the second of three is removed, the former 图3 is 图2.
    if (idx >= 0 && idx < _imgs.size())
        _imgs.removeAt(idx);
    _render_slots();
}

void VideoGenPage::_set_images(const QStringList& paths)
{
    // Replaces the whole list, and an empty argument clears it. Unlike _add_images it does not
    // look for the files or for duplicates: a path whose file is gone keeps its place, so the
    // numbers of the others stay as they were, and _render_slots marks it as a bad picture.
    _imgs.clear();
    for (const QString& p : paths.mid(0, 5))
        _imgs << absolute(p);
    _render_slots();
}

void VideoGenPage::_render_slots()
{
    const QString filled = QStringLiteral("QLabel { border: 1px solid ") + _c(QStringLiteral("green"), QStringLiteral("#3B6D11"))
        + QStringLiteral("; border-radius: 4px; background: ") + _c(QStringLiteral("card_bg"), QStringLiteral("#fff"))
        + QStringLiteral("; }");
    // Every slot is set on every call, filled or empty, so nothing of an earlier list can stay on
    // the screen.
    for (int i = 0; i < static_cast<int>(_slot_lbls.size()); ++i) {
        QLabel* s = _slot_lbls[i];
        if (i < _imgs.size()) {
            QPixmap pm(_imgs[i]);
            if (!pm.isNull()) {
                s->setText(QString());
                // The picture is scaled to cover the slot, not to fit in it: a 400 x 400 one
                // becomes 56 x 56 in the 56 x 38 slot, and the label cuts off what is too high.
                s->setPixmap(pm.scaled(s->width(), s->height(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
            } else {
                // A QLabel holds either a pixmap or a text, and setting one drops the other. The
                // pixmap is therefore cleared first; in the reverse order the text would be lost.
                // The same holds for the empty slot below.
                s->setPixmap(QPixmap());
                s->setText(QStringLiteral(u"坏图"));
            }
            s->setStyleSheet(filled);
        } else {
            s->setPixmap(QPixmap());
            s->setText(QStringLiteral("+"));
            s->setStyleSheet(_slot_empty_style());
        }
    }
    lbl_slot_num->setText(_imgs.isEmpty() ? QString() : QStringLiteral(u"已加 %1 / 5 张").arg(_imgs.size()));
}

void VideoGenPage::_slot_menu(int idx, const QPoint& global)
{
    QMenu menu(this);
    // Slots fill from the left without gaps, so an index below the list's size means a filled
    // slot; any other one can only offer to add pictures.
    if (idx < _imgs.size()) {
        menu.addAction(QStringLiteral(u"移除此图"), this, [this, idx] { _remove_image(idx); });
        menu.addAction(QStringLiteral(u"清空全部"), this, [this] { _set_images({}); });
    } else {
        menu.addAction(QStringLiteral(u"添加图片…"), this, [this] { _add_images_dialog(); });
    }
    // Blocks until the menu closes, so the menu may live on the stack, and the chosen action has
    // run by the time this returns.
    menu.exec(global);
}

void VideoGenPage::dragEnterEvent(QDragEnterEvent* e)
{
    // Anything with URLs is accepted here, whatever its type; drop_paths sorts out the pictures
    // when the drop comes.
    if (e->mimeData() && e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

// Gives the local paths in the drop that end in a picture suffix, in the order of the drop; null
// data gives an empty list. The suffix is compared in lower case, so A.JPG passes, but the path is
// returned as spelled. Only the name is judged: a folder called x.png gets through here and is
// refused by the file test in _add_images.
QStringList VideoGenPage::drop_paths(const QMimeData* md)
{
    static const QStringList exts{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                  QStringLiteral(".webp"), QStringLiteral(".gif")};
    QStringList paths;
    if (!md)
        return paths;
    for (const QUrl& u : md->urls()) {
        if (!u.isLocalFile())
            continue;
        const QString p = u.toLocalFile();
        const QString low = p.toLower();
        if (std::any_of(exts.begin(), exts.end(), [&](const QString& x) { return low.endsWith(x); }))
            paths << p;
    }
    return paths;
}

void VideoGenPage::dropEvent(QDropEvent* e)
{
    const QStringList paths = drop_paths(e->mimeData());
    _guard("VideoGenPage.dropEvent", [&] { _add_images(paths); });
}

// ---- prompt ----

void VideoGenPage::_on_text_stat()
{
    const QString t = ed_prompt->toPlainText();
    const qsizetype n = textform::cp_len(t);
    // Gives a theme key and the colour to fall back on when the theme lacks it. The 300 in the
    // text is advice: nothing here cuts or refuses a longer prompt.
    const auto [key, fb] = genpage::counter_colour(n);
    lbl_count->setText(QString::number(n) + QStringLiteral(u" 字（建议 300 字以内）"));
    lbl_count->setStyleSheet(QStringLiteral("color: ") + _c(key, fb) + QStringLiteral("; font-size: 11px;"));
    const auto report = discipline::check(t);
    // The discipline notes are shown for video only. For an image both the line and its tooltip
    // are emptied, so no note from the video mode stays behind.
    const bool image = _current_kind() == QLatin1String("image");
    lbl_disc->setText(image ? QString() : discipline::summary(report));
    // One line per finding. The joined text is escaped first and its line breaks become <br> after
    // that; the other way round the tags themselves would be escaped and shown.
    QStringList tip;
    if (!image)
        for (const auto& c : report)
            tip << QStringLiteral(u"• ") + c.msg;
    // Plain text: a message quotes the operator's own words.
    lbl_disc->setToolTip(tip.isEmpty() ? QString() : tip.join(u'\n').toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")));
}

void VideoGenPage::_on_tpl(int idx)
{
    const auto& t = _TEMPLATES();
    // A combo box reports -1 when nothing is selected; that leaves the prompt alone.
    if (idx < 0 || idx >= static_cast<int>(t.size()))
        return;
    ed_prompt->setPlainText(t[idx].second);
    quietly([&] {  // a remembered choice, as save_block
        // The configuration is loaded, changed in one key and saved whole, so the other settings
        // are kept.
        Json cfg = load_config();
        cfg["last_tpl"] = idx;
        save_config(cfg);
    });
    _on_text_stat();
}

void VideoGenPage::_expand_prompt()
{
    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral(u"提示词（可编辑 / 可复制）"));
    dlg.resize(780, 560);
    auto* v = new QVBoxLayout(&dlg);
    auto* ed = new QPlainTextEdit;
    // The dialog edits a copy. The prompt changes only at the end of this method, and only if the
    // dialog was accepted.
    ed->setPlainText(ed_prompt->toPlainText());
    ed->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid ")
                      + _c(QStringLiteral("input_border"), QStringLiteral("#ccc"))
                      + QStringLiteral("; border-radius: 6px; font-size: 14px; }"));
    v->addWidget(ed);
    auto* row = new QHBoxLayout;
    auto* hint = new QLabel(QStringLiteral(u"全局规则（无字幕/语速快）放最前面；台词单独一行。"));
    hint->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("text_tertiary"), QStringLiteral("#999"))
                        + QStringLiteral("; font-size: 12px;"));
    row->addWidget(hint);
    row->addStretch(1);
    auto* copy = new QPushButton(QStringLiteral(u"⧉ 复制全文"));
    copy->setToolTip(QStringLiteral(u"把提示词全文复制到剪贴板"));
    auto* view = new QPushButton(QStringLiteral(u"只看不改"));
    view->setToolTip(QStringLiteral(u"关闭且不修改原提示词（纯查看）"));
    auto* done = new QPushButton(QStringLiteral(u"完成，填回"));
    row->addWidget(copy);
    row->addWidget(view);
    row->addWidget(done);
    v->addLayout(row);
    // The timer below fires 1.2 seconds after a click, when the dialog and its button may already
    // be gone; the guarded pointer is then null and the label is not touched.
    QPointer<QPushButton> cp(copy);
    connect(copy, &QPushButton::clicked, &dlg, [ed, cp] {
        quietly([&] {
            QApplication::clipboard()->setText(ed->toPlainText());
            cp->setText(QStringLiteral(u"✓ 已复制"));
            QTimer::singleShot(1200, cp, [cp] {
                if (cp)
                    cp->setText(QStringLiteral(u"⧉ 复制全文"));
            });
        });
    });
    connect(view, &QPushButton::clicked, &dlg, &QDialog::reject);
    connect(done, &QPushButton::clicked, &dlg, &QDialog::accept);
    ed->setFocus();
    // The dialog is on the stack, so its editor can still be read after exec. Unchanged text is
    // not written back, since setPlainText would reset the cursor and the undo history of the
    // prompt.
    if (dlg.exec() == QDialog::Accepted && ed->toPlainText() != ed_prompt->toPlainText())
        ed_prompt->setPlainText(ed->toPlainText());
}

}  // namespace ovx
