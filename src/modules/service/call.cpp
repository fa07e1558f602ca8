#include "modules/service/call.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/stores.h"
#include "common/values.h"
#include "modules/net/https.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/paths.h"
#include "version/version.h"

#include <QDir>
#include <QStringDecoder>
#include <QUrl>

#include <memory>
#include <mutex>
#include <thread>

namespace ovx {

// ---- ServiceError ----

ServiceError ServiceError::http(int status, const QByteArray& reason, const QByteArray& body)
{
    ServiceError e;
    e.kind_ = Kind::http;
    e.status_ = status;
    e.reason_ = reason;
    e.body_ = body;
    e.text_ = QStringLiteral("HTTP Error %1: %2").arg(status).arg(QString::fromLatin1(reason));
    e.what_ = e.text_.toStdString();
    return e;
}

ServiceError ServiceError::make(Kind kind, const QString& text)
{
    ServiceError e;
    e.kind_ = kind;
    e.text_ = text;
    e.what_ = text.toStdString();
    return e;
}

// ---- configuration ----

const QString DEFAULT_SERVICE_BASE = QStringLiteral("https://orlavex.example");

namespace {

std::mutex g_cfg_mu;
std::shared_ptr<const ServiceConfig> g_cfg;

std::shared_ptr<const ServiceConfig> current_config()
{
    std::lock_guard lk(g_cfg_mu);
    if (!g_cfg) {
        std::optional<QString> env;
        if (qEnvironmentVariableIsSet("OVX_SRV"))
            env = qEnvironmentVariable("OVX_SRV");
        Json settings;
        try {
            settings = load_settings();
        } catch (...) {
            settings = Json::object();
        }
        g_cfg = std::make_shared<const ServiceConfig>(
            service_config_from(settings, RELEASE_BUILD, env, DEFAULT_SERVICE_BASE, base_dir()));
    }
    return g_cfg;
}

}  // namespace

ServiceConfig service_config_from(const Json& settings, bool release, const std::optional<QString>& env,
                                  const QString& default_base, const QString& program_dir)
{
    ServiceConfig c;
    const QString set_base = str_or(settings, "service_base").trimmed();
    c.base = set_base.isEmpty() ? default_base : set_base;
    while (c.base.endsWith(QLatin1Char('/')))
        c.base.chop(1);
    if (!release && env)
        c.base = *env;  // taken as it is, an empty value included
    const QString ca = str_or(settings, "service_ca_file").trimmed();
    if (!ca.isEmpty())
        c.ca_file = QDir::isAbsolutePath(ca) ? ca : QDir(program_dir).filePath(ca);
    return c;
}

void configure_service(const ServiceConfig& cfg)
{
    std::lock_guard lk(g_cfg_mu);
    g_cfg = std::make_shared<const ServiceConfig>(cfg);
}

ServiceConfig service_config()
{
    return *current_config();
}

QString API()
{
    return current_config()->base + QStringLiteral("/api");
}

QString REGISTER_URL()
{
    return DEFAULT_SERVICE_BASE + QStringLiteral("/auth.html");
}

QString mode()
{
    if (RELEASE_BUILD)
        return QStringLiteral("user");
    // The generation client's configuration, read anew on every call.
    const QString dir = video_data_dir();
    if (dir.isEmpty())
        return QStringLiteral("user");
    // By the store rule: a damaged file is kept aside and reported once.
    const QString m = str_or(load_config(), "mode");
    return m.isEmpty() ? QStringLiteral("user") : m;
}

// ---- the call ----

QByteArray request_body(const Json& data)
{
    return json_dump_bytes(data, JsonStyle{-1, ", ", ": ", true});
}

namespace {

// The decoded reply, or a reply failure.
Json decode_reply(const QByteArray& body)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = dec.decode(body);
    if (dec.hasError())
        throw ServiceError::make(ServiceError::Kind::reply, QStringLiteral("reply is not valid UTF-8"));
    auto v = json_parse(text.toUtf8());
    if (!v)
        throw ServiceError::make(ServiceError::Kind::reply,
                                 body.isEmpty() ? QStringLiteral("empty reply") : QStringLiteral("reply is not JSON"));
    return std::move(*v);
}

}  // namespace

namespace {

thread_local CallCancel t_cancel;

bool stop_asked(const CallCancel& c)
{
    return c && c->load();
}

// Sleeps up to `pause`, waking early when the call is to stop.
void pause_unless_stopped(std::chrono::milliseconds pause, const CallCancel& c)
{
    using namespace std::chrono;
    const auto until = steady_clock::now() + pause;
    while (!stop_asked(c)) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(50)));
    }
}

ServiceError cancelled_error()
{
    return ServiceError::make(ServiceError::Kind::cancelled, QStringLiteral("cancelled"));
}

}  // namespace

CallCancelScope::CallCancelScope(CallCancel flag) : prev_(std::move(t_cancel))
{
    t_cancel = std::move(flag);
}

CallCancelScope::~CallCancelScope()
{
    t_cancel = std::move(prev_);
}

CallCancel current_call_cancel()
{
    return t_cancel;
}

Json call_in(const CallContext& ctx, const QString& path, const std::optional<Json>& data, const QString& method,
             const QString& token, double timeout, CallKind kind)
{
    using namespace std::chrono;
    const auto started = steady_clock::now();
    const double budget = ctx.config.call_deadline_s;
    // Seconds left of the call's deadline (a large number without one).
    auto left = [&] {
        return budget > 0 ? budget - duration<double>(steady_clock::now() - started).count() : 1e9;
    };
    net::HttpsRequest req;
    req.method = method.toUtf8();
    req.url = ctx.config.base + QStringLiteral("/api") + path;
    req.extra_ca_file = ctx.config.ca_file;
    req.timeout_s = timeout;
    req.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    if (!token.isEmpty())
        req.headers.emplace_back("Authorization", "Bearer " + token.toUtf8());
    if (!ctx.identity.id.isEmpty())
        req.headers.emplace_back("X-Device-Id", ctx.identity.id.toUtf8());
    if (!ctx.identity.name.isEmpty())
        req.headers.emplace_back("X-Device-Name", ctx.identity.name.toUtf8());
    if (!ctx.version.isEmpty())
        req.headers.emplace_back("X-Client-Version", ctx.version.toUtf8());
    if (data) {
        try {
            req.body = request_body(*data);
        } catch (const std::exception& e) {
            throw ServiceError::make(ServiceError::Kind::prepare, QString::fromUtf8(e.what()));
        }
        req.has_body = true;
    }

    if (ctx.cancel)
        req.cancelled = [c = ctx.cancel] { return c->load(); };
    const QString host = QUrl(req.url).host();
    // The deadline passed: a server that sent nothing at all either was never
    // reached or went silent; one that sent some of its reply was too slow.
    auto too_slow = [&](const net::HttpsResult& res) {
        QString text;
        if (res.received > 0)
            text = QStringLiteral("too slow: no whole reply from %1 within %2 s").arg(host).arg(budget);
        else if (res.surely_unsent)
            text = QStringLiteral("timed out: no connection to %1 within %2 s").arg(host).arg(budget);
        else
            text = QStringLiteral("timed out: %1 went silent (no reply within %2 s)").arg(host).arg(budget);
        return ServiceError::make(ServiceError::Kind::network, text);
    };
    const bool change = kind == CallKind::change;

    ServiceError last;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            // The pause, and then a second attempt, only while the call has
            // time left for it.
            if (left() * 1000.0 <= double(ctx.retry_pause.count()))
                throw last;
            pause_unless_stopped(ctx.retry_pause, ctx.cancel);
        }
        if (stop_asked(ctx.cancel))
            throw cancelled_error();
        req.deadline_s = budget > 0 ? std::max(0.001, left()) : 0.0;
        const net::HttpsResult res = net::https_request(req);
        if (res.failure == net::HttpsFailure::prepare)
            throw ServiceError::make(ServiceError::Kind::prepare, res.error);
        // A change is sent again only when nothing of it left the machine;
        // once it may have arrived, its outcome is not known.
        const bool maybe_arrived = change && !res.surely_unsent;
        if (res.failure == net::HttpsFailure::cancelled)
            throw cancelled_error().set_may_have_happened(maybe_arrived);
        if (res.failure == net::HttpsFailure::too_slow)
            throw too_slow(res).set_may_have_happened(maybe_arrived);
        if (res.failure == net::HttpsFailure::malformed || res.failure == net::HttpsFailure::too_large) {
            // Nothing of it was kept: a reply this program cannot use.
            last = ServiceError::make(ServiceError::Kind::reply, res.error);
        } else if (!res.ok()) {
            last = ServiceError::make(ServiceError::Kind::network, res.error);
        } else {
            const int st = res.response.status;
            if (st < 200 || st > 299)
                // A server error may come after the change was made.
                throw ServiceError::http(st, res.response.reason, res.response.body)
                    .set_may_have_happened(change && st >= 500);
            try {
                return decode_reply(res.response.body);
            } catch (const ServiceError& e) {
                last = e;
            }
        }
        if (maybe_arrived)
            throw last.set_may_have_happened();
    }
    throw last;
}

Json _call(const QString& path, const std::optional<Json>& data, const QString& method, const QString& token,
           double timeout, CallKind kind)
{
    CallContext ctx;
    ctx.cancel = t_cancel;
    try {
        ctx.config = *current_config();
        ctx.identity = device();
        ctx.version = _client_version();
    } catch (const ServiceError&) {
        throw;
    } catch (const std::exception& e) {
        throw ServiceError::make(ServiceError::Kind::prepare, QString::fromUtf8(e.what()));
    }
    return call_in(ctx, path, data, method, token, timeout, kind);
}

}  // namespace ovx
