#pragma once
// The names of the files the program keeps in its folder, each defined once:
// every store forms its path from its name here, and the list of the files
// that mark a folder as one the operator worked in (PROGRAM_STORE_FILES,
// app_files.h) is made of the same names, so no store can be left out of it.

namespace ovx::store_name {

// ---- directly in the program folder ----
inline constexpr const char* CARDS = "halvane_cards.json";
inline constexpr const char* PARAM_CACHE = "param_cache.json";
inline constexpr const char* SETTINGS = "halvane_settings.json";
inline constexpr const char* PARAMS = "dedup_params.json";
inline constexpr const char* PRESETS = "dedup_presets.json";
inline constexpr const char* HISTORY = "history.json";
inline constexpr const char* USED = "mix_used.json";
inline constexpr const char* USED_CARD_BACKUP = "mix_used_card_bak.json";
inline constexpr const char* USED_UNDO = "mix_used_undo.json";
inline constexpr const char* USED_KEPT_PREFIX = "mix_used_kept_";  // + "yyyy-MM-dd.json"
inline constexpr const char* COMBOS_OLD = "mix_combos.json";       // folded into the day files
inline constexpr const char* COMBOS_DAY_PREFIX = "mix_combos_";    // + "yyyy-MM-dd.jsonl"
inline constexpr const char* PUBLISHING = "mix_publishing.jsonl";
// What was taken from the day files of another program folder (combo_takeover.h).
inline constexpr const char* COMBOS_TAKEN = "mix_combos_taken.json";
inline constexpr const char* ROUNDS = "mix_rounds.json";
inline constexpr const char* OV_USED = "ov_used.json";
inline constexpr const char* OV_USED_KEPT_PREFIX = "ov_used_kept_";  // + "yyyy-MM-dd.json"
inline constexpr const char* ENCODER_CHOICE = "encoder_choice.json";
// What an end that asked nobody could not write (kept_stores.h), for the next start.
inline constexpr const char* LOST_AT_EXIT = "ovx_lost_at_exit.json";

// ---- the pages' home below the program folder ----
inline constexpr const char* PAGES_HOME = "ui";
inline constexpr const char* NORMALIZE_STATE = "normalize_state.json";
// The generation client's data folder, below the home it is given (the pages'
// home once the generation page is built), and its files.
inline constexpr const char* GEN_DATA = "video_data";
inline constexpr const char* GEN_TOKEN = "token.json";  // the operator's login
inline constexpr const char* GEN_KEY = "key.txt";       // the operator's API key
inline constexpr const char* GEN_QUEUE = "queue.jsonl";
inline constexpr const char* GEN_LEDGER = "ledger.jsonl";
inline constexpr const char* GEN_CREDITS = "credits.jsonl";
inline constexpr const char* GEN_SUBMITTING = "submitting.jsonl";
// Files the client seeds on its own at every start (its configuration, the
// user prices), fetches (the service's prices) or makes for itself (the
// device's id): a folder holding only these is one the program started in,
// not one the operator worked in.
inline constexpr const char* GEN_CONFIG = "config.json";
inline constexpr const char* GEN_USER_PRICING = "user_pricing.json";
inline constexpr const char* GEN_PRICING = "pricing.json";
inline constexpr const char* GEN_DEVICE = "device.json";

}  // namespace ovx::store_name
