#include "engine/dedup_engine/variation/overlays.h"

#include "common/formatting.h"
#include "engine/core/folder_list.h"
#include "engine/core/random.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/overlay_media.h"
#include "engine/dedup_engine/variation/param_values.h"

#include <QDateTime>
#include <QFileInfo>

#include <vector>

namespace ovx::dedup {

namespace {

std::mutex g_ov_lock;
bool g_ov_dirty = false;  // guarded by g_ov_lock

bool is_overlay_name(const QString& name)
{
    const QString low = name.toLower();
    for (const QString& x : OVERLAY_EXTENSIONS())
        if (low.endsWith(x))
            return true;
    return false;
}

// Listing without catching: the plain pick lets the failure through.
QStringList overlay_files_or_throw(const QString& d)
{
    QStringList out;
    for (const auto& e : core::list_folder(d))
        if (e.is_file && is_overlay_name(e.name))
            out << path_join(d, e.name);
    return out;
}

bool is_seq_folder(const QString& d)
{
    return QFileInfo(d).isDir() && _detect_seq(d).has_value();
}

}  // namespace

const QStringList& OVERLAY_EXTENSIONS()
{
    static const QStringList x{".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif", ".apng", ".webm", ".mov", ".mp4"};
    return x;
}

std::mutex& ov_lock()
{
    return g_ov_lock;
}

QStringList _ov_files(const QString& d)
{
    try {
        return overlay_files_or_throw(d);
    } catch (...) {
        return {};
    }
}

int count_ov_items(const QString& d)
{
    try {
        if (d.isEmpty())
            return 0;
        const QFileInfo fi(d);
        if (fi.isFile())
            return 1;
        if (!fi.isDir())
            return 0;
        if (_detect_seq(d))
            return 1;
        return int(_ov_files(d).size());
    } catch (...) {
        return 0;
    }
}

std::optional<QString> _pick_img(const QString& d, core::Rng* rng)
{
    if (d.isEmpty())
        return std::nullopt;
    const QFileInfo fi(d);
    if (fi.isFile())
        return d;
    if (!fi.isDir())
        return std::nullopt;
    core::Rng& g = rng ? *rng : core::default_rng();
    if (_detect_seq(d))
        return d;
    const QStringList files = overlay_files_or_throw(d);
    if (files.isEmpty())
        return std::nullopt;
    return files[qsizetype(g.index(std::size_t(files.size())))];
}

long long _ov_n(const Json& entry)
{
    const Json& v = entry.is_object() ? detail::opt(entry, "n") : entry;
    if (!json_truthy(v))
        return 0;
    return detail::as_int(v, "overlay use count");
}

std::optional<QString> _pick_ov_img(const QString& d, long long use, core::Rng* rng, OverlayUseMap* used)
{
    if (d.isEmpty())
        return std::nullopt;
    const QFileInfo fi(d);
    if (fi.isFile() || is_seq_folder(d))
        return _pick_img(d, rng);
    if (use <= 0 || used == nullptr || !used->is_object())
        return _pick_img(d, rng);
    if (!fi.isDir())
        return std::nullopt;
    core::Rng& g = rng ? *rng : core::default_rng();
    const QStringList files = _ov_files(d);
    if (files.isEmpty())
        return std::nullopt;

    std::lock_guard lk(g_ov_lock);
    std::vector<long long> counts;
    counts.reserve(std::size_t(files.size()));
    for (const QString& f : files) {
        auto it = used->find(u8(f));
        counts.push_back(it == used->end() ? 0 : _ov_n(*it));
    }
    std::vector<qsizetype> avail;
    for (qsizetype i = 0; i < files.size(); ++i)
        if (counts[std::size_t(i)] < use)
            avail.push_back(i);
    if (avail.empty()) {
        // Every file is at its cap: this folder's counts start over.
        for (const QString& f : files)
            used->erase(u8(f));
        for (qsizetype i = 0; i < files.size(); ++i) {
            counts[std::size_t(i)] = 0;
            avail.push_back(i);
        }
    }
    const qsizetype pick = avail[g.index(avail.size())];
    Json rec = Json::object();
    rec["n"] = counts[std::size_t(pick)] + 1;
    rec["t"] = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    (*used)[u8(files[pick])] = std::move(rec);
    g_ov_dirty = true;
    return files[pick];
}

bool ov_take_dirty()
{
    std::lock_guard lk(g_ov_lock);
    const bool was = g_ov_dirty;
    g_ov_dirty = false;
    return was;
}

}  // namespace ovx::dedup
