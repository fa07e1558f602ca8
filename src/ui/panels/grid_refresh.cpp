// The panel's state and layout, and refresh: the one entry through which the
// window and the card editor ask for a card. Bursts (rapid card switching,
// every tick of a spin box) are coalesced to one rebuild per 350 ms.
#include "ui/panels/result_grid_panel.h"

#include "common/values.h"
#include "engine/core/picture_look.h"
#include "engine/model/card.h"
#include "engine/model/track.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "ui/common/theme.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace ovx {

// Static, so all panels share both caches. This one is a vector because its order matters:
// _first_asset drops the oldest entry from the front when it grows past 64.
std::vector<std::pair<QString, ResultGridPanel::FaEntry>> ResultGridPanel::_fa_cache;
// The key holds the file's modification time and size, so an edited sticker misses its old entry,
// and the target size and keying choice, so a cell and the zoom never share a picture of the wrong
// size.
std::map<std::tuple<QString, long long, long long, int, int, bool>, QPixmap> ResultGridPanel::_ck_cache;

namespace {

// The default for clock_. A steady clock keeps the throttle window right when the system time is
// changed; only differences between two readings mean anything.
double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The caller as one line: "function (file:line)", cut to 360 characters.
QString caller_text(const std::source_location& loc)
{
    QString s = QStringLiteral("%1 (%2:%3)")
                    .arg(QString::fromUtf8(loc.function_name()), QString::fromUtf8(loc.file_name()))
                    .arg(loc.line())
                    .simplified();
    return s.left(360);
}

}  // namespace

// A card that is also a QObject is watched through guard, so its deletion can be noticed. For a
// card of another kind only the bare pointer is held, and nothing here sees it go.
ResultGridPanel::CardRef ResultGridPanel::ref_of(PreviewCard* p)
{
    CardRef r;
    r.p = p;
    if (auto* obj = dynamic_cast<QObject*>(p)) {
        r.guard = obj;
        r.guarded = true;
    }
    return r;
}

// An empty clock falls back to steady_seconds; passing one in lets the caller control the time
// that the throttle and the follow check read.
ResultGridPanel::ResultGridPanel(QWidget* parent, Clock clock, GridWorkers workers)
    : QWidget(parent), clock_(clock ? std::move(clock) : Clock(steady_seconds)), workers_(std::move(workers))
{
    _build();
}

ResultGridPanel::~ResultGridPanel() = default;

void ResultGridPanel::_build()
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(4);

    auto* title_row = new QHBoxLayout;
    lbl_title = new QLabel(QStringLiteral("效果预览"));
    lbl_title->setToolTip(QString());
    lbl_title->setStyleSheet(QStringLiteral("color: ") + th("green") +
                             QStringLiteral("; font-size: 12px; font-weight: 600;"));
    title_row->addWidget(lbl_title);
    title_row->addStretch(1);
    btn_help = new QPushButton(QStringLiteral(" ? "));
    btn_help->setFixedWidth(30);
    btn_help->setToolTip(QString());
    btn_help->setCursor(Qt::PointingHandCursor);
    btn_help->setStyleSheet(QStringLiteral("QPushButton { background: ") + th("frame_bg") +
                            QStringLiteral("; color: ") + th("text_dim") + QStringLiteral("; border: 1px solid ") +
                            th("input_border") +
                            QStringLiteral("; border-radius: 4px; font-weight: bold; }QPushButton:hover { color: ") +
                            th("green") + QStringLiteral("; border-color: ") + th("green") + QStringLiteral("; }"));
    connect(btn_help, &QPushButton::clicked, this,
            [this] { run_guarded(QStringLiteral("_show_help"), [this] { _show_help(); }); });
    title_row->addWidget(btn_help);
    v->addLayout(title_row);

    grid = new QGridLayout;
    grid->setSpacing(4);
    const QString pic_qss = QStringLiteral("background: ") + th("list_bg") + QStringLiteral("; border: 1px solid ") +
                            th("card_border") + QStringLiteral("; border-radius: 4px; color: ") + th("text_gray") +
                            QStringLiteral("; font-size: 10px;");
    const QString name_qss = QStringLiteral("color: ") + th("text_gray") + QStringLiteral("; font-size: 9px;");
    for (int i = 0; i < 6; ++i) {
        auto* pic = new QLabel;
        pic->setMinimumSize(CELL, CELL);
        pic->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        pic->setAlignment(Qt::AlignCenter);
        pic->setStyleSheet(pic_qss);
        // Sends the label's events through eventFilter, which ignores them until _load_page binds
        // a clip to the label.
        pic->installEventFilter(this);
        auto* name = new QLabel;
        name->setAlignment(Qt::AlignCenter);
        name->setMinimumWidth(CELL);
        name->setStyleSheet(name_qss);
        // Two columns, with each picture row followed by its name row: cell 3 has its picture at
        // row 2, column 1 and its name at row 3, column 1.
        grid->addWidget(pic, 2 * (i / 2), i % 2);
        grid->addWidget(name, 2 * (i / 2) + 1, i % 2);
        _labels.append(CellEntry{pic, name, QString()});
    }
    v->addLayout(grid);

    lbl_info = new QLabel;
    lbl_info->setStyleSheet(QStringLiteral("color: ") + th("text_gray") + QStringLiteral("; font-size: 10px;"));
    lbl_info->setWordWrap(true);
    v->addWidget(lbl_info);
    v->addStretch(1);
}

QString ResultGridPanel::_card_tag(const CardRef& w) const
{
    if (!w.p)
        return QStringLiteral("-");
    if (!w.alive())
        return QStringLiteral("-");
    const Json record = w.p->preview_record();
    const QString product = model::CardView(record).product();
    return product.isEmpty() ? QStringLiteral("?") : product;
}

void ResultGridPanel::refresh(PreviewCard* widget, bool force, std::source_location where)
{
    _refresh_ref(ref_of(widget), force, caller_text(where));
}

// Ends in one of three ways: the shown card is only checked again later, a request inside the
// throttle window is queued, or the panel's state is replaced and a page load is scheduled. force
// skips the first two.
void ResultGridPanel::_refresh_ref(CardRef widget, bool force, const QString& caller)
{
    // 1. The card already shown: remembered, and looked at again once the
    // burst settles (a mode switch, an overlay folder, a track switched off).
    if (!force && widget.same(_card)) {
        _last_req = widget;
        if (widget.alive())
            _follow_later();
        return;
    }
    _last_req = widget;
    // Clears the old window only; a forced refresh opens a new one below like any other, so
    // unforced requests for another card right after it are queued.
    if (force)
        _refresh_lock_until = 0.0;
    const double now = clock_();

    // Inside the window: queued for the catch-up at its end.
    if (!force && now < _refresh_lock_until) {
        // Only the flag is set, since the card is already in _last_req: requests for B, C and D
        // within one window leave just D to load. No timer is started here; the one started when
        // the window opened does the catch-up.
        _refresh_pending = true;
        _blank_grid();
        quietly([this] {
            // Otherwise the page still due for the previous card would fill the cells just
            // blanked.
            if (_load_timer)
                _load_timer->stop();
        });
        quietly([&] { ui_log(QStringLiteral("预览刷新排队 [%1] <- %2").arg(_card_tag(widget), caller)); });
        return;
    }

    // A refresh at 10.00 s closes the window until 10.35 s; a request at 10.20 s is queued and
    // picked up by the timer started here, which runs for the same length.
    _refresh_lock_until = now + REFRESH_THROTTLE_MS / 1000.0;
    _refresh_pending = false;
    QTimer::singleShot(REFRESH_THROTTLE_MS, this,
                       [this] { run_guarded(QStringLiteral("preview catch-up"), [this] { _on_refresh_timer(); }); });
    quietly([&] { ui_log(QStringLiteral("预览刷新 [%1]").arg(_card_tag(widget))); });

    _card = widget;
    _files.clear();
    _prev_params.reset();
    // From here on, frames of the previous round fail the check in _on_thumb_frame.
    _gen += 1;
    _need_thumbs = QStringList{};

    // With _files already empty, the page load blanks the cells and shows the hint for no
    // material. It runs at once because there is nothing to wait for.
    if (!widget.alive()) {
        _load_page();
        return;
    }

    Content c = _content_of(widget);
    _files = std::move(c.files);
    _prev_params = std::move(c.params);
    lbl_title->setText(c.title);
    lbl_title->setToolTip(QString());

    _blank_grid();
    if (!_load_timer) {
        _load_timer = new QTimer(this);
        _load_timer->setSingleShot(true);
        connect(_load_timer, &QTimer::timeout, this,
                [this] { run_guarded(QStringLiteral("_load_page"), [this] { _load_page(); }); });
    }
    // Starting a running timer restarts it, so refreshes in quick succession end in a single page
    // load, which reads the state of the last one.
    _load_timer->start(LOAD_DELAY_MS);
}

// Reads from the card all that the page shows and leaves the panel's own state alone. _refresh_ref
// stores the result and _follow_now compares it, so anything new that should trigger a rebuild
// belongs in here. The card must be alive.
ResultGridPanel::Content ResultGridPanel::_content_of(const CardRef& widget)
{
    Content c;
    const Json record = widget.p->preview_record();
    const model::CardView card(record);
    QStringList clips;
    for (const Json& t : card.tracks()) {
        const model::TrackView track(t);
        if (track.enabled())
            clips << track.clips();
    }
    // The limit of 6 applies across tracks in their order: with 4 and 5 clips on two enabled
    // tracks, all of the first and 2 of the second are shown.
    c.files = clips.mid(0, 6);

    // Parameters that cannot be had: previewed without them.
    quietly([&] {
        Json p = widget.p->preview_params();
        if (!p.is_null())
            c.params = std::move(p);
    });

    // The card's ad-review picture shows on every cell, at full opacity.
    quietly([&] {
        const QString qing = card.qing_border_file();
        // Added only to parameters that are a non-empty object; a card without any is previewed
        // without this picture.
        if (qing.isEmpty() || !core::picture_at(qing).ok() || !c.params || !c.params->is_object() || c.params->empty())
            return;
        Json& ovs = (*c.params)["overlays"];
        if (!ovs.is_array())
            ovs = Json::array();
        // Appended last, so it is painted over the other overlays. "dir" names a file here, which
        // preview_candidates returns as the only candidate, so each cell draws this picture;
        // key_mode "none" makes _composite_on stretch it unkeyed.
        ovs.push_back(Json{{"type", "auto"},   {"dir", u8(qing)}, {"enable", true},  {"alpha_min", 1.0},
                           {"alpha_max", 1.0}, {"key_mode", "none"}, {"minvert", false}});
    });

    if (widget.p->preview_mode() == QLatin1String("direct")) {
        // Replaces everything gathered above, the picture just appended included, so the cells
        // show bare frames.
        c.params = Json::object();
        c.title = QStringLiteral("效果预览 · 直出原片");
    } else {
        c.title = QStringLiteral("效果预览 · 素材 × 当前参数");
        if (c.params && json_truthy(member(*c.params, "bgm_enable")))
            c.title += QStringLiteral(" 🎵");
    }
    return c;
}

void ResultGridPanel::_follow_later()
{
    if (!_follow_timer) {
        _follow_timer = new QTimer(this);
        _follow_timer->setSingleShot(true);
        connect(_follow_timer, &QTimer::timeout, this,
                [this] { run_guarded(QStringLiteral("preview follow"), [this] { _follow_now(); }); });
    }
    // Each request of a burst pushes the check back, up to the longest wait:
    // a stream of requests (a spin box held down) still shows its effect.
    const double now = clock_();
    // An idle timer means that a new burst begins, and the longest wait is measured from this
    // moment.
    if (!_follow_timer->isActive()) {
        _follow_since = now;
    } else if (now - _follow_since >= FOLLOW_MAX_WAIT_MS / 1000.0) {
        // The timer is left running instead of being pushed back again, so it fires within one
        // more FOLLOW_DELAY_MS.
        return;
    }
    _follow_timer->start(FOLLOW_DELAY_MS);
}

void ResultGridPanel::_follow_now()
{
    // Another card waits for the throttle, or the shown one went: not ours.
    if (!_card.alive() || !_last_req.same(_card))
        return;
    const Content c = _content_of(_card);
    // A rebuild draws new random stickers for the cells, so unchanged content must not cause one.
    if (c.files == _files && c.params == _prev_params && c.title == lbl_title->text())
        return;
    // Forced, because an unforced call for the shown card would only schedule another check.
    _refresh_ref(_card, true, QString());
}

void ResultGridPanel::_on_refresh_timer()
{
    if (!_refresh_pending)
        return;
    if (_last_req.same(_card))
        return;
    // Forced, because the timer may fire slightly before clock_ reaches the end of the window; an
    // unforced call would then be queued again with no timer left to pick it up.
    _refresh_ref(_last_req, true, QString());
}

void ResultGridPanel::_blank_grid()
{
    // The cells keep their clip when blanked, so _redraw_for would still find them and paint a
    // late frame.
    _forget_frame_wants();  // a frame arriving now must not paint the cleared cells
    for (const CellEntry& c : std::as_const(_labels)) {
        quietly([&c] {
            c.pic->setPixmap(QPixmap());
            c.pic->setText(QString());
            c.name->setText(QString());
        });
    }
}

void ResultGridPanel::_fit_cell_pixmap(QLabel* lb, const QPixmap& pm)
{
    if (pm.isNull() || !lb)
        return;
    quietly([&] {
        // A label not laid out yet may report a small width, so CELL is the lower bound. The
        // shorter side decides: a square composite in a 300 x 200 label, with CELL below 200,
        // becomes 200 x 200.
        const int w = std::max(lb->width(), CELL);
        const int h = std::max(lb->height(), CELL);
        lb->setPixmap(pm.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    });
}

}  // namespace ovx
