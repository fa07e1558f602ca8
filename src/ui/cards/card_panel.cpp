// The card editor's construction (header, operations row, track card, paths,
// status and history rows), its mode switch, its sample output name and its
// event filters.
#include "ui/cards/card_widget.h"
#include "ui/cards/split_row.h"

#include "common/app_files.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/scan.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/common/layout_util.h"
#include "ui/common/theme.h"
#include "ui/common/wrap_row.h"
#include "ui/widgets/soft_dialogs.h"
#include "ui/widgets/widgets.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx {

// One set of hooks shared by all cards. An empty hook means the real thing: the helpers below fall
// back to the system clock, the system date and mix::scan_product_tracks(), and run_box() shows
// its box with no call beforehand.
CardWidget::Seams CardWidget::seams;

namespace {

// What the source folder keeps above its shortest form on the source row
// before the row's options take a line of their own.
constexpr int SRC_PATH_KEEP = 200;

// A label whose press (any button) runs one action and goes no further.
class PressLabel : public QLabel {
public:
    using QLabel::QLabel;
    // May stay empty: the press is then still accepted and nothing runs.
    std::function<void()> on_press;

protected:
    // Accepting the event keeps the press from travelling on to the parent widgets. QLabel's own
    // handler is not called, so text selection or links in such a label would not react to the
    // press.
    void mousePressEvent(QMouseEvent* e) override
    {
        e->accept();
        if (on_press)
            run_guarded(QStringLiteral("lbl_border press"), on_press);
    }
};

// The colours are looked up when this is called and baked into the string, so a field keeps the
// colours it was built with until its sheet is set again.
QString input_qss()
{
    return QStringLiteral("QLineEdit { background: ") + th("input_bg") + QStringLiteral("; color: ") + th("text_main") +
           QStringLiteral("; border: 1px solid ") + th("input_border") +
           QStringLiteral("; border-radius: 3px; padding: 2px 4px; }");
}

QString group_qss()
{
    return QStringLiteral("QGroupBox { color: ") + th("green") + QStringLiteral("; font-size: 11px; border: 1px solid ") +
           th("card_border") +
           QStringLiteral("; border-radius: 6px; margin-top: 10px; } QGroupBox::title { subcontrol-origin: margin; "
                          "left: 8px; padding: 0 4px; }");
}

// A width of 0 leaves the button at its natural size. The button has no parent yet: the caller
// must put it into a layout, which hands it to a widget that will delete it.
QPushButton* button(const QString& text, int width = 0)
{
    auto* b = new QPushButton(text);
    if (width > 0)
        b->setFixedWidth(width);
    return b;
}

}  // namespace

// Guarantees that data() is a Json the card can fill in. A null pointer gets a fresh empty object
// of the card's own. A pointer to a JSON null is changed in place, so whoever shares that pointer
// sees the empty object too.
CardWidget::CardWidget(CardPtr data, CardHost* host, QWidget* parent)
    : QFrame(parent), data_(data ? std::move(data) : std::make_shared<Json>(Json::object())), host_(host)
{
    if (data_->is_null())
        *data_ = Json::object();
    _eat_tip_filter = new EatToolTip(this);
    setFrameShape(QFrame::StyledPanel);
    // QLabel derives from QFrame, so this QFrame rule reaches the labels inside the card as well.
    // That is why many labels below set "background: transparent; border: none;" themselves:
    // without it they would be drawn as small bordered boxes.
    setStyleSheet(QStringLiteral("QFrame { background: ") + th("card_bg") + QStringLiteral("; border: 1px solid ") +
                  th("card_border") + QStringLiteral("; border-radius: 6px; }\nQLabel { color: ") + th("text_main") +
                  QStringLiteral("; font-size: 13px; }"));
    // The order matters. _on_mode_changed() uses lbl_product and the track rows, which exist once
    // _build_ui() is done. It has to be called by hand here because _build_ui() selects the stored
    // mode before connecting the combo, so no signal has announced that mode.
    _build_ui();
    _seed_take_by_mode();
    _on_mode_changed();
    connect(this, &CardWidget::excl_changed, this, guarded_slot("_sync_excl_btn", [this] { _sync_excl_btn(); }));
    connect(this, &CardWidget::param_scanned, this,
            [this](const Json& r) { run_guarded(QStringLiteral("_on_param_scan_done"), [&] { _on_param_scan_done(r); }); });
    refresh_status(QStringLiteral("待跑"));
    // The sweep reaches just the widgets that exist now. A widget added to the card later gets
    // neither its tip cleared nor the filter installed, unless the code that makes it sees to
    // that.
    quietly([this] {
        const QList<QWidget*> all = findChildren<QWidget*>();
        for (QWidget* w : all) {
            // A tip set during _build_ui() survives this loop just where keeps_tip() accepts the
            // widget, so a label that needs its tip must be marked before the constructor gets
            // here. The filter below goes onto marked and unmarked widgets alike.
            if (!keeps_tip(w))
                w->setToolTip(QString());
            w->setProperty("_eat_tip2", QVariant::fromValue<QObject*>(_eat_tip_filter));
            w->installEventFilter(_eat_tip_filter);
        }
    });
}

CardWidget::~CardWidget() = default;

// Cuts both of the card's ways back to its host: the direct pointer and the owner kept in the
// usage slot. Afterwards the card still works as a widget, and _on_mode_changed() stops before its
// host calls.
void CardWidget::forget_host()
{
    host_ = nullptr;
    usage_.slot.owner = nullptr;
}

QComboBox* CardWidget::mode_combo() const
{
    return cb_mode;
}
QCheckBox* CardWidget::enable_box() const
{
    return chk_enable;
}
QLabel* CardWidget::status_label() const
{
    return lbl_status;
}
QProgressBar* CardWidget::progress_bar() const
{
    return progress;
}

void CardWidget::set_scroll(QScrollArea* sc)
{
    tracks_.scroll = sc;
}

// Finds the JSON record behind a row, or null when there is none. The shape is checked through
// view() first, so a card without a track array returns before edit() is touched. The index is
// tested against the current array because a row can outlive its track: with 3 tracks, index 2
// gives the last one and index 3 gives null. The pointer leads into the array itself, so use it
// before anything adds or removes tracks.
Json* CardWidget::row_track(const TrackRow& r)
{
    if (!data().is_object() || !view().tracks_value().is_array())
        return nullptr;
    Json& tracks = edit().tracks();
    if (r.index < 0 || std::size_t(r.index) >= tracks.size())
        return nullptr;
    return &tracks[std::size_t(r.index)];
}

// ---- helpers shared by the part files ----------------------------------------

double CardWidget::now() const
{
    // Seconds with a fraction, so 1500 ms on the clock reads as 1.5. This is wall-clock time and
    // can jump when the system clock is set, so a difference between two readings may be negative.
    return seams.now ? seams.now() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The local calendar date, not UTC. The sample output name is built from it, so a replaced hook
// changes that name too.
QDate CardWidget::today() const
{
    return seams.today ? seams.today() : QDate::currentDate();
}

Json CardWidget::scan_folder(const QString& root, const QSet<QString>& excluded) const
{
    return seams.scan ? seams.scan(root, excluded) : mix::scan_product_tracks(root, excluded);
}

// The hook gets the box fully set up but not yet shown. exec() then blocks in an event loop of its
// own, so timers and signals still reach the card while the box is open: callers should not assume
// that card state is unchanged when it returns.
int CardWidget::run_box(QMessageBox& box)
{
    if (seams.before_box)
        seams.before_box(box);
    return box.exec();
}

// Blocks until the box is closed. The box lives on the stack with the card as parent, and its
// result is dropped because OK is its one button.
void CardWidget::inform(const QString& title, const QString& text, bool warning)
{
    SoftMessageBox box(this);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    run_box(box);
}

// Reads the key stored with the combo item, never the visible text, so the wording of the items
// can change freely. While there is no combo yet it answers "direct", which lets helpers ask for
// the mode early.
QString CardWidget::mode() const
{
    return cb_mode ? cb_mode->currentData().toString() : QStringLiteral("direct");
}

// ---- construction --------------------------------------------------------------

void CardWidget::_build_ui()
{
    const Json& d = data();
    lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 8, 10, 8);
    lay->setSpacing(4);

    // The ad-review picture box; the track card places it, the mode switch shows it.
    border_box = named(new QWidget(this), "border_box");
    _border_lay = new WrapRow(border_box, 6);
    _border_img_box = named(new QWidget, "_border_img_box");
    auto* img_lay = new QHBoxLayout(_border_img_box);
    img_lay->setContentsMargins(0, 0, 0, 0);
    img_lay->setSpacing(6);
    _border_lay->addWidget(_border_img_box);
    _bgm_inline = named(new QWidget, "_bgm_inline");
    _bgm_lay = new QHBoxLayout(_bgm_inline);
    _bgm_lay->setContentsMargins(10, 0, 0, 0);
    _bgm_lay->setSpacing(6);
    _border_lay->addWidget(_bgm_inline, 1);
    auto* tag = new QLabel(QStringLiteral("广审图"));
    tag->setFixedHeight(34);
    tag->setAlignment(Qt::AlignCenter);
    tag->setStyleSheet(QStringLiteral("color: ") + th("orange") +
                       QStringLiteral("; font-size: 12px; font-weight: bold; background: #fdf6ef; border: 1px solid ") +
                       th("orange") + QStringLiteral("; border-radius: 6px; padding: 0 8px;"));
    img_lay->addWidget(tag);
    // Kept in a local of its own type because on_press is set through it below; lbl_border is used
    // for the plain label settings.
    auto* border_lbl = named(new PressLabel, "lbl_border");
    lbl_border = border_lbl;
    lbl_border->setFixedSize(56, 34);
    lbl_border->setAlignment(Qt::AlignCenter);
    lbl_border->setCursor(Qt::PointingHandCursor);
    // A picture-sized label: its tip names the file, and why it cannot be used.
    keep_tip(lbl_border, QString());
    // border_has is read at the moment of the press, not when the label is built. The same label
    // therefore opens the picker while no picture is set and the enlarged view once there is one.
    border_lbl->on_press = [this] {
        if (settings_.border_has)
            _zoom_qing_border();
        else
            _pick_qing_border();
    };
    img_lay->addWidget(lbl_border);
    btn_border = named(button(QStringLiteral("选单图"), 64), "btn_border");
    connect(btn_border, &QPushButton::clicked, this, guarded_slot("_pick_qing_border", [this] { _pick_qing_border(); }));
    // Hidden at the start without loss: pressing the empty picture label leads to the same
    // _pick_qing_border().
    btn_border->hide();
    img_lay->addWidget(btn_border);
    btn_border_clear = named(button(QStringLiteral("清除"), 48), "btn_border_clear");
    connect(btn_border_clear, &QPushButton::clicked, this,
            guarded_slot("_clear_qing_border", [this] { _clear_qing_border(); }));
    img_lay->addWidget(btn_border_clear);
    _refresh_border_thumb();
    // Stays hidden through the rest of construction. _on_mode_changed() decides at the end whether
    // the current mode shows it.
    border_box->hide();

    // Header row.
    auto* head = new QHBoxLayout;
    chk_enable = named(new QCheckBox, "chk_enable");
    chk_enable->setChecked(view().enabled());
    head->addWidget(chk_enable);
    // A long product name gives way, elided, rather than widen the editor.
    lbl_product = named(new ElidedLabel(_display_name()), "lbl_product");
    keep_tip(lbl_product, QString());
    lbl_product->setCursor(Qt::PointingHandCursor);
    // Brings the label's events to eventFilter(), where a double click starts the rename.
    lbl_product->installEventFilter(this);
    lbl_product->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: ") + _card_accent(d) +
                               QStringLiteral(";"));
    head->addWidget(lbl_product);
    head->addStretch(1);
    head->addWidget(new QLabel(QStringLiteral("前缀")));
    ed_prefix = named(new QLineEdit, "ed_prefix");
    ed_prefix->setPlaceholderText(QStringLiteral("可留空"));
    ed_prefix->setFixedWidth(110);
    ed_prefix->setText(value_text(view().name_prefix_value()));
    ed_prefix->setStyleSheet(input_qss());
    head->addWidget(ed_prefix);
    head->addWidget(new QLabel(QStringLiteral("署名-拼")));
    ed_operator = named(new QLineEdit, "ed_operator");
    ed_operator->setPlaceholderText(QStringLiteral("署名"));
    ed_operator->setFixedWidth(70);
    ed_operator->setText(value_text(view().operator_value()));
    ed_operator->setStyleSheet(input_qss());
    head->addWidget(ed_operator);
    head->addWidget(new QLabel(QStringLiteral("条数")));
    sp_count = named(new SafeSpinBox, "sp_count");
    sp_count->setFixedWidth(80);
    // The range must be set before the value. A spin box starts with a range of 0 to 99 and cuts
    // values to it, so a stored 500 set first would end up as 99. With this order 500 stays 500,
    // and a stored 0 shows as 1.
    sp_count->setRange(1, 100000);
    sp_count->setValue(int(view().shown_count()));
    head->addWidget(sp_count);
    cb_mode = named(new SafeComboBox, "cb_mode");
    cb_mode->setFixedWidth(88);
    // The second argument is the key that mode() returns. Rows are also looked up by number
    // through DEDUP_MODE_KEYS(), so the order of these three calls and the numbers in that map
    // must change together.
    cb_mode->addItem(QStringLiteral("直出"), QStringLiteral("direct"));
    cb_mode->addItem(QStringLiteral("去重"), QStringLiteral("final"));
    cb_mode->addItem(QStringLiteral("清水"), QStringLiteral("qing"));
    {
        // A stored mode that the map does not know after normalising falls back to row 0,
        // "direct".
        cb_mode->setCurrentIndex(DEDUP_MODE_KEYS().value(_normalize_mode(view().stored_mode()), 0));
    }
    quietly([this] {
        // The "final" row is hidden in the popup but not removed. A card already stored in that
        // mode can still select and show it, and the row after it keeps its number. The cast is
        // needed because setRowHidden() belongs to QListView, not to the general item view that
        // the combo returns.
        if (auto* view = qobject_cast<QListView*>(cb_mode->view()))
            view->setRowHidden(DEDUP_MODE_KEYS().value(QStringLiteral("final")), true);
    });
    head->addWidget(cb_mode);
    lbl_head_status = named(new ElidedLabel(QStringLiteral("待跑")), "lbl_head_status");
    keep_tip(lbl_head_status, QString());
    lbl_head_status->setStyleSheet(QStringLiteral("color: ") + th("text_gray") + QStringLiteral("; font-size: 11px;"));
    head->addWidget(lbl_head_status);
    // Connected after the stored values were filled in above, so loading a card does not count as
    // the user editing it. A new header field should keep to this order: value first, then
    // connection.
    auto hook = guarded_slot("_on_params_changed", [this] { _on_params_changed(); });
    connect(chk_enable, &QCheckBox::toggled, this, hook);
    connect(ed_prefix, &QLineEdit::textChanged, this, hook);
    connect(ed_operator, &QLineEdit::textChanged, this, hook);
    connect(sp_count, &QSpinBox::valueChanged, this, hook);
    // The mode does not share the hook above, because _on_mode_changed() calls
    // _on_params_changed() itself once the rows hold the new mode's takes. Connecting both would
    // run it twice, once with the old mode's takes still showing.
    connect(cb_mode, &QComboBox::currentIndexChanged, this,
            [this](int i) { run_guarded(QStringLiteral("_on_mode_changed"), [&] { _on_mode_changed(i); }); });
    lay->addLayout(head);

    // Operations row: run, rescan, normalise, then the parameter chip.
    ops = new QHBoxLayout;
    btn_run = named(new QPushButton(QStringLiteral("▶ 运行此卡")), "btn_run");
    btn_run->setFixedSize(110, 32);
    // Not every theme table has "text_tertiary", so a plain grey stands in for it.
    const QString disabled_fg = TH().contains(QStringLiteral("text_tertiary")) ? th("text_tertiary") : QStringLiteral("#999");
    btn_run->setStyleSheet(QStringLiteral("QPushButton { background: ") + th("green") +
                           QStringLiteral("; color: white; border: none; border-radius: 5px; font-size: 13px; "
                                          "font-weight: bold; padding: 0; } QPushButton:hover { background: #2a8a74; } "
                                          "QPushButton:disabled { background: ") +
                           th("card_border") + QStringLiteral("; color: ") + disabled_fg + QStringLiteral("; }"));
    connect(btn_run, &QPushButton::clicked, this, guarded_slot("run_card", [this] { run_card(); }));
    ops->addWidget(btn_run);
    btn_rescan = named(button(QStringLiteral("重扫轨道"), 80), "btn_rescan");
    connect(btn_rescan, &QPushButton::clicked, this, guarded_slot("rescan", [this] { rescan(); }));
    ops->addWidget(btn_rescan);
    btn_goto_norm = named(button(QStringLiteral("去规整"), 64), "btn_goto_norm");
    connect(btn_goto_norm, &QPushButton::clicked, this,
            guarded_slot("_goto_normalize_all", [this] { _goto_normalize_all(); }));
    ops->addWidget(btn_goto_norm);
    lbl_same_cnt = named(new QLabel(QString(), this), "lbl_same_cnt");
    // Lets eventFilter() open the list of differences when the mouse is released over this
    // verdict.
    lbl_same_cnt->installEventFilter(this);
    lbl_same_cnt->setCursor(Qt::PointingHandCursor);
    lbl_same_cnt->setStyleSheet(QStringLiteral("color: ") + th("text_dim") +
                                QStringLiteral("; font-size: 11px; background: transparent; border: none;"));
    // 150 px, or as wide as a verdict on thousands of clips needs.
    lbl_same_cnt->setMinimumWidth(150);
    lbl_same_cnt->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    quietly([this] { lbl_same_cnt->setAlignment(Qt::AlignCenter); });

    // The rest of the operations row.
    quietly([this] {
        // Qt asks the filter installed last first, so this one sees the label's events before the
        // card's own filter. It must let mouse releases pass, or the list of differences would
        // stop opening. As a child of the label it is deleted with it.
        auto* eater = new EatToolTip(lbl_same_cnt);
        lbl_same_cnt->setProperty("_eat_tip", QVariant::fromValue<QObject*>(eater));
        lbl_same_cnt->installEventFilter(eater);
    });
    ops->addWidget(lbl_same_cnt);
    {
        // A tracks value that json_truthy() turns down, such as a missing list, is replaced by an
        // empty array, so _card_target() can work out a text for a card that has no tracks yet.
        const Json& tracks = view().tracks_value();
        lbl_std = named(new QLabel(_std_text(_card_target(json_truthy(tracks) ? tracks : Json::array(),
                                                            view().param_cache()))),
                        "lbl_std");
    }
    lbl_std->setStyleSheet(QStringLiteral("color: ") + th("text_dim") +
                           QStringLiteral("; font-size: 11px; background: transparent; border: none;"));
    ops->addWidget(lbl_std);
    ops->addStretch(1);
    btn_reset_used = named(button(QStringLiteral("重置已用"), 68), "btn_reset_used");
    connect(btn_reset_used, &QPushButton::clicked, this, guarded_slot("_reset_used", [this] { _reset_used(); }));
    ops->addWidget(btn_reset_used);
    btn_undo = named(button(QStringLiteral("撤销"), 44), "btn_undo");
    connect(btn_undo, &QPushButton::clicked, this, guarded_slot("_undo_used", [this] { _undo_used(); }));
    ops->addWidget(btn_undo);
    lay->addLayout(ops);

    // Body: track card, paths, parameter host, status, progress, history.
    auto* body = new QWidget;
    auto* body_lay = new QVBoxLayout(body);
    body_lay->setContentsMargins(0, 0, 0, 0);
    body_lay->setSpacing(6);
    // Needs border_box from the top of this method, since the track card places it in its info
    // bar, and the prefix and operator fields from the header, since it fills the sample name from
    // them.
    _build_track_card(body_lay);

    auto* path_group = named(new QGroupBox(QStringLiteral("路径")), "path_group");
    path_group->setStyleSheet(group_qss());
    // Fixed height here and an expanding track group above: spare height goes to the tracks
    // instead of stretching the path rows apart.
    path_group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* pg = new QVBoxLayout(path_group);
    pg->setContentsMargins(8, 6, 8, 6);
    pg->setSpacing(4);
    auto* row_out = new QHBoxLayout;
    row_out->addWidget(new QLabel(QStringLiteral("产出 →")));
    // A long folder elides in the middle: it neither widens the editor nor wraps.
    lbl_out = named(new ElidedLabel(value_text(view().out_dir_value())), "lbl_out");
    lbl_out->setStyleSheet(QStringLiteral("color: ") + th("text_dim") + QStringLiteral("; font-size: 12px;"));
    lbl_out->setProperty(kKeepsTip, true);  // the whole folder, as the label shows it elided
    row_out->addWidget(lbl_out, 1);
    btn_pick = named(button(QStringLiteral("选目录"), 64), "btn_pick");
    connect(btn_pick, &QPushButton::clicked, this, guarded_slot("_pick_dir", [this] { _pick_dir(); }));
    row_out->addWidget(btn_pick);
    lbl_out_count = named(new QLabel, "lbl_out_count");
    lbl_out_count->setStyleSheet(QStringLiteral("color: ") + th("green") +
                                 QStringLiteral("; font-size: 11px; font-weight: 500;"));
    // A steady 64 px for the usual counts, and as wide as a longer one
    // ("库里 999 条", "1,234,567 条") so it is never cut.
    lbl_out_count->setMinimumWidth(64);
    lbl_out_count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row_out->addWidget(lbl_out_count);
    // Carries a finished count back to the card. The folder travels with the figures, so
    // _apply_out_count() can tell which folder they belong to. With the card as context the slot
    // runs in the card's thread, and the connection ends when the card is deleted.
    out_.cnt_sig = new OutCountSignal(this);
    connect(out_.cnt_sig, &OutCountSignal::done, this, [this](const QString& root, long long n, double free_gib) {
        run_guarded(QStringLiteral("_apply_out_count"), [&] { _apply_out_count(root, n, free_gib); });
    });
    // These start values, like the signal object, must be in place before _refresh_out_count()
    // runs at the end of this method.
    out_.cnt_busy = false;
    out_.cnt_ts = 0.0;
    pg->addLayout(row_out);
    auto* row_suffix = new QHBoxLayout;
    row_suffix->addWidget(new QLabel(QStringLiteral("文件夹后缀")));
    // The stored suffix goes in through the constructor, before textChanged is connected, so
    // _on_suffix_changed() answers to later changes and not to this first text.
    ed_suffix = named(new QLineEdit(value_text(view().folder_suffix_value())), "ed_suffix");
    ed_suffix->setPlaceholderText(QStringLiteral("可空；如填「清水」→ 输出文件夹变成 日期_清水"));
    ed_suffix->setStyleSheet(input_qss());
    connect(ed_suffix, &QLineEdit::textChanged, this, [this](const QString& t) {
        run_guarded(QStringLiteral("_on_suffix_changed"), [&] { _on_suffix_changed(t); });
    });
    row_suffix->addWidget(ed_suffix, 1);
    btn_open_dir = named(button(QStringLiteral("打开目录"), 64), "btn_open_dir");
    connect(btn_open_dir, &QPushButton::clicked, this, guarded_slot("_open_out_dir", [this] { _open_out_dir(); }));
    row_suffix->addWidget(btn_open_dir);
    pg->addLayout(row_suffix);
    body_lay->addWidget(path_group);

    // The parameter area starts out as an empty host with no margins. These records are cleared to
    // match it before _load_mode_params() is first called below, so no pointer or list claims a
    // widget that does not exist.
    settings_.param_area_built = false;
    settings_.param_cards.clear();
    settings_.fx_cards.clear();
    settings_.eff_card = nullptr;
    settings_.eff_group = nullptr;
    settings_.btn_add_ov = nullptr;
    settings_.ov_rows.clear();
    param_host = named(new QWidget, "param_host");
    param_lay = new QVBoxLayout(param_host);
    param_lay->setContentsMargins(0, 0, 0, 0);
    param_lay->setSpacing(0);
    body_lay->addWidget(param_host);

    lbl_status = named(new QLabel(QStringLiteral("待跑")), "lbl_status");
    lbl_status->setStyleSheet(QStringLiteral("color: ") + th("text_light") + QStringLiteral("; font-size: 12px;"));
    // A failure's reasons run to several long lines: they wrap rather than
    // widen the editor.
    lbl_status->setWordWrap(true);
    lbl_status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    lbl_status->setContentsMargins(0, 6, 0, 6);
    // A run changes it on every output: in a slot, a line of the same height
    // does not lay the whole card out again.
    body_lay->addWidget(new LabelSlot(lbl_status));
    progress = named(new QProgressBar, "progress");
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(true);
    progress->setFixedHeight(16);
    progress->setStyleSheet(QStringLiteral("QProgressBar { background: ") + th("progress_bg") +
                            QStringLiteral("; border: 1px solid ") + th("input_border") +
                            QStringLiteral("; border-radius: 3px; text-align: center; color: ") + th("progress_text") +
                            QStringLiteral("; font-size: 11px; } QProgressBar::chunk { background: ") +
                            th("progress_chunk") + QStringLiteral("; border-radius: 2px; }"));
    // A hidden widget takes no room in its layout, so the history row moves up against the status
    // line until the bar is shown.
    progress->hide();
    body_lay->addWidget(progress);
    auto* hist_row = new QHBoxLayout;
    lbl_hist = named(new QLabel(QStringLiteral("历史：暂无")), "lbl_hist");
    lbl_hist->setTextFormat(Qt::PlainText);  // folders and causes as they are, never read as markup
    lbl_hist->setStyleSheet(QStringLiteral("color: ") + th("text_gray") + QStringLiteral("; font-size: 12px;"));
    lbl_hist->setWordWrap(true);
    lbl_hist->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);  // as tall as its lines
    hist_row->addWidget(lbl_hist, 1);
    btn_hist = named(button(QStringLiteral("生成历史"), 76), "btn_hist");
    connect(btn_hist, &QPushButton::clicked, this, guarded_slot("_open_history", [this] { _open_history(); }));
    hist_row->addWidget(btn_hist);
    btn_hist_clear = named(button(QStringLiteral("清理"), 48), "btn_hist_clear");
    connect(btn_hist_clear, &QPushButton::clicked, this, guarded_slot("_clear_history", [this] { _clear_history(); }));
    hist_row->addWidget(btn_hist_clear);
    btn_hist_export = named(button(QStringLiteral("导出"), 48), "btn_hist_export");
    connect(btn_hist_export, &QPushButton::clicked, this,
            guarded_slot("_export_history", [this] { _export_history(); }));
    hist_row->addWidget(btn_hist_export);
    body_lay->addLayout(hist_row);
    // Up to here the body is a separate tree without a parent. Adding it makes its widgets
    // descendants of the card, which the constructor's findChildren() sweep depends on to reach
    // them.
    lay->addWidget(body);

    // The refreshes come last because they write into widgets from all the sections above. A new
    // section should be built before this point if one of them is to fill it.
    _rebuild_track_rows();
    _refresh_out();
    _refresh_out_count();
    _refresh_history();
    _load_mode_params();
    // Gives the compression options their first visibility, since _build_track_card() hides them
    // all. _on_mode_changed() applies the same rule later, so a change to which modes show them
    // belongs in both places.
    quietly([this] {
        const bool is_dir = mode() == QLatin1String("direct");
        ck_compress->setVisible(is_dir);
        lbl_compress_tip->setVisible(is_dir);
        _sync_outbr_visible();
    });
}

// Builds the frame of the track section and adds it to the caller's layout. The rows themselves
// are not made here: the list stays empty until _rebuild_track_rows() runs at the end of
// _build_ui().
void CardWidget::_build_track_card(QVBoxLayout* parent_lay)
{
    auto* track_group = named(new QGroupBox(QStringLiteral("素材轨")), "track_group");
    track_group->setStyleSheet(group_qss());
    track_group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* tg = new QVBoxLayout(track_group);
    tg->setContentsMargins(8, 6, 8, 6);
    tg->setSpacing(4);

    // The folder with its buttons, and between them the direct mode's
    // 压体积 with its bit rate (the bit rate alone in the other modes): one
    // line while the folder keeps its room, else the options on a line of
    // their own under the folder.
    auto* src_head = new QHBoxLayout;
    // The three layouts are filled separately and joined by the SplitRow below, which needs the
    // options apart from the folder and the buttons to move them to a second line.
    auto* src_opts = new QHBoxLayout;
    auto* src_tail = new QHBoxLayout;
    src_head->addWidget(new QLabel(QStringLiteral("素材 →")));
    lbl_src = named(new ElidedLabel(view().has_src_dir() ? value_text(view().src_dir_value()) : QStringLiteral("未选择")),
                    "lbl_src");
    lbl_src->setStyleSheet(QStringLiteral("color: ") + th("text_dim") + QStringLiteral("; font-size: 12px;"));
    lbl_src->setProperty(kKeepsTip, true);
    src_head->addWidget(lbl_src, 1);
    ck_compress = named(new QCheckBox(QStringLiteral("临时统一（压体积）")), "ck_compress");
    // Set before toggled is connected, so showing the stored choice does not run
    // _on_compress_toggled().
    ck_compress->setChecked(view().compress());
    ck_compress->setStyleSheet(QStringLiteral(
        "QCheckBox { color: #1f6b4f; font-size: 13px; font-weight: 600; }QCheckBox::indicator { width: 15px; height: 15px; }"));
    connect(ck_compress, &QCheckBox::toggled, this,
            [this](bool on) { run_guarded(QStringLiteral("_on_compress_toggled"), [&] { _on_compress_toggled(on); }); });
    src_opts->addWidget(ck_compress);
    lbl_outbr = named(new QLabel(QStringLiteral("码率")), "lbl_outbr");
    lbl_outbr->setStyleSheet(QStringLiteral("color: #1f6b4f; font-size: 11px; font-weight: 600; background: transparent;"));
    src_opts->addWidget(lbl_outbr);
    // An explicit hide outlasts the parent being shown. The bit rate and compression widgets
    // therefore do not appear along with the card, but when the mode code makes them visible.
    lbl_outbr->hide();
    cb_outbr = named(new StyleCombo, "cb_outbr");
    style_combo(cb_outbr, 25, 11, 140, true);
    // Filled and set to the stored bit rate before the change signal is connected. The first item
    // added to an empty combo makes row 0 current and emits the signal, so an earlier connection
    // would pass row 0 to _on_outbr_changed() as if the user had picked it.
    for (const auto& [text, value] : OUT_BITRATES())
        cb_outbr->addItem(text, value);
    cb_outbr->setCurrentIndex(out_bitrate_index(view().out_bitrate_value()));
    connect(cb_outbr, &QComboBox::currentIndexChanged, this,
            [this](int i) { run_guarded(QStringLiteral("_on_outbr_changed"), [&] { _on_outbr_changed(i); }); });
    src_opts->addWidget(cb_outbr);
    cb_outbr->hide();
    lbl_compress_tip = named(new QLabel(QStringLiteral("勾选✅：使用全部素材。空：仅用素材参数相同视频。")), "lbl_compress_tip");
    lbl_compress_tip->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; background: transparent;").arg(th("text_dim")));
    src_opts->addWidget(lbl_compress_tip);
    lbl_compress_tip->hide();
    ck_compress->hide();
    btn_open_src = named(button(QStringLiteral("打开"), 34), "btn_open_src");
    btn_open_src->setCursor(Qt::PointingHandCursor);
    btn_open_src->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; font-size: 11px; border: none; background: transparent; padding: 0; "
                       "text-align: center; }QPushButton:hover { color: #14532d; text-decoration: underline; }")
            .arg(th("link")));
    connect(btn_open_src, &QPushButton::clicked, this, guarded_slot("open_src_dir", [this] { open_src_dir(); }));
    src_tail->addWidget(btn_open_src);
    btn_src = named(button(QStringLiteral("改素材"), 64), "btn_src");
    connect(btn_src, &QPushButton::clicked, this, guarded_slot("change_src", [this] { change_src(); }));
    src_tail->addWidget(btn_src);
    btn_excl = named(button(QStringLiteral("排除 0 ⚠️"), 88), "btn_excl");
    // Starts hidden with a count of 0. The constructor ties excl_changed to _sync_excl_btn(),
    // which brings the button up to date.
    btn_excl->hide();
    btn_excl->setStyleSheet(QStringLiteral(
        "QPushButton { color: #A35A0B; border: 1px solid #E0B66A; border-radius: 3px; background: transparent; font-size: 11px; }"));
    connect(btn_excl, &QPushButton::clicked, this, guarded_slot("_show_excluded", [this] { _show_excluded(); }));
    src_tail->addWidget(btn_excl);
    tg->addLayout(new SplitRow(src_head, src_opts, src_tail, SRC_PATH_KEEP));

    const QString hint_qss = QStringLiteral("color: ") + th("text_gray") +
                             QStringLiteral("; font-size: 10px; background: transparent; border: none;");
    auto* hint_take = new QLabel(QStringLiteral(
        "拿 = 每条成片从本文件夹取几条 · 次 = 每个素材最多出现次数（0=不限）· 组 = 同号只出一条（留空=必取）"));
    hint_take->setStyleSheet(hint_qss);
    hint_take->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    hint_take->setWordWrap(true);  // two lines rather than a wider editor
    auto* hint_row = new QHBoxLayout;
    lbl_name_preview = named(new QLabel, "lbl_name_preview");
    lbl_name_preview->setStyleSheet(hint_qss);
    lbl_name_preview->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    hint_row->addWidget(lbl_name_preview);
    hint_take->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hint_row->addWidget(hint_take, 1);
    tg->addLayout(hint_row);
    // Has something to show already, because the header's prefix and operator fields were built
    // before this method was called. Without them it would return and leave the label blank.
    _refresh_name_preview();

    track_list = named(new QListWidget, "track_list");
    track_list->setSelectionMode(QAbstractItemView::NoSelection);
    track_list->setMinimumHeight(360);
    // With no scroll bar of its own, the list has to be made tall enough for its rows.
    // _sync_track_height() sees to the height, and eventFilter() schedules it after a resize; 360
    // px is the lower limit.
    track_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    track_list->setStyleSheet(QStringLiteral("QListWidget { background: ") + th("list_bg") +
                              QStringLiteral("; border: 1px solid ") + th("card_border") +
                              QStringLiteral("; border-radius: 4px; }"));
    tg->addWidget(track_list);
    // Starts the row records empty together with the new list, so no record points at a spin box
    // from elsewhere before _rebuild_track_rows() fills both.
    tracks_.rows.clear();

    // The object name must match the "QFrame#infoBar" selector below. A plain QFrame selector
    // would also hit the labels and dividers inside the bar and give them its background and
    // border.
    auto* info_bar = named(new QFrame, "infoBar");
    // As tall as its rows at its width (the picture and music row may stand
    // as two); the stretch after it takes the group's spare height.
    info_bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    info_bar->setStyleSheet(QStringLiteral("QFrame#infoBar { background: #f6f1e2; border: 1px solid ") +
                            th("card_border") + QStringLiteral("; border-radius: 6px; }"));
    auto* bar_lay = new QHBoxLayout(info_bar);
    bar_lay->setContentsMargins(10, 6, 10, 6);
    bar_lay->setSpacing(10);
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(4);
    // The limit badge, then the picture and music row: side by side, or the
    // badge above them when the editor is narrow.
    auto* limit_box = new QWidget;
    auto* row1_head = new QHBoxLayout(limit_box);
    row1_head->setContentsMargins(0, 0, 0, 0);
    row1_head->setSpacing(6);
    lbl_limit = named(new QLabel, "lbl_limit");
    lbl_limit->setFixedHeight(24);
    lbl_limit->setStyleSheet(QStringLiteral("color: ") + th("green") +
                             QStringLiteral("; font-size: 12px; background: transparent; border: none;"));
    row1_head->addWidget(lbl_limit);
    limit_vline = named(new QFrame, "limit_vline");
    limit_vline->setFrameShape(QFrame::VLine);
    limit_vline->setStyleSheet(QStringLiteral("color: ") + th("card_border") + QStringLiteral("; background: ") +
                               th("card_border") + QStringLiteral("; max-width: 1px; max-height: 22px;"));
    row1_head->addWidget(limit_vline);
    auto* row1 = new WrapRow(nullptr, 6);
    row1->addWidget(limit_box);
    // Moves the picture box out of the card's top level, where it was created, into this row. From
    // here on it wraps and hides as part of the info bar.
    row1->addWidget(border_box);
    left->addLayout(row1);
    // The note wraps and the use figures sit at the end of its line, so the
    // bar is never wider than its first row: with the ad-review picture and
    // the music controls that row is already most of the editor at 1440 px.
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(6);
    lbl_limit_note = named(new QLabel, "lbl_limit_note");
    lbl_limit_note->setStyleSheet(QStringLiteral("color: ") + th("text_mid") +
                                  QStringLiteral("; font-size: 11px; background: transparent; border: none;"));
    lbl_limit_note->setWordWrap(true);
    row2->addWidget(lbl_limit_note, 1);
    auto* rv = new QFrame;
    rv->setFrameShape(QFrame::VLine);
    rv->setStyleSheet(QStringLiteral("color: ") + th("card_border") + QStringLiteral("; background: ") +
                      th("card_border") + QStringLiteral("; max-width: 1px;"));
    row2->addWidget(rv);
    lbl_used = named(new QLabel, "lbl_used");
    lbl_used->setStyleSheet(QStringLiteral("color: ") + th("orange") +
                            QStringLiteral("; font-size: 11px; background: transparent; border: none;"));
    row2->addWidget(lbl_used);
    left->addLayout(row2);
    bar_lay->addLayout(left, 1);
    tg->addWidget(info_bar);
    tg->addStretch(1);
    parent_lay->addWidget(track_group);
}

// ---- mode switch -----------------------------------------------------------------

void CardWidget::_on_mode_changed(std::optional<int> /*idx*/)
{
    // Runs on a change in the combo and once from the constructor. The mode comes from mode() and
    // not from the argument, so a call without an index works the same. The steps go: show or hide
    // widgets, load the mode's parameters, save the old takes, put in the new ones, store the
    // mode, tell the host.
    const bool is_qing = mode() == QLatin1String("qing");
    const bool is_final = mode() == QLatin1String("final");
    if (border_box)
        border_box->setVisible(is_qing || is_final);
    if (_border_img_box)
        _border_img_box->setVisible(is_qing || is_final);
    if (ck_compress) {
        const bool is_dir = mode() == QLatin1String("direct");
        ck_compress->setVisible(is_dir);
        if (lbl_compress_tip)
            lbl_compress_tip->setVisible(is_dir);
    }
    quietly([this] { _sync_outbr_visible(); });
    _load_mode_params();
    // The mode being left, or empty on the first run. The combo already shows the new mode, so
    // this record is the one place that still knows the old one.
    const std::optional<QString> prev = panel_.last_mode;
    // Must come before the loop below, while the spin boxes still hold the takes of the mode being
    // left. After the loop those numbers would be gone.
    quietly([&] { _stash_take(prev); });
    if (prev) {
        // Looked up after the stash, so it sees what was just saved. If the mode did not really
        // change, the rows get back the numbers they had. It is a reference into the card's data:
        // nothing in the loop may change the saved takes while it is in use.
        const Json& saved = member(view().take_by_mode_value(), u8(mode()).c_str());
        for (std::size_t i = 0; i < tracks_.rows.size(); ++i) {
            // The default take, 3 for "qing" and 1 for the other modes. It is set before the
            // lookup, so v still holds a usable number if restore_take() does not finish.
            long long v = is_qing ? 3 : 1;
            quietly([&] { v = restore_take(saved, i, mode()); });
            SafeSpinBox* sp = tracks_.rows[i].sp_take;
            // Signals are held back so that filling the rows does not look like one user edit per
            // row. The single _on_params_changed() call after the loop covers them all.
            sp->blockSignals(true);
            // Clamped as a 64-bit number before the cast to int, so a huge stored value ends at
            // the box's limit instead of wrapping. In a box that runs from 1 to 99, a saved 250
            // becomes 99 and a saved 0 becomes 1.
            sp->setValue(int(std::clamp<long long>(v, sp->minimum(), sp->maximum())));
            sp->blockSignals(false);
        }
    } else {
        // First run: the rows keep the takes they were built with (the tracks'
        // own, which hold every later edit of this mode) and become this
        // mode's stored list, so an older list never replaces them.
        quietly([this] { _stash_take(mode()); });
    }
    // Recorded once the rows hold this mode's takes, so the next switch saves them under the right
    // mode. Set any earlier than the stash, it would file the old takes under the new mode.
    quietly([this] { panel_.last_mode = mode(); });
    _on_params_changed();
    // Stored after _on_params_changed(), so the card's data ends up with the combo's mode whatever
    // that handler wrote. The accent colour below is worked out from the same data and so must
    // follow this line.
    edit().set_dedup_mode(mode());
    const QString accent = _card_accent(data());
    lbl_product->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: ") + accent + QStringLiteral(";"));
    // No host is a normal state, for a card made without one or after forget_host(). The widgets
    // and the data are already up to date by this point, so only the notices to the host are
    // skipped.
    CardHost* host = host_;
    if (!host)
        return;
    host->mode_changed(this, accent);
    quietly([&] { host->refresh_estimate(this); });
}

// ---- sample output name --------------------------------------------------------

void CardWidget::_refresh_name_preview()
{
    // Takes prefix and operator from the fields as typed, not from the stored data, so the sample
    // follows the user's typing. If one of the three widgets does not exist yet it leaves without
    // touching anything.
    quietly([this] {
        if (!lbl_name_preview || !ed_prefix || !ed_operator)
            return;
        lbl_name_preview->setText(name_preview(ed_prefix->text(), ed_operator->text(), view().product_value(), today()));
    });
}

// ---- event filters -----------------------------------------------------------------

bool CardWidget::eventFilter(QObject* obj, QEvent* event)
{
    // Returning true ends the event here, so the label does not handle the double click as well.
    if (obj == lbl_product && lbl_product && event->type() == QEvent::MouseButtonDblClick) {
        run_guarded(QStringLiteral("_rename_product"), [this] { _rename_product(); });
        return true;
    }
    // Acts on the release, so the press itself goes on to the label as usual. The mouse button is
    // not checked: a right or middle release opens the list too.
    if (obj == lbl_same_cnt && lbl_same_cnt && event->type() == QEvent::MouseButtonRelease) {
        run_guarded(QStringLiteral("_show_diff_reasons"), [this] { _show_diff_reasons(); });
        return true;
    }
    if (tracks_.fit_vp && obj == tracks_.fit_vp && event->type() == QEvent::Resize) {
        // The height is adjusted on the next pass of the event loop, not inside the resize,
        // because changing it here could set off another resize while this one is still being
        // handled. With the card as context, the timer does nothing once the card is deleted.
        quietly([this] { QTimer::singleShot(0, this, guarded_slot("_sync_track_height", [this] { _sync_track_height(); })); });
        // The resize must still reach the watched widget itself, so it is not consumed, unlike the
        // two mouse events above.
        return false;
    }
    return QFrame::eventFilter(obj, event);
}

}  // namespace ovx
