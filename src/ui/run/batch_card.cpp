// A batch card, the running card, waiting batches and a card's working copy.
#include "ui/run/batch_card.h"

#include "common/app_files.h"
#include "common/pytext.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"

#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ovx {

BatchCard::BatchCard(Json data_, CardPtr storage_, QString output_root_, CardListItem* item_, CardWidget* editor_)
    : data(std::move(data_)), storage(std::move(storage_)), output_root(std::move(output_root_)), item(item_),
      editor(editor_)
{
}

CardWidget* BatchCard::view() const
{
    if (item)
        return qobject_cast<CardWidget*>(item->editor());
    return editor.data();
}

void BatchCard::set_locked(bool locked)
{
    if (item) {
        item->set_batch_locked(locked);
        if (item->btn_del_item)
            item->btn_del_item->setEnabled(!locked);
    }
    if (CardWidget* w = view())
        w->set_locked(locked);
}

void BatchCard::set_status(const QString& message, const std::optional<QString>& color)
{
    if (item) {
        item->set_cached_status(message);
        item->set_cached_status_color(color);
        if (!item->batch_progress())
            item->set_status(message, color);
    }
    if (CardWidget* w = view())
        w->refresh_status(message, color);
}

void BatchCard::set_progress(long long completed, long long total)
{
    const QString text = QStringLiteral("%1/%2").arg(completed).arg(total);
    if (item) {
        item->set_batch_progress(std::make_pair(completed, total));
        item->set_status(text);
    }
    if (CardWidget* w = view())
        if (QProgressBar* bar = w->progress_bar()) {
            bar->setRange(0, int(std::clamp<long long>(std::max<long long>(total, 1), 1, INT_MAX)));
            bar->setValue(int(std::clamp<long long>(completed, 0, INT_MAX)));
            bar->setFormat(text);
            bar->show();
        }
}

void BatchCard::set_running(bool running)
{
    if (item) {
        item->set_running(running);
        if (!running)
            item->set_batch_progress(std::nullopt);
    }
    if (!running)
        if (CardWidget* w = view())
            if (QProgressBar* bar = w->progress_bar())
                bar->hide();
}

// ---- the running card ----

RunCard::RunCard(BatchCardPtr card) : batch_(std::move(card)) {}

RunCard::RunCard(QWidget* editor) : editor_(editor), id_(editor) {}

bool RunCard::is(const QWidget* editor) const
{
    return editor && !batch_ && id_ == static_cast<const void*>(editor);
}

CardWidget* RunCard::editor() const
{
    return batch_ ? nullptr : qobject_cast<CardWidget*>(editor_.data());
}

bool RunCard::shows_on(const QWidget* editor) const
{
    if (!editor)
        return false;
    return batch_ ? static_cast<const QWidget*>(batch_->view()) == editor : is(editor);
}

// ---- waiting batches ----

PendingBatch pending_batch_of(const std::optional<QString>& scope, const std::optional<QString>& group,
                              const std::optional<QString>& block)
{
    auto v = [](const std::optional<QString>& s) { return s ? Json(u8(*s)) : Json(nullptr); };
    return Json{{"scope", v(scope)}, {"group", v(group)}, {"block", v(block)}};
}

std::optional<QString> pending_value(const PendingBatch& p, const char* key)
{
    const Json& v = member(p, key);
    if (v.is_null())
        return std::nullopt;
    return mix::text_of(v);
}

std::optional<QString> pending_scope(const PendingBatch& p)
{
    if (p.is_object() && p.contains("scope"))
        return pending_value(p, "scope");
    const std::optional<QString> mode = pending_value(p, "mode");
    if (!mode || mode->isEmpty())
        return std::nullopt;
    return mode;
}

// ---- working copy ----

long long batch_count(const Json& data)
{
    constexpr long long lo = 1, hi = 100000;
    if (!data.is_object() || !data.contains("count"))
        return 100;
    const Json& v = data["count"];
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d))
            throw ValueError("cannot convert float " + str_of(v).toStdString() + " to integer");
        return std::clamp<long long>(d >= 9.3e18 ? hi : d <= -9.3e18 ? lo : (long long)std::trunc(d), lo, hi);
    }
    if (v.is_number() || v.is_boolean())
        return std::clamp<long long>(int_of(v).value_or(v.is_number_unsigned() ? hi : lo), lo, hi);
    if (v.is_string()) {
        const QString s = qs(v.get<std::string>());
        if (const std::optional<long long> n = py::int_from_text(s))
            return std::clamp<long long>(*n, lo, hi);
        // A whole number beyond 64 bits is still a whole number.
        static const QRegularExpression big(QStringLiteral("^\\s*([+-]?)\\d+(_\\d+)*\\s*$"));
        const QRegularExpressionMatch m = big.match(s);
        if (m.hasMatch())
            return m.captured(1) == QLatin1String("-") ? lo : hi;
        throw ValueError("invalid literal for int() with base 10: " + py::repr(s).toStdString());
    }
    throw ValueError("int() argument must be a string or a number, not " +
                     std::string(v.is_null() ? "'NoneType'" : v.is_array() ? "'list'" : "'dict'"));
}

Json batch_working_copy(const Json& stored)
{
    // Every key in its place, but the tracks (the bulk of a record) are
    // copied once, below, rather than with the record and again per track.
    Json data = Json::object();
    if (stored.is_object()) {
        auto& keys = data.get_ref<Json::object_t&>();
        keys.reserve(stored.size());
        for (auto it = stored.begin(); it != stored.end(); ++it)
            keys.emplace_back(it.key(), it.key() == "tracks" ? Json() : it.value());
    }
    Json tracks = Json::array();
    const Json& src = member(stored, "tracks");
    if (src.is_array())
        for (const Json& t : src) {
            if (!t.is_object())
                continue;
            Json copy = t;  // with its own copy of the clips
            if (!member(t, "clips").is_array())
                copy["clips"] = Json::array();
            tracks.push_back(std::move(copy));
        }
    data["tracks"] = std::move(tracks);
    const Json& mode = member(stored, "dedup_mode");
    data["dedup_mode"] = u8(_normalize_mode(mode.is_null() ? std::nullopt : std::optional<QString>(mix::text_of(mode))));
    data["count"] = batch_count(stored);
    return data;
}

}  // namespace ovx
