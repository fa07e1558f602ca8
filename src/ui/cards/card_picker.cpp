// The card editor's side of the clip picker: the pick button's caption, the
// durations and thumbnails the picker shows, and the opening of the picker
// for one track with what it reads of the editor and its window.
#include "ui/cards/card_widget.h"

#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "ui/cards/picker/clip_picker.h"
#include "ui/cards/picker/pick_rules.h"

#include <QPushButton>

namespace ovx {

QString CardWidget::_pick_btn_text(const Json& t)
{
    return picker::_pick_btn_text(t);
}

QString CardWidget::_dur_text(const QString& path, const QString& rel)
{
    return picker::_dur_text(view().param_cache(), path, rel);
}

std::optional<QPixmap> CardWidget::_pick_thumb_pix(const QString& jpg)
{
    return picker::_pick_thumb_pix(jpg);
}

void CardWidget::_pick_track_clips(const QString& tname)
{
    const QPointer<CardWidget> self(this);
    picker::PickerHost host;
    host.editor = this;
    host.card = [self]() -> Json* { return self ? &self->data() : nullptr; };
    host.used_today = [self] {
        const QString uid = self ? self->view().uid() : QString();
        return uid.isEmpty() ? Json::object() : mix::used_for_card(uid);
    };
    host.same_result = [self] { return self ? self->usage_.same_result : Json(nullptr); };
    host.pick_workers = &picker_.pick_workers;
    host.window_settings = [self]() -> WindowSettings* {
        CardHost* h = self ? self->host() : nullptr;
        return h ? h->settings() : nullptr;
    };
    host.save_cards = [self] {
        if (CardHost* h = self ? self->host() : nullptr)
            h->save_cards();
    };
    host.rebuild_track_rows = [self] {
        if (self)
            self->_rebuild_track_rows();
    };
    host.set_pick_btn_text = [self](const QString& name, const QString& caption) {
        if (!self)
            return;
        if (const QPointer<QPushButton> b = self->tracks_.pick_btn.value(name))
            set_pick_caption(b, caption);
    };
    host.on_params_changed = [self] {
        if (self)
            self->_on_params_changed();
    };
    host.refresh_used = [self] {
        if (self)
            self->_refresh_used();
    };
    host.update_limit = [self] {
        if (self)
            self->_update_limit();
    };
    picker::pick_track_clips(host, tname);
}

}  // namespace ovx
