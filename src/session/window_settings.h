#pragma once
// The main window's own keys of the settings file: read once when the window
// is built, written back into the one settings map (other parts' keys kept).
// No widget is needed to decide them, so tests read them from tables.

#include "common/json.h"

#include <QString>

namespace ovx {

struct WindowSettings {
    bool record_use = true;
    bool auto_clean_enable = true;
    bool schedule_enable = false;
    QString schedule_mode;
    QString schedule_time = QStringLiteral("21:00");
    QString schedule_last_fired;
    long long parallel_direct = 3;
    long long parallel_final = 3;
    long long parallel_qing = 3;
    QString fill_dir;
    QString output_root;
    QString final_out_root;

    // Flags by their truth; texts as stored, numbers and flags in their text
    // form, a missing, null or empty value giving the default; parallel counts
    // as whole numbers or their texts, anything else (hand-edited nonsense)
    // keeping the default.
    static WindowSettings from_json(const Json& settings);
    // `settings` (a map, else a new one) with these keys written over it.
    Json to_json(const Json& settings) const;
};

}  // namespace ovx
