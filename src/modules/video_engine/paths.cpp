#include "modules/video_engine/paths.h"

#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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
// alone, one holding another JSON value starts over (each kept aside and
// reported by the store rule first).
void seed_user_pricing(const QString& path)
{
    Json prices;
    bool other_json = false;
    const StoredLoad got = gen_detail::read_object_file(path, &prices, &other_json);
    if (got.unreadable() || (got.damaged() && !other_json))
        return;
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

// Why the data folder cannot be used, in the words of the log: a folder that
// is there but cannot be entered is not one that could not be made.
QString data_folder_trouble(const QString& dir, bool made)
{
    const QByteArray p = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0) {
        const int e = errno;
        if (e == EACCES)
            return QStringLiteral("the data folder %1 cannot be reached (%2): a folder on its way may not be entered")
                .arg(dir, platform::errno_text(e));
        return made ? QString() : QStringLiteral("cannot create the data folder %1 (%2)").arg(dir, platform::errno_text(e));
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("the data folder %1 is taken by a file of that name").arg(dir);
    if (::access(p.constData(), R_OK | W_OK | X_OK) != 0)
        return QStringLiteral("the data folder %1 exists but cannot be entered (%2)").arg(dir, platform::errno_text(errno));
    return made ? QString() : QStringLiteral("cannot create the data folder %1").arg(dir);
}

void set_data_folder(GenContext& ctx, const QString& app_dir)
{
    const QString dir = QDir(app_dir).filePath(QLatin1String(store_name::GEN_DATA));
    if (!QDir().mkpath(dir))
        throw GenError::io(data_folder_trouble(dir, false));
    // There, but not ours to enter: the paths are set (the page names the
    // files it cannot read) and the log says why.
    if (const QString why = data_folder_trouble(dir, true); !why.isEmpty())
        warn_log(QStringLiteral("video_data"), why);
    ctx.paths = GenPaths::under(dir);
}

void seed_files(const GenContext& ctx)
{
    // A price file that cannot be read or written keeps what it holds; the
    // lookups fall back to the built-in table.
    quietly([&] { seed_user_pricing(ctx.paths.user_pricing); });
    Json cfg;
    if (gen_detail::read_object_file(ctx.paths.config, &cfg).unreadable())
        return;  // never replaced; the store rule has said so, and results go to "out"
    const auto it = cfg.find("out_dir");
    if (it == cfg.end() || !json_truthy(*it)) {
        cfg["out_dir"] = default_out_dir(ctx.home.isEmpty() ? QDir::homePath() : ctx.home).toStdString();
        // The client works without it (results then go to "out"): a start
        // never stops here.
        try {
            save_config(ctx, cfg);
        } catch (const GenError& e) {
            warn_log(QStringLiteral("video_data"), QStringLiteral("成片目录没能写进配置：") + e.text());
        }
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

QStringList unreadable_data_files(const GenContext& ctx)
{
    QStringList out;
    const GenPaths& p = ctx.paths;
    if (p.empty())
        return out;
    for (const QString& path : {p.config, p.queue, p.ledger, p.credits, p.token_file(),
                                QDir(p.dir).filePath(QLatin1String(store_name::GEN_DEVICE)), p.key, p.user_pricing,
                                p.pricing}) {
        const QString why = unreadable_why(path);
        if (!why.isEmpty())
            out << QStringLiteral("%1（%2）").arg(QFileInfo(path).fileName(), why);
    }
    return out;
}

QString data_trouble_text(const GenContext& ctx)
{
    const QStringList bad = unreadable_data_files(ctx);
    if (bad.isEmpty())
        return {};
    return QStringLiteral(u"⚠ AI 视频数据有文件读不了：%1。程序不会改写它们；请检查文件夹 %2 里这些文件的权限"
                          u"（占着文件名的文件夹请移走），然后重启程序")
        .arg(bad.join(QStringLiteral("、")), ctx.paths.dir);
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
