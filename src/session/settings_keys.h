#pragma once
// Every key the program writes into the settings file, declared once: its
// key, its default, how it reads and, for a count, its choices. The window
// owns the first thirteen (window_settings.h writes them, in this order); the
// others belong to their parts and reach the file through the window's
// record too, or (the normalisation page and the clip picker without a
// window) through save_settings.

#include "engine/mix_engine/worker/worker_args.h"
#include "session/setting.h"

namespace ovx::setting {

// A mode's parallel jobs when the file names none: the engine's own default,
// for the three modes, from the global bar's combos to a card's launch.
inline constexpr long long kJobsDefault = mix::DEFAULT_JOBS;

// ---- the window's own ----
inline const Setting<bool> record_use{"record_use", true, read_flag};
inline const Setting<QString> fill_dir{"fill_dir", {}, read_text};
inline const Setting<QString> output_root{"output_root", {}, read_text};
inline const Setting<QString> final_out_root{"final_out_root", {}, read_text};
inline const Setting<long long> parallel_direct{"parallel_direct", kJobsDefault, read_count, SettingRange{1, 8}};
inline const Setting<long long> parallel_final{"parallel_final", kJobsDefault, read_count, SettingRange{1, 6}};
inline const Setting<long long> parallel_qing{"parallel_qing", kJobsDefault, read_count, SettingRange{1, 6}};
inline const Setting<bool> auto_clean_enable{"auto_clean_enable", true, read_flag};
inline const Setting<bool> schedule_enable{"schedule_enable", false, read_flag};
inline const Setting<QString> schedule_mode{"schedule_mode", {}, read_text};
inline const Setting<QString> schedule_time{"schedule_time", QStringLiteral("21:00"), read_text};
inline const Setting<QString> schedule_last_fired{"schedule_last_fired", {}, read_text};
// The daily clean-up's stamp (seconds): carried as the record holds it.
inline const Setting<Json> last_auto_clean{"last_auto_clean", Json(0), read_stored};

// ---- other parts' ----
// The card groups per block ({"mix": [...], "final": [...]}; the older plain
// list is converted by the group store).
inline const Setting<Json> card_groups{"card_groups", Json::object(), read_stored};
inline const Setting<Json> schedule_plans{"schedule_plans", Json::array(), read_stored};
// The clip picker's thumbnails switch.
inline const Setting<bool> pick_thumb{"pick_thumb", true, read_flag};
// The id of the server notice the operator closed last.
inline const Setting<QString> notice_seen{"notice_seen", {}, read_set_text};
// The normalisation page's standard: frame size, frame rate, bit rate (kbit/s).
inline const Setting<QString> norm_quality{"norm_quality", QStringLiteral("1080"), read_quality};
inline const Setting<long long> norm_fps{"norm_fps", 30, read_count_set};
inline const Setting<long long> norm_bitrate{"norm_bitrate", 5000, read_count_set};

}  // namespace ovx::setting
