#pragma once
// The program's own files, the mode tables and a few display constants.

#include "platform/paths.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx {

// The program folder, which holds every file the program writes (settings,
// cards, logs, stores): the executable's folder when it is writable (a
// portable install), else the per-user data folder ($XDG_DATA_HOME/Orlavex,
// else ~/.local/share/Orlavex). Decided once, at the first call, early in the
// start-up; absolute with links resolved. Tests point it elsewhere with
// set_base_dir().
QString base_dir();
void set_base_dir(const QString& dir);
// How base_dir() was chosen: when the executable's folder holds the
// program's files but cannot be written, its `held_passed_over()` is true and
// the start says so (those cards and records are not this start's).
platform::ProgramFolder base_choice();
// The files the program writes in its folder that hold the operator's cards,
// settings and records, those of the paid tasks, the login and the API key
// among them (paths relative to the folder,
// made of the stores' own names, store_names.h), and the name patterns of the
// dated ones. Logs, locks and what the program seeds or fetches on its own
// are not among them.
const QStringList& PROGRAM_STORE_FILES();
const QStringList& PROGRAM_STORE_PATTERNS();
// What one of those files holds, as the start's box names it: settings are
// what every start writes by itself too (its settings, the encoder it found),
// and only records of outputs can make a combination come back.
enum class StoreKind { cards, settings, records, gen_tasks, login, api_key };
// The kind of a file of PROGRAM_STORE_FILES or PROGRAM_STORE_PATTERNS (its
// path relative to the folder); records for any other name.
StoreKind program_store_kind(const QString& rel);
// The executable's folder, which holds what is shipped with the program
// (app.ico, resources/, ui/translations/); it may be read-only.
QString install_dir();

// Files directly in the program folder.
QString CARDS_FILE();        // halvane_cards.json
QString PARAM_CACHE_FILE();  // param_cache.json
QString SETTINGS_FILE();     // halvane_settings.json
QString UI_LOG_FILE();       // ovx_ui.log
QString PARAMS_FILE();       // dedup_params.json
QString PRESETS_FILE();      // dedup_presets.json

inline const QString APP_NAME = QStringLiteral("Orlavex");
inline const QString AUTHOR = QStringLiteral("林澈");
inline const QString CONTACT = QStringLiteral("support@orlavex.example");
inline const QString PICK_LOST_TIP = QStringLiteral("原勾选已失效，请重新选文件");
inline constexpr bool DARK = false;  // the theme's dark flag

// Mode key -> position in a card's mode selector.
const QMap<QString, int>& DEDUP_MODE_KEYS();
// Retired mode names -> their current ones.
const QMap<QString, QString>& RETIRED_MODES();
// Position of a mode in the selector; 0 for an unknown key.
int dedup_mode_index(const QString& mode);

// The current mode key for a stored one: absent or empty -> "direct", then
// stripped, then retired names replaced. No case folding.
QString _normalize_mode(const std::optional<QString>& mode);

}  // namespace ovx
