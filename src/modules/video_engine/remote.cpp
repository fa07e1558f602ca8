#include "modules/video_engine/remote.h"

#include "common/text_forms.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "platform/outside_file.h"

#include <QFile>
#include <QFileInfo>

namespace ovx {

namespace {

const QByteArray kContentType = "application/json; charset=utf-8";

// The transport's request for one exchange of the request layer.
net::HttpsRequest make_request(const GenContext& ctx, const QByteArray& method, const QString& url,
                               const QString& secret, const std::optional<QByteArray>& body, double timeout)
{
    net::HttpsRequest r;
    r.method = method;
    r.url = url;
    r.headers.emplace_back("Authorization", "Bearer " + secret.toUtf8());
    r.headers.emplace_back("Content-Type", kContentType);
    r.has_body = body.has_value();
    if (body)
        r.body = *body;
    r.timeout_s = timeout;
    r.extra_ca_file = ctx.ca_file;
    return r;
}

net::HttpsResult send(const GenContext& ctx, const net::HttpsRequest& r)
{
    return ctx.transport ? ctx.transport(r) : net::https_request(r);
}

// Whether a failed exchange may have delivered its request: only a request
// that could not be built, a connection never made, a TLS handshake that
// failed or never finished and a name that does not resolve surely never left.
bool may_have_arrived(const net::HttpsResult& res)
{
    if (res.failure == net::HttpsFailure::prepare || res.surely_unsent)
        return false;
    if (res.failure != net::HttpsFailure::network)
        return true;
    const QString& t = res.error;
    if (t.startsWith(QLatin1String("connection refused: ")) || t.startsWith(QLatin1String("ssl: ")))
        return false;
    return !t.contains(QLatin1String("resolve"), Qt::CaseInsensitive);
}

// A failed exchange as the page shows it: a reply past the memory bound is
// named in the operator's words, with the transport's detail after it.
GenError transport_failure(const net::HttpsResult& res)
{
    if (res.failure == net::HttpsFailure::too_large) {
        // Headers over their bound are no large body: say which it was.
        if (res.error.contains(QLatin1String("header"), Qt::CaseInsensitive))
            return GenError::io(QStringLiteral("服务器的回复头过大（已停止接收）：%1").arg(res.error))
                .set_may_have_arrived();
        return GenError::io(QStringLiteral("服务器回复过大（超过 %1 MB，已停止接收）：%2")
                                .arg(net::kMaxMemoryBody >> 20)
                                .arg(res.error))
            .set_may_have_arrived();
    }
    return GenError::io(res.error).set_may_have_arrived(may_have_arrived(res));
}

QString status_text(const net::HttpsResponse& resp)
{
    return QStringLiteral("HTTP Error %1: %2").arg(resp.status).arg(QString::fromLatin1(resp.reason));
}

// The reader's own words without the library's prefix.
QString parse_message(const QByteArray& body)
{
    try {
        const Json ignored = Json::parse(body.constData(), body.constData() + body.size());
    } catch (const std::exception& e) {
        QString m = QString::fromUtf8(e.what());
        const qsizetype cut = m.indexOf(QLatin1String("] "));
        if (m.startsWith(QLatin1Char('[')) && cut > 0)
            m = m.mid(cut + 2);
        return m;
    }
    return QStringLiteral("reply is not JSON");
}

// A 2xx reply: its JSON value, or invalid input.
// The request was taken (a 2xx came back), whatever its body says.
Json decode(const QByteArray& body)
{
    if (!gen_detail::valid_utf8(body.constData(), body.size()))
        throw GenError(GenError::Kind::invalid_input, QStringLiteral("the reply is not valid UTF-8"))
            .set_may_have_arrived();
    std::optional<Json> v = json_parse(body);
    if (!v)
        throw GenError(GenError::Kind::invalid_input, parse_message(body)).set_may_have_arrived();
    return std::move(*v);
}

}  // namespace

QByteArray request_json(const Json& body)
{
    return json_dump_bytes(body, JsonStyle::spaced());
}

QString json_excerpt(const Json& v, qsizetype max_cp)
{
    return textform::cp_left(QString::fromStdString(json_dump(v, JsonStyle::spaced())), max_cp);
}

Json _srv_call(const GenContext& ctx, const QString& path, const Json& body, const QString& token, double timeout)
{
    const net::HttpsRequest r =
        make_request(ctx, "POST", ctx.srv + QStringLiteral("/api") + path, token, request_json(body), timeout);
    const net::HttpsResult res = send(ctx, r);
    if (!res.ok())
        throw transport_failure(res);
    const net::HttpsResponse& resp = res.response;
    if (resp.status >= 200 && resp.status < 300)
        return decode(resp.body);
    QString text = status_text(resp);
    bool service_said = false;  // the service's own refusal, not a gateway's page
    if (gen_detail::valid_utf8(resp.body.constData(), resp.body.size())) {
        const std::optional<Json> err = json_parse(resp.body);
        if (err && err->is_object()) {
            const auto d = err->find("detail");
            if (d != err->end() && !d->is_null()) {
                service_said = true;
                text = d->is_string() ? qs(d->get<std::string>()) : QString::fromStdString(json_dump(*d, JsonStyle::spaced()));
            }
        }
    }
    // Only a refusal in the service's own words before it acted (a 4xx with
    // its "detail") says nothing was done. A server error, with or without
    // words, or a front's page may come after the service acted on arrival.
    const bool refused = resp.status < 500 && service_said;
    throw GenError(GenError::Kind::service, text).set_status(resp.status).set_may_have_arrived(!refused);
}

Json _req(const GenContext& ctx, const QString& key, const QString& url, const std::optional<QByteArray>& data,
          const QString& method, double timeout)
{
    const net::HttpsRequest r = make_request(ctx, method.toUtf8(), url, key, data, timeout);
    const net::HttpsResult res = send(ctx, r);
    if (!res.ok())
        throw transport_failure(res);
    const net::HttpsResponse& resp = res.response;
    if (resp.status >= 200 && resp.status < 300)
        return decode(resp.body);
    // A server error may come after the upstream acted on arrival.
    throw GenError(GenError::Kind::http_status, status_text(resp))
        .set_status(resp.status)
        .set_may_have_arrived(resp.status >= 500);
}

QString image_mime(const QString& path)
{
    QString name = path;
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    qsizetype first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.'))
        ++first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > first ? name.mid(dot + 1).toLower() : QString();
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (ext == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    return QStringLiteral("image/jpeg");
}

QStringList images_to_dataurls(const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths) {
        const QFileInfo fi(p);
        const QString base = fi.fileName();
        const QString too_big = base + QStringLiteral(" 超 10MB（base64 限制），请压缩后再加");
        if (fi.exists() && fi.isFile() && fi.size() > MAX_IMAGE_BYTES)
            throw GenError(GenError::Kind::invalid_input, too_big);
        QFile f(p);
        QString why;
        if (!platform::open_outside(f, &why))
            throw GenError::io(QStringLiteral("%1: %2").arg(why, p));
        // A file that grew since it was measured is held to the same limit.
        const QByteArray bytes = f.read(MAX_IMAGE_BYTES + 1);
        if (f.error() != QFileDevice::NoError)
            throw GenError::io(QStringLiteral("%1: %2").arg(f.errorString(), p));
        if (bytes.size() > MAX_IMAGE_BYTES)
            throw GenError(GenError::Kind::invalid_input, too_big);
        out << QStringLiteral("data:") + image_mime(p) + QStringLiteral(";base64,") +
                   QString::fromLatin1(bytes.toBase64());
    }
    return out;
}

Json _srv_call(const QString& path, const Json& body, const QString& token, double timeout)
{
    return _srv_call(*gen_context(), path, body, token, timeout);
}

Json _req(const QString& key, const QString& url, const std::optional<QByteArray>& data, const QString& method,
          double timeout)
{
    return _req(*gen_context(), key, url, data, method, timeout);
}

}  // namespace ovx
