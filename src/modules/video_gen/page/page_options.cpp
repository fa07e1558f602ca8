// Model cards, the kind that follows the model, per-model workspaces, the
// output options and the form readers.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/threads.h"
#include "modules/video_engine/video_engine.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ovx {

namespace {

// Builds the model cards and the option rows of the page and turns what the user sets there into
// request values. The selected model id drives the rest: a card click reaches the event filter,
// the old model's form is saved, the id changes, the hidden kind box follows, the matching
// controls appear, and the new model's saved form is loaded. The id also picks the workspace, the
// quality list and the set of image parameters. The model column must be built before the options
// are used, since it sets the first id. The constant below names the property that marks a widget
// as a card.
const char* const kCardId = "model_id";

// Appends label and data pairs without clearing the box first, so a caller that refills one clears
// it itself. Readers use the data and not the translated label.
void fill(QComboBox* cb, const std::vector<std::pair<QString, QString>>& items)
{
    for (const auto& [label, data] : items)
        cb->addItem(label, data);
}

// Both lists are static, so the returned reference stays valid after the call. They differ in
// order as well as in length: the last entry is "max" in one and "low" in the other, so a position
// must not be carried from one to the other. Carry the data value instead.
const std::vector<std::pair<QString, QString>>& quality_list(const QString& model)
{
    static const std::vector<std::pair<QString, QString>> q25{
        {QStringLiteral(u"自适应"), QStringLiteral("auto")}, {QStringLiteral(u"低"), QStringLiteral("low")},
        {QStringLiteral(u"中"), QStringLiteral("medium")},   {QStringLiteral(u"高"), QStringLiteral("high")},
        {QStringLiteral(u"超高"), QStringLiteral("xhigh")},  {QStringLiteral(u"极致"), QStringLiteral("max")}};
    static const std::vector<std::pair<QString, QString>> q2{
        {QStringLiteral(u"自适应"), QStringLiteral("auto")}, {QStringLiteral(u"高"), QStringLiteral("high")},
        {QStringLiteral(u"中"), QStringLiteral("medium")},   {QStringLiteral(u"低"), QStringLiteral("low")}};
    return model == QLatin1String("tt-image-2.5") ? q25 : q2;
}

// Builds 34 entries: "auto", then the 11 shapes for each of the three tiers. The data is the pixel
// size itself, so the tier and the ratio exist only in the label. For example, tier 2K with 16:9
// gives "2K 横版 (16:9)" with data "2560x1440".
std::vector<std::pair<QString, QString>> size_items()
{
    struct R {
        const char* ratio;
        const char16_t* shape;
        const char* px[3];
    };
    static const R rows[] = {
        {"1:1", u"正方形", {"1024x1024", "2048x2048", "2880x2880"}},
        {"2:3", u"竖版", {"1024x1536", "2048x3072", "2304x3456"}},
        {"3:2", u"横版", {"1536x1024", "3072x2048", "3456x2304"}},
        {"3:4", u"竖版", {"960x1280", "1920x2560", "2400x3200"}},
        {"4:3", u"横版", {"1280x960", "2560x1920", "3200x2400"}},
        {"9:16", u"竖版", {"1088x1920", "1440x2560", "2160x3840"}},
        {"16:9", u"横版", {"1920x1088", "2560x1440", "3840x2160"}},
        {"4:5", u"竖版", {"1024x1280", "2048x2560", "2560x3200"}},
        {"5:4", u"横版", {"1280x1024", "2560x2048", "3200x2560"}},
        {"1:2", u"竖版", {"960x1920", "1280x2560", "1920x3840"}},
        {"2:1", u"横版", {"1920x960", "2560x1280", "3840x1920"}},
    };
    std::vector<std::pair<QString, QString>> out{{QStringLiteral(u"自适应"), QStringLiteral("auto")}};
    const char* tiers[] = {"1K", "2K", "4K"};
    // The tier index t also picks the column of px, so the tier names and the three sizes in a row
    // must stay in the same order. With tiers outside and rows inside, the whole 1K group comes
    // before 2K and 4K.
    for (int t = 0; t < 3; ++t)
        for (const R& r : rows)
            out.emplace_back(QString::fromLatin1(tiers[t]) + u' ' + QString::fromUtf16(r.shape) + QStringLiteral(" (")
                                 + QString::fromLatin1(r.ratio) + u')',
                             QString::fromLatin1(r.px[t]));
    return out;
}

// Selects the item whose data is `v`; false (unchanged) when none has it.
bool select_data(QComboBox* cb, const QString& v)
{
    // findData gives -1 when nothing matches. Passing that on to setCurrentIndex would clear the
    // selection, hence the early return.
    const int i = cb->findData(v);
    if (i < 0)
        return false;
    cb->setCurrentIndex(i);
    return true;
}

}  // namespace

// Builds one card, registers it under its id for repainting and ties it to the page's event
// filter. The card gets no parent here; the layout it is added to provides one.
QFrame* VideoGenPage::_model_card(const QString& mid, const QString& icon, const QString& name, const QString& desc,
                                  const QString& price)
{
    auto* card = new QFrame;
    // replace() changes the string in place, so it works on a copy and the property and the map
    // keep the real id. The dot has to go because in a style sheet selector it starts a class
    // match: "tt-image-2.5" gives the name "mcard_tt-image-2_5".
    QString on = mid;
    card->setObjectName(QStringLiteral("mcard_") + on.replace(u'.', u'_'));
    card->setCursor(Qt::PointingHandCursor);
    card->setProperty(kCardId, mid);
    // The rule names this one object because QLabel derives from QFrame: a plain QFrame rule would
    // also draw the border around the three labels inside.
    card->setStyleSheet(QStringLiteral("QFrame#") + card->objectName() + QStringLiteral(" { background: ")
                        + _c(QStringLiteral("card_bg"), QStringLiteral("#fff")) + QStringLiteral("; border: 1px solid ")
                        + _c(QStringLiteral("card_border"), QStringLiteral("#ccc"))
                        + QStringLiteral("; border-radius: 8px; }"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(8, 6, 8, 6);
    v->setSpacing(2);
    auto* t = new QLabel(icon + u' ' + name);
    t->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600; color: #333; border: none; background: transparent;"));
    auto* d = new QLabel(desc);
    d->setStyleSheet(QStringLiteral("font-size: 10px; color: #888; border: none; background: transparent;"));
    auto* p = new QLabel(price);
    p->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 600; color: ") + _c(QStringLiteral("green"), QStringLiteral("#3B6D11"))
                     + QStringLiteral("; border: none; background: transparent;"));
    for (QLabel* l : {t, d, p}) {
        l->setTextFormat(Qt::PlainText);
        v->addWidget(l);
    }
    // Only the card carries the id property and the filter. A press on one of its plain labels is
    // ignored by the label and passes up to the card, so the whole area reacts.
    card->installEventFilter(this);
    _model_cards[mid] = card;
    return card;
}

// The ids given to the cards are the keys used everywhere else: for the workspaces, the quality
// list and the image parameters. A new id needs its branch in those places too.
void VideoGenPage::_build_model_column(QVBoxLayout* ml)
{
    auto* head = new QLabel(QStringLiteral(u"模型"));
    head->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 700;"));
    ml->addWidget(head);
    const auto group = [&](const QString& t) {
        auto* g = new QLabel(t);
        g->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("text_tertiary"), QStringLiteral("#999"))
                         + QStringLiteral("; font-size: 11px;"));
        ml->addWidget(g);
    };
    group(QStringLiteral(u"视频模型"));
    ml->addWidget(_model_card(QStringLiteral("h3"), QStringLiteral(u"🎬"), QStringLiteral(u"AI 视频"),
                              QStringLiteral(u"视频 · 文生/图生/参考生"), QStringLiteral(u"预估 0.135 积分/秒")));
    group(QStringLiteral(u"图片模型"));
    ml->addWidget(_model_card(QStringLiteral("tt-image-2"), QStringLiteral(u"🖼️"), QStringLiteral("TT Image 2"),
                              QStringLiteral(u"图片 · 文生/参考生"), QStringLiteral(u"0.1 积分/张")));
    ml->addWidget(_model_card(QStringLiteral("tt-image-2.5"), QStringLiteral(u"🖼️"), QStringLiteral("TT Image 2.5"),
                              QStringLiteral(u"图片 · 画质升级 NEW"), QStringLiteral(u"0.2 积分/张")));
    // The video model matches the first entry of the kind box, so the id and the kind agree from
    // the start.
    _sel_model = QStringLiteral("h3");
    _workspaces.clear();
}

// Creates the controls of both kinds at once; later changes of model only show, hide or refill
// them.
void VideoGenPage::_build_options(QVBoxLayout* ll)
{
    auto* row = new QHBoxLayout;
    // The kind box is never offered to the user; it holds the state that follows the model.
    // _apply_model_selection addresses its entries by position, so video must stay at 0 and image
    // at 1.
    cb_kind = new QComboBox;
    cb_kind->addItem(QStringLiteral(u"视频"), QStringLiteral("video"));
    cb_kind->addItem(QStringLiteral(u"图片"), QStringLiteral("image"));
    cb_kind->setVisible(false);
    lbl_model = new QLabel(QStringLiteral(u"模型"));
    cb_model = new QComboBox;
    cb_model->addItem(QStringLiteral(u"AI 视频（文生/图生/参考生 自动匹配）"), QStringLiteral("auto"));
    lbl_dur = new QLabel(QStringLiteral(u"时长"));
    cb_dur = new QComboBox;
    for (int s = 4; s <= 15; ++s)
        cb_dur->addItem(QStringLiteral(u"%1 秒").arg(s), s);
    // The list starts at 4 seconds, so index 4 is 8 seconds, the same value _est_params falls back
    // to. A change to the first duration moves this default.
    cb_dur->setCurrentIndex(4);
    lbl_ratio = new QLabel(QStringLiteral(u"比例"));
    cb_ratio = new QComboBox;
    cb_ratio->addItems({QStringLiteral("9:16"), QStringLiteral("16:9"), QStringLiteral("1:1"), QStringLiteral("4:3"),
                        QStringLiteral("3:4"), QStringLiteral("21:9"), QStringLiteral("adaptive")});
    lbl_res = new QLabel(QStringLiteral(u"分辨率"));
    cb_res = new QComboBox;
    // The entries have no data, only text, which is why _est_params reads currentText. Outside
    // owner mode 768P is the single choice.
    if (is_owner_mode())
        cb_res->addItems({QStringLiteral("768P"), QStringLiteral("1080P"), QStringLiteral("2K"), QStringLiteral("4K")});
    else
        cb_res->addItem(QStringLiteral("768P"));
    lbl_cnt_n = new QLabel(QStringLiteral(u"张数"));
    sp_count = new QSpinBox;
    sp_count->setRange(1, 8);
    sp_count->setValue(1);
    sp_count->setSuffix(QStringLiteral(u" 张"));
    sp_count->setToolTip(QStringLiteral(u"每张 = 一个独立任务（平台一次只产 1 张，各任务独立盯片与退款）"));
    for (QWidget* w : std::initializer_list<QWidget*>{cb_kind, lbl_model, cb_model, lbl_dur, cb_dur, lbl_ratio, cb_ratio,
                                                      lbl_res, cb_res, lbl_cnt_n, sp_count})
        row->addWidget(w);
    row->addStretch(1);
    _hide_all({lbl_model, cb_model, lbl_cnt_n, sp_count});
    ll->addLayout(row);

    auto* irow = new QHBoxLayout;
    lbl_iratio = new QLabel(QStringLiteral(u"比例"));
    cb_iratio = new QComboBox;
    fill(cb_iratio, {{QStringLiteral(u"自适应"), QStringLiteral("auto")},    {QStringLiteral(u"1:1 正方形"), QStringLiteral("1:1")},
                     {QStringLiteral(u"16:9 横屏"), QStringLiteral("16:9")}, {QStringLiteral(u"9:16 竖屏"), QStringLiteral("9:16")},
                     {QStringLiteral(u"4:3 横版"), QStringLiteral("4:3")},   {QStringLiteral(u"3:4 竖版"), QStringLiteral("3:4")},
                     {QStringLiteral(u"3:2 横版"), QStringLiteral("3:2")},   {QStringLiteral(u"2:3 竖版"), QStringLiteral("2:3")},
                     {QStringLiteral(u"5:4 横版"), QStringLiteral("5:4")},   {QStringLiteral(u"4:5 竖版"), QStringLiteral("4:5")},
                     {QStringLiteral(u"2:1 超宽横版"), QStringLiteral("2:1")}, {QStringLiteral(u"1:2 超长竖版"), QStringLiteral("1:2")},
                     {QStringLiteral(u"21:9 影院宽幅"), QStringLiteral("21:9")}, {QStringLiteral(u"9:21 超长竖幅"), QStringLiteral("9:21")}});
    lbl_ires = new QLabel(QStringLiteral(u"分辨率"));
    cb_ires = new QComboBox;
    fill(cb_ires, {{QStringLiteral(u"自适应"), QStringLiteral("auto")}, {QStringLiteral("1K"), QStringLiteral("1K")},
                   {QStringLiteral("2K"), QStringLiteral("2K")}, {QStringLiteral("4K"), QStringLiteral("4K")}});
    lbl_iqual = new QLabel(QStringLiteral(u"画质"));
    // Left empty here: the entries depend on the image model, and _on_kind_changed fills them when
    // one is first shown.
    cb_iqual = new QComboBox;
    lbl_ibg = new QLabel(QStringLiteral(u"透明"));
    cb_ibg = new QComboBox;
    fill(cb_ibg, {{QStringLiteral(u"不要透明"), QStringLiteral("opaque")}, {QStringLiteral(u"要透明"), QStringLiteral("transparent")},
                  {QStringLiteral(u"自适应"), QStringLiteral("auto")}});
    lbl_isize = new QLabel(QStringLiteral(u"尺寸"));
    cb_isize = new QComboBox;
    fill(cb_isize, size_items());
    // Labels and boxes of the image row in one list, so that the video kind can hide them
    // together. A control added to the row belongs in it, or it stays visible beside the video
    // options.
    _img_ctl = {lbl_iratio, cb_iratio, lbl_ires, cb_ires, lbl_iqual, cb_iqual, lbl_ibg, cb_ibg, lbl_isize, cb_isize};
    for (QWidget* w : _img_ctl)
        irow->addWidget(w);
    irow->addStretch(1);
    for (QWidget* w : _img_ctl)
        _hide_all({w});
    _img_version = QStringLiteral("flare");
    ll->addLayout(irow);

    // Connected only after the boxes are filled: the first item added to an empty combo box
    // changes its index and would run these handlers, while the estimate bar is built after this
    // method returns.
    connect(cb_kind, &QComboBox::currentIndexChanged, this, _slot("VideoGenPage._on_kind_changed", [this] { _on_kind_changed(); }));
    connect(cb_dur, &QComboBox::currentIndexChanged, this, _slot("VideoGenPage._update_estimate", [this] { _update_estimate(); }));
    connect(cb_res, &QComboBox::currentIndexChanged, this, _slot("VideoGenPage._on_res_changed", [this] { _on_res_changed(); }));
}

// Serves two sorts of watched widget, told apart by their dynamic properties: model cards and
// image slots. A handled event returns true and goes no further; the rest is left to QWidget.
bool VideoGenPage::eventFilter(QObject* o, QEvent* e)
{
    // The button is not checked, so a right or middle press selects a card too.
    if (e->type() == QEvent::MouseButtonPress) {
        const QVariant mid = o->property(kCardId);
        if (mid.isValid()) {
            _guard("VideoGenPage._model_click", [&] { _select_model(mid.toString()); });
            return true;
        }
    }
    if (o->property("_idx").isValid()) {
        const int idx = o->property("_idx").toInt();
        if (e->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(e);
            // Slots below the image count are filled, the others are empty. With two images, a
            // left press on slot 2 opens the dialog and one on slot 1 does nothing. Either press
            // is consumed.
            if (me->button() == Qt::LeftButton && idx >= _imgs.size())
                _guard("VideoGenPage._slot_click", [&] { _add_images_dialog(); });
            return true;
        }
        if (e->type() == QEvent::ContextMenu) {
            const QPoint gp = static_cast<QContextMenuEvent*>(e)->globalPos();
            _guard("VideoGenPage._slot_menu", [&] { _slot_menu(idx, gp); });
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}

// Selecting the current model again returns at once, so the form is not reloaded under the user.
void VideoGenPage::_select_model(const QString& mid)
{
    if (_sel_model == mid)
        return;
    // Must come before the id changes, because the save files the form under _sel_model. After the
    // change, the old model's prompt and images would land in the new model's workspace.
    _save_workspace();
    _sel_model = mid;
    _apply_model_selection();
    _load_workspace(mid);
    refresh_table();
}

// Brings the kind box in line with the model and makes sure _on_kind_changed runs exactly once.
void VideoGenPage::_apply_model_selection()
{
    const int target = _sel_model == QLatin1String("h3") ? 0 : 1;
    // setCurrentIndex signals only a real change. Going from "tt-image-2" to "tt-image-2.5" keeps
    // index 1, so the handler is called directly; otherwise the quality list and the visible
    // controls would stay those of the old model.
    if (cb_kind->currentIndex() != target)
        cb_kind->setCurrentIndex(target);  // runs _on_kind_changed
    else
        _on_kind_changed();
    _paint_model_cards();
}

// Replaces the whole style sheet of each card, so background and radius are repeated here and have
// to match those set in _model_card.
void VideoGenPage::_paint_model_cards()
{
    const QString border = _c(QStringLiteral("card_border"), QStringLiteral("#ccc"));
    const QString accent = _c(QStringLiteral("green"), QStringLiteral("#3B6D11"));
    const QString bg = _c(QStringLiteral("card_bg"), QStringLiteral("#fff"));
    for (const auto& [mid, card] : _model_cards) {
        const QString b = mid == _sel_model ? QStringLiteral("2px solid ") + accent : QStringLiteral("1px solid ") + border;
        card->setStyleSheet(QStringLiteral("QFrame#") + card->objectName() + QStringLiteral(" { background: ") + bg
                            + QStringLiteral("; border: ") + b + QStringLiteral("; border-radius: 8px; }"));
    }
}

// Shows the controls of the current kind and, for images, those of the current model. Which image
// boxes are visible mirrors what _collect_img_params reads for that model.
void VideoGenPage::_on_kind_changed()
{
    const bool video = cb_kind->currentData().toString() == QLatin1String("video");
    for (QWidget* w : std::initializer_list<QWidget*>{lbl_model, cb_model, lbl_dur, cb_dur, lbl_ratio, cb_ratio, lbl_res, cb_res})
        w->setVisible(video);
    lbl_cnt_n->setVisible(!video);
    sp_count->setVisible(!video);
    if (video) {
        for (QWidget* w : _img_ctl)
            w->setVisible(false);
    } else {
        const QString m = _sel_model.isEmpty() ? QStringLiteral("tt-image-2") : _sel_model;
        const bool m25 = m == QLatin1String("tt-image-2.5");
        // The list is rebuilt only when the image model differs from the one it was filled for, so
        // a detour to the video model leaves the chosen quality alone.
        if (_iqual_for != m) {
            // Read before clear(), which drops the selection. An empty box gives an invalid value,
            // which marks the first fill.
            const QVariant before = cb_iqual->count() ? cb_iqual->currentData() : QVariant();
            cb_iqual->clear();
            fill(cb_iqual, quality_list(m));
            // The old choice survives if the new list has it: "high" stays "high". Otherwise the
            // model's default applies: "xhigh" taken to "tt-image-2" becomes "auto", at index 0,
            // and a first fill for "tt-image-2.5" ends on "max", the last entry.
            if (!before.isValid() || !select_data(cb_iqual, before.toString()))
                cb_iqual->setCurrentIndex(m25 ? cb_iqual->count() - 1 : 0);
            _iqual_for = m;
        }
        for (QWidget* w : {static_cast<QWidget*>(lbl_iratio), static_cast<QWidget*>(cb_iratio),
                           static_cast<QWidget*>(lbl_ires), static_cast<QWidget*>(cb_ires),
                           static_cast<QWidget*>(lbl_ibg), static_cast<QWidget*>(cb_ibg)})
            w->setVisible(m25);
        lbl_iqual->setVisible(true);
        cb_iqual->setVisible(true);
        lbl_isize->setVisible(!m25);
        cb_isize->setVisible(!m25);
    }
    _update_estimate();
}

// Returns a reference into the map, so writing through it changes the stored workspace. Even a
// mere lookup creates the entry.
ModelWorkspace& VideoGenPage::_ws_state(const QString& mid)
{
    return _workspaces[mid];  // a fresh copy of the defaults on first use
}

// Copies the form into the workspace of _sel_model. Prompt, images, duration, size and resolution
// are kept per model; the quality, the ratios and the count are not, and carry over from one model
// to the next.
void VideoGenPage::_save_workspace()
{
    if (_sel_model.isEmpty())
        return;
    quietly([&] {
        ModelWorkspace& ws = _ws_state(_sel_model);
        ws.prompt = ed_prompt->toPlainText();
        ws.imgs = _imgs;
        // A box without a valid selection leaves the value stored earlier untouched.
        if (cb_dur->count() && cb_dur->currentData().isValid())
            ws.dur = cb_dur->currentData().toLongLong();
        if (cb_isize->count() && cb_isize->currentData().isValid())
            ws.size = cb_isize->currentData().toString();
        if (cb_ires->count() && cb_ires->currentData().isValid())
            ws.resolution = cb_ires->currentData().toString();
    });
}

// Puts a stored workspace into the form. A model visited for the first time gets the defaults,
// which also clears the previous model's prompt and images.
void VideoGenPage::_load_workspace(const QString& mid)
{
    // A copy, because setting the widgets below sends signals; nothing those handlers do to the
    // map can alter the values still to be loaded.
    const ModelWorkspace ws = _ws_state(mid);
    // Fires textChanged, so the debounce timer restarts and the text figures follow 300 ms later.
    ed_prompt->setPlainText(ws.prompt);
    quietly([&] {
        // Images deleted or moved since the save are dropped silently. The stored list still has
        // them until the next save of this model overwrites it with the shorter one.
        QStringList kept;
        for (const QString& p : ws.imgs)
            if (QFileInfo::exists(p))
                kept << p;
        _imgs = kept;
        _render_slots();
    });
    quietly([&] {
        // The items hold an int while the workspace holds a wider integer, hence the cast. A
        // duration not on the list leaves the box as it is.
        const int i = cb_dur->findData(static_cast<int>(ws.dur));
        if (i >= 0)
            cb_dur->setCurrentIndex(i);
    });
    quietly([&] { select_data(cb_isize, ws.size); });
    quietly([&] { select_data(cb_ires, ws.resolution); });
}

QString VideoGenPage::_current_kind() const
{
    return cb_kind->currentData().toString();
}

// The count box keeps its value while hidden, so the kind has to be checked: 5 images set earlier
// must not turn one video into five.
int VideoGenPage::_current_count() const
{
    return _current_kind() == QLatin1String("image") ? sp_count->value() : 1;
}

std::pair<long long, QString> VideoGenPage::_est_params() const
{
    const QVariant d = cb_dur->currentData();
    return {d.isValid() ? d.toLongLong() : 8, cb_res->currentText()};
}

// Builds the request parameters from the visible image boxes. The kind is not checked, so it is
// for the caller to ask for these only when an image model is selected.
Json VideoGenPage::_collect_img_params() const
{
    // currentData is invalid when a box is empty or has no selection, and only then does the
    // fallback apply. An "auto" chosen by the user is sent as such.
    const auto data = [](const QComboBox* cb, const char* fb) {
        const QVariant v = cb->currentData();
        return v.isValid() ? v.toString().toStdString() : std::string(fb);
    };
    const QString m = _sel_model.isEmpty() ? QStringLiteral("tt-image-2") : _sel_model;
    Json p = Json::object();
    // The two models take different keys: one describes the picture by ratio and resolution, the
    // other by a single pixel size. With untouched boxes, "tt-image-2" gives size "auto" and no
    // aspect_ratio, resolution or background.
    if (m == QLatin1String("tt-image-2.5")) {
        p["version"] = (_img_version.isEmpty() ? QStringLiteral("flare") : _img_version).toStdString();
        p["aspect_ratio"] = data(cb_iratio, "auto");
        p["resolution"] = data(cb_ires, "auto");
        p["quality"] = data(cb_iqual, "auto");
        p["background"] = data(cb_ibg, "opaque");
    } else {
        p["size"] = data(cb_isize, "auto");
        p["quality"] = data(cb_iqual, "auto");
    }
    return p;
}

}  // namespace ovx
