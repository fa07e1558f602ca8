#pragma once
// What the operator reads of a failed service call.

#include "modules/account/call.h"

#include <QString>
#include <QVariant>

namespace ovx {

// The service's own explanation: the "detail" of an HTTP error's JSON body;
// else the error's text. Asking twice gives the same answer.
QString err_msg(const ServiceError& e);
// The same for the failure value of ApiWorker::done (a text is taken as it is).
QString err_msg(const QVariant& failure);

// One of seven fixed hints by the kind of failure (encoding, TLS, time-out,
// 401, 404, 429, refused), tested on the lower-cased text in that order; else
// the text's first 120 characters.
QString human_err(const QString& text);
QString human_err(const ServiceError& e);
QString human_err(const QVariant& failure);

}  // namespace ovx
