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
}  // namespace

QString base_dir()
{
    std::lock_guard lk(g_mu);
    if (g_base.isEmpty())
        g_base = platform::choose_program_folder(platform::program_dir(), platform::data_home() + '/' + APP_NAME);
    return g_base;
}

QString install_dir()
{
    return platform::program_dir();
}

void set_base_dir(const QString& dir)
{
    std::lock_guard lk(g_mu);
    g_base = QFileInfo(dir).absoluteFilePath();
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
