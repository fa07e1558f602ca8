#pragma once
// A local HTTPS server that stands in for the vendor's service in tests.
//
// It listens on 127.0.0.1 at a free port, on a thread of its own, with a
// certificate made by `openssl req -x509` for IP 127.0.0.1 (once per process,
// or in the folder given). Clients trust it through its CA file (ca_file()).
//
// Every request is logged (method, path, query, headers in order, raw body,
// arrival time) before it is answered. Answers come from a route table: the
// newest route for a method and path wins, and a route is just a handler that
// turns a request into a FakeReply. So a test (or a later module's tests) adds
// what it needs without touching this file:
//
//     fake.route("POST", "/api/submit", [&](const FakeRequest& r) { return FakeReply::json({...}); });
//     fake.script("GET", "/api/version", {FakeReply::silence(), FakeReply::json(manifest)});
//     fake.serve_file("/files/setup.exe", bytes, {.ignore_range = true});
//
// A FakeReply can also wait before answering, stay silent, drop the connection
// at once, cut its body after N bytes, leave out Content-Length, or trickle its
// body in chunks. Replies always close the connection.
//
// install_service_routes() adds a small stateful service (accounts and tokens,
// balance, password change and reset, captcha, update manifest, heartbeat with
// notices, feedback, task submit / poll / refund) under "/api"; FakeServiceState
// is its data, which tests read and change directly.

#include "common/json.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ovx::test {

using FakeHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct FakeRequest {
    QByteArray method;
    QByteArray path;   // without the query
    QByteArray query;  // after "?", may be empty
    FakeHeaders headers;
    QByteArray body;
    std::chrono::steady_clock::time_point at;  // when it had arrived whole
    int connection = 0;                        // serial number of its connection

    // First header of that name (case-insensitive); nullopt when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The body parsed as JSON; nullopt when it is not.
    std::optional<Json> json() const;
    // The bearer token of "Authorization", or empty.
    QString bearer() const;
};

struct FakeReply {
    int status = 200;
    QByteArray reason;        // empty: the standard phrase
    bool no_reason = false;   // a status line without any reason phrase
    FakeHeaders headers;      // besides Content-Length and Connection
    QByteArray body;
    int delay_ms = 0;         // wait before answering
    bool silent = false;      // never answer; the connection stays open
    bool drop = false;        // close the connection without a byte
    qint64 cut_after = -1;    // >= 0: close after that many body bytes
    bool no_content_length = false;  // the body ends when the connection closes
    int chunk_bytes = 0;      // > 0: write the body in pieces of this size…
    int chunk_delay_ms = 0;   // …with this pause between them
    qint64 stall_after = -1;  // >= 0: after that many body bytes, send nothing more
                              // and keep the connection open
    bool endless = false;     // the body again and again (without a Content-Length
                              // unless one is given) until the client goes

    static FakeReply json(const Json& v, int status = 200);
    static FakeReply text(const QByteArray& body, int status = 200);
    static FakeReply error(int status, const QString& detail);  // {"detail": …}
    static FakeReply silence();
    static FakeReply dropped();
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

struct FileRouteOptions {
    bool ignore_range = false;     // answer 200 with the whole file
    qint64 cut_after = -1;         // close after that many body bytes of a reply
    qint64 stall_after = -1;       // go quiet after that many body bytes of a reply
    bool no_content_length = false;
    int chunk_bytes = 0;
    int chunk_delay_ms = 0;
    qint64 flip_byte_at = -1;      // >= 0: the file is served with this byte inverted
    FakeHeaders headers{};         // extra reply headers
    // Called with each request and the reply made for it, which it may change
    // (a 500 for the first tries, a cut for one range, …).
    std::function<void(const FakeRequest&, FakeReply&)> adjust{};
};

class FakeService {
public:
    struct Options {
        bool tls = true;   // false: plain HTTP (for redirect tests)
        QString dir = {};  // where the certificate goes; empty: one per process
    };

    FakeService();
    explicit FakeService(const Options& opts);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Ends the server and every handler it runs (again: nothing). A fixture
    // whose routes use state declared after the service stops it first.
    void stop();

    quint16 port() const;
    QString origin() const;   // "https://127.0.0.1:<port>" (or "http://…")
    QString ca_file() const;  // the certificate to trust (PEM)

    // Adds a route; it replaces any earlier one for the same method and path.
    // Method "*" matches every method. Unrouted requests get 404.
    void route(const QByteArray& method, const QByteArray& path, FakeHandler handler);
    // The handler a request of that method and path meets now (empty: none),
    // for a route that changes what an earlier one answers (the change made,
    // its answer late or lost).
    FakeHandler handler(const QByteArray& method, const QByteArray& path) const;
    // Plays `replies` in order to requests of that method and path; the last
    // one repeats.
    void script(const QByteArray& method, const QByteArray& path, std::vector<FakeReply> replies);
    // A file served to GET with Range support ("bytes=a-", "bytes=a-b": 206
    // with Content-Range; past the end: 416).
    void serve_file(const QByteArray& path, const QByteArray& content, const FileRouteOptions& opts = {});

    // The log.
    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests_to(const QByteArray& path) const;
    int count(const QByteArray& path) const;
    // The "Range" headers of the requests to `path`, in arrival order ("" for
    // a request without one).
    std::vector<QByteArray> ranges(const QByteArray& path) const;
    void clear_log();
    // Waits until at least n requests reached `path` (every path when empty).
    bool wait_for(const QByteArray& path, int n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Called with every request as it is logged (on the server's thread).
    void on_request(std::function<void(const FakeRequest&)> fn);

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

// ---- the stateful service ----

struct FakeAccount {
    QString username;
    QString password;
    QString email;
    double balance = 0;
};

class FakeServiceState {
public:
    mutable std::recursive_mutex mu;

    std::map<QString, FakeAccount> accounts;  // by user name
    std::map<QString, QString> tokens;        // token -> user name
    std::map<QString, QString> reset_codes;   // e-mail -> code sent
    Json manifest = Json::object();           // the "/version" reply
    Json notice;                              // handed out with every heartbeat while not null
    std::vector<Json> feedback;               // bodies of "/feedback"
    std::vector<QString> heartbeats;          // features, in order
    Json tasks = Json::object();              // task id -> status object
    std::map<QString, double> charges;        // task id -> points charged
    double task_price = 10;                   // points per submitted task
    int next_task = 1;
    int next_token = 1;
    QString captcha_id = QStringLiteral("c1");
    QString captcha_question = QStringLiteral("3 + 4 = ?");
    QString captcha_answer = QStringLiteral("7");

    // A user with a valid token; returns the token.
    QString add_user(const QString& username, const QString& password, double balance = 0,
                     const QString& email = {});
    QString issue_token(const QString& username);
    void revoke_tokens();
    // The account of a token; nullptr when the token is unknown.
    FakeAccount* account_of(const QString& token);
};

// Adds the service's endpoints under "/api" to `fake`, backed by `state`
// (which must outlive the routes' use).
void install_service_routes(FakeService& fake, FakeServiceState& state);

// Makes a self-signed certificate and key for IP 127.0.0.1 in `dir`
// ("cert.pem", "key.pem") with the openssl command. False when it failed.
bool make_test_certificate(const QString& dir, QString* error = nullptr);

}  // namespace ovx::test
