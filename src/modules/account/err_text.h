#pragma once
// What the operator reads of a failed service call.

#include "modules/service/call.h"

#include <QString>
#include <QVariant>

namespace ovx {

// The service's own explanation: the "detail" of an HTTP error's JSON body;
// else the error's text. Asking twice gives the same answer.
QString err_msg(const ServiceError& e);
// The same for the failure value of ApiWorker::done (a text is taken as it is).
QString err_msg(const QVariant& failure);

// One of the fixed hints by the kind of failure (a reply or its headers too
// large, a malformed reply, a reply too slow, encoding, TLS, a server reached
// that went silent, time-out, 401, 404, 429, refused), tested on the
// lower-cased text in that order; else the text's first 120 characters.
QString human_err(const QString& text);
QString human_err(const ServiceError& e);
QString human_err(const QVariant& failure);

// A failed step as the operator reads it: a Chinese sentence that starts with
// `lead` ("登录失败"), then, apart, the library's own text when it adds
// something; the service's words in them without directional controls. The sentence is the service's explanation when it gave one, else
// the hint of human_err, else a plain sentence for the kind of failure.
struct FailureWords {
    QString sentence;  // "登录失败：连不上服务器（…）"
    QString detail;    // "timed out: no connection to … within 15 s"; may be empty
    // The sentence, then "详情：<detail>" on a line of its own.
    QString joined() const;
};
FailureWords failure_words(const QString& lead, const ServiceError& e);
FailureWords failure_words(const QString& lead, const QVariant& failure);

// The failure value of ApiWorker::done as a ServiceError (a text as one of
// Kind::other).
ServiceError service_error(const QVariant& failure);
// A change that may have happened, as its dialog says it: `what` (what the
// service may have done), then "详情：<the failure's text>" on a line of its
// own. No hint of the kind of failure: each advises trying again.
QString may_have_happened_words(const QString& what, const ServiceError& e);

}  // namespace ovx
