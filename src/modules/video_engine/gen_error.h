#pragma once
// The one failure of the generation client's operations. Every operation that
// can fail throws it; the others never throw. Its kind tells the four kinds
// of remote failure apart, because the generation page shows an invalid-input
// message as it is and puts "提交失败：" before every other one.
//
// The text never holds the operator's key or the account token.

#include <QString>

#include <stdexcept>

namespace ovx {

class GenError : public std::runtime_error {
public:
    enum class Kind {
        invalid_input,  // a reference image over the limit, a reply that is not UTF-8 JSON, a bad argument
        service,        // the vendor's service refused (its "detail"), or an upstream code other than 200
        http_status,    // the upstream API answered outside 200..299: "HTTP Error 404: Not Found"
        io,             // transport (connection, TLS, time-out) or a local file
    };

    GenError(Kind kind, const QString& text) : std::runtime_error(text.toStdString()), kind_(kind), text_(text) {}

    Kind kind() const { return kind_; }
    const QString& text() const { return text_; }
    bool invalid_input() const { return kind_ == Kind::invalid_input; }

    static GenError io(const QString& text) { return GenError(Kind::io, text); }

    // The request may have reached the other side before the exchange failed
    // (a time-out, a connection cut, a 2xx reply that does not read, a server
    // error, a front's page): a service that acts on arrival may have acted.
    // False for a refusal in its own words (a 4xx with the service's
    // "detail", an upstream 4xx) and for a request that never left (no
    // connection, TLS).
    bool may_have_arrived() const { return arrived_; }
    GenError& set_may_have_arrived(bool v = true)
    {
        arrived_ = v;
        return *this;
    }

    // The HTTP status the other side answered with; 0 when it answered none.
    int status() const { return status_; }
    GenError& set_status(int status)
    {
        status_ = status;
        return *this;
    }

private:
    Kind kind_;
    QString text_;
    bool arrived_ = false;
    int status_ = 0;
};

// A submission the service may have charged for whose task record is not in
// the queue in the usual way: its answer did not come (`unknown`: a record
// "提交结果不明" stands for it), or it came and its record waits to be
// written (`unwritten`: kept in memory and in the submissions journal).
class SubmitUnsettled : public GenError {
public:
    enum class How { unknown, unwritten };
    SubmitUnsettled(How how, const QString& text, QString task_id = {})
        : GenError(Kind::io, text), how_(how), task_id_(std::move(task_id))
    {
    }
    How how() const { return how_; }
    const QString& task_id() const { return task_id_; }

private:
    How how_;
    QString task_id_;
};

// What the operator reads of a failure: a Chinese explanation first, the
// technical text after it in brackets ("连接服务器超时（timed out: …）").
// A text that already begins in Chinese (the service's own "detail", our own
// messages) is shown as it is.
QString gen_error_text(const GenError& e);
// The same for a transport or file text whose kind is not known.
QString gen_error_text(const QString& technical);
// What happened, without advice (no "请稍后再试"): the reason inside the text of
// a submission of unknown outcome, where a retry may charge twice. A server
// error (5xx) is named by its status, not by the words that came with it.
QString gen_error_cause(const GenError& e);

}  // namespace ovx
