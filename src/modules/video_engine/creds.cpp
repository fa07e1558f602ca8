#include "modules/video_engine/creds.h"

#include "common/atomic_file.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace ovx {

namespace {

// A configuration member as text: "" when absent or false-like, a text as it
// is, anything else as our records print it.
QString config_text(const GenContext& ctx, const char* key)
{
    QString out;
    quietly([&] {
        const Json cfg = load_config(ctx);
        const Json& v = member(cfg, key);
        if (json_truthy(v))
            out = v.is_string() ? qs(v.get<std::string>()) : str_of(v);
    });
    return out;
}

// The key in a key file's text: after the last "API_KEY=", else all of it.
QString key_in(const QString& text)
{
    const QString marker = QStringLiteral("API_KEY=");
    const qsizetype at = text.lastIndexOf(marker);
    return textform::strip(at >= 0 ? text.mid(at + marker.size()) : text);
}

void store_key(const GenContext& ctx, const QString& key)
{
    if (ctx.paths.key.isEmpty())
        throw GenError::io(QStringLiteral("the generation client's paths are not set"));
    // The folder holds the key and the login token: the operator's only.
    const QString dir = QFileInfo(ctx.paths.key).absolutePath();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    QString err;
    if (!atomic_write(ctx.paths.key, key.toUtf8(), &err, 0600))
        throw GenError::io(QStringLiteral("key.txt cannot be written: %1").arg(err));
}

}  // namespace

bool is_owner_mode(const GenContext& ctx)
{
    if (ctx.release)
        return false;
    const Json cfg = load_config(ctx);
    const Json& m = member(cfg, "mode");
    return m.is_string() && m.get<std::string>() == "owner";
}

QString _upstream_base(const GenContext& ctx)
{
    QString s = textform::strip(config_text(ctx, "upstream_api"));
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

QString _upstream_model(const GenContext& ctx)
{
    return textform::strip(config_text(ctx, "upstream_model"));
}

QString read_key(const GenContext& ctx)
{
    if (!ctx.paths.key.isEmpty() && QFileInfo::exists(ctx.paths.key)) {
        const std::optional<QByteArray> bytes = read_file(ctx.paths.key);
        if (!bytes)
            throw GenError::io(QStringLiteral("key.txt cannot be read"));
        if (!gen_detail::valid_utf8(bytes->constData(), bytes->size()))
            throw GenError::io(QStringLiteral("key.txt is not UTF-8 text"));
        const QString k = textform::strip(QString::fromUtf8(*bytes));
        if (!k.isEmpty())
            return k;
    }
    if (!is_owner_mode(ctx))
        return {};
    QString src = config_text(ctx, "owner_key_src");
    if (src == QLatin1String("~") || src.startsWith(QLatin1String("~/")))
        src = ctx.home + src.mid(1);
    if (src.isEmpty())
        return {};
    // Any problem with the source file only means there is no key.
    QString key;
    quietly([&] {
        const std::optional<QByteArray> bytes = read_file(src);
        if (!bytes || !gen_detail::valid_utf8(bytes->constData(), bytes->size()))
            return;
        const QString k = key_in(QString::fromUtf8(*bytes));
        if (k.isEmpty() || ctx.paths.key.isEmpty())
            return;
        store_key(ctx, k);
        key = k;
    });
    return key;
}

void write_key(const GenContext& ctx, const QString& k)
{
    store_key(ctx, textform::strip(k));
}

QString server_token(const GenContext& ctx)
{
    const QString path = ctx.paths.token_file();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    QString token;
    quietly([&] {
        const std::optional<QByteArray> bytes = read_file(path);
        if (!bytes || textform::strip(QString::fromUtf8(*bytes)).isEmpty())
            return;
        const std::optional<Json> v = json_parse(*bytes);
        if (!v || !v->is_object())
            return;
        const Json& t = member(*v, "token");
        if (t.is_string())
            token = qs(t.get<std::string>());
    });
    return token;
}

bool is_owner_mode()
{
    return is_owner_mode(*gen_context());
}

QString _upstream_base()
{
    return _upstream_base(*gen_context());
}

QString _upstream_model()
{
    return _upstream_model(*gen_context());
}

QString read_key()
{
    return read_key(*gen_context());
}

void write_key(const QString& k)
{
    write_key(*gen_context(), k);
}

QString server_token()
{
    return server_token(*gen_context());
}

}  // namespace ovx
