#include "modules/video_engine/paths.h"

#include "common/atomic_file.h"
#include "common/threads.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"

#include <QDir>
#include <QFileInfo>

namespace ovx {

const std::vector<std::pair<const char*, double>>& _USER_PRICE_FALLBACK()
{
    static const std::vector<std::pair<const char*, double>> table = {
        {"768P", 0.135}, {"1080P", 0.27}, {"image", 0.1}, {"image_tt-image-2", 0.1}, {"image_tt-image-2.5", 0.2}};
    return table;
}

QString default_out_dir(const QString& home)
{
    return QDir(home).filePath(QStringLiteral("Desktop/AI出片"));
}

namespace {

// Adds the built-in prices the file lacks; a file that is not JSON is left
// alone, one holding another JSON value starts over.
void seed_user_pricing(const QString& path)
{
    Json prices = Json::object();
    if (QFileInfo::exists(path)) {
        const std::optional<QByteArray> bytes = read_file(path);
        if (!bytes || !gen_detail::valid_utf8(bytes->constData(), bytes->size()))
            return;
        std::optional<Json> v = json_parse(*bytes);
        if (!v)
            return;
        if (v->is_object())
            prices = std::move(*v);
    }
    bool added = false;
    for (const auto& [key, price] : _USER_PRICE_FALLBACK()) {
        if (!prices.contains(key)) {
            prices[key] = price;
            added = true;
        }
    }
    if (added)
        gen_detail::save_pretty(path, prices);
}

void set_data_folder(GenContext& ctx, const QString& app_dir)
{
    const QString dir = QDir(app_dir).filePath(QStringLiteral("video_data"));
    if (!QDir().mkpath(dir))
        throw GenError::io(QStringLiteral("cannot create the data folder %1").arg(dir));
    ctx.paths = GenPaths::under(dir);
}

void seed_files(const GenContext& ctx)
{
    // A price file that cannot be read or written keeps what it holds; the
    // lookups fall back to the built-in table.
    quietly([&] { seed_user_pricing(ctx.paths.user_pricing); });
    Json cfg = load_config(ctx);
    const auto it = cfg.find("out_dir");
    if (it == cfg.end() || !json_truthy(*it)) {
        cfg["out_dir"] = default_out_dir(ctx.home.isEmpty() ? QDir::homePath() : ctx.home).toStdString();
        save_config(ctx, cfg);
    }
}

}  // namespace

void init_paths(GenContext& ctx, const QString& app_dir)
{
    set_data_folder(ctx, app_dir);
    seed_files(ctx);
}

void init_paths(const QString& app_dir)
{
    GenContext ctx = *gen_context();
    set_data_folder(ctx, app_dir);
    // The paths are in force before the files are seeded: a configuration
    // that cannot be written fails the call with the paths already set.
    set_gen_context(ctx);
    seed_files(ctx);
}

GenPaths _paths()
{
    return gen_context()->paths;
}

QString video_data_dir()
{
    return gen_context()->paths.dir;
}

QString SRV()
{
    return gen_context()->srv;
}

}  // namespace ovx
