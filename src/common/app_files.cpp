/*
 * Decides the program folder once and forms the paths of the program's files from it. base_dir and
 * base_choice both go through choose_locked under one mutex, so whichever comes first makes the
 * choice and the other reports the same one; set_base_dir replaces it. The lists of store names
 * feed that choice, and program_store_kind sorts the same names by what they hold.
 */
#include "common/app_files.h"

#include "common/store_names.h"
#include "common/text_forms.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace ovx {

namespace {
// Guards g_base and g_choice, which are set together so that the folder and its explanation agree.
std::mutex g_mu;
QString g_base;
platform::ProgramFolder g_choice;

// The caller holds g_mu. The mutex is not recursive, so nothing called from here may ask for
// base_dir(). A non-empty g_base means the folder is settled, by an earlier call or by
// set_base_dir.
void choose_locked()
{
    if (!g_base.isEmpty())
        return;
    g_choice = platform::choose_program_folder(platform::program_dir(), platform::data_home() + '/' + APP_NAME,
                                               PROGRAM_STORE_FILES(), PROGRAM_STORE_PATTERNS());
    g_base = g_choice.folder;
}
}  // namespace

QString base_dir()
{
    std::lock_guard lk(g_mu);
    choose_locked();
    return g_base;
}

platform::ProgramFolder base_choice()
{
    std::lock_guard lk(g_mu);
    choose_locked();
    return g_choice;
}

const QStringList& PROGRAM_STORE_FILES()
{
    // Made of the names the stores form their paths from (store_names.h).
    static const QStringList l = [] {
        using namespace store_name;
        QStringList out;
        for (const char* name : {CARDS, PARAM_CACHE, SETTINGS, PARAMS, PRESETS, HISTORY, USED, USED_CARD_BACKUP,
                                 USED_UNDO, COMBOS_OLD, PUBLISHING, COMBOS_TAKEN, ROUNDS, OV_USED, ENCODER_CHOICE})
            out << QString::fromLatin1(name);
        const QString home = QString::fromLatin1(PAGES_HOME) + QLatin1Char('/');
        out << home + QLatin1String(NORMALIZE_STATE);
        // The generation client's records of the operator's work, and the login.
        const QString data = home + QLatin1String(GEN_DATA) + QLatin1Char('/');
        for (const char* name : {GEN_TOKEN, GEN_KEY, GEN_QUEUE, GEN_LEDGER, GEN_CREDITS, GEN_SUBMITTING})
            out << data + QLatin1String(name);
        return out;
    }();
    return l;
}

const QStringList& PROGRAM_STORE_PATTERNS()
{
    static const QStringList l{QLatin1String(store_name::COMBOS_DAY_PREFIX) + QStringLiteral("*.jsonl"),
                               QLatin1String(store_name::USED_KEPT_PREFIX) + QStringLiteral("*.json"),
                               QLatin1String(store_name::OV_USED_KEPT_PREFIX) + QStringLiteral("*.json")};
    return l;
}

StoreKind program_store_kind(const QString& rel)
{
    using namespace store_name;
    // The part after the last slash, or the whole name when there is none.
    const QString name = rel.section(QLatin1Char('/'), -1);
    const auto is = [&](const char* n) { return name == QLatin1String(n); };
    // A slash alone marks the files under the pages folder. A new store placed there falls to
    // gen_tasks unless it gets a test of its own here.
    if (rel.contains(QLatin1Char('/'))) {
        if (is(GEN_TOKEN))
            return StoreKind::login;
        if (is(GEN_KEY))
            return StoreKind::api_key;
        if (is(NORMALIZE_STATE))
            return StoreKind::settings;
        return StoreKind::gen_tasks;  // queue, ledger, credits, submissions under way
    }
    if (is(CARDS) || is(PARAM_CACHE))
        return StoreKind::cards;
    if (is(SETTINGS) || is(PARAMS) || is(PRESETS) || is(ENCODER_CHOICE))
        return StoreKind::settings;
    // Also where the dated files of PROGRAM_STORE_PATTERNS end up, as no test above matches them.
    return StoreKind::records;
}

QString install_dir()
{
    return platform::program_dir();
}

void set_base_dir(const QString& dir)
{
    std::lock_guard lk(g_mu);
    g_base = QFileInfo(dir).absoluteFilePath();
    // Filled in by hand so that base_choice() names the same folder as base_dir().
    g_choice = platform::ProgramFolder{g_base, g_base, 0, {}, {}};
}

static QString in_base(const char* name)
{
    return base_dir() + '/' + QLatin1String(name);
}

QString CARDS_FILE() { return in_base(store_name::CARDS); }
QString PARAM_CACHE_FILE() { return in_base(store_name::PARAM_CACHE); }
QString SETTINGS_FILE() { return in_base(store_name::SETTINGS); }
QString UI_LOG_FILE() { return in_base("ovx_ui.log"); }
QString PARAMS_FILE() { return in_base(store_name::PARAMS); }
QString PRESETS_FILE() { return in_base(store_name::PRESETS); }

const QMap<QString, int>& DEDUP_MODE_KEYS()
{
    static const QMap<QString, int> m{{"direct", 0}, {"final", 1}, {"qing", 2}};
    return m;
}

const QMap<QString, QString>& RETIRED_MODES()
{
    static const QMap<QString, QString> m{{"single", "direct"}, {"double", "final"}};
    return m;
}

int dedup_mode_index(const QString& mode)
{
    // An unknown key gives 0, the same position as "direct".
    return DEDUP_MODE_KEYS().value(mode, 0);
}

QString _normalize_mode(const std::optional<QString>& mode)
{
    // Emptiness is tested before stripping, so only absent or truly empty text becomes "direct". A
    // stored " double " is stripped to "double" and then replaced by "final".
    QString m = (!mode || mode->isEmpty()) ? QStringLiteral("direct") : *mode;
    m = textform::strip(m);
    return RETIRED_MODES().value(m, m);
}

}  // namespace ovx
