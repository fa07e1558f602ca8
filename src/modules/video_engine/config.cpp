#include "modules/video_engine/config.h"

#include "common/atomic_file.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"

#include <QDir>
#include <QFileInfo>

namespace ovx {

namespace {

// The configuration file's object, or nothing when it cannot be used.
std::optional<Json> read_object(const QString& path)
{
    const std::optional<QByteArray> bytes = read_file(path);
    if (!bytes || !gen_detail::valid_utf8(bytes->constData(), bytes->size()))
        return std::nullopt;
    std::optional<Json> v = json_parse(*bytes);
    if (!v || !v->is_object())
        return std::nullopt;
    return v;
}

// Before a writer replaces a file that readers could not use, its content is
// kept beside it (once: an identical copy already there is enough).
void keep_unusable_copy(const GenContext& ctx, const QString& path)
{
    if (!QFileInfo::exists(path) || read_object(path))
        return;
    const std::optional<QByteArray> bytes = read_file(path);
    if (!bytes)
        throw GenError::io(QStringLiteral("config.json cannot be read, so it is not replaced: %1").arg(path));
    const QFileInfo fi(path);
    const QDir dir = fi.dir();
    const QString prefix = fi.fileName() + QStringLiteral(".unreadable-");
    for (const QString& name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        const std::optional<QByteArray> old = read_file(dir.filePath(name));
        if (old && *old == *bytes)
            return;
    }
    const QString aside = path + QStringLiteral(".unreadable-") +
                          ctx.local_now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString err;
    if (!atomic_write(aside, *bytes, &err))
        throw GenError::io(QStringLiteral("config.json cannot be kept aside (%1), so it is not replaced").arg(err));
    warn_log(QStringLiteral("video_config"),
             QStringLiteral("config.json could not be read; its content is kept as %1").arg(QFileInfo(aside).fileName()));
}

}  // namespace

Json load_config(const GenContext& ctx)
{
    if (ctx.paths.config.isEmpty())
        return Json::object();
    std::optional<Json> v;
    quietly([&] { v = read_object(ctx.paths.config); });
    return v ? std::move(*v) : Json::object();
}

void save_config(const GenContext& ctx, const Json& cfg)
{
    if (ctx.paths.config.isEmpty())
        return;
    keep_unusable_copy(ctx, ctx.paths.config);
    gen_detail::save_pretty(ctx.paths.config, cfg);
}

QString out_dir(const GenContext& ctx)
{
    const Json cfg = load_config(ctx);
    const auto it = cfg.find("out_dir");
    if (it != cfg.end() && it->is_string()) {
        const QString d = textform::strip(qs(it->get<std::string>()));
        if (!d.isEmpty())
            return d;
    }
    return ctx.paths.out;
}

void set_out_dir(const GenContext& ctx, const QString& d)
{
    Json cfg = load_config(ctx);
    cfg["out_dir"] = gen_detail::utf8_text(d);
    save_config(ctx, cfg);
}

Json load_config()
{
    return load_config(*gen_context());
}

void save_config(const Json& cfg)
{
    save_config(*gen_context(), cfg);
}

QString out_dir()
{
    return out_dir(*gen_context());
}

void set_out_dir(const QString& d)
{
    set_out_dir(*gen_context(), d);
}

}  // namespace ovx
