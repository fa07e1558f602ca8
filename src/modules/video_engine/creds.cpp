#include "modules/video_engine/creds.h"

#include "common/atomic_file.h"
#include "common/stores.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "platform/own_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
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

StoredFile& key_file(const QString& path)
{
    return stored_file(path, QStringLiteral("video_key"));
}

// key.txt by the store rule: its text (none when missing); a file that is not
// UTF-8 text is kept aside (0600, as the copy is made) and reported once.
// Throws GenError (io) when it cannot be read or is not UTF-8.
std::optional<QString> load_key_file(const QString& path)
{
    std::optional<QString> text;
    const StoredLoad got = key_file(path).load([&](const QByteArray& bytes) {
        if (!gen_detail::valid_utf8(bytes.constData(), bytes.size()) || bytes.contains('\0'))
            return Taken::none;
        text = QString::fromUtf8(bytes);
        return Taken::all;
    });
    if (got.unreadable()) {
        const QString why = unreadable_why(path);
        throw GenError::io(why.isEmpty() ? QStringLiteral("存 API Key 的 key.txt 读不了")
                                         : QStringLiteral("存 API Key 的 key.txt 读不了（%1）").arg(why));
    }
    if (got.damaged())
        throw GenError::io(got.set_aside.isEmpty()
                               ? QStringLiteral("存 API Key 的 key.txt 不是 UTF-8 文本（请重新填入 Key）")
                               : QStringLiteral("存 API Key 的 key.txt 不是 UTF-8 文本（原内容已另存为 %1；请重新填入 Key）")
                                     .arg(QFileInfo(got.set_aside).fileName()));
    return text;
}

void store_key(const GenContext& ctx, const QString& key)
{
    if (ctx.paths.key.isEmpty())
        throw GenError::io(QStringLiteral("the generation client's paths are not set"));
    // The folder holds the key and the login token: the operator's only.
    const QString dir = QFileInfo(ctx.paths.key).absolutePath();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    StoredFile& f = key_file(ctx.paths.key);
    if (!f.loaded())
        quietly([&] { load_key_file(ctx.paths.key); });
    QString err;
    const StoredFile::Saved saved = f.save(key.toUtf8(), &err, 0600);
    if (saved == StoredFile::Saved::refused || saved == StoredFile::Saved::failed)
        throw GenError::io(QStringLiteral("key.txt cannot be written: %1").arg(err));
}

StoredFile& token_file(const QString& path)
{
    return stored_file(path, QStringLiteral("account_token"));
}

// Why the token at `path` is not used (logged once per reason), or "". Such
// a file is neither read nor replaced nor removed: what it is, or leads to,
// stays as it is until the operator moves it away.
QString untrusted_token(const QString& path)
{
    const QString problem = platform::private_file_problem(path);
    const QString why =
        problem.isEmpty() ? QString() : QStringLiteral("登录信息文件 %1 %2，不使用也不替换（按未登录处理；把它移走后再登录）").arg(path, problem);
    static std::mutex mu;
    static QString logged;
    std::lock_guard lk(mu);
    if (!why.isEmpty() && why != logged)
        quietly([&] { warn_log(QStringLiteral("account_token"), why); });
    logged = why;
    return why;
}

}  // namespace

std::optional<Json> load_token_file(const QString& path)
{
    // A secret is taken only from a file nobody else can have put or read.
    if (!untrusted_token(path).isEmpty())
        return std::nullopt;
    std::optional<Json> out;
    token_file(path).load([&](const QByteArray& bytes) {
        if (!gen_detail::valid_utf8(bytes.constData(), bytes.size()))
            return Taken::none;
        std::optional<Json> v = json_parse(bytes);
        if (!v || !v->is_object())
            return Taken::none;
        out = std::move(v);
        return Taken::all;
    });
    return out;
}

bool save_token_file(const QString& path, const QByteArray& text, QString* error)
{
    if (const QString why = untrusted_token(path); !why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    StoredFile& f = token_file(path);
    if (!f.loaded())
        load_token_file(path);
    const StoredFile::Saved saved = f.save(text, error, 0600);
    return saved == StoredFile::Saved::written || saved == StoredFile::Saved::unchanged;
}

bool remove_token_file(const QString& path, QString* error)
{
    if (const QString why = untrusted_token(path); !why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    StoredFile& f = token_file(path);
    if (!f.loaded())
        load_token_file(path);
    return f.remove(error);
}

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
    if (!ctx.paths.key.isEmpty()) {
        if (const std::optional<QString> text = load_key_file(ctx.paths.key)) {
            const QString k = textform::strip(*text);
            if (!k.isEmpty())
                return k;
        }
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

ServerLogin server_login(const GenContext& ctx)
{
    const QString path = ctx.paths.token_file();
    ServerLogin who;
    if (path.isEmpty())
        return who;
    quietly([&] {
        const std::optional<Json> v = load_token_file(path);
        if (!v)
            return;
        const Json& t = member(*v, "token");
        if (t.is_string())
            who.token = qs(t.get<std::string>());
        const Json& u = member(*v, "username");
        if (u.is_string())
            who.username = qs(u.get<std::string>());
    });
    return who;
}

QString server_token(const GenContext& ctx)
{
    return server_login(ctx).token;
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
