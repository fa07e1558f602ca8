#include "modules/video_gen/page/gen_feed.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_gen/page/gen_feed_host.h"
#include "platform/outside_file.h"
#include "ui/widgets/soft_dialogs.h"

#include <QFile>
#include <QStringDecoder>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace ovx {

std::function<void(QMessageBox&)> detail::feed_box_hook;
std::function<void(QDialog&)> detail::feed_dialog_hook;
std::function<QString(const QString&)> detail::feed_dir_hook;

void PressLabel::mousePressEvent(QMouseEvent* e)
{
    if (!on_press_) {
        TextImageLabel::mousePressEvent(e);
        return;
    }
    run_guarded(QStringLiteral("PressLabel.mousePressEvent"), on_press_);
}

GenFeed::GenFeed(GenFeedHost* host, QWidget* parent) : QWidget(parent), host_(host)
{
    build_layout();
    build_preview_panel();
    refresh_table();
}

GenFeed::~GenFeed() = default;

QString GenFeed::c(const char* key, const char* fallback) const
{
    return host_->_c(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

void GenFeed::build_layout()
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Always there, so the body width the columns and covers are cut for is
    // the width the cards get: a bar that came with the cards would take its
    // room from the last column and add a horizontal bar.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: 1px solid %2; border-radius: 8px; }")
                               .arg(c("card_bg", "#fff"), c("card_border", "#ccc")));
    _feed_body = new QWidget;
    // Only the body itself: the rule without a selector would reach every
    // button of the cards and leave their "⬇重下" and "查看更早" black.
    _feed_body->setObjectName(QStringLiteral("feed_body"));
    _feed_body->setStyleSheet(QStringLiteral("QWidget#feed_body { background: transparent; }"));
    _feed_lay = new QGridLayout(_feed_body);
    _feed_lay->setContentsMargins(8, 8, 8, 8);
    _feed_lay->setSpacing(8);
    scroll_->setWidget(_feed_body);
    lay->addWidget(scroll_, 1);
    _feed_limit = feed::kPageSize;
    _feed_cols_cur = 0;

    auto* row = new QHBoxLayout;
    lbl_ledger = new QLabel(QStringLiteral("积分台账：尚无记录"), this);
    lbl_ledger->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(c("text_tertiary", "#999")));
    row->addWidget(lbl_ledger);
    row->addStretch(1);
    auto* btn_clear = new QPushButton(QStringLiteral("清记录"), this);
    btn_clear->setFixedWidth(64);
    btn_clear->setToolTip(QStringLiteral("清除全部已完成/失败记录（生成中的保留）"));
    connect(btn_clear, &QPushButton::clicked, this, guarded_slot("GenFeed._clear_finished", [this] { _clear_finished(); }));
    row->addWidget(btn_clear);
    auto* btn_open = new QPushButton(QStringLiteral("打开成片目录"), this);
    connect(btn_open, &QPushButton::clicked, this, guarded_slot("GenFeed._open_out_dir", [this] { _open_out_dir(); }));
    row->addWidget(btn_open);
    lay->addLayout(row);

    auto* dir_row = new QHBoxLayout;
    lbl_outdir = new PressLabel(out_dir(), this);
    lbl_outdir->setCursor(Qt::PointingHandCursor);
    lbl_outdir->setToolTip(QStringLiteral("点击这里更换下载目录"));
    lbl_outdir->set_on_press([this] { _on_outdir_change(); });
    dir_row->addWidget(lbl_outdir, 1);
    auto* btn_dir = new QPushButton(QStringLiteral("更改"), this);
    btn_dir->setFixedSize(46, 22);
    connect(btn_dir, &QPushButton::clicked, this, guarded_slot("GenFeed._on_outdir_change", [this] { _on_outdir_change(); }));
    dir_row->addWidget(btn_dir);
    lay->addLayout(dir_row);
}

// ---- refresh ----

namespace {

// More than this many new bytes since the last read read the file whole.
constexpr qint64 kAppendedMax = 1 << 20;

bool queue_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A line the queue's reader takes as a record, judged no less strictly:
// UTF-8 throughout, one JSON object, nested a few levels at most (the
// queue's records are shallow). Anything else makes the feed read the file
// whole, by the reader's own rule.
std::optional<Json> appended_record(const char* b, const char* e)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArrayView(b, e - b));
    if (utf8.hasError() || text.contains(QChar(0)))
        return std::nullopt;
    int depth = 0;
    bool in_string = false;
    for (const char* p = b; p < e; ++p) {
        const char c = *p;
        if (in_string) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > 16)
                return std::nullopt;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    Json rec = Json::parse(b, e, nullptr, false);
    if (rec.is_discarded() || !rec.is_object())
        return std::nullopt;
    return rec;
}

// The bytes of the file of the stamp, when it still is that file and holds
// exactly them; none otherwise (it changed while being read).
std::optional<QByteArray> queue_bytes(const QString& path, const platform::FileStamp& st)
{
    QFile f(path);
    if (!platform::open_outside(f))
        return std::nullopt;
    struct stat s {};
    if (::fstat(f.handle(), &s) != 0 || quint64(s.st_dev) != st.device || quint64(s.st_ino) != st.inode)
        return std::nullopt;
    QByteArray b = f.readAll();
    if (b.size() != st.size || platform::file_stamp(path) != st)
        return std::nullopt;
    return b;
}

}  // namespace

void GenFeed::refresh_table(bool _force)
{
    if (!_force) {
        if (!_rt_timer) {
            _rt_timer = new QTimer(this);
            _rt_timer->setSingleShot(true);
            connect(_rt_timer, &QTimer::timeout, this,
                    guarded_slot("GenFeed.refresh_table", [this] { refresh_table(true); }));
        }
        _rt_timer->start(150);
        return;
    }
    const QString k = host_->_queue_kind();
    const QString path = gen_context()->paths.queue;
    // Taken before the read: a change while it reads makes the next refresh
    // read again.
    const std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
    const bool same = stamp && shown_from_ && shown_from_->path == path && shown_from_->stamp == *stamp &&
                      shown_from_->kind == k;
    if (!same && !(stamp && take_appended(path, k, *stamp))) {
        shown_from_.reset();
        // A queue that cannot be read shows as empty and is read again next time.
        std::vector<Json> recs;
        bool read = false;
        // What the file holds, kept when it did not change while both reads
        // ran: the next refresh then knows lines appended to it.
        std::optional<QByteArray> bytes = stamp ? queue_bytes(path, *stamp) : std::nullopt;
        quietly([&] {
            recs = load_queue();
            read = true;
        });
        if (bytes && platform::file_stamp(path) != stamp)
            bytes.reset();
        std::vector<Json> shown;
        shown.reserve(recs.size());
        // Newest first; the records move, a queue of thousands is not copied.
        for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
            QString kind = str_or(*it, "kind");
            if (kind.isEmpty())
                kind = QStringLiteral("video");
            if (kind == k)
                shown.push_back(std::move(*it));
        }
        _recs_display = std::move(shown);
        if (stamp && read)
            shown_from_ = ShownFrom{path, *stamp, k, std::move(bytes)};
    }
    Q_EMIT reloaded();
    host_->_refresh_acct_card();
    refresh_feed();
}

bool GenFeed::take_appended(const QString& path, const QString& kind, const platform::FileStamp& now)
{
    if (!shown_from_ || shown_from_->path != path || shown_from_->kind != kind)
        return false;
    const platform::FileStamp& was = shown_from_->stamp;
    if (!shown_from_->bytes)
        return false;
    const QByteArray& before = *shown_from_->bytes;
    // The same file, longer, and what it held then, whole lines, still its start.
    if (!now.regular || now.device != was.device || now.inode != was.inode ||
        now.size <= was.size || now.size - was.size > kAppendedMax || before.size() != was.size ||
        (!before.isEmpty() && !before.endsWith('\n')))
        return false;
    std::optional<QByteArray> bytes = queue_bytes(path, now);
    if (!bytes || !bytes->startsWith(before) || !bytes->endsWith('\n'))
        return false;
    std::vector<Json> added;
    const char* s = bytes->constData();
    qsizetype pos = before.size();
    while (pos < bytes->size()) {
        const qsizetype end = bytes->indexOf('\n', pos);
        qsizetype a = pos, b = end;
        pos = end + 1;
        while (a < b && queue_blank(s[a]))
            ++a;
        while (b > a && queue_blank(s[b - 1]))
            --b;
        if (a == b)
            continue;
        std::optional<Json> rec = appended_record(s + a, s + b);
        if (!rec)
            return false;
        added.push_back(std::move(*rec));
    }
    for (Json& rec : added) {
        QString rk = str_or(rec, "kind");
        if (rk.isEmpty())
            rk = QStringLiteral("video");
        if (rk == kind)
            _recs_display.insert(_recs_display.begin(), std::move(rec));
    }
    shown_from_->stamp = now;
    shown_from_->bytes = std::move(*bytes);
    return true;
}

bool GenFeed::refresh_pending() const
{
    return _rt_timer && _rt_timer->isActive();
}

// The width the body is given: the scroll area's viewport. The body itself
// stays at least as wide as the cards it holds, so after a narrowing it
// would still report the old width and keep the cards that no longer fit.
std::optional<int> GenFeed::body_width() const
{
    if (scroll_ && scroll_->viewport())
        return scroll_->viewport()->width();
    if (_feed_body)
        return _feed_body->width();
    return std::nullopt;
}

int GenFeed::_feed_cols() const
{
    return feed::feed_cols(body_width());
}

std::pair<int, int> GenFeed::_cover_size() const
{
    const feed::CoverSize s = feed::cover_size(body_width());
    return {s.w, s.h};
}

void GenFeed::refresh_feed()
{
    if (handler_depth_ > 0) {
        rebuild_deferred_ = true;
        return;
    }
    const int cols = _feed_cols();
    _feed_cols_cur = cols;
    while (_feed_lay->count() > 0) {
        QLayoutItem* it = _feed_lay->takeAt(0);
        if (QWidget* w = it->widget())
            w->deleteLater();
        delete it;
    }
    for (int col = 0; col < std::max(cols, feed::kMaxCols); ++col)
        _feed_lay->setColumnStretch(col, col < cols ? 1 : 0);
    const feed::GridPlan plan = feed::grid_plan(static_cast<int>(_recs_display.size()), _feed_limit, cols);
    const std::vector<Json> shown(_recs_display.begin(), _recs_display.begin() + plan.shown);
    const auto [cover_w, cover_h] = _cover_size();
    cover_w_cur_ = cover_w;
    card_parent_ = _feed_body;
    out_dir_now_ = out_dir();
    covers_before_ = std::move(covers_);
    covers_.clear();
    for (int i = 0; i < plan.shown; ++i) {
        QWidget* card = _task_card(shown[i], cover_w, cover_h);
        const auto [r, col] = plan.cell(i);
        _feed_lay->addWidget(card, r, col);
    }
    covers_before_.clear();
    card_parent_ = nullptr;
    const int rows = _feed_lay->rowCount();
    for (int r = 0; r <= rows; ++r)
        _feed_lay->setRowStretch(r, 0);
    _feed_lay->setRowStretch(plan.stretch_row, 1);
    if (plan.more > 0) {
        auto* more = new QPushButton(feed::more_text(plan.more));
        connect(more, &QPushButton::clicked, this, guarded_slot("GenFeed._more_feed", [this] { _more_feed(); }));
        _feed_lay->addWidget(more, plan.row_end, 0, 1, cols);
    }
    // The scroll area sizes the body from its new height (a rebuild from a
    // resize would otherwise keep the old one and squeeze the rows).
    _feed_body->updateGeometry();
    Q_EMIT rebuilt();
    _covers_backfill(shown);
    _refresh_ledger();
}

void GenFeed::_more_feed()
{
    _feed_limit += feed::kPageSize;
    refresh_table(true);
}

void GenFeed::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    quietly([&] {
        if (!_feed_lay || _recs_display.empty() || resize_rebuild_queued_)
            return;
        // A wider feed within one count keeps its cards; a narrower one
        // whose cards no longer fit gets smaller ones, or the last column
        // would be cut behind a horizontal bar.
        if (_feed_cols() == _feed_cols_cur && _cover_size().first >= cover_w_cur_)
            return;
        resize_rebuild_queued_ = true;
        QTimer::singleShot(0, this, guarded_slot("GenFeed.refresh_feed", [this] {
            resize_rebuild_queued_ = false;
            refresh_feed();
        }));
    });
}

// ---- boxes ----

int GenFeed::run_box(QMessageBox& box)
{
    if (detail::feed_box_hook)
        detail::feed_box_hook(box);
    return box.exec();
}

void GenFeed::info_box(const QString& title, const QString& text)
{
    if (host_ && host_->nobody_answers_boxes()) {
        host_->set_status(title + QStringLiteral("：") + text);
        quietly([&] { warn_log(QStringLiteral("GenFeed"), title + QStringLiteral("：") + text); });
        return;
    }
    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(title);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    run_box(box);
}

}  // namespace ovx
