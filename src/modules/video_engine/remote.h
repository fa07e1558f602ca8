#pragma once
// The request layer of the generation client. Every exchange makes one
// request through the context's transport (direct, never a proxy; TLS
// verified against the system store plus the context's one certificate file),
// waits for the whole answer and returns the parsed JSON or throws GenError:
//
//   invalid_input  a 2xx answer that is not UTF-8 JSON (the reader's message);
//   service        _srv_call: a status outside 200..299 — the error body's
//                  "detail", else "HTTP Error 404: Not Found";
//   http_status    _req: a status outside 200..299, "HTTP Error 404: Not Found";
//   io             connection, TLS, time-out (the transport's text).
//
// Bodies are JSON with ", " and ": ", non-ASCII written as UTF-8 (a lone
// surrogate as "?"). The two headers are "Authorization" ("Bearer " + the
// token or key) and "Content-Type" ("application/json; charset=utf-8"), and
// no others. The token and key never appear in an error text.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx {

// A request body: JSON text with ", " and ": ", non-ASCII as UTF-8.
QByteArray request_json(const Json& body);

// POST ctx.srv + "/api" + path with the account token.
Json _srv_call(const GenContext& ctx, const QString& path, const Json& body, const QString& token,
               double timeout = 120);
Json _srv_call(const QString& path, const Json& body, const QString& token, double timeout = 120);

// One request to the upstream API with the operator's key: `url` as given,
// `data` the body bytes (none: no body, "Content-Type" all the same).
Json _req(const GenContext& ctx, const QString& key, const QString& url, const std::optional<QByteArray>& data = {},
          const QString& method = QStringLiteral("GET"), double timeout = 300);
Json _req(const QString& key, const QString& url, const std::optional<QByteArray>& data = {},
          const QString& method = QStringLiteral("GET"), double timeout = 300);

// Largest reference image, in bytes before encoding.
inline constexpr qint64 MAX_IMAGE_BYTES = 10485760;

// One "data:<mime>;base64,…" text per path, in order. The size is taken from
// the file system before the file is read: over the limit, GenError
// (invalid_input) "<file name> 超 10MB（base64 限制），请压缩后再加"; a file
// that cannot be read, GenError (io). The type comes from the extension only.
QStringList images_to_dataurls(const QStringList& paths);

// The MIME type the data URL of `path` names ("image/jpeg" by default).
QString image_mime(const QString& path);

// The text of the JSON value the way error texts show it (", " and ": ",
// non-ASCII as it is), cut to `max_cp` code points.
QString json_excerpt(const Json& v, qsizetype max_cp);

}  // namespace ovx
