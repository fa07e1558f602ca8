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

private:
    Kind kind_;
    QString text_;
};

// What the operator reads of a failure: a Chinese explanation first, the
// technical text after it in brackets ("连接服务器超时（timed out: …）").
// A text that already begins in Chinese (the service's own "detail", our own
// messages) is shown as it is.
QString gen_error_text(const GenError& e);
// The same for a transport or file text whose kind is not known.
QString gen_error_text(const QString& technical);

}  // namespace ovx
