#include "engine/mix_engine/stores/ov_used.h"

#include "common/app_files.h"
#include "common/atomic_file.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>
#include <mutex>
#include <optional>

namespace ovx::mix {

namespace {

struct Parsed {
    qint64 mtime_ms = 0;
    qint64 size = -1;
    QString date;
    QString path;
    Json map;
};

std::mutex g_mu;
std::optional<Parsed> g_parsed;  // guarded by g_mu

// One stored entry as a record; none when it holds no usable count.
std::optional<Json> as_record(const Json& v)
{
    Json rec = Json::object();
    if (v.is_number()) {
        const double n = v.get<double>();
        if (!std::isfinite(n))
            return std::nullopt;
        rec["n"] = v.is_number_integer() ? v.get<long long>() : (long long)std::trunc(n);
        rec["t"] = 0;
        return rec;
    }
    if (!v.is_object())
        return std::nullopt;
    long long n = 0;
    if (auto it = v.find("n"); it != v.end() && !it->is_null()) {
        if (it->is_number_integer())
            n = it->get<long long>();
        else if (it->is_number_float() && std::isfinite(it->get<double>()))
            n = (long long)std::trunc(it->get<double>());
        else
            return std::nullopt;
    }
    Json t = 0;
    if (auto it = v.find("t"); it != v.end() && it->is_number())
        t = *it;
    rec["n"] = n;
    rec["t"] = t;
    return rec;
}

}  // namespace

QString OV_USED_FILE()
{
    return base_dir() + QStringLiteral("/ov_used.json");
}

OverlayUseMap load_ov_used(const QDate& today)
{
    const QString path = OV_USED_FILE();
    const QString day = today.toString(Qt::ISODate);
    const QFileInfo fi(path);
    if (!fi.isFile())
        return Json::object();
    const qint64 mtime = fi.lastModified().toMSecsSinceEpoch();
    const qint64 size = fi.size();
    {
        std::lock_guard lk(g_mu);
        if (g_parsed && g_parsed->path == path && g_parsed->mtime_ms == mtime && g_parsed->size == size &&
            g_parsed->date == day)
            return g_parsed->map;
    }
    Json out = Json::object();
    if (auto doc = load_json_file(path); doc && doc->is_object()) {
        auto d = doc->find("_date");
        if (d != doc->end() && d->is_string() && qs(d->get<std::string>()) == day) {
            for (auto it = doc->begin(); it != doc->end(); ++it) {
                if (it.key() == "_date")
                    continue;
                if (auto rec = as_record(it.value()))
                    out[it.key()] = std::move(*rec);
            }
        }
    }
    std::lock_guard lk(g_mu);
    g_parsed = Parsed{mtime, size, day, path, out};
    return out;
}

void save_ov_used(const OverlayUseMap& m, const QDate& today)
{
    try {
        Json copy;
        {
            std::lock_guard lk(dedup::ov_lock());
            copy = m.is_object() ? m : Json::object();
        }
        copy["_date"] = u8(today.toString(Qt::ISODate));
        save_json_file(OV_USED_FILE(), copy, JsonStyle::pretty(1));
        std::lock_guard lk(g_mu);
        g_parsed.reset();
    } catch (...) {
    }
}

}  // namespace ovx::mix
