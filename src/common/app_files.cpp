#include "common/app_files.h"

#include "common/text_forms.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace ovx {

namespace {
std::mutex g_mu;
QString g_base;
platform::ProgramFolder g_choice;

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
    // The stores keep these names themselves; a folder holding any of them
    // is one the operator has worked in.
    static const QStringList l{
        QStringLiteral("halvane_cards.json"),       QStringLiteral("param_cache.json"),
        QStringLiteral("halvane_settings.json"),    QStringLiteral("dedup_params.json"),
        QStringLiteral("dedup_presets.json"),       QStringLiteral("history.json"),
        QStringLiteral("mix_used.json"),            QStringLiteral("mix_used_card_bak.json"),
        QStringLiteral("mix_used_undo.json"),       QStringLiteral("mix_combos.json"),
        QStringLiteral("mix_publishing.jsonl"),     QStringLiteral("mix_rounds.json"),
        QStringLiteral("ov_used.json"),             QStringLiteral("encoder_choice.json"),
        QStringLiteral("ui/normalize_state.json"),  QStringLiteral("video_data/token.json"),
        QStringLiteral("ui/video_data/ledger.jsonl"), QStringLiteral("ui/video_data/queue.jsonl"),
        QStringLiteral("ui/video_data/credits.jsonl"), QStringLiteral("ui/video_data/submitting.jsonl"),
    };
    return l;
}

const QStringList& PROGRAM_STORE_PATTERNS()
{
    static const QStringList l{QStringLiteral("mix_combos_*.jsonl"), QStringLiteral("mix_used_kept_*.json"),
                               QStringLiteral("ov_used_kept_*.json")};
    return l;
}

QString install_dir()
{
    return platform::program_dir();
}

void set_base_dir(const QString& dir)
{
    std::lock_guard lk(g_mu);
    g_base = QFileInfo(dir).absoluteFilePath();
    g_choice = platform::ProgramFolder{g_base, g_base, 0, {}};
}

static QString in_base(const char* name)
{
    return base_dir() + '/' + QLatin1String(name);
}

QString CARDS_FILE() { return in_base("halvane_cards.json"); }
QString PARAM_CACHE_FILE() { return in_base("param_cache.json"); }
QString SETTINGS_FILE() { return in_base("halvane_settings.json"); }
QString UI_LOG_FILE() { return in_base("ovx_ui.log"); }
QString PARAMS_FILE() { return in_base("dedup_params.json"); }
QString PRESETS_FILE() { return in_base("dedup_presets.json"); }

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
    return DEDUP_MODE_KEYS().value(mode, 0);
}

QString _normalize_mode(const std::optional<QString>& mode)
{
    QString m = (!mode || mode->isEmpty()) ? QStringLiteral("direct") : *mode;
    m = textform::strip(m);
    return RETIRED_MODES().value(m, m);
}

}  // namespace ovx
