#include "session/window_settings.h"

#include "common/values.h"

namespace ovx {

namespace {

// A stored setting as text: a non-empty text as it is, a number or flag in its
// text form ("2100", "True"), a list or map as its JSON text; missing, null or
// "" give the fallback.
QString text_setting(const Json& s, const char* key, const QString& fallback)
{
    const Json& v = member(s, key);
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()))
        return fallback;
    if (v.is_array() || v.is_object())
        return qs(v.dump());
    return str_of(v);
}

long long count_setting(const Json& s, const char* key, long long fallback)
{
    return int_of(member(s, key)).value_or(fallback);
}

}  // namespace

WindowSettings WindowSettings::from_json(const Json& s)
{
    const WindowSettings d;
    WindowSettings w;
    w.record_use = bool_or(s, "record_use", d.record_use);
    w.auto_clean_enable = bool_or(s, "auto_clean_enable", d.auto_clean_enable);
    w.schedule_enable = bool_or(s, "schedule_enable", d.schedule_enable);
    w.schedule_mode = text_setting(s, "schedule_mode", d.schedule_mode);
    w.schedule_time = text_setting(s, "schedule_time", d.schedule_time);
    w.schedule_last_fired = text_setting(s, "schedule_last_fired", d.schedule_last_fired);
    w.parallel_direct = count_setting(s, "parallel_direct", d.parallel_direct);
    w.parallel_final = count_setting(s, "parallel_final", d.parallel_final);
    w.parallel_qing = count_setting(s, "parallel_qing", d.parallel_qing);
    w.fill_dir = text_setting(s, "fill_dir", d.fill_dir);
    w.output_root = text_setting(s, "output_root", d.output_root);
    w.final_out_root = text_setting(s, "final_out_root", d.final_out_root);
    return w;
}

Json WindowSettings::to_json(const Json& settings) const
{
    // A key already in the record keeps its place; a new one goes to the end,
    // in this order.
    Json s = settings.is_object() ? settings : Json::object();
    s["record_use"] = record_use;
    s["fill_dir"] = u8(fill_dir);
    s["output_root"] = u8(output_root);
    s["final_out_root"] = u8(final_out_root);
    s["parallel_direct"] = parallel_direct;
    s["parallel_final"] = parallel_final;
    s["parallel_qing"] = parallel_qing;
    s["auto_clean_enable"] = auto_clean_enable;
    s["schedule_enable"] = schedule_enable;
    s["schedule_mode"] = u8(schedule_mode);
    s["schedule_time"] = u8(schedule_time);
    s["schedule_last_fired"] = u8(schedule_last_fired);
    // The clean-up's own stamp: carried as the record holds it, 0 while it has none.
    const Json last = member(s, "last_auto_clean");
    s["last_auto_clean"] = last.is_null() ? Json(0) : last;
    return s;
}

}  // namespace ovx
