/*
 * Reads the configuration from disk at each call, with no cache, and changes a setting by loading
 * the object, replacing one key and writing it all back.
 */
#include "modules/video_engine/config.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"


namespace ovx {

Json load_config(const GenContext& ctx)
{
    if (ctx.paths.config.isEmpty())
        return Json::object();
    Json v = Json::object();
    quietly([&] { gen_detail::read_object_file(ctx.paths.config, &v); });
    return v;
}

void save_config(const GenContext& ctx, const Json& cfg)
{
    if (ctx.paths.config.isEmpty())
        return;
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
    // Stored untrimmed: " /a " is kept so and out_dir returns "/a", while a blank text makes
    // out_dir fall back to ctx.paths.out.
    Json cfg = load_config(ctx);
    cfg["out_dir"] = gen_detail::utf8_text(d);
    save_config(ctx, cfg);
}

Json load_config()
{
    // The temporary shared pointer lives to the end of the statement, so set_gen_context cannot
    // free the context during the call.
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
