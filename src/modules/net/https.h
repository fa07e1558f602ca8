#pragma once
// The one HTTPS transport of the program (libcurl). Every module that talks to
// a server goes through https_request, so that the rules hold everywhere:
//
//  - never a proxy: the proxy settings of the system and of the environment
//    (HTTPS_PROXY, ALL_PROXY, …) are ignored, the connection is always direct;
//  - HTTP/1.1, one new connection per request, nothing pooled or kept;
//  - the server's certificate chain and host name are always verified, against
//    the system's trust store plus, when given, one extra CA file;
//  - "https" only and no redirect, unless a download asks for plain "http"
//    and/or for following redirects (at most 5, "http" and "https" only);
//  - `timeout` bounds the connection set-up and every wait for data;
//  - every exchange ends: a reply kept in memory (an API call) within its
//    whole-exchange deadline, a body that streams to a sink or to on_body
//    while it keeps above a floor on its rate (a server that sends one byte
//    a second would otherwise hold a call for ever, each wait being short);
//  - headers go out in the order given;
//  - a reply body kept in memory is bounded (max_memory_body): a larger
//    announced length ends the exchange before the body, a body that grows
//    past it is cut off there. Bodies that go to a sink or to on_body stream
//    without a bound of size; the header block of a reply is bounded too.
//
// A failed exchange comes back as a result, never as an exception. Its text
// leads with "timed out: ", "connection refused: " or "ssl: " for those three
// kinds of failure (a time-out after the server was reached says it "went
// silent"), "reply too large: " for a reply over its bound (its
// headers included), "reply malformed: " for one that is no HTTP reply this
// client can read, and "too slow: " for an exchange past its deadline or
// under its rate floor, so that the texts shown to the operator can be chosen
// from the text alone.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ovx::net {

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// Far above any reply of the services' APIs (a manifest, an account, a task
// list), far below what would strain the machine's memory.
inline constexpr qint64 kMaxMemoryBody = qint64(8) << 20;
// The header block of one exchange (redirects included): far above any real
// server's, below what the transport itself would take.
inline constexpr qint64 kMaxHeaderBytes = qint64(256) << 10;
// The whole exchange of a reply kept in memory (an API call) when the request
// names no deadline of its own: this, or twice its wait bound when that is
// longer (a caller that allows a long wait for an answer gets it).
inline constexpr double kApiDeadlineS = 30;
// A streamed body (a download) must bring at least this many bytes a second,
// on average over each window of kRateWindowS seconds.
inline constexpr double kMinStreamRate = 1024;
inline constexpr double kRateWindowS = 60;

struct HttpsResponse;

struct HttpsRequest {
    QByteArray method = "GET";
    QString url;
    HeaderList headers;        // sent in this order, after the Host line
    bool has_body = false;     // false: no body (a POST then sends Content-Length: 0)
    QByteArray body;
    double timeout_s = 15;     // connection set-up and each wait for data
    // The whole exchange, from the connection to the last byte. Unset:
    // max(kApiDeadlineS, 2 x timeout_s) for a reply kept in memory, none for a
    // body that streams to a sink or on_body (the rate floor bounds that
    // one). <= 0: none.
    std::optional<double> deadline_s;
    // The least bytes a second a streamed body must average over each
    // `rate_window_s` (counted from the start of the exchange); 0: no floor.
    double min_rate = kMinStreamRate;
    double rate_window_s = kRateWindowS;
    QString extra_ca_file;     // trusted besides the system store; empty: none

    // Downloads only.
    bool allow_http = false;        // accept a plain "http" address
    bool follow_redirects = false;  // at most 5, to "http"/"https" only
    bool redirect_keeps_https = false;  // an "https" address is never redirected to plain "http"
    qint64 range_from = -1;         // >= 0: sends "Range: bytes=from-" (or from-to)
    qint64 range_to = -1;           // inclusive end; < 0: open
    // When set, the body of a 2xx reply is appended to this file (opened at the
    // first byte, created when missing) instead of being kept in memory; other
    // replies keep their body in memory.
    QString sink_path;
    bool sink_truncate = false;     // true: the file is emptied first
    // Polled while the request runs; true ends it as cancelled.
    std::function<bool()> cancelled;
    // Called on the requesting thread with the body bytes received so far and
    // the expected total (-1: unknown).
    std::function<void(qint64 received, qint64 total)> progress;
    // Called once the final reply's status line and headers are in, before any
    // of its body; false ends the exchange there (failure `stopped`).
    std::function<bool(const HttpsResponse& head)> on_head;
    // When set, the body of a 2xx reply goes to this function block by block
    // (no block is larger than 64 KiB) instead of to memory or the sink; false
    // ends the exchange (failure `stopped`).
    std::function<bool(const char* data, qint64 len)> on_body;
    // The most body bytes a reply kept in memory may have (see the top).
    qint64 max_memory_body = kMaxMemoryBody;
};

struct HttpsResponse {
    int status = 0;
    QByteArray reason;       // as the server sent it, else the standard phrase
    HeaderList headers;      // of the final reply, in the order received
    QByteArray body;         // empty when it went to the sink
    qint64 body_bytes = 0;   // body bytes received (memory or sink)
    QString final_url;       // after redirects

    // First header of that name (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const;
};

enum class HttpsFailure {
    none,
    prepare,    // the request could not be built; nothing was sent
    network,    // the exchange did not complete (refused, TLS, timed out, cut, …)
    cancelled,  // the cancel hook said so
    sink,       // the sink file could not be opened or written
    stopped,    // on_head or on_body said stop
    too_large,  // the reply (announced or received) exceeds max_memory_body, or its headers kMaxHeaderBytes
    too_slow,   // past its deadline, or a streamed body under its rate floor
    malformed,  // what came back is no HTTP reply this client can read
};

struct HttpsResult {
    HttpsFailure failure = HttpsFailure::none;
    QString error;  // empty when failure is none
    HttpsResponse response;
    // The connection closed before the whole announced body had come.
    bool body_cut = false;
    // Bytes of replies (headers and bodies) that came, whatever the outcome.
    qint64 received = 0;
    // An https exchange whose TLS handshake never finished (no connection, a
    // server that never shook hands): no byte of the request left the machine.
    bool surely_unsent = false;

    bool ok() const { return failure == HttpsFailure::none; }
};

// Runs one request on the calling thread and returns when it has ended. Any
// status the server answers with (also 4xx/5xx) is a completed exchange.
HttpsResult https_request(const HttpsRequest& req);

// The standard reason phrase of an HTTP status ("Unauthorized" for 401), or
// empty for a code without one.
QByteArray standard_reason(int status);

}  // namespace ovx::net
