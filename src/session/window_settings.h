#pragma once
// The settings file's map as the main window holds it, and the window's own
// keys in it. The struct is the record's only writer: the window's values
// are its fields, every other part's key goes in through put() (or, for the
// card groups' in-place store, edit()), and compose() writes the window's
// keys over the record before a whole save. No widget is needed to decide
// them, so tests read them from tables.

#include "common/json.h"
#include "session/settings_keys.h"

#include <QString>

#include <type_traits>

namespace ovx {

// The parallel jobs of the three modes ("direct", "final", "qing"): one
// shape from the global bar's combos through the window's settings to a
// card's launch, which hands its mode's count to the worker.
class JobCounts {
public:
    // The count of a mode; a card's stored mode other than "final" or "qing"
    // (an empty one included) runs as "direct".
    long long of(const QString& mode) const { return *slot(setting_of(mode)); }
    // A mode other than the three changes nothing.
    void set(const QString& mode, long long n);
    // The declaration of a mode's count: its key, default and choices.
    static const Setting<long long>& setting_of(const QString& mode);
    // The count a declaration stands for; null for any other declaration.
    long long* slot(const Setting<long long>& s);
    const long long* slot(const Setting<long long>& s) const { return const_cast<JobCounts*>(this)->slot(s); }

    bool operator==(const JobCounts&) const = default;

private:

    long long direct_ = setting::parallel_direct.def;
    long long final_ = setting::parallel_final.def;
    long long qing_ = setting::parallel_qing.def;
};

struct WindowSettings {
    bool record_use = setting::record_use.def;
    bool auto_clean_enable = setting::auto_clean_enable.def;
    bool schedule_enable = setting::schedule_enable.def;
    QString schedule_mode = setting::schedule_mode.def;
    QString schedule_time = setting::schedule_time.def;
    QString schedule_last_fired = setting::schedule_last_fired.def;
    JobCounts jobs;
    QString fill_dir = setting::fill_dir.def;
    QString output_root = setting::output_root.def;
    QString final_out_root = setting::final_out_root.def;

    // The window's values read from `settings` by their declarations (flags
    // by their truth; texts as stored, numbers and flags in their text form,
    // a missing, null or empty value giving the default; counts as whole
    // numbers or their texts, anything else keeping the default).
    static WindowSettings from_json(const Json& settings);
    // `settings` (a map, else a new one) with the window's keys written over
    // it: a key already there keeps its place, a new one goes to the end in
    // the declared order; the clean-up stamp carried (0 while it has none).
    Json to_json(const Json& settings) const;

    // ---- the whole record ----
    // The window's values read from `record`, which is kept whole (the keys
    // of other parts and keys nobody knows included).
    static WindowSettings loaded(const Json& record);
    const Json& record() const { return record_; }
    // A key into the record now, where it stands or at the end; one of the
    // window's own keys sets its value too.
    template <class T>
    void put(const Setting<T>& s, const std::type_identity_t<T>& v)
    {
        if (T* f = field(s))
            *f = v;
        put_stored(s.key, s.stored(v));
    }
    // A key in its stored form, as a part that writes several at once hands
    // them over.
    void put_stored(const char* key, const Json& v);
    // A key taken out of the record.
    void erase(const char* key);
    // The live member of a key whose value a part edits in place (the card
    // groups' store), put in as null when missing.
    Json& edit(const Setting<Json>& s);
    // The record with the window's keys written over it (to_json), which is
    // then the record: the whole file of the next save.
    const Json& compose();

private:
    // The field a declaration stands for; null for another part's key.
    template <class T>
    T* field(const Setting<T>& s);
    Json& object_record();

    Json record_ = Json::object();
};

}  // namespace ovx
