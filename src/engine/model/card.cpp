#include "engine/model/card.h"

#include "common/app_files.h"
#include "common/text_forms.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ovx {

QString value_text(const Json& v)
{
    return v.is_null() ? QString() : str_of(v);
}

QString value_text_or_empty(const Json& v)
{
    return is_empty(v) ? QString() : str_of(v);
}

}  // namespace ovx

namespace ovx::model {

long long CardView::count() const
{
    return int_of(count_value()).value_or(card_default::COUNT);
}

long long CardView::shown_count() const
{
    if (!has_count())
        return card_default::COUNT;
    const long long n = int_of(count_value()).value_or(card_default::COUNT);
    return std::clamp<long long>(n, card_default::COUNT_MIN, card_default::COUNT_MAX);
}

const Json& CardView::required_value(const char* key) const
{
    if (!has(key))
        throw ValueError(std::string("card has no '") + key + "'");
    return rec_[key];
}

const Json& CardView::required_tracks_value() const
{
    const Json& t = required_value(card_key::TRACKS);
    if (!t.is_array())
        throw ValueError("card 'tracks' is no list");
    return t;
}

long long CardView::required_count() const
{
    return require_int(required_value(card_key::COUNT), card_key::COUNT);
}

long long CardView::run_count() const
{
    constexpr long long lo = card_default::COUNT_MIN, hi = card_default::COUNT_MAX;
    if (!has_count())
        return card_default::COUNT;
    const Json& v = count_value();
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
        if (const std::optional<long long> n = textform::int_from_text(s))
            return std::clamp<long long>(*n, lo, hi);
        // A whole number beyond 64 bits is still a whole number.
        static const QRegularExpression big(QStringLiteral("^\\s*([+-]?)\\d+(_\\d+)*\\s*$"));
        const QRegularExpressionMatch m = big.match(s);
        if (m.hasMatch())
            return m.captured(1) == QLatin1String("-") ? lo : hi;
        throw ValueError("invalid literal for int() with base 10: " + textform::repr(s).toStdString());
    }
    throw ValueError("int() argument must be a string or a number, not " +
                     std::string(v.is_null() ? "'NoneType'" : v.is_array() ? "'list'" : "'dict'"));
}

QString CardView::dedup_mode() const
{
    const Json& v = dedup_mode_value();
    return _normalize_mode(v.is_string() ? std::optional<QString>(qs(v.get_ref<const std::string&>())) : std::nullopt);
}

std::optional<QString> CardView::stored_mode() const
{
    const Json& v = dedup_mode_value();
    if (v.is_null())
        return std::nullopt;
    return value_text(v);
}

QString CardView::out_bitrate() const
{
    const Json& v = out_bitrate_value();
    return is_empty(v) ? card_default::OUT_BITRATE : str_of(v);
}

const Json& CardView::out_dir_for_group(const QString& group) const
{
    return member(out_dir_by_group_value(), u8(group).c_str());
}

const Json& CardView::tracks() const
{
    static const Json& empty = *new Json(Json::array());  // never destroyed: read from any thread
    const Json& t = tracks_value();
    return t.is_array() ? t : empty;
}

void CardEdit::set_out_dir_for_group(const QString& group, const QString& dir)
{
    Json& by = rec_[card_key::OUT_DIR_BY_GROUP];
    if (!by.is_object())
        by = Json::object();
    by[u8(group)] = u8(dir);
}

void CardEdit::set_takes_for_mode(const QString& mode, Json takes)
{
    takes_by_mode()[u8(mode)] = std::move(takes);
}

Json& CardEdit::takes_by_mode()
{
    Json& by = rec_[card_key::TAKE_BY_MODE];
    if (!by.is_object())
        by = Json::object();
    return by;
}

Json& CardEdit::param_cache()
{
    Json& pc = rec_[card_key::PARAM_CACHE];
    if (!pc.is_object())
        pc = Json::object();
    return pc;
}

void CardEdit::drop_null_tracks()
{
    if (rec_[card_key::TRACKS].is_null())
        rec_.erase(card_key::TRACKS);
}

void CardEdit::blank_unset_texts()
{
    for (const char* key : {card_key::QING_BORDER_FILE, card_key::FOLDER_SUFFIX})
        if (!json_truthy(member(rec_, key)))
            rec_[key] = "";
}

}  // namespace ovx::model
