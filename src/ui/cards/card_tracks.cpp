// The card editor's track list: one row per track with its rules and
// buttons, the order of the rows and their moves, the gathering of groups,
// and the list's height inside the hosting scroll area.
#include "ui/cards/card_widget.h"
#include "ui/cards/split_row.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"
#include "engine/model/track.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace ovx {

namespace {

// What a row's name and its notes keep above their shortest forms on one line
// before the notes take a second line.
constexpr int TRACK_TEXT_KEEP = 60;

// Runs the end of a rebuild however the building of the rows ends.
template <class F>
struct Finally {
    // Held by value, so the callable lives as long as the guard and runs once, at the end of the
    // scope, also when an exception passes through. A destructor is noexcept by default: an
    // exception that got out of fn would end the program.
    F fn;
    ~Finally() { fn(); }
};
// Lets `Finally finish{...}` take its type from the lambda, whose type cannot be written out.
template <class F>
Finally(F) -> Finally<F>;

// A whole-number field of a track for its row: the default when missing,
// false-like (for `group`) or unreadable, then held within the spin box.
int row_int(const Json& t, const char* key, long long fallback, bool empty_is_default, int lo, int hi)
{
    // Examples: a take of 80 with limits 1 to 50 gives 50, a missing use gives its fallback 0, and
    // a track that is no object gives the fallback for any key.
    const Json& v = member(t, key);
    long long n = fallback;
    // With empty_is_default a null or other false-like value counts as missing. Without it the
    // value still goes to int_of, and the fallback steps in only when that finds no number.
    if (t.is_object() && t.contains(key) && !(empty_is_default && !json_truthy(v)))
        n = int_of(v).value_or(fallback);
    // Clamped while still a long long: a stored 5000000000 ends at the upper limit instead of
    // being cut to some other int.
    return int(std::clamp<long long>(n, lo, hi));
}

QPushButton* small_button(const QString& text, const char* qss, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFixedSize(22, 20);
    b->setStyleSheet(QString::fromUtf8(qss));
    return b;
}

// A label of a row that gives way, elided, when the row is short of room,
// and then shows its whole text on hover.
ElidedLabel* row_label(const QString& text, const QString& qss, QWidget* row)
{
    auto* l = new ElidedLabel(text, row);
    l->setStyleSheet(qss);
    keep_tip(l, QString());
    return l;
}

// Two overlapping sheets, the front one whole: drawn rather than a font's
// glyph, so the button shows the same on every machine.
QIcon clone_icon(const QColor& ink)
{
    // The pixmap has 24 by 24 real pixels but is drawn in 12 by 12 units. The ratio has to be set
    // before the painter opens, or the shapes would fill only a quarter of it.
    constexpr qreal dpr = 2.0;
    QPixmap pm(QSize(12, 12) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 1.2));
    const QRectF back(0.6, 0.6, 7.2, 7.2);
    const QRectF front(4.2, 4.2, 7.2, 7.2);
    // The back sheet may draw only outside the front one plus a margin of 1. The front spans 4.2
    // to 11.4, so the hole starts at 3.2, and the back sheet (0.6 to 7.8) loses its lower right
    // corner with a small gap around the front.
    QPainterPath outside;
    outside.addRect(QRectF(0, 0, 12, 12));
    QPainterPath covered;
    covered.addRect(front.adjusted(-1.0, -1.0, 1.0, 1.0));
    p.setClipPath(outside.subtracted(covered));
    p.drawRoundedRect(back, 1.2, 1.2);
    // The front sheet lies wholly inside the hole of the clip and would not appear while the clip
    // is on.
    p.setClipping(false);
    p.drawRoundedRect(front, 1.2, 1.2);
    // Painting must be over before the pixmap is handed to the icon.
    p.end();
    return QIcon(pm);
}

}  // namespace

GroupColor CardWidget::_group_color(const Json& g)
{
    return group_color(g);
}

// Colours the bar and the number of one row from the spin box's present value, so call it after
// the value has changed. A group without a bar colour gives a transparent bar; one without a
// number colour clears the spin box's own style, which takes it back to the inherited look.
void CardWidget::_apply_group_color(QFrame* bar, QSpinBox* spin)
{
    const GroupColor c = group_color(spin->value());
    bar->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(c.bar.value_or(QStringLiteral("transparent"))));
    spin->setStyleSheet(c.num ? QStringLiteral("color: %1;").arg(*c.num) : QString());
}

long long CardWidget::_track_avail(const Json& t)
{
    return track_avail(t);
}

// ---- rebuild -----------------------------------------------------------------------

void CardWidget::_rebuild_track_rows()
{
    // The card's own signals stay blocked until the finish step below sets them free. That step
    // sets the flag to false rather than restoring an earlier state, so a block set by a caller
    // does not outlast a rebuild.
    blockSignals(true);
    // Hidden first because the old buttons live on until the event loop deletes them, while the
    // list items they captured die in clear() below; a hidden button cannot be clicked in between.
    // The QPointer is null for a row that is already gone.
    quietly([this] {
        for (const QPointer<QWidget>& w : std::as_const(tracks_.row_widget))
            quietly([&] {
                if (w)
                    w->hide();
            });
    });
    // Has to come before clear(), which deletes the items these pointers refer to.
    quietly([this] {
        for (const TrackRow& r : tracks_.rows)
            quietly([&] { track_list->removeItemWidget(r.item); });
    });
    // The old rows go with the event loop. They stay hidden children of the
    // viewport until then: taking them out of it first would only make the
    // toolkit work out their style sheets once more.
    quietly([this] {
        // Deferred, since a rebuild can start from a click on a button inside one of these rows (a
        // move up or down); deleting the row at once would destroy the button while its signal is
        // still being delivered.
        for (const QPointer<QWidget>& w : std::as_const(tracks_.row_widget))
            quietly([&] {
                if (w)
                    w->deleteLater();
            });
    });
    // Deletes the items, so the item pointers in tracks_.rows are stale from here until that list
    // is emptied just below.
    track_list->clear();
    tracks_.rows.clear();
    tracks_.info.clear();
    tracks_.name_lbl.clear();
    tracks_.go_to.clear();
    tracks_.row_widget.clear();
    tracks_.pick_btn.clear();
    tracks_.move_btns.clear();

    // However the rows end, the editor is fitted, refreshed and unblocked.
    Finally finish{[this] {
        // Each step is wrapped on its own, so a failure in one does not keep the later ones from
        // running. The height comes first, and the host is told last, when the signals are free
        // again.
        quietly([this] { _sync_track_height(); });
        quietly([this] { _update_limit(); });
        quietly([this] { _refresh_used(); });
        quietly([this] {
            // The search covers the whole editor and not just the rows: a tooltip set anywhere in
            // it is emptied here unless keeps_tip holds for its widget.
            for (QWidget* w : findChildren<QWidget*>())
                if (!w->toolTip().isEmpty() && !keeps_tip(w))
                    w->setToolTip(QString());
        });
        quietly([this] { blockSignals(false); });
        quietly([this] {
            if (CardHost* host = host_)
                host->rows_rebuilt(this);
        });
    }};
    // The finish object lives until the function returns, so its steps see the complete set of
    // rows and the updated rows_from. If the stored value is no array, the list just stays empty.
    const Json& tracks = view().tracks_value();
    if (tracks.is_array())
        for (std::size_t i = 0; i < tracks.size(); ++i)
            build_row(tracks[i], int(i));
    // As the rows have it, their defaults written in.
    tracks_.rows_from = view().tracks_value();
}

// Builds the controls of one track, connects them and records them as a TrackRow at the very end.
// The index is the track's place in the stored array; the place on screen is asked of the list
// whenever it is needed, see _ordered_rows.
void CardWidget::build_row(const Json& t, int index)
{
    // A record without a name, count or readable numbers still gets a row, with
    // the defaults in place of what it lacks.
    const QString name = t.is_object() ? mix::text_of(member(t, "name")) : mix::text_of(t);
    const Json& count = member(t, "count");
    const QString count_text = t.is_object() && t.contains("count") ? str_of(count) : QStringLiteral("0");
    // Only a clone gets the delete button; its name label is amber instead of green.
    const bool is_clone = !mix::text_of(member(t, "clone_of")).isEmpty();
    const bool pending = json_truthy(member(t, "clone_src_pending"));
    const bool review = json_truthy(member(t, "pick_needs_review"));
    // Group 0 means no group. A false-like value counts as 0 too, and the limits match those of
    // the spin box further down.
    const int g = row_int(t, "group", 0, true, 0, 99);
    const GroupColor gc = group_color(g);

    // Made in its final place (the list's viewport), its controls in the row:
    // nothing is re-parented, so the style sheets are worked out once.
    auto* row = new QWidget(track_list->viewport());
    // The name, then its notes and picker, then the row's numbers: on one
    // line while they fit, else the notes and picker on a second line (a row
    // with every mark is wider than the list at 1280 px).
    auto* head = new QHBoxLayout;
    // The three layouts have no parent yet; SplitRow receives them once they are filled. The
    // controls already belong to the row, so adding them moves nothing.
    auto* notes = new QHBoxLayout;
    auto* nums = new QHBoxLayout;

    auto* bar = new QFrame(row);
    bar->setFixedWidth(3);
    bar->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(gc.bar.value_or(QStringLiteral("transparent"))));
    head->addWidget(bar);
    auto* btn_up = small_button(QStringLiteral("↑"), "QPushButton { font-size: 10px; padding: 0; }", row);
    head->addWidget(btn_up);
    auto* btn_dn = small_button(QStringLiteral("↓"), "QPushButton { font-size: 10px; padding: 0; }", row);
    head->addWidget(btn_dn);
    auto* btn_clone = small_button(QString(), "QPushButton { font-size: 11px; padding: 0; }", row);
    btn_clone->setObjectName(QStringLiteral("btn_clone"));
    // Painted in the theme colour of this moment; the icon takes another colour only when the row
    // is built again.
    btn_clone->setIcon(clone_icon(QColor(th("text_main"))));
    btn_clone->setIconSize(QSize(12, 12));
    keep_tip(btn_clone, QStringLiteral("复制这条轨：同一批素材再加一条轨，拿/次/组可另设"));
    // The name is captured by value. The track itself is a reference into the stored list, which
    // may have been replaced by the time of the click.
    connect(btn_clone, &QPushButton::clicked, this, guarded_slot("_clone_track", [this, name] { _clone_track(name); }));
    head->addWidget(btn_clone);
    if (is_clone) {
        auto* btn_del = small_button(QStringLiteral("×"), "QPushButton { font-size: 13px; padding: 0; color: #d64545; }", row);
        connect(btn_del, &QPushButton::clicked, this, guarded_slot("_delete_track", [this, name] { _delete_track(name); }));
        head->addWidget(btn_del);
    }
    // Shared by the check boxes and the take and use spin boxes. In this row each control gets its
    // value before its signal is connected; the other way round, merely filling in a row would
    // count as an edit by the user.
    auto hook = guarded_slot("_on_params_changed", [this] { _on_params_changed(); });
    auto* chk_en = new QCheckBox(QStringLiteral("启用"), row);
    chk_en->setStyleSheet(QStringLiteral("font-size: 11px;"));
    chk_en->setChecked(model::TrackView(t).enabled());
    connect(chk_en, &QCheckBox::toggled, this, hook);
    head->addWidget(chk_en);
    auto* chk_lead = new QCheckBox(QStringLiteral("开头"), row);
    chk_lead->setStyleSheet(QStringLiteral("font-size: 11px;"));
    chk_lead->setChecked(bool_or(t, "lead", false));
    connect(chk_lead, &QCheckBox::toggled, this, hook);
    head->addWidget(chk_lead);
    auto* name_lbl = row_label(
        QStringLiteral("%1 (%2素材)").arg(name, count_text),
        is_clone ? QStringLiteral("color: #9a6a1a; background: #f7e8cd; border: 1px solid #e3c793; border-radius: 6px; "
                                  "padding: 1px 6px; font-size: 12px; font-weight: 600;")
                 : QStringLiteral("color: ") + th("green") +
                       QStringLiteral("; background: #eaf2ee; border: 1px solid #c3d8cf; border-radius: 6px; padding: "
                                      "1px 6px; font-size: 12px; font-weight: 600;"),
        row);
    head->addWidget(name_lbl);
    tracks_.name_lbl.insert(name, name_lbl);
    if (pending) {
        auto* pend = row_label(QStringLiteral("复制轨来源不明确，请重新确认"),
                               QStringLiteral("color: #a35f0d; background: #fdf1e0; border: 1px solid #e8c99a; "
                                              "border-radius: 6px; padding: 1px 6px; font-size: 11px; font-weight: 600;"),
                               row);
        notes->addWidget(pend);
    }
    auto* btn_pick = new QPushButton(row);
    btn_pick->setFixedHeight(22);
    btn_pick->setCursor(Qt::PointingHandCursor);
    btn_pick->setStyleSheet(
        review ? QStringLiteral("QPushButton { font-size: 11px; font-weight: 600; padding: 0 8px; border-radius: 4px; color: "
                                "#a35f0d; background: rgba(192,116,20,0.10); border: 1px solid #c07414; }QPushButton:hover "
                                "{ color: #ffffff; background: #c07414; }")
               : QStringLiteral("QPushButton { font-size: 11px; font-weight: 600; padding: 0 8px; border-radius: 4px; color: "
                                "%1; background: rgba(15,110,86,0.10); border: 1px solid %1; }QPushButton:hover { color: "
                                "#ffffff; background: %1; }")
                     .arg(th("green")));
    set_pick_caption(btn_pick, _pick_btn_text(t));  // after its style: the caption's room depends on it
    connect(btn_pick, &QPushButton::clicked, this,
            guarded_slot("_pick_track_clips", [this, name] { _pick_track_clips(name); }));
    notes->addWidget(btn_pick);
    tracks_.pick_btn.insert(name, btn_pick);
    if (review) {
        auto* lost = row_label(PICK_LOST_TIP,
                               QStringLiteral("color: #a35f0d; background: #fdf1e0; border: 1px solid #e8c99a; "
                                              "border-radius: 6px; padding: 1px 6px; font-size: 11px;"),
                               row);
        notes->addWidget(lost);
    }
    auto* info = row_label(QString(),
                           QStringLiteral("color: ") + th("text_gray") + QStringLiteral("; font-size: 11px; background: transparent;"),
                           row);
    notes->addWidget(info);
    tracks_.info.insert(name, info);
    // The next rebuild finds the widgets it has to hide and delete through this map, and
    // _flash_track_row looks up its row here by name.
    tracks_.row_widget.insert(name, row);
    // Pushes the button that follows to the far end, away from the notes.
    notes->addStretch(1);
    auto* gb = new QPushButton(QStringLiteral("去规整 →"), row);
    gb->setFlat(true);
    gb->setCursor(Qt::PointingHandCursor);
    gb->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: #c07414; font-size: 11px; "
                                     "font-weight: 600; padding: 0 2px; }QPushButton:hover { color: #a35f0d; "
                                     "text-decoration: underline; }"));
    // Hidden explicitly, so showing the row does not bring the button up with it; go_to keeps it
    // reachable by the track's name.
    gb->hide();
    connect(gb, &QPushButton::clicked, this,
            guarded_slot("_goto_normalize_track", [this, name] { _goto_normalize_track(name); }));
    notes->addWidget(gb);
    tracks_.go_to.insert(name, gb);
    nums->addWidget(new QLabel(QStringLiteral("拿"), row));
    auto* sp_take = new SafeSpinBox(row);
    sp_take->setRange(1, 50);
    sp_take->setFixedWidth(52);
    // A stored take of 0 shows as 1, the lowest value allowed. row_int gets the same limits as the
    // spin box, so setValue has nothing left to correct.
    sp_take->setValue(row_int(t, "take", 1, false, 1, 50));
    connect(sp_take, &QSpinBox::valueChanged, this, hook);
    nums->addWidget(sp_take);
    nums->addWidget(new QLabel(QStringLiteral("次"), row));
    auto* sp_use = new SafeSpinBox(row);
    sp_use->setRange(0, 999);
    sp_use->setFixedWidth(58);
    sp_use->setValue(row_int(t, "use", 0, false, 0, 999));
    connect(sp_use, &QSpinBox::valueChanged, this, hook);
    nums->addWidget(sp_use);
    nums->addWidget(new QLabel(QStringLiteral("组"), row));
    auto* sp_group = new SafeSpinBox(row);
    sp_group->setRange(0, 99);
    // Shown in place of the lowest value, so group 0 appears as a blank field rather than a
    // number.
    sp_group->setSpecialValueText(QStringLiteral(" "));
    sp_group->setFixedWidth(44);
    if (gc.num)
        sp_group->setStyleSheet(QStringLiteral("color: %1;").arg(*gc.num));
    sp_group->setValue(g);
    // The spin box is the context object, so the connection ends together with it. The parameters
    // are handled first, then the colour, then the regrouping; the last only sets a timer, because
    // the rebuild it may lead to deletes this very spin box.
    connect(sp_group, &QSpinBox::valueChanged, sp_group, [this, bar, sp_group](int v) {
        run_guarded(QStringLiteral("_on_params_changed"), [this] { _on_params_changed(); });
        run_guarded(QStringLiteral("_apply_group_color"), [&] { _apply_group_color(bar, sp_group); });
        run_guarded(QStringLiteral("_on_group_changed"), [&] { _on_group_changed(v); });
    });
    nums->addWidget(sp_group);
    head->addStretch(1);  // on a line of its own with the numbers, the name keeps its width
    auto* rl = new SplitRow(head, notes, nums, TRACK_TEXT_KEEP, SplitRow::Grow::Middle, row);
    rl->setContentsMargins(2, 1, 4, 1);
    rl->setSpacing(4);

    // Created once the layout is complete, since the size hint is measured from the finished row.
    auto* item = new QListWidgetItem;
    // As wide as the row can shrink to: the list spreads it across its width
    // and scrolls across only when even that does not fit.
    item->setSizeHint(QSize(row->minimumSizeHint().width(), row->sizeHint().height()));
    // The item must be in the list before a widget can be set on it. From here on the list owns
    // it, and clear() deletes it.
    track_list->addItem(item);
    track_list->setItemWidget(item, row);
    // Connected this late because the slots need the item. They pass the item and not a row
    // number, so the right row moves wherever it stands at the time.
    connect(btn_up, &QPushButton::clicked, this, guarded_slot("_move_row_up", [this, item] { _move_row_up(item); }));
    connect(btn_dn, &QPushButton::clicked, this, guarded_slot("_move_row_dn", [this, item] { _move_row_dn(item); }));
    tracks_.move_btns << btn_up << btn_dn;
    tracks_.rows.push_back(TrackRow{item, index, sp_take, sp_use, chk_en, chk_lead, sp_group});
}

// ---- order and moves -----------------------------------------------------------

std::vector<TrackRow> CardWidget::_ordered_rows()
{
    // Sorts a copy by the place on screen and leaves tracks_.rows in the order of building. Rows
    // A, B, C at list places 2, 0, 1 come out as B, C, A.
    std::vector<TrackRow> rows = tracks_.rows;
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const TrackRow& a, const TrackRow& b) { return track_list->row(a.item) < track_list->row(b.item); });
    return rows;
}

void CardWidget::_move_row_up(QListWidgetItem* item)
{
    // The list answers -1 for an item it does not hold; the test stops that case as well as the
    // top row.
    const int r = track_list->row(item);
    if (r > 0)
        _move_row(item, r - 1);
}

void CardWidget::_move_row_dn(QListWidgetItem* item)
{
    // With three rows, places 0 and 1 can move down; place 2 and an unknown item (-1) cannot.
    const int r = track_list->row(item);
    if (r >= 0 && r < track_list->count() - 1)
        _move_row(item, r + 1);
}

// Writes the take and use shown in the rows into their tracks and appends a copy of each track to
// the list, in the order given. A row without a track is skipped, so position k of the list
// matches the k-th row only while each row finds its track.
void CardWidget::write_back_take_use(std::vector<TrackRow>& rows, Json& list)
{
    for (const TrackRow& r : rows) {
        Json* t = row_track(r);
        if (!t)
            continue;
        // A track stored as bare text has no fields to write to and is passed on as it is.
        if (t->is_object()) {
            (*t)["take"] = r.sp_take->value();
            (*t)["use"] = r.sp_use->value();
        }
        list.push_back(*t);
    }
}

void CardWidget::_move_row(QListWidgetItem* src_item, int dst_row)
{
    // Negative when the item is no longer in the list; a move to its own place is no move either.
    const int s = track_list->row(src_item);
    if (s == dst_row || s < 0)
        return;
    // The values are written back before anything is reordered, because the rebuild makes new spin
    // boxes from the stored tracks and an edit still held only by the old ones would be lost.
    std::vector<TrackRow> rows = _ordered_rows();
    Json list = Json::array();
    write_back_take_use(rows, list);
    std::vector<long long> groups;
    for (const Json& t : list)
        groups.push_back(move_group_of(t));
    const MovePlan plan = plan_move(groups, s, dst_row);
    // An empty order means there is nothing to move, so neither a rebuild nor a save follows.
    if (plan.order.empty())
        return;
    // The plan lists old positions in their new order: {1, 0, 2} turns A, B, C into B, A, C.
    Json moved = Json::array();
    for (int k : plan.order)
        moved.push_back(list[std::size_t(k)]);
    // The highlight is a position in the old order, hence the look into list and not into moved.
    // The name is kept instead of a widget, since the rebuild replaces the widgets; for the same
    // reason the flash comes after it.
    QString flash;
    quietly([&] { flash = mix::text_of(member(list[std::size_t(plan.highlight)], "name")); });
    edit().set_tracks(std::move(moved));
    _rebuild_track_rows();
    if (!flash.isEmpty())
        quietly([&] { _flash_track_row(flash); });
    _update_limit();
    if (CardHost* host = host_)
        host->save_cards();
}

void CardWidget::_flash_track_row(const QString& name, int ms)
{
    // Guarded pointers, because a rebuild can delete both widgets before the timer fires. If
    // neither is there to begin with, nothing is scrolled or coloured.
    QPointer<QWidget> w = tracks_.row_widget.value(name);
    QPointer<QLabel> n = tracks_.name_lbl.value(name);
    if (!w && !n)
        return;
    // Read before the flash colours overwrite them; the timer puts exactly these style sheets
    // back.
    const std::optional<QString> w_qss = w ? std::optional<QString>(w->styleSheet()) : std::nullopt;
    const std::optional<QString> n_qss = n ? std::optional<QString>(n->styleSheet()) : std::nullopt;
    if (w)
        quietly([&] { w->setStyleSheet(QStringLiteral("background: rgba(55, 138, 221, 26); border-radius: 5px;")); });
    if (n)
        quietly([&] {
            n->setStyleSheet(QStringLiteral("color: #ffffff; background: #378add; border-radius: 6px; padding: 1px 6px; "
                                            "font-size: 12px; font-weight: 600;"));
        });
    // The row is found through its track's name, and the search stops at the first match.
    quietly([&] {
        for (const TrackRow& r : tracks_.rows) {
            const Json* t = row_track(r);
            if (t && mix::text_of(member(*t, "name")) == name) {
                track_list->scrollToItem(r.item);
                break;
            }
        }
    });
    const bool had_w = w, had_n = n;
    // Bound to the card, so the timer does nothing once the card is gone. Each widget is tested
    // again when it fires: a row rebuilt in the meantime already has its normal style and needs no
    // restoring.
    QTimer::singleShot(ms, this, [w, n, had_w, had_n, w_qss, n_qss] {
        if (had_w)
            quietly([&] {
                if (w)
                    w->setStyleSheet(w_qss.value_or(QString()));
            });
        if (had_n)
            quietly([&] {
                if (n)
                    n->setStyleSheet(n_qss.value_or(QString()));
            });
    });
}

// ---- groups ----------------------------------------------------------------------

void CardWidget::_on_group_changed(int gid)
{
    // Taking a track out of its group (0) moves no rows.
    if (gid <= 0)
        return;
    quietly([&] {
        // Waits until the spin box has finished sending its signal. Regrouping may rebuild the
        // rows, and with them that spin box.
        QTimer::singleShot(0, this, [this, gid] { quietly([&] { _regroup_tracks(gid); }); });
    });
}

// Reorders the tracks for one group by the plan of plan_regroup, then stores, rebuilds and saves
// as a move does. True means the order was replaced; on false there was no rebuild and no save.
bool CardWidget::_regroup_tracks(long long gid)
{
    if (gid <= 0)
        return false;
    std::vector<TrackRow> rows = _ordered_rows();
    Json list = Json::array();
    write_back_take_use(rows, list);
    // A missing or false-like group becomes 0, while one that int_of cannot read stays empty, so
    // the planner can tell the two apart. The row itself shows 0 in both cases.
    std::vector<std::optional<long long>> groups;
    for (const Json& t : list) {
        const Json& g = member(t, "group");
        groups.push_back(json_truthy(g) ? int_of(g) : std::optional<long long>(0));
    }
    const std::optional<std::vector<int>> order = plan_regroup(groups, gid);
    if (!order)
        return false;
    Json moved = Json::array();
    for (int k : *order)
        moved.push_back(list[std::size_t(k)]);
    // Stored before the rebuild, which reads the tracks back from the view.
    edit().set_tracks(std::move(moved));
    _rebuild_track_rows();
    _update_limit();
    if (CardHost* host = host_)
        host->save_cards();
    return true;
}

// ---- list height -----------------------------------------------------------------

void CardWidget::bind_scroll_fit()
{
    // Outside a scroll area there is no viewport to follow.
    if (!tracks_.scroll)
        return;
    quietly([this] {
        QWidget* vp = tracks_.scroll->viewport();
        // The viewport is remembered, so a repeated call installs the filter again only when the
        // scroll area has a different one.
        if (vp && vp != tracks_.fit_vp) {
            vp->installEventFilter(this);
            tracks_.fit_vp = vp;
        }
    });
    quietly([this] {
        // Fits once when the event loop gets control and once more 120 ms later, for a layout that
        // settles in between. If nothing has changed by then, the second pass ends early at the
        // fit_key test.
        QTimer::singleShot(0, this, guarded_slot("_sync_track_height", [this] { _sync_track_height(); }));
        QTimer::singleShot(120, this, guarded_slot("_sync_track_height", [this] { _sync_track_height(); }));
    });
}

void CardWidget::_fit_track_rows()
{
    // Shown only: a list that was never laid out has no width of its own.
    if (!track_list->isVisible())
        return;
    // The viewport's width and not the list's, as the rows have only the space inside the frame.
    const int width = track_list->viewport()->width();
    if (width <= 0)
        return;
    for (int i = 0; i < track_list->count(); ++i) {
        QListWidgetItem* item = track_list->item(i);
        QWidget* row = track_list->itemWidget(item);
        if (!row)
            continue;
        // The height is asked for at the width the row will really have. With a viewport of 300
        // and a minimum of 340, that is the height at 340, and the list scrolls across.
        const int min_w = row->minimumSizeHint().width();
        const QSize want(min_w, row->hasHeightForWidth() ? row->heightForWidth(std::max(width, min_w))
                                                         : row->sizeHint().height());
        // An equal hint is not set again, which spares the list a needless new layout.
        if (item->sizeHint() != want)
            item->setSizeHint(want);
    }
}

void CardWidget::_sync_track_height()
{
    // Comes first, because the row heights summed below are read from the hints set here.
    quietly([this] { _fit_track_rows(); });
    // A return inside the lambda leaves only the lambda; the flag carries the early exit out to
    // the method.
    bool unchanged = false;
    quietly([&] {
        int total = 0;
        const int n = track_list->count();
        for (int i = 0; i < n; ++i) {
            // Stays empty if the list fails to answer, and track_row_height then has to supply the
            // height.
            std::optional<int> hint;
            quietly([&] { hint = track_list->sizeHintForRow(i); });
            total += track_row_height(hint);
        }
        int vp_h = 0;
        quietly([&] {
            if (tracks_.scroll)
                vp_h = tracks_.scroll->viewport()->height();
        });
        // The fit is skipped only when the viewport height, the summed rows, their number and
        // fit_gen all equal those of the last fit. Changing fit_gen therefore forces a new fit at
        // unchanged sizes.
        const std::array<int, 4> key{vp_h, total, n, tracks_.fit_gen};
        if (tracks_.fit_key == key) {
            unchanged = true;
            return;
        }
        tracks_.fit_key = key;
        // Remains the base when there is no scroll area, when its viewport is 240 high or less, or
        // when reading the heights fails.
        int base = 360;
        quietly([&] {
            const int vh = tracks_.scroll ? tracks_.scroll->viewport()->height() : 0;
            if (vh <= 240)
                return;  // the editor's own height is read only when the viewport leaves room
            // The full size hint is worked out only if the minimum hint gives no usable height.
            int min_h = 0, size_h = 0;
            quietly([&] {
                min_h = minimumSizeHint().height();
                if (min_h <= 0)
                    size_h = sizeHint().height();
            });
            // Uses the list's present height, so it has to run before setFixedHeight changes that.
            base = track_base_height(vh, min_h, size_h, track_list->height());
        });
        // Rows of 420 in total give 432, above a base of 360; rows of 100 give 112, and the base
        // of 360 wins.
        track_list->setFixedHeight(std::max(total + 12, base));
        // The list is at least 12 taller than the sum of its rows, so it needs no vertical scroll
        // bar of its own.
        track_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        track_list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    });
    if (unchanged)
        return;
    _sync_excl_btn();
}

}  // namespace ovx
