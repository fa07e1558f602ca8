/*
 * Moves the window's settings between typed fields and the JSON record that is saved whole.
 * each_window_key pairs declarations with their fields, and loading, saving and field lookup all
 * walk that one list, so a key added there is covered by all three. The clean-up stamp is outside
 * the walk and lives in the record alone. Call compose() before a whole save, since a field
 * changed directly reaches the record there.
 */
#include "session/window_settings.h"

#include "common/values.h"

#include <initializer_list>
#include <type_traits>

namespace ovx {

// ---- JobCounts ----

const Setting<long long>& JobCounts::setting_of(const QString& mode)
{
    if (mode == QStringLiteral("final"))
        return setting::parallel_final;
    if (mode == QStringLiteral("qing"))
        return setting::parallel_qing;
    return setting::parallel_direct;
}

long long* JobCounts::slot(const Setting<long long>& s)
{
    // Declarations are told apart by address, so pass the object from settings_keys.h itself; a
    // copy matches nothing.
    if (&s == &setting::parallel_direct)
        return &direct_;
    if (&s == &setting::parallel_final)
        return &final_;
    if (&s == &setting::parallel_qing)
        return &qing_;
    return nullptr;
}

void JobCounts::set(const QString& mode, long long n)
{
    // setting_of maps an unknown mode to direct, so without this test set("mix", 4) would
    // overwrite the direct count.
    if (mode == QStringLiteral("direct") || mode == QStringLiteral("final") || mode == QStringLiteral("qing"))
        *slot(setting_of(mode)) = n;
}

// ---- WindowSettings ----

namespace {

// The window's keys in the order a save writes them; the clean-up's stamp
// comes last.
template <class W, class F>
void each_window_key(W& w, F&& f)
{
    f(setting::record_use, w.record_use);
    f(setting::fill_dir, w.fill_dir);
    f(setting::output_root, w.output_root);
    f(setting::final_out_root, w.final_out_root);
    for (const Setting<long long>* s : {&setting::parallel_direct, &setting::parallel_final, &setting::parallel_qing})
        f(*s, *w.jobs.slot(*s));
    f(setting::auto_clean_enable, w.auto_clean_enable);
    f(setting::schedule_enable, w.schedule_enable);
    f(setting::schedule_mode, w.schedule_mode);
    f(setting::schedule_time, w.schedule_time);
    f(setting::schedule_last_fired, w.schedule_last_fired);
}

}  // namespace

template <class T>
T* WindowSettings::field(const Setting<T>& s)
{
    T* out = nullptr;
    each_window_key(*this, [&](const auto& decl, auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(decl)>, Setting<T>>)
            if (&decl == &s)
                out = &value;
    });
    return out;
}

// put() is expanded in other sources while the body of field() is here, so each value type it is
// used with needs its instantiation.
template bool* WindowSettings::field(const Setting<bool>&);
template long long* WindowSettings::field(const Setting<long long>&);
template QString* WindowSettings::field(const Setting<QString>&);
template Json* WindowSettings::field(const Setting<Json>&);

WindowSettings WindowSettings::from_json(const Json& s)
{
    WindowSettings w;
    each_window_key(w, [&s](const auto& decl, auto& value) { value = decl.read(s); });
    return w;
}

Json WindowSettings::to_json(const Json& settings) const
{
    Json s = settings.is_object() ? settings : Json::object();
    each_window_key(*this, [&s](const auto& decl, const auto& value) { s[decl.key] = decl.stored(value); });
    // Read back through its declaration, so a missing or null stamp is written as 0.
    s[setting::last_auto_clean.key] = setting::last_auto_clean.read(s);
    return s;
}

WindowSettings WindowSettings::loaded(const Json& record)
{
    WindowSettings w = from_json(record);
    w.record_ = record;
    return w;
}

Json& WindowSettings::object_record()
{
    if (!record_.is_object())
        record_ = Json::object();
    return record_;
}

// Leaves the window's fields alone: a window key stored this way is overwritten from its field at
// the next compose(), so use put() for those.
void WindowSettings::put_stored(const char* key, const Json& v)
{
    object_record()[key] = v;
}

void WindowSettings::erase(const char* key)
{
    if (record_.is_object())
        record_.erase(key);
}

// The reference points into record_, and compose() replaces that whole record, so fetch it again
// afterwards.
Json& WindowSettings::edit(const Setting<Json>& s)
{
    return object_record()[s.key];
}

const Json& WindowSettings::compose()
{
    record_ = to_json(record_);
    return record_;
}

}  // namespace ovx
