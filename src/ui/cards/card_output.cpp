// The card editor's run-facing part: its window, locking and the status line,
// the collection of its controls into the card record, the output folder
// (root, line, choice, suffix, opening), the product name and history key,
// the output count and drive badge, the run history, and the run button.
#include "ui/cards/card_widget.h"

#include "common/app_files.h"
#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "history/history_store.h"
#include "platform/shell.h"
#include "session/cards/card_names.h"
#include "session/cards/out_root.h"
#include "session/run/run_texts.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/out_badge.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/soft_dialogs.h"
#include "ui/widgets/widgets.h"

#include <utility>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx {

namespace {

// Marks the output line when a run would find no folder to write to; _refresh_out() takes it off
// again with an empty style sheet.
const QString RED_LINE = QStringLiteral("color: #e06c5c; font-weight: 600;");

// Characters a product name may not hold: it names a folder and output files.
const QString NAME_FORBIDDEN = QStringLiteral("\\/:*?\"<>|");

history::HistoryStore& history_of()
{
    // The history methods below all fetch their store here, so a store set in seams serves
    // reading, clearing and exporting alike.
    return CardWidget::seams.history ? *CardWidget::seams.history : history::history_store();
}

// A field of a history entry: its default when missing, else its text form.
QString entry_text(const Json& e, const char* key, const QString& fallback = {})
{
    // Only a missing key, or an entry that is no object, gives the fallback; a value that is
    // present goes through str_of() whatever its type.
    if (!e.is_object() || !e.contains(key))
        return fallback;
    return str_of(e[key]);
}

// ✅ for a run that ended as asked, ⚠ for one that stopped after some
// outputs, ❌ for one that made none.
QString history_mark(const Json& e)
{
    // Success is asked first, so the count matters only for a run that did not end well: 3 outputs
    // give ⚠, and 0 or an unreadable count gives ❌.
    if (history::entry_ok(e))
        return QStringLiteral("✅");
    return int_of(member(e, "count")).value_or(0) > 0 ? QStringLiteral("⚠") : QStringLiteral("❌");
}

double entry_seconds(const Json& e)
{
    const Json& v = member(e, "duration");
    // A missing, empty or unreadable duration counts as 0 seconds, so the history line can still
    // be built.
    if (!json_truthy(v))
        return 0.0;
    return float_of(v).value_or(0.0);
}

}  // namespace

// ---------------- lock, status ----------------

void CardWidget::set_locked(bool locked)
{
    // btn_run is among the controls below, and run_card() returns at once while it is disabled:
    // the lock is also what keeps a second start out. Each pointer is tested because a control may
    // not be there.
    const bool on = !locked;
    for (QWidget* w : std::initializer_list<QWidget*>{chk_enable, ed_operator, ed_prefix, sp_count, cb_mode, btn_rescan,
                                                      btn_run, btn_reset_used, btn_undo, btn_src, btn_pick, ed_suffix})
        if (w)
            w->setEnabled(on);
    if (ck_compress)
        ck_compress->setEnabled(on);
    for (QWidget* w : std::initializer_list<QWidget*>{btn_border, btn_border_clear, cb_outbr, btn_excl})
        if (w)
            w->setEnabled(on);
    for (const TrackRow& r : tracks_.rows)
        for (QWidget* w : std::initializer_list<QWidget*>{r.sp_take, r.sp_use, r.chk_en, r.chk_lead, r.sp_group})
            if (w)
                w->setEnabled(on);
    // The buttons are held through QPointer, so one that was deleted meanwhile reads as null and
    // is skipped.
    for (const QPointer<QPushButton>& b : std::as_const(tracks_.move_btns))
        if (b)
            b->setEnabled(on);
    // The card's list entry: its delete button follows the lock.
    quietly([&] {
        if (host_)
            host_->entry_locked(this, locked);
    });
}

void CardWidget::refresh_status(const QString& text, const std::optional<QString>& color)
{
    // Callers pass fixed colours; the known ones are exchanged for the theme's, so "#8fd08f"
    // becomes th("green"). Others, such as "#c07414", pass unchanged, and no colour at all gives
    // the theme's light text.
    QString c = color.value_or(QString());
    if (c == QLatin1String("#8fd08f") || c == QLatin1String("#7ec87e"))
        c = th("green");
    else if (c == QLatin1String("#d0a070"))
        c = th("orange");
    else if (c == QLatin1String("#e0a060"))
        c = th("warn");
    else if (c == QLatin1String("#e08080") || c == QLatin1String("#c88"))
        c = th("red");
    if (c.isEmpty())
        c = th("text_light");
    // Setting a style sheet makes Qt style the label anew, so it is done only when the colour
    // differs from the last one. The comparison uses the colour after the exchange above, so a
    // changed theme value is noticed too.
    if (out_.st_color != c) {
        out_.st_color = c;
        lbl_status->setStyleSheet(QStringLiteral("color: ") + c + QStringLiteral("; font-size: 12px;"));
        lbl_head_status->setStyleSheet(QStringLiteral("color: ") + c + QStringLiteral("; font-size: 11px;"));
    }
    lbl_status->setText(text);
    // The head label gets a short form: a text of 14 characters stays whole, one of 15 becomes its
    // first 14 and "…".
    lbl_head_status->setText(textform::cp_len(text) > 14 ? textform::cp_left(text, 14) + QStringLiteral("…") : text);
}

// ---------------- the card record ----------------

Json& CardWidget::get_params()
{
    // Works on the card's own record and returns a reference to it, not a copy. A record that is
    // no object is replaced by an empty one before the CardEdit is made on it, so the setters
    // below have keys to write to.
    Json& d = data();
    if (!d.is_object())
        d = Json::object();
    // A control that is not there keeps the record's value, or the key's
    // default when the record has none.
    model::CardEdit edit(d);
    if (chk_enable)
        edit.set_enabled(chk_enable->isChecked());
    else
        edit.keep_enabled();
    if (ed_operator)
        edit.set_operator_name(textform::strip(ed_operator->text()));
    else
        edit.keep_operator_name();
    if (ed_prefix)
        edit.set_name_prefix(textform::strip(ed_prefix->text()));
    else
        edit.keep_name_prefix();
    if (sp_count)
        edit.set_count(sp_count->value());
    else
        edit.keep_count();
    // A combo box without a selection has no data to offer; the mode that CardView reads from the
    // record is then written back.
    if (cb_mode && cb_mode->currentIndex() >= 0)
        edit.set_dedup_mode(cb_mode->currentData().toString());
    else
        edit.set_dedup_mode(model::CardView(d).dedup_mode());
    if (ck_compress)
        edit.set_compress(ck_compress->isChecked());
    else
        edit.keep_compress();
    // Unlike the controls above, a missing bitrate box leaves the record as it is, without even a
    // default.
    if (cb_outbr) {
        if (cb_outbr->currentIndex() >= 0)
            edit.set_out_bitrate(cb_outbr->currentData().toString());
        else
            edit.keep_out_bitrate();
    }
    edit.blank_unset_texts();

    // The rows are the authority: the tracks become the rows' tracks in the
    // order shown, each with the values of its row's controls.
    std::vector<TrackRow> rows;
    // An empty result, be it from a card without rows or from a failed call, skips the whole
    // block: the record keeps its tracks instead of losing them.
    quietly([&] { rows = _ordered_rows(); });
    if (!rows.empty()) {
        Json ordered = Json::array();
        // One place per entry of tracks_.rows; -1 remains for a row whose track does not make it
        // into the new array.
        std::vector<int> position(tracks_.rows.size(), -1);
        for (const TrackRow& r : rows) {
            Json* t = row_track(r);
            if (!t)
                continue;
            // The control's value wins, then the record's, then the default. Without a control, a
            // stored null in take or use counts as missing and becomes 1 or 0; the other three
            // fall back only when the key is absent.
            if (t->is_object()) {
                (*t)["take"] = r.sp_take ? Json(r.sp_take->value()) : member(*t, "take").is_null() ? Json(1) : (*t)["take"];
                (*t)["use"] = r.sp_use ? Json(r.sp_use->value()) : member(*t, "use").is_null() ? Json(0) : (*t)["use"];
                (*t)["enabled"] = r.chk_en ? Json(r.chk_en->isChecked()) : t->value("enabled", Json(true));
                (*t)["lead"] = r.chk_lead ? Json(r.chk_lead->isChecked()) : t->value("lead", Json(false));
                (*t)["group"] = r.sp_group ? Json(r.sp_group->value()) : t->value("group", Json(0));
            }
            // Copied rather than moved, because the record's present array is still read for the
            // rows that follow; set_tracks() replaces it only after the loop.
            ordered.push_back(*t);
            // The rows walked here are copies in display order, so each is matched to its original
            // by its item. With A, B, C stored and C, A, B shown, position becomes 1, 2, 0.
            for (std::size_t k = 0; k < tracks_.rows.size(); ++k)
                if (tracks_.rows[k].item == r.item)
                    position[k] = int(ordered.size()) - 1;
        }
        // The old array goes here, so no track pointer taken in the loop may be used afterwards;
        // the row indices are renewed right after.
        edit.set_tracks(std::move(ordered));
        // The rows now point at their tracks' new places.
        for (std::size_t k = 0; k < tracks_.rows.size(); ++k)
            tracks_.rows[k].index = position[k];
    }

    quietly([&] {
        // An id is made only where none is stored. Existing ones must stay, or a card or track
        // would get a new identity each time its controls are collected.
        if (!json_truthy(model::CardView(d).uid_value()))
            edit.set_uid(mix::new_uid());
        Json& tracks = edit.tracks();
        if (tracks.is_array())
            for (Json& t : tracks)
                if (t.is_object() && !json_truthy(member(t, "tid")))
                    t["tid"] = u8(mix::new_uid());
    });
    edit.drop_null_tracks();
    return d;
}

// ---------------- output folder ----------------

QString CardWidget::_out_root_now()
{
    CardHost* host = host_;
    // Stays empty without a host, or when the host cannot name its group; the root is then asked
    // for without a group.
    QString grp;
    if (host)
        quietly([&] { grp = host->current_group(); });
    return host ? host->out_root(data(), grp) : resolve_out_root_from(data(), nullptr, grp);
}

void CardWidget::_refresh_out()
{
    QString root;
    // Three outcomes follow: a root gives the folder of today's batch, a card of the dedup block
    // without one is pointed to the block's setting, and any other card is asked to choose. The
    // last two are red, as is a root that does not exist.
    quietly([&] { root = _out_root_now(); });
    // A card of the dedup block writes only to the block's folder: its own
    // folder is not where a run would go.
    const bool block_root = host_ && view().mode_is("final");
    // Without a host there is no block to ask, so block_root is false and even a "final" card
    // shows its own folder.
    if (root.isEmpty() && !block_root)
        root = value_text(view().out_dir_value());
    const QString suffix = textform::strip(value_text(view().folder_suffix_value()));
    if (!root.isEmpty()) {
        // The line shows the dated folder, but the check below is made on the root alone: today's
        // folder may not exist yet, and that is no reason for red.
        const QString folder = _batch_dir_of(root, value_text(view().product_value()), suffix, today());
        lbl_out->set_line(folder + QLatin1Char('/'));
        quietly([&] {
            if (QFileInfo(root).isDir()) {
                // Clears the red left from an earlier call, for instance after a drive has come
                // back.
                lbl_out->setStyleSheet(QString());
            } else {
                lbl_out->setStyleSheet(RED_LINE);
                lbl_out->set_line(folder + QLatin1Char('/'), QStringLiteral("产出目录不存在（可能被移动/删除，或盘符断连）"));
            }
        });
        return;
    }
    if (block_root) {
        lbl_out->set_line(QStringLiteral("未选择（去重版块底部的产出目录）"),
                          QStringLiteral("去重版块的卡都出到版块底部选的产出目录；那里还没选，这张卡跑不了。"));
        quietly([&] { lbl_out->setStyleSheet(RED_LINE); });
        return;
    }
    lbl_out->set_line(QStringLiteral("未选择（点选目录）"),
                      QStringLiteral("没选产出目录 ⇒ 这张卡出片会被跳过（一条都不出）。点右边「选目录」。"));
    quietly([&] { lbl_out->setStyleSheet(RED_LINE); });
}

void CardWidget::_pick_dir()
{
    // An empty group stands for "全部"; the title, the stored key and the closing notice all depend
    // on it.
    QString group;
    if (CardHost* host = host_)
        quietly([&] { group = host->current_group(); });
    const QString title = QStringLiteral("选择输出目录（产品层，如 成片库/单组A/7月产品A）\u3000—\u3000") +
                          (group.isEmpty() ? QStringLiteral("只改「全部」") : QStringLiteral("只改「%1」这个分组").arg(group));
    QString start = _out_root_now();
    if (start.isEmpty())
        start = value_text(view().out_dir_value());
    // The seam, when set, takes the place of the system dialog. An empty answer means cancelled,
    // and nothing has been written by then.
    const QString chosen = seams.choose_dir ? seams.choose_dir(this, title, start)
                                            : QFileDialog::getExistingDirectory(this, title, start);
    if (chosen.isEmpty())
        return;
    model::CardEdit edit = this->edit();
    // The folder is stored under the group in every case, but the card's general out_dir changes
    // only without a group: a choice made in group "A" leaves it alone.
    edit.set_out_dir_for_group(group, chosen);
    edit.set_out_dir_manual(true);
    if (group.isEmpty())
        edit.set_out_dir(chosen);
    _refresh_out();
    // Forced, because the last count may be younger than OUT_COUNT_TTL yet belong to the former
    // folder. Both refreshes read the record, so they come after the edits.
    _refresh_out_count(true);
    if (CardHost* host = host_) {
        host->save_cards();
        host->notice(QStringLiteral("「%1」的产出目录已设：%2").arg(group.isEmpty() ? QStringLiteral("全部") : group, chosen));
    }
}

void CardWidget::_open_out_dir()
{
    // Looks for a root in three places, each only if the one before gave none: the root in force,
    // the card's own folder, then the output root the host shows.
    QString root = _out_root_now();
    if (root.isEmpty())
        root = textform::strip(value_text(view().out_dir_value()));
    if (root.isEmpty())
        if (CardHost* host = host_)
            quietly([&] { root = textform::strip(host->shown_output_root()); });
    if (root.isEmpty()) {
        inform(QStringLiteral("提示"), QStringLiteral("还没设置产出目录。\n先点上面的「选目录」选一个。"));
        return;
    }
    const QString product = textform::strip(value_text(view().product_value()));
    const QString suffix = value_text(view().folder_suffix_value());
    // Ordered from the narrowest to the widest, so the user lands as near to today's outputs as
    // the disk allows. Without a product the second entry is the root itself.
    const QStringList candidates{_batch_dir_of(root, product, suffix, today()),
                                 product.isEmpty() ? root : path_join(root, product), root};
    for (const QString& c : candidates) {
        if (c.isEmpty() || !QFileInfo(c).isDir())
            continue;
        QString err;
        const bool opened = seams.open_folder ? seams.open_folder(c, &err) : platform::open_with_default(c, &err);
        if (!opened)
            inform(QStringLiteral("提示"), QStringLiteral("打开目录失败：") + err);
        // The first folder that exists ends the search, even if opening it failed; one message is
        // enough.
        return;
    }
    // Reached only when none of the candidates is a directory, the root included.
    inform(QStringLiteral("提示"), QStringLiteral("产出目录不存在（可能被移动/删除，或盘符断连）：\n") + root);
}

void CardWidget::_on_suffix_changed(const QString& /*t*/)
{
    // The record is written first because _refresh_out() takes the suffix from there, not from the
    // field. The text is stripped, so blanks around it do not reach the folder name.
    edit().set_folder_suffix(textform::strip(ed_suffix->text()));
    _refresh_out();
    if (CardHost* host = host_)
        host->save_cards();
}

// ---------------- product name and history key ----------------

QString CardWidget::_display_name()
{
    return _name_with_index(data());
}

QString CardWidget::_product_key()
{
    // The same text as _display_name(): the history is read, cleared and exported under the name
    // the card shows.
    return _name_with_index(data());
}

void CardWidget::_rename_product()
{
    // A card without a product starts from "未命名"; confirming that text unchanged counts as no
    // change and stores nothing.
    const QString old = view().has_product() ? value_text(view().product_value()) : QStringLiteral("未命名");
    const QString title = QStringLiteral("重命名卡片");
    const QString label = QStringLiteral("产品名（左侧列表/产出文件夹同步，下一批生效）：");
    std::optional<QString> answer;
    if (seams.ask_text) {
        answer = seams.ask_text(this, title, label, old);
    } else {
        bool ok = false;
        const QString t = QInputDialog::getText(this, title, label, QLineEdit::Normal, old, &ok);
        if (ok)
            answer = t;
    }
    // No answer means the dialog was cancelled and passes in silence; an empty answer goes on and
    // is refused below with a message.
    if (!answer)
        return;
    QString cleaned;
    // Forbidden characters are dropped, not refused: "A/B:1" becomes "AB1". Stripping comes
    // afterwards because a removal can lay blanks bare, as in "? A". The message appears only if
    // nothing usable is left.
    for (const QChar ch : *answer)
        if (!NAME_FORBIDDEN.contains(ch))
            cleaned += ch;
    cleaned = textform::strip(cleaned);
    // "." and ".." would put the outputs beside or above the root.
    const bool refused = cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..");
    if (refused || cleaned == old) {
        if (cleaned != old)
            lbl_status->setText(QStringLiteral("名字含非法字符：反斜杠 冒号 星号 问号 引号 尖括号 竖线，请重试"));
        return;
    }
    // Must come before _display_name(), which builds its text from the record.
    edit().set_product(cleaned);
    lbl_product->setText(_display_name());
    _refresh_name_preview();
    // An output root named after the old product follows the new name.
    QString od = value_text(view().out_dir_value());
    // Separators at the end go first, so that base_name() sees the last folder: with the product
    // "Old" renamed to "New", "D:/out/Old/" becomes "D:/out/New". A root whose last folder has
    // another name stays as it is.
    while (od.endsWith(QLatin1Char('/')) || od.endsWith(QLatin1Char('\\')))
        od.chop(1);
    if (!od.isEmpty() && base_name(od) == old)
        edit().set_out_dir(path_join(dir_name(od), cleaned));
    _refresh_out();
    if (CardHost* host = host_) {
        host->entry_renamed(this, cleaned);
        host->save_cards();
    }
    lbl_status->setText(QStringLiteral("已重命名：") + cleaned + QStringLiteral("（下一批产出写入新名字文件夹，旧文件夹原样保留）"));
}

// ---------------- output count and drive badge ----------------

namespace {

void show_badge(QLabel* lbl, const OutCountBadge& b)
{
    // The text is set only when it differs, so a repeated badge does not make the label lay itself
    // out again.
    if (lbl->text() != b.text)
        lbl->setText(b.text);
    set_style_sheet(lbl, b.style);
    lbl->setToolTip(b.tip);
}

}  // namespace

QString CardWidget::_count_root()
{
    // Chooses the root by the same rule as _refresh_out(), so the badge and the output line speak
    // of one place. Empty means there is nothing to count.
    QString root;
    quietly([&] { root = _out_root_now(); });
    // A card of the dedup block writes only to the block's folder: its own
    // folder is not where a run would go.
    const bool block_root = host_ && view().mode_is("final");
    if (root.isEmpty() && !block_root)
        root = value_text(view().out_dir_value());
    return root;
}

QString CardWidget::_count_folder(const QString& root)
{
    // The card's own folder below a root that many cards share: its dated
    // folders are there, the other cards' are beside it.
    QString folder = root;
    // path() takes the last part off the batch folder and so leaves the one that holds the dated
    // folders. If the batch folder cannot be worked out, the root itself is counted.
    quietly([&] { folder = QFileInfo(run_batch_dir(data(), root)).path(); });
    return folder;
}

void CardWidget::_refresh_out_count(bool force)
{
    const QString root = _count_root();
    if (root.isEmpty()) {
        show_badge(lbl_out_count, badge_no_root());
        return;
    }
    const double t = now();
    // A running count holds others back for 30 s only, so one that never reports cannot block the
    // badge for good: begun at 100 s, it defers a request at 120 s, while one at 131 s starts a
    // new count.
    if (out_.cnt_busy && t - out_.cnt_ts < 30.0) {
        // A count already on its way may have started before the last
        // outputs: a forced request is taken up once it is in.
        if (force)
            out_.cnt_again = true;
        return;
    }
    // An unforced request within OUT_COUNT_TTL of the last start keeps the badge that is there.
    if (!force && t - out_.cnt_ts < OUT_COUNT_TTL)
        return;
    // The time of the start, not of the result: both the 30 s above and OUT_COUNT_TTL run from
    // here.
    out_.cnt_ts = t;
    out_.cnt_busy = true;
    out_.cnt_again = false;
    show_badge(lbl_out_count, badge_counting());
    try {
        auto job = std::make_shared<OutCountJob>(out_.cnt_sig, _count_folder(root), force, seams.now);
        // The job is shared, so the card's reference and the one handed to start_out_count() each
        // keep it alive.
        out_.cnt_job = job;
        start_out_count(job);
    } catch (...) {
        // With the flag left up, a forced request would be put off for 30 s although no count is
        // running.
        out_.cnt_busy = false;
    }
}

void CardWidget::_apply_out_count(const QString& folder, long long n, double free_gib)
{
    // Lowered first, since the calls below may start the next count and would otherwise find this
    // one still busy.
    out_.cnt_busy = false;
    if (CardHost* host = host_)
        quietly([&] { host->count_done(this); });
    const QString cur = _count_root();
    // The folder may have changed while the count ran, through another group, product or root. A
    // result for the old one is thrown away and the present folder is counted instead.
    if (cur.isEmpty() || out_count_key(folder) != out_count_key(_count_folder(cur))) {
        out_.cnt_ts = 0.0;
        _refresh_out_count(true);
        return;
    }
    // Judged on the root, not on the card's folder below it; if the root is missing, the badge
    // gets the root's path rather than the folder's.
    const bool is_dir = QFileInfo(cur).isDir();
    show_badge(lbl_out_count, badge_for_result(is_dir ? folder : cur, is_dir, n, free_gib));
    // A forced request came while this count was out: count again now.
    if (std::exchange(out_.cnt_again, false)) {
        out_.cnt_ts = 0.0;
        _refresh_out_count(true);
    }
}

// ---------------- run history ----------------

QString CardWidget::_fmt_duration(double sec)
{
    return fmt_duration_text(sec);
}

void CardWidget::_refresh_history()
{
    const Json entries = history_of().load_product_history(_product_key());
    if (!entries.is_array() || entries.empty()) {
        lbl_hist->setText(QStringLiteral("历史：暂无"));
        return;
    }
    // The last entry is the one shown as "最近"; _open_history() walks the list from the same end.
    const Json& e = entries.back();
    // A run that stopped or failed says why, whatever it made.
    const QString cause = history::entry_cause(e);
    // A missing count reads as "0", while other missing fields leave their place empty. The cause
    // is put in only when there is one, separator included.
    lbl_hist->setText(QStringLiteral("历史 %1 条 · 最近：").arg(entries.size()) + entry_text(e, "time") +
                      QLatin1Char(' ') + entry_text(e, "count", QStringLiteral("0")) + QStringLiteral("条 ") +
                      history_mark(e) + QLatin1Char(' ') + _fmt_duration(entry_seconds(e)) +
                      (cause.isEmpty() ? QString() : QStringLiteral(" · ") + cause) + QStringLiteral(" · ") +
                      entry_text(e, "out"));
}

void CardWidget::_open_history()
{
    const QString key = _product_key();
    const Json entries = history_of().load_product_history(key);
    // The dialog lives on the stack and exec() blocks until it closes; its widgets and layouts
    // belong to it and go with it on return.
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("history_dialog"));
    dlg.setWindowTitle(QStringLiteral("历史记录 · ") + key);
    dlg.resize(560, 360);
    auto* lay = new QVBoxLayout(&dlg);
    auto* list = new QListWidget(&dlg);
    list->setObjectName(QStringLiteral("history_list"));
    list->setStyleSheet(QStringLiteral("QListWidget { background: ") + th("list_bg") + QStringLiteral("; color: ") +
                        th("text_bright") + QStringLiteral("; font-size: 12px; border: 1px solid ") + th("card_border") +
                        QStringLiteral("; border-radius: 4px; }"));
    if (entries.is_array())
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const Json& e = *it;
            QString second = entry_text(e, "out");
            // Each item has two lines; the second holds the output and, for a run that did not
            // succeed, its cause as well.
            if (!history::entry_ok(e))
                second += QStringLiteral("  错误：") + history::entry_cause(e);
            list->addItem(entry_text(e, "time") + QStringLiteral("  ") + entry_text(e, "count", QStringLiteral("0")) +
                          QStringLiteral("条 ") + history_mark(e) + QStringLiteral("  ") +
                          _fmt_duration(entry_seconds(e)) + QStringLiteral("  [") + entry_text(e, "mode") +
                          QStringLiteral("]\n") + second);
        }
    lay->addWidget(list);
    auto* row = new QHBoxLayout;
    auto* exp = new QPushButton(QStringLiteral("导出 CSV"), &dlg);
    exp->setObjectName(QStringLiteral("history_export"));
    // The export reads the history again itself and reports on the card's status line. It leaves
    // the dialog open; only the other button closes it.
    connect(exp, &QPushButton::clicked, this, guarded_slot("_export_history", [this] { _export_history(); }));
    row->addWidget(exp);
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), &dlg);
    close->setObjectName(QStringLiteral("history_close"));
    connect(close, &QPushButton::clicked, &dlg, &QDialog::accept);
    row->addWidget(close);
    lay->addLayout(row);
    // Called with the dialog fully built and just before exec() blocks, the last moment at which
    // it can still be reached from here.
    if (seams.before_dialog)
        seams.before_dialog(dlg);
    dlg.exec();
}

void CardWidget::_clear_history()
{
    const QString key = _product_key();
    const Json entries = history_of().load_product_history(key);
    const qsizetype n = entries.is_array() ? qsizetype(entries.size()) : 0;
    // Without entries there is nothing to confirm, so the question is not asked.
    if (n == 0)
        return;
    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("清理历史"));
    box.setText(QStringLiteral("清空「%1」的 %2 条历史记录？（不可撤销）").arg(key).arg(n));
    QPushButton* yes = box.addButton(QStringLiteral("清空"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::NoRole);
    run_box(box);
    // Compared with the one button that agrees: cancelling and closing the box by other means both
    // leave the history alone.
    if (box.clickedButton() != yes)
        return;
    const int removed = history_of().clear_history(key);
    // Read again from the store rather than blanked, so the line shows what is really left,
    // whichever way the clearing went.
    _refresh_history();
    // A failed rewrite leaves the file as it was: say so rather than report
    // a clean-up that did not happen.
    if (removed > 0)
        refresh_status(QStringLiteral("已清理 %1 条历史").arg(n), QStringLiteral("#d0a070"));
    else
        refresh_status(QStringLiteral("清理失败，历史未改动"), QStringLiteral("#c88"));
}

void CardWidget::_export_history()
{
    const QString key = _product_key();
    const Json entries = history_of().load_product_history(key);
    const qsizetype n = entries.is_array() ? qsizetype(entries.size()) : 0;
    // Checked before the file dialog, so nobody is asked for a path when there is nothing to
    // write.
    if (n == 0) {
        refresh_status(QStringLiteral("没有历史可导出"), QStringLiteral("#c88"));
        return;
    }
    const QString caption = QStringLiteral("导出历史 CSV");
    const QString suggested = key + QStringLiteral("-历史.csv");
    const QString filter = QStringLiteral("CSV 文件 (*.csv)");
    QString path = seams.save_file ? seams.save_file(this, caption, suggested, filter)
                                   : QFileDialog::getSaveFileName(this, caption, suggested, filter);
    if (path.isEmpty())
        return;
    // The comparison ignores case: "a.CSV" stays as it is, while "a.txt" becomes "a.txt.csv"
    // instead of losing its own ending.
    if (!path.toLower().endsWith(QLatin1String(".csv")))
        path += QStringLiteral(".csv");
    history_of().export_history(key, path);
    refresh_status(QStringLiteral("已导出 %1 条历史 → ").arg(n) + path, QStringLiteral("#8fd08f"));
}

// ---------------- run button ----------------

void CardWidget::run_card()
{
    // The button's state stands for the lock, so a call that does not come from a click is refused
    // during a run as well.
    if (!btn_run->isEnabled())
        return;
    // The events handled below may delete this card; from then on only self may be asked, and no
    // member touched before it has answered.
    QPointer<CardWidget> self(this);
    quietly([&] {
        set_locked(true);
        refresh_status(QStringLiteral("准备中…"), QStringLiteral("#8a8a8a"));
        // The lock and the status are painted before the run's work begins;
        // clicks that arrive meanwhile find the button disabled.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    if (!self)
        return;
    // Read after the events ran: a host torn down meanwhile has let go.
    CardHost* host = host_;
    // Set only after the host's call has returned. Without a host it stays false, and the lock
    // taken above is undone at the end.
    bool started = false;
    try {
        if (host) {
            host->run_card(this);
            started = true;
        }
    } catch (...) {
        // The host's call may have deleted the card before it threw, hence the test. The lock is
        // taken back so that the card can be used again, and the error still goes on to the
        // caller.
        if (self) {
            set_locked(false);
            refresh_status(QString(), QString());
        }
        throw;
    }
    // After a successful hand-over the controls stay locked: nothing in this method releases them,
    // so whoever ends the run has to call set_locked(false).
    if (!started && self) {
        set_locked(false);
        refresh_status(QString(), QString());
    }
}

}  // namespace ovx
