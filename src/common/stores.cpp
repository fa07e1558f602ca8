#include "common/stores.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/ui_log.h"

#include <QFileInfo>

namespace ovx {

namespace {

Json load_object_or_empty(const QString& path)
{
    if (!QFileInfo::exists(path))
        return Json::object();
    auto v = load_json_file(path);
    return v && v->is_object() ? *v : Json::object();
}

bool save_store(const QString& path, const Json& value, const QString& tmp, const char* where, QString* error)
{
    QString err;
    const bool ok = save_json_file(path, value, JsonStyle::pretty(1), &err, tmp);
    if (!ok) {
        warn_log(QString::fromLatin1(where), QStringLiteral("保存失败 %1: %2").arg(path, err));
        if (error)
            *error = err;
    }
    return ok;
}

}  // namespace

Json load_settings()
{
    return load_object_or_empty(SETTINGS_FILE());
}

bool save_settings(const Json& d, QString* error)
{
    return save_store(SETTINGS_FILE(), d, SETTINGS_TMP_FILE(), "save_settings", error);
}

Json load_params(const Json& defaults)
{
    Json fin = defaults.is_object() ? defaults : Json::object();
    Json qing = fin;
    if (QFileInfo::exists(PARAMS_FILE())) {
        auto stored = load_json_file(PARAMS_FILE());
        if (stored && stored->is_object()) {
            auto lay = [](Json& into, const Json& over) {
                if (!over.is_object())
                    return;
                for (auto it = over.begin(); it != over.end(); ++it)
                    into[it.key()] = it.value();
            };
            if (stored->contains("final"))
                lay(fin, (*stored)["final"]);
            if (stored->contains("qing"))
                lay(qing, (*stored)["qing"]);
        }
    }
    Json out = Json::object();
    out["final"] = std::move(fin);
    out["qing"] = std::move(qing);
    return out;
}

bool save_params(const Json& p, QString* error)
{
    return save_store(PARAMS_FILE(), p, {}, "save_params", error);
}

Json load_presets()
{
    return load_object_or_empty(PRESETS_FILE());
}

bool save_presets(const Json& d, QString* error)
{
    return save_store(PRESETS_FILE(), d, {}, "save_presets", error);
}

}  // namespace ovx
