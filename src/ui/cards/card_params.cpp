// The card editor's effect-parameter area: the overlay box and the effect box
// with the apply row, built in the dedup block and torn down elsewhere, and
// the music row that stays in every block. The parameter sets belong to the
// modes, not to the card: the window holds one set per mode for every card,
// and dedup_params.json keeps them. Effect values wait for "✔ 应用参数";
// overlay rows and music are written into the mode's set and the file at
// every change.
#include "ui/cards/card_widget.h"

#include "common/stores.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "ui/common/theme.h"
#include "ui/common/wrap_row.h"
#include "ui/effects/mode_params.h"
#include "ui/widgets/soft_dialogs.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace ovx {

namespace {

// Runs its action when it goes out of scope, also when an error passes.
struct OnExit {
    std::function<void()> fn;
    ~OnExit() { fn(); }
};

const char* const BGM_KEYS[] = {"bgm_enable", "bgm_dir", "bgm_file", "bgm_volume", "bgm_replace", "bgm_fade"};

// The mode's name in texts: 去重, 清水, 直出, or the key itself.
QString mode_title(const QString& mode)
{
    return MODE_NAMES().value(mode, mode);
}

// The host's set of `mode` as a new map ({} when it has none or an empty one).
Json stored_set(CardHost* host, const QString& mode)
{
    if (!host)
        return Json::object();
    const Json& set = member(host->effect_sets(), u8(mode).c_str());
    return set.is_object() && !set.empty() ? set : Json::object();
}

// Replaces the host's set of `mode` (the whole map, nothing merged).
void store_set(CardHost* host, const QString& mode, Json p)
{
    Json& all = host->effect_sets();
    if (!all.is_object())
        all = Json::object();
    all[u8(mode)] = std::move(p);
}

// The mask and border keys mirror the first overlay entry of each kind; later
// entries of a kind stay in the list and change nothing here.
void mirror_mask_border(Json& p, const Json& ovs)
{
    for (const char* kind : {"mask", "border"}) {
        const Json* first = nullptr;
        for (const Json& e : ovs)
            if (e.is_object() && member(e, "type") == Json(kind)) {
                first = &e;
                break;
            }
        const std::string k(kind);
        p[k + "_enable"] = first && json_truthy(member(*first, "enable"));
        p[k + "_dir"] = first ? member(*first, "dir") : Json(nullptr);
    }
}

// The signature of a mode and its stored overlay list: their JSON text with
// every map's keys sorted; none when it cannot be made.
std::optional<QString> overlay_signature(const QString& mode, const Json& p)
{
    std::optional<QString> sig;
    quietly([&] {
        const Json& ovs = member(p, "overlays");
        Json s = Json::object();
        s["mode"] = u8(mode);
        s["ovs"] = json_truthy(ovs) ? ovs : Json::array();
        const nlohmann::json sorted = nlohmann::json::parse(s.dump());
        sig = QString::fromStdString(sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    return sig;
}

// A stored value, or the fallback when the set lacks the key.
Json value_or(const Json& p, const char* key, const Json& fallback)
{
    return p.is_object() && p.contains(key) ? p.at(key) : fallback;
}

// The overlay rows of a set: its `overlays` list when it has a non-empty one,
// else rows made from the separate mask and border folders of older files.
Json overlay_entries(const Json& p)
{
    const Json& ovs = member(p, "overlays");
    if (ovs.is_array() && !ovs.empty())
        return ovs;
    Json out = Json::array();
    if (bool_or(p, "mask_enable", true) && json_truthy(member(p, "mask_dir")))
        out.push_back(Json{{"type", "mask"},
                           {"dir", member(p, "mask_dir")},
                           {"enable", true},
                           {"alpha_min", value_or(p, "mask_a_min", 0.05)},
                           {"alpha_max", value_or(p, "mask_a_max", 0.08)},
                           {"key_mode", "none"},
                           {"minvert", value_or(p, "minvert", false)}});
    if (bool_or(p, "border_enable", true) && json_truthy(member(p, "border_dir")))
        out.push_back(Json{{"type", "border"},
                           {"dir", member(p, "border_dir")},
                           {"enable", true},
                           {"alpha_min", value_or(p, "border_a_min", 0.8)},
                           {"alpha_max", value_or(p, "border_a_max", 0.8)},
                           {"key_mode", "auto"},
                           {"minvert", false}});
    return out;
}

// Takes every item out of a layout; widgets are unparented and deleted with
// the event loop, sub-layouts emptied the same way and discarded.
void empty_layout(QLayout* lay)
{
    while (QLayoutItem* item = lay->takeAt(0)) {
        if (QLayout* sub = item->layout()) {
            empty_layout(sub);
        } else if (QWidget* w = item->widget()) {
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// ---- scope, build, teardown ----------------------------------------------------------

void CardWidget::set_param_scope(bool is_final)
{
    quietly([this] { setUpdatesEnabled(false); });
    quietly([&] {
        if (is_final) {
            _build_param_area();
            quietly([this] { param_host->show(); });
        } else {
            if (!settings_.bgm_ready) {
                // Building the boxes only to tear them down leaves just the
                // effect editor, hidden in the music row, and the row itself:
                // those are made alone.
                _build_music_row_only();
                settings_.bgm_ready = true;
            }
            _destroy_param_area();
            quietly([this] { param_host->hide(); });
        }
    });
    quietly([this] { ++tracks_.fit_gen; });
    quietly([this] { setUpdatesEnabled(true); });
    QTimer::singleShot(0, this, guarded_slot("_sync_track_height", [this] { _sync_track_height(); }));
}

QString CardWidget::_param_qss(bool gray)
{
    if (gray)
        return QStringLiteral(
            "QGroupBox { color: #6e6a5e; background: #e8e2d2; border: 2px solid #c9c0a6; border-radius: 10px; "
            "margin-top: 13px; padding-top: 6px; font-size: 13px; font-weight: 700; }QGroupBox::title { "
            "subcontrol-origin: margin; left: 10px; padding: 0 6px; background: #e8e2d2; }");
    return QStringLiteral(
        "QGroupBox { color: #1f6f5c; background: transparent; border: 2px solid #dcd3ba; border-radius: 10px; "
        "margin-top: 13px; padding-top: 6px; font-size: 13px; font-weight: 700; }QGroupBox::title { "
        "subcontrol-origin: margin; left: 10px; padding: 0 6px; background: transparent; }");
}

// A new effect editor, its signals connected; no parent yet. It replaces the
// kept one: values of that one never applied go with it.
void CardWidget::_make_effect_editor()
{
    SettingsState& s = settings_;
    if (s.eff_group) {
        quietly([&] {
            s.eff_group->setParent(nullptr);
            s.eff_group->deleteLater();
        });
        s.eff_group = nullptr;
    }
    s.eff_group = new EffectParamGroup(nullptr);
    s.eff_group->setObjectName(QStringLiteral("eff_group"));
    quietly([this] {
        connect(settings_.eff_group, &EffectParamGroup::changed, this,
                guarded_slot("_on_effect_scope_changed", [this] { _on_effect_scope_changed(); }));
    });
    quietly([this] {
        connect(settings_.eff_group, &EffectParamGroup::bgm_changed, this,
                guarded_slot("_save_bgm_now", [this] { _save_bgm_now(); }));
    });
}

// The music row: the title and the effect editor's seven music controls, in
// place of those of an earlier editor.
void CardWidget::_set_up_music_row()
{
    quietly([this] { empty_layout(_bgm_lay); });
    quietly([this] {
        SettingsState& st = settings_;
        st.bgm_title = new QLabel(QStringLiteral("BGM"));
        st.bgm_title->setObjectName(QStringLiteral("_bgm_title"));
        st.bgm_title->setStyleSheet(QStringLiteral("color: ") + th("green") +
                                    QStringLiteral("; font-size: 12px; font-weight: bold;"));
        _bgm_lay->addWidget(st.bgm_title);
        for (QWidget* w : st.eff_group->detach_bgm()) {
            w->setParent(_bgm_inline);
            _bgm_lay->addWidget(w);
            w->show();
        }
        const EffectParamGroup::Ui& ui = st.eff_group->ui();
        quietly([&] {
            quietly([&] { ui.lbl_bgm_vol->setWordWrap(false); });
            quietly([&] { ui.lbl_bgm_dir->setWordWrap(false); });
            quietly([&] { st.bgm_title->setWordWrap(false); });
            ui.lbl_bgm_dir->setMinimumWidth(50);
            ui.lbl_bgm_dir->setMaximumWidth(150);
        });
        quietly([&] { ui.bgm_box->hide(); });
    });
}

void CardWidget::_build_param_area()
{
    SettingsState& s = settings_;
    if (s.param_area_built)
        return;
    s.param_area_built = true;
    s.fx_cards.clear();
    s.eff_card = nullptr;
    // The new boxes and the new effect editor have no mode look yet: the next
    // load must grey them for "qing"/"direct" even when the mode is unchanged.
    s.mode_state_sig.reset();

    // Side by side where both fit whole, one under the other where not.
    auto* cards = new WrapRow(nullptr, 10);
    const QString tip_qss = QStringLiteral(
        "color: #6b675c; font-size: 11px; background: transparent; border: none; padding: 0 0 2px 0;");
    const struct {
        const char* title;
        const char* tip;
        const char* name;
    } boxes[] = {
        {"叠加轨", "勾选才启用 · 选目录=随机轮换，选单张=每片都贴 · 「次」= 每张最多用几次", "_ov_card"},
        {"画面效果", "勾了才生效 · 两个框 = 范围，出片时在中间随机取 · 改完点「应用参数」", "_eff_card"},
    };
    for (const auto& b : boxes) {
        const bool overlay = QLatin1String(b.name) == QLatin1String("_ov_card");
        auto* box = new QGroupBox(QString::fromUtf8(b.title));
        box->setObjectName(QString::fromLatin1(b.name));
        box->setStyleSheet(_param_qss(false));
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(8, 6, 8, 6);
        v->setSpacing(4);
        auto* tip = new QLabel(QString::fromUtf8(b.tip));
        tip->setWordWrap(true);
        tip->setStyleSheet(tip_qss);
        v->addWidget(tip);
        auto* sc = new DownScroll;
        sc->setWidgetResizable(true);
        sc->setStyleSheet(QStringLiteral(
            "QScrollArea { border: none; background: transparent; }QScrollArea > QWidget > QWidget { background: "
            "transparent; }"));
        quietly([&] { sc->viewport()->setAutoFillBackground(false); });
        auto* host = new QWidget;
        auto* hl = new QVBoxLayout(host);
        hl->setContentsMargins(0, 0, 0, 0);
        hl->setSpacing(2);
        hl->setSizeConstraint(QLayout::SetMinAndMaxSize);
        if (overlay) {
            s.ov_rows.clear();
            s.ov_host_lay = hl;
            s.btn_add_ov = new QPushButton(QStringLiteral("+ 添加叠加素材目录"));
            s.btn_add_ov->setObjectName(QStringLiteral("btn_add_ov"));
            s.btn_add_ov->setStyleSheet(QStringLiteral("QPushButton { color: ") + th("link") +
                                        QStringLiteral("; font-size: 11px; border: none; text-align: left; padding: 1px; }"));
            connect(s.btn_add_ov, &QPushButton::clicked, this, guarded_slot("_add_ov_row", [this] { _add_ov_row(); }));
            hl->addWidget(s.btn_add_ov);
        } else {
            _make_effect_editor();
            hl->addWidget(s.eff_group);
            _set_up_music_row();
        }
        sc->setWidget(host);
        v->addWidget(sc);
        cards->addWidget(box, 1);
        if (overlay)
            s.fx_cards.append(box);
        else
            s.eff_card = box;
    }
    // Both boxes one fixed height, enough for the taller one.
    int h = 200;
    for (QGroupBox* box : {s.fx_cards.value(0), s.eff_card})
        if (box)
            h = std::max(h, box->sizeHint().height());
    h += 16;
    for (QGroupBox* box : {s.fx_cards.value(0), s.eff_card})
        if (box) {
            box->setMinimumHeight(h);
            box->setMaximumHeight(h);
        }
    param_lay->addLayout(cards);

    auto* apply_row = new QHBoxLayout;
    s.btn_apply_params = new QPushButton(QStringLiteral("✔ 应用参数"));
    s.btn_apply_params->setObjectName(QStringLiteral("btn_apply_params"));
    s.btn_apply_params->setStyleSheet(QStringLiteral("QPushButton { background: ") + th("green") +
                                      QStringLiteral("; color: white; border: none; border-radius: 4px; padding: 4px "
                                                     "14px; font-size: 12px; font-weight: 500; }"));
    s.btn_apply_params->setToolTip(QStringLiteral("把上面三卡改的参数写回当前模式的全局参数（所有该模式的卡生效）"));
    connect(s.btn_apply_params, &QPushButton::clicked, this,
            guarded_slot("_apply_mode_params", [this] { _apply_mode_params(); }));
    apply_row->addWidget(s.btn_apply_params);
    s.btn_restore_params = new QPushButton(QStringLiteral("↺ 恢复默认"));
    s.btn_restore_params->setObjectName(QStringLiteral("btn_restore_params"));
    s.btn_restore_params->setStyleSheet(QStringLiteral("QPushButton { background: ") + th("frame_bg") +
                                        QStringLiteral("; color: ") + th("text_dim") + QStringLiteral("; border: 1px solid ") +
                                        th("input_border") +
                                        QStringLiteral("; border-radius: 4px; padding: 4px 10px; font-size: 12px; }"));
    s.btn_restore_params->setToolTip(
        QStringLiteral("把当前模式的效果参数恢复为出厂默认（叠加/BGM/广审图的目录选择保留不动）"));
    connect(s.btn_restore_params, &QPushButton::clicked, this,
            guarded_slot("_restore_default_params", [this] { _restore_default_params(); }));
    apply_row->addWidget(s.btn_restore_params);
    s.lbl_params_state = new QLabel(QStringLiteral("叠加轨即时生效 · 数值改完点「应用参数」"));
    s.lbl_params_state->setObjectName(QStringLiteral("lbl_params_state"));
    s.lbl_params_state->setStyleSheet(QStringLiteral("color: ") + th("text_gray") +
                                      QStringLiteral("; font-size: 11px; background: transparent; border: none;"));
    apply_row->addWidget(s.lbl_params_state);
    apply_row->addStretch(1);
    param_lay->addLayout(apply_row);
    s.bgm_ready = true;
}

void CardWidget::_build_music_row_only()
{
    // What a build and the teardown after it leave: no boxes, the effect
    // editor hidden in the music row, and the row set up.
    SettingsState& s = settings_;
    if (s.param_area_built)
        return;
    s.mode_state_sig.reset();
    _make_effect_editor();
    _set_up_music_row();
    s.eff_group->setParent(_bgm_inline);
    s.eff_group->hide();
}

void CardWidget::_destroy_param_area()
{
    SettingsState& s = settings_;
    if (!s.param_area_built)
        return;
    s.param_area_built = false;
    quietly([this] { empty_layout(param_lay); });
    s.fx_cards.clear();
    s.ov_rows.clear();
    s.eff_card = nullptr;
    s.ov_host_lay = nullptr;
    // The boxes go with the event loop; the effect editor moves to the music
    // row first and survives them, hidden, serving its music controls.
    if (s.eff_group) {
        s.eff_group->setParent(_bgm_inline);
        s.eff_group->hide();
    }
    s.btn_add_ov = nullptr;
    s.btn_apply_params = nullptr;
    s.btn_restore_params = nullptr;
    s.lbl_params_state = nullptr;
}

void CardWidget::_update_card_guides()
{
    if (settings_.param_area_built && settings_.ov_rows.isEmpty())
        _add_ov_row();
}

void CardWidget::_on_effect_scope_changed()
{
    quietly([this] { _mark_params_dirty(); });
    _on_params_changed();
}

// ---- the mode's parameter set ------------------------------------------------------

void CardWidget::_load_mode_params()
{
    SettingsState& s = settings_;
    try {
        const QString m = mode();
        Json p = stored_set(host_, m);
        if (m == QLatin1String("qing") && !p.contains("bgm_enable"))
            p["bgm_enable"] = true;  // music is on in this mode unless the set says otherwise
        const std::optional<QString> sig = overlay_signature(m, p);
        auto load_effects = [&] {
            if (!s.eff_group)
                return;
            s.bgm_restoring = true;
            OnExit done{[&s] { s.bgm_restoring = false; }};
            s.eff_group->load(p);
        };
        auto settle = [&] {
            _apply_mode_param_state();
            s.params_dirty = false;
            _style_apply_btn(false);
        };
        // The rows already show this mode's overlays: only the effects reload.
        if (sig && sig == s.ov_sig && !s.ov_rows.isEmpty()) {
            load_effects();
            settle();
            return;
        }
        s.ov_sig = sig;
        load_effects();
        for (OverlayRow* row : std::as_const(s.ov_rows))
            quietly([&] {
                row->hide();
                row->setParent(nullptr);
                row->deleteLater();
            });
        s.ov_rows.clear();
        if (s.param_area_built) {
            const Json ovs = overlay_entries(p);
            for (const Json& e : ovs)
                _add_ov_row(e);
            if (s.ov_rows.isEmpty())
                _add_ov_row();
        }
        settle();
    } catch (const std::exception& e) {
        ui_log(QStringLiteral("_load_mode_params err: ") + QString::fromUtf8(e.what()));
    }
}

Json CardWidget::_collect_mode_params()
{
    CardHost* host = host_;
    if (!host)
        throw std::runtime_error("card editor outside the main window");
    const Json base = stored_set(host, mode());
    Json p;
    if (settings_.eff_group) {
        p = mode_params_from(base, *settings_.eff_group, settings_.ov_rows);
    } else {
        p = base;
        p["overlays"] = overlay_specs(settings_.ov_rows);
    }
    p.erase("mask_apply");
    p.erase("border_apply");
    const Json ovs = p["overlays"];
    mirror_mask_border(p, ovs);
    return p;
}

void CardWidget::_apply_mode_params()
{
    CardHost* host = host_;
    if (!host)
        return;
    const QString m = mode();
    Json p = _collect_mode_params();
    store_set(host, m, std::move(p));
    QString err;
    if (!host->save_effect_sets(mode_title(m) + QStringLiteral("套效果参数"), &err)) {
        // The window keeps the new set, says it and writes it again.
        ui_log(QStringLiteral("参数保存失败：") + err);
        refresh_status(QStringLiteral("参数保存失败：") + err, QStringLiteral("#e08080"));
        return;
    }
    quietly([&] {
        if (settings_.lbl_params_state)
            settings_.lbl_params_state->setText(mode_title(m) + QStringLiteral("套模版已更新 ✅（该模式所有卡已同步）"));
    });
    refresh_status(mode_title(m) + QStringLiteral("套模版已更新"), QStringLiteral("#8fd08f"));
    settings_.params_dirty = false;
    _style_apply_btn(false);
    quietly([&] { host->preview(this); });
}

void CardWidget::_restore_default_params()
{
    CardHost* host = host_;
    if (!host)
        return;
    const QString m = mode();
    const QString name = mode_title(m);
    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("恢复默认"));
    box.setText(QStringLiteral("把「") + name +
                QStringLiteral("」模式的效果参数恢复为出厂默认？\n\n· 变速/调色/删帧等数值 → 回出厂值\n"
                               "· 叠加轨/BGM/广审图的目录选择 → 保留不动\n\n此操作对该模式的所有卡生效。"));
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    if (run_box(box) != QMessageBox::Yes)
        return;
    // Factory values for every key that has one; the overlay list, the music
    // and whatever else the set holds stay as they are.
    const Json old = stored_set(host, m);
    Json p = dedup::DEFAULT_PARAMS();
    for (auto it = old.begin(); it != old.end(); ++it)
        if (!dedup::DEFAULT_PARAMS().contains(it.key()))
            p[it.key()] = it.value();
    store_set(host, m, std::move(p));
    QString err;
    if (!host->save_effect_sets(name + QStringLiteral("套效果参数"), &err)) {
        ui_log(QStringLiteral("参数保存失败：") + err);
        refresh_status(QStringLiteral("参数保存失败：") + err, QStringLiteral("#e08080"));
        return;
    }
    _load_mode_params();
    quietly([&] {
        if (settings_.lbl_params_state)
            settings_.lbl_params_state->setText(name + QStringLiteral("套已恢复出厂默认 ✅"));
    });
    refresh_status(name + QStringLiteral("套已恢复默认"), QStringLiteral("#8fd08f"));
    quietly([&] { host->preview(this); });
}

// ---- what a mode greys --------------------------------------------------------------

void CardWidget::_apply_mode_param_state()
{
    const QString m = mode();
    std::optional<bool> compress;
    quietly([&] {
        if (ck_compress)
            compress = ck_compress->isChecked();
    });
    const std::pair<QString, std::optional<bool>> sig{m, compress};
    if (settings_.mode_state_sig == sig)
        return;
    settings_.mode_state_sig = sig;
    const bool on = m != QLatin1String("direct") && m != QLatin1String("qing");
    for (QGroupBox* box : std::as_const(settings_.fx_cards)) {
        box->setEnabled(on);
        _gray_card(box, !on);
    }
    if (settings_.eff_group)
        settings_.eff_group->set_param_state(m);
    if (m == QLatin1String("direct") && lbl_limit)
        _set_limit_badge(QStringLiteral("直出"), QStringLiteral("muted"),
                         QStringLiteral("拼接出片（不挂滤镜）；拿几次/次数仍决定每条取材组合"));
}

void CardWidget::_gray_card(QWidget* card, bool gray)
{
    quietly([&] {
        auto* box = qobject_cast<QGroupBox*>(card);
        if (!box)
            return;
        if (gray) {
            if (!box->property("_orig_title").isValid())
                box->setProperty("_orig_title", box->title());
            box->setTitle(box->property("_orig_title").toString() + QStringLiteral(" · 本模式不可用"));
            box->setStyleSheet(_param_qss(true));
            if (!box->graphicsEffect())
                box->setGraphicsEffect(new QGraphicsOpacityEffect(box));
            if (auto* eff = qobject_cast<QGraphicsOpacityEffect*>(box->graphicsEffect()))
                eff->setOpacity(0.55);
        } else {
            if (box->property("_orig_title").isValid())
                box->setTitle(box->property("_orig_title").toString());
            box->setStyleSheet(_param_qss(false));
            box->setGraphicsEffect(nullptr);  // the toolkit deletes the removed effect
        }
    });
}

void CardWidget::_mark_params_dirty()
{
    if (settings_.params_dirty)
        return;
    settings_.params_dirty = true;
    _style_apply_btn(true);
}

void CardWidget::_style_apply_btn(bool dirty)
{
    QPushButton* b = settings_.btn_apply_params;
    if (!b)
        return;
    quietly([&] {
        b->setEnabled(dirty);
        if (dirty)
            b->setStyleSheet(QStringLiteral("QPushButton { background: ") + th("green") +
                             QStringLiteral("; color: white; border: none; border-radius: 4px; padding: 4px 14px; "
                                            "font-size: 12px; font-weight: 600; }QPushButton:hover { background: "
                                            "#2a8a74; }"));
        else
            b->setStyleSheet(QStringLiteral("QPushButton { background: ") + th("frame_bg") + QStringLiteral("; color: ") +
                             th("text_dim") + QStringLiteral("; border: 1px solid ") + th("input_border") +
                             QStringLiteral("; border-radius: 4px; padding: 4px 14px; font-size: 12px; }"));
        b->setText(dirty ? QStringLiteral("✔ 应用参数") : QStringLiteral("✔ 已应用"));
        b->setToolTip(QString());
    });
}

// ---- overlay rows and music, saved at once -------------------------------------------

OverlayRow* CardWidget::_add_ov_row(const Json& data)
{
    SettingsState& s = settings_;
    if (!s.param_area_built || !s.ov_host_lay)
        return nullptr;  // rows live only in the built area
    const Json d = data.is_object() ? data : Json::object();
    auto take = [&](const char* key, const Json& fallback) { return value_or(d, key, fallback); };
    Json spec = Json::object();
    spec["type"] = take("type", "auto");
    spec["dir"] = take("dir", nullptr);
    spec["enable"] = take("enable", false);
    spec["alpha_min"] = take("alpha_min", 0.9);
    spec["alpha_max"] = take("alpha_max", 0.9);
    spec["key_mode"] = take("key_mode", "auto");
    spec["minvert"] = take("minvert", false);
    // Uses per picture: a whole number; empty, zero or unreadable is no limit.
    spec["use"] = int_of(take("use", 0)).value_or(0);
    auto* row = new OverlayRow(this, spec);
    s.ov_rows.append(row);
    s.ov_host_lay->addWidget(row);
    _update_card_guides();
    return row;
}

void CardWidget::_del_ov_row(OverlayRow* row)
{
    if (settings_.ov_rows.removeOne(row)) {
        row->hide();
        row->setParent(nullptr);
        row->deleteLater();
    }
    _update_card_guides();
    quietly([this] { _save_ov_now(); });
}

void CardWidget::_del_row(OverlayRow* row)
{
    _del_ov_row(row);
}

void CardWidget::_save_ov_now()
{
    SettingsState& s = settings_;
    if (s.ov_saving || !s.param_area_built)
        return;
    try {
        CardHost* host = host_;
        if (!host)
            return;
        const QString m = mode();
        const Json ovs = overlay_specs(s.ov_rows);
        Json p = stored_set(host, m);
        p["overlays"] = ovs;
        mirror_mask_border(p, ovs);
        store_set(host, m, std::move(p));
        s.ov_saving = true;
        OnExit done{[&s] { s.ov_saving = false; }};
        QString err;
        if (!host->save_effect_sets(QStringLiteral("叠加轨设置"), &err))
            ui_log(QStringLiteral("叠加轨自动保存失败: ") + err);
    } catch (const std::exception& e) {
        ui_log(QStringLiteral("叠加轨自动保存失败: ") + QString::fromUtf8(e.what()));
    }
    // The grid shows the card's overlays: a new folder, a row switched off.
    if (CardHost* host = host_)
        quietly([&] { host->preview(this); });
}

void CardWidget::_save_bgm_now()
{
    if (settings_.bgm_restoring)
        return;
    quietly([this] {  // a music save that fails is kept and said by the window
        CardHost* host = host_;
        if (!host || !settings_.eff_group)
            return;
        const QString m = mode();
        const Json all = settings_.eff_group->collect();
        Json p = stored_set(host, m);
        for (const char* k : BGM_KEYS)
            if (all.contains(k))
                p[k] = all.at(k);
        store_set(host, m, std::move(p));
        host->save_effect_sets(QStringLiteral("背景音乐设置"), nullptr);
        host->preview(this);  // the title marks the music
    });
}

void CardWidget::refresh_ov_labels()
{
    for (OverlayRow* row : std::as_const(settings_.ov_rows))
        quietly([&] { row->_refresh_dir_label(); });
}

void CardWidget::refresh_music_label()
{
    if (settings_.eff_group && mode() != QLatin1String("direct"))
        settings_.eff_group->_set_bgm_label();
}

// ---- the preview grid's view of the editor -------------------------------------------------

Json CardWidget::preview_record() const
{
    return data();
}

QString CardWidget::preview_mode() const
{
    return mode();
}

Json CardWidget::preview_params()
{
    return _collect_mode_params();
}

}  // namespace ovx
