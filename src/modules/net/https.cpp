/*
 * Sends one HTTP request through libcurl and turns its outcome into a result with a failure kind
 * and a text. https_request calls run_request, which checks the request, sets up an easy handle
 * and drives it through a multi handle, so that cancelling, idle time, the deadline and the rate
 * floor can be tested between steps. The callbacks share one Transfer: they fill in the response,
 * note the last activity and set a flag before they stop a transfer. Those flags are read before
 * curl's own code, which reports such a stop merely as a write error.
 */
#include "modules/net/https.h"

#include "platform/outside_file.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace ovx::net {

namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init must have run before the first handle is made; call_once makes concurrent first
// requests wait for it.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The folder of the system's trust store in OpenSSL's hashed form, which stays
// in force when an extra CA file takes curl's single CA-file slot.
const std::string& system_ca_dir()
{
    // Asks a throwaway handle for the folder curl was built with. The text belongs to that handle,
    // so it is copied before the cleanup; the static keeps the answer for later requests.
    static const std::string dir = [] {
        std::string d;
        if (CURL* h = curl_easy_init()) {
            char* p = nullptr;
            if (curl_easy_getinfo(h, CURLINFO_CAPATH, &p) == CURLE_OK && p && *p)
                d = p;
            curl_easy_cleanup(h);
        }
        if (d.empty())
            d = "/etc/ssl/certs";
        return d;
    }();
    return dir;
}

bool ieq(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool has_header(const HeaderList& h, const QByteArray& name)
{
    for (const auto& [k, v] : h)
        if (ieq(k, name))
            return true;
    return false;
}

// The state of one request, shared by the curl callbacks and the loop in run_request. It lives on
// run_request's stack while curl holds its address, so it must outlast the transfer.
struct Transfer {
    const HttpsRequest* req = nullptr;
    HttpsResponse resp;
    Clock::time_point last_activity;
    curl_off_t last_up = 0;
    int sink_fd = -1;
    int sink_errno = 0;
    bool sink_failed = false;
    bool stopped = false;  // on_head or on_body said stop
    // Not reset at a new status line, so the bound covers the headers of a whole redirect chain
    // together.
    qint64 header_bytes = 0;
    qint64 received = 0;  // header and body bytes of every reply so far
    qint64* received_out = nullptr;  // gets `received` when the transfer ends
    // A reply over its bound: the announced length (-1: it grew past the
    // bound while it came, or the headers did).
    bool too_large = false;
    qint64 announced = -1;

    // Runs on each return from run_request once the Transfer exists, so the byte count reaches the
    // caller after a failure as well and the sink file is closed.
    ~Transfer()
    {
        if (received_out)
            *received_out = received;
        if (sink_fd >= 0)
            ::close(sink_fd);
    }

    // Only a 2xx reply may go to the file; the body of a 404 stays in memory, where the caller can
    // read it as an error text.
    bool to_sink() const { return !req->sink_path.isEmpty() && resp.status >= 200 && resp.status < 300; }
    // Whether the present reply's body is kept in memory.
    bool to_memory() const
    {
        const bool ok = resp.status >= 200 && resp.status < 300;
        return !(ok && (req->on_body || !req->sink_path.isEmpty()));
    }
};

// Called by curl for each header line, the status line and the closing blank line included. A
// return other than the given length makes curl end the transfer, so returning 0 is a stop,
// explained by the flag set just before it.
size_t on_header(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->last_activity = Clock::now();
    t->header_bytes += qint64(len);
    t->received += qint64(len);
    if (t->header_bytes > kMaxHeaderBytes) {
        t->too_large = true;
        return 0;
    }
    QByteArray line(data, qsizetype(len));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        // The end of one reply's header block. An informational reply, or a
        // redirect that curl is about to follow, is not the final one.
        const int st = t->resp.status;
        // A 3xx without a Location header cannot be followed and is therefore treated as final.
        const bool followed = t->req->follow_redirects && st / 100 == 3 && has_header(t->resp.headers, "Location");
        if (st >= 200 && !followed && t->to_memory() && t->req->method.compare("HEAD", Qt::CaseInsensitive) != 0) {
            // Refused before a byte of its body is taken in.
            bool stated = false;
            // A missing or unreadable length leaves `stated` false, and on_body then enforces the
            // bound as the bytes come. With max_memory_body at 1000, an announced 1000 passes and
            // 1001 is refused.
            const qint64 n = t->resp.header("Content-Length").trimmed().toLongLong(&stated);
            if (stated && n > t->req->max_memory_body) {
                t->too_large = true;
                t->announced = n;
                return 0;
            }
        }
        if (t->req->on_head && st >= 200 && !followed && !t->req->on_head(t->resp)) {
            t->stopped = true;
            return 0;
        }
        return len;
    }
    if (line.startsWith("HTTP/")) {
        // A new reply (a redirect's or a 100 Continue's went before): start
        // afresh. Only 2xx bodies reach the sink, so it holds nothing of theirs.
        t->resp.headers.clear();
        t->resp.body.clear();
        t->resp.body_bytes = 0;
        const QList<QByteArray> parts = line.split(' ');
        t->resp.status = parts.size() > 1 ? parts[1].toInt() : 0;
        // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
        // Without a second space it stays empty, and run_request fills in standard_reason().
        const qsizetype sp2 = line.indexOf(' ', line.indexOf(' ') + 1);
        t->resp.reason = sp2 > 0 ? line.mid(sp2 + 1).trimmed() : QByteArray();
        return len;
    }
    // Repeated headers are kept as separate pairs in order of arrival. A line without a colon, or
    // starting with one, is dropped.
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        t->resp.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    return len;
}

// Passes each block to one of three places: for a 2xx reply the caller's on_body if set, else the
// sink file if named; otherwise memory. As in on_header, returning 0 stops the transfer after a
// flag was set.
size_t on_body(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->last_activity = Clock::now();
    t->received += qint64(len);
    if (t->req->on_body && t->resp.status >= 200 && t->resp.status < 300) {
        if (!t->req->on_body(data, qint64(len))) {
            t->stopped = true;
            return 0;
        }
    } else if (t->to_sink()) {
        // Opened at the first byte of a 2xx body, so an error reply neither creates nor truncates
        // the file. Without sink_truncate the data is added at the end, as continuing a partial
        // download needs.
        if (t->sink_fd < 0) {
            int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (t->req->sink_truncate ? O_TRUNC : O_APPEND);
            t->sink_fd = ::open(QFile::encodeName(t->req->sink_path).constData(), flags, 0644);
            if (t->sink_fd < 0) {
                t->sink_errno = errno;
                t->sink_failed = true;
                return 0;
            }
        }
        if (!platform::write_all_fd(t->sink_fd, data, std::int64_t(len), &t->sink_errno)) {
            t->sink_failed = true;
            return 0;
        }
    } else {
        // Checked before appending, so the body never grows past the bound even when no length was
        // announced.
        if (t->resp.body.size() + qint64(len) > t->req->max_memory_body) {
            t->too_large = true;
            return 0;
        }
        t->resp.body.append(data, qsizetype(len));
    }
    t->resp.body_bytes += qint64(len);
    return len;
}

// Without this a long upload would look idle, since the other callbacks run only when bytes
// arrive. Returning 0 lets the transfer go on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto* t = static_cast<Transfer*>(user);
    if (ulnow != t->last_up) {
        t->last_up = ulnow;
        t->last_activity = Clock::now();
    }
    return 0;
}

bool is_ssl_error(CURLcode c)
{
    switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

// errbuf holds curl's detailed message for this transfer but may be empty; the general text for
// the code is used then.
QString curl_text(CURLcode c, const char* errbuf)
{
    return QString::fromUtf8(errbuf && *errbuf ? errbuf : curl_easy_strerror(c));
}

HttpsResult failed(HttpsFailure kind, const QString& text, HttpsResponse resp = {})
{
    HttpsResult r;
    r.failure = kind;
    r.error = text;
    r.response = std::move(resp);
    return r;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

QByteArray HttpsResponse::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers)
        if (ieq(k, name))
            return v;
    return {};
}

// Stands in when a status line carried no reason. Unlisted codes, 0 among them, give an empty
// text.
QByteArray standard_reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return {};
    }
}

namespace {
// The caller must set both outputs beforehand: a request refused before the transfer is set up
// leaves them untouched.
HttpsResult run_request(const HttpsRequest& req, qint64* received, bool* unsent);
}  // namespace

HttpsResult https_request(const HttpsRequest& req)
{
    qint64 received = 0;
    bool unsent = false;
    HttpsResult r = run_request(req, &received, &unsent);
    r.received = received;
    // Needs a failure as well. False means "not known to be unsent", not that something was sent.
    r.surely_unsent = unsent && !r.ok();
    return r;
}

namespace {

HttpsResult run_request(const HttpsRequest& req, qint64* received, bool* unsent)
{
    global_init();

    // Only absolute addresses of the allowed schemes leave the machine.
    const QUrl url(req.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return failed(HttpsFailure::prepare, QStringLiteral("unknown url type: ") + req.url);
    if (scheme != QLatin1String("https") && !(req.allow_http && scheme == QLatin1String("http")))
        return failed(HttpsFailure::prepare, QStringLiteral("unsupported url scheme: ") + req.url);
    // The method goes into the request line as it is, so a space or line break in it would change
    // that line.
    if (req.method.isEmpty() || req.method.contains(' ') || req.method.contains('\r') || req.method.contains('\n'))
        return failed(HttpsFailure::prepare, QStringLiteral("invalid method"));
    for (const auto& [k, v] : req.headers) {
        // A CR or LF would end the header line early and turn the rest into a line of its own; a
        // colon in the name would move the split between name and value.
        if (k.isEmpty() || k.contains(':') || k.contains('\r') || k.contains('\n') || v.contains('\r') ||
            v.contains('\n'))
            return failed(HttpsFailure::prepare, QStringLiteral("invalid header: ") + QString::fromLatin1(k));
    }

    std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
    std::unique_ptr<CURLM, MultiFree> m(curl_multi_init());
    if (!h || !m)
        return failed(HttpsFailure::prepare, QStringLiteral("cannot start the transfer"));
    CURL* e = h.get();

    Transfer t;
    t.req = &req;
    t.received_out = received;
    char errbuf[CURL_ERROR_SIZE] = {0};

    const QByteArray url_bytes = req.url.toUtf8();
    const QByteArray ca_file = QFile::encodeName(req.extra_ca_file);
    const std::string& ca_dir = system_ca_dir();
    // At least 1 ms, because curl takes 0 as its own long default: 0.0004 s gives 0.4 and becomes
    // 1.
    const auto timeout_ms = long(std::max(1.0, req.timeout_s * 1000.0));

    curl_easy_setopt(e, CURLOPT_URL, url_bytes.constData());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A name lookup still running when the call gives up is left to end on
    // its own: waiting for it would hold the call past its bound.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // An empty proxy and a no-proxy list of "*" switch proxies off, those from environment
    // variables included.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    // The request gets a new connection, closed afterwards, so the handshake time read after the
    // loop belongs to this request.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!req.extra_ca_file.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.constData());
        curl_easy_setopt(e, CURLOPT_CAPATH, ca_dir.c_str());
    }
    // The first address was checked above; a followed redirect may go to "http".
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, req.allow_http || req.follow_redirects ? "http,https" : "https");
    // Takes effect only when the first address was https too; a redirect to http then fails
    // instead of being followed.
    const bool keep_https = req.redirect_keeps_https && scheme == QLatin1String("https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, keep_https ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    // Bounds the connection phase alone. No overall curl timeout is set; the loop below watches
    // idle time and the deadline.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (req.on_body)
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);  // fewer, larger blocks

    const QByteArray method = req.method.toUpper();
    // A GET with a body goes to the last branch, where curl's POST handling carries the body and
    // CUSTOMREQUEST sets the method word.
    if (method == "GET" && !req.has_body) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // curl does not copy POSTFIELDS, so req.body must stay unchanged until the transfer ends.
        // The empty text matters when there is no body: with a null pointer curl would ask a read
        // callback for data.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.has_body ? req.body.constData() : "");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.has_body ? req.body.size() : 0));
        if (method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    QByteArray range;
    if (req.range_from >= 0) {
        // Both ends are inclusive: 100 and 199 give "100-199", and a negative range_to leaves the
        // end open, as in "100-".
        range = QByteArray::number(req.range_from) + '-' +
                (req.range_to >= 0 ? QByteArray::number(req.range_to) : QByteArray());
        curl_easy_setopt(e, CURLOPT_RANGE, range.constData());
    }

    // The caller's headers in its order; curl's own Accept and Expect lines are
    // left out unless the caller sets them.
    std::unique_ptr<curl_slist, SlistFree> list;
    // The append returns the list's head, which is the same pointer once the list has an entry. It
    // is released first, as reset() would otherwise free the list still in use. On failure the old
    // list stays owned.
    auto add = [&](const QByteArray& line) {
        curl_slist* n = curl_slist_append(list.get(), line.constData());
        if (n) {
            (void)list.release();
            list.reset(n);
        }
        return n != nullptr;
    };
    for (const auto& [k, v] : req.headers) {
        // An empty value is sent as "Name;" (curl's form for an empty header).
        if (!add(v.isEmpty() ? QByteArray(k + ';') : QByteArray(k + ": " + v)))
            return failed(HttpsFailure::prepare, QStringLiteral("out of memory"));
    }
    // A name with a colon and nothing after it tells curl to leave out its own header. For
    // Content-Type that is the form type it would add to a POST.
    if (!has_header(req.headers, "Accept"))
        add("Accept:");
    if (!has_header(req.headers, "Expect"))
        add("Expect:");
    if (!has_header(req.headers, "Content-Type"))
        add("Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

    if (curl_multi_add_handle(m.get(), e) != CURLM_OK)
        return failed(HttpsFailure::prepare, QStringLiteral("cannot start the transfer"));

    const Clock::time_point started = Clock::now();
    t.last_activity = started;
    const auto idle_limit = std::chrono::milliseconds(timeout_ms);
    // The whole exchange's bound, and the floor of a streamed body's rate.
    const bool streamed = req.on_body || !req.sink_path.isEmpty();
    // 0 means no deadline. A caller's value wins; otherwise a streamed body has none, and one kept
    // in memory gets the larger of kApiDeadlineS and twice the timeout.
    const double deadline_s =
        req.deadline_s ? *req.deadline_s : (streamed ? 0.0 : std::max(kApiDeadlineS, 2 * req.timeout_s));
    const bool floored = streamed && req.min_rate > 0 && req.rate_window_s > 0;
    Clock::time_point window_start = started;
    qint64 window_bytes = 0;
    CURLcode result = CURLE_OK;
    bool done = false;
    bool idle_out = false;
    bool cancel = false;
    bool past_deadline = false;
    bool under_floor = false;
    qint64 window_got = 0;
    qint64 reported = -1;
    // Each round lets curl work without blocking, collects its verdict and only then tests the
    // limits, so a transfer that has just finished is never reported as cancelled or late.
    while (!done) {
        int running = 0;
        if (curl_multi_perform(m.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        // `reported` starts at -1, so the first round reports even when nothing has come. The
        // count can fall back to 0 when a redirect starts a new reply; the total is -1 while
        // unknown.
        if (req.progress && t.resp.body_bytes != reported) {
            reported = t.resp.body_bytes;
            curl_off_t total = -1;
            curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
            req.progress(reported, qint64(total));
        }
        if (done || running == 0)
            break;
        if (req.cancelled && req.cancelled()) {
            cancel = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        // Silence is measured from the last byte in either direction. A slow but steady transfer
        // passes here and is left to the deadline and the floor.
        if (now - t.last_activity > idle_limit) {
            idle_out = true;
            break;
        }
        if (deadline_s > 0 && now - started > std::chrono::duration<double>(deadline_s)) {
            past_deadline = true;
            break;
        }
        if (floored && now - window_start >= std::chrono::duration<double>(req.rate_window_s)) {
            // With min_rate 1000 and rate_window_s 10 a window needs 10000 bytes: 9999 fails,
            // 10000 starts the next window. The first window also includes the time spent
            // connecting.
            window_got = t.received - window_bytes;
            if (double(window_got) < req.min_rate * req.rate_window_s) {
                under_floor = true;
                break;
            }
            window_start = now;
            window_bytes = t.received;
        }
        // Sleeps until a socket is active, for at most 50 ms, so a cancel is noticed soon even on
        // a silent connection.
        curl_multi_poll(m.get(), nullptr, 0, 50, nullptr);
    }
    curl_multi_remove_handle(m.get(), e);

    // The request goes only after the handshake: without one (and without a
    // redirect, whose first leg may have gone) nothing of it left.
    if (scheme == QLatin1String("https") && t.resp.status == 0) {
        curl_off_t handshake_us = 0;
        long redirects = 0;
        if (curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &handshake_us) == CURLE_OK &&
            curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK)
            *unsent = handshake_us == 0 && redirects == 0;
    }
    // Whether the server was reached (connected, and for https shook hands):
    // one that then says nothing is no server out of reach.
    bool reached = t.received > 0;
    if (!reached) {
        curl_off_t us = 0;
        const CURLINFO what = scheme == QLatin1String("https") ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T;
        reached = curl_easy_getinfo(e, what, &us) == CURLE_OK && us > 0;
    }

    char* eff = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
        t.resp.final_url = QString::fromUtf8(eff);
    if (t.resp.reason.isEmpty())
        t.resp.reason = standard_reason(t.resp.status);
    const QString host = url.host();

    if (cancel)
        return failed(HttpsFailure::cancelled, QStringLiteral("cancelled"), std::move(t.resp));
    if (past_deadline) {
        // The part that came is dropped, so it cannot be taken for a full reply; the message keeps
        // the byte count.
        t.resp.body.clear();
        return failed(HttpsFailure::too_slow,
                      QStringLiteral("too slow: %1 did not finish its reply within %2 s (%3 bytes came)")
                          .arg(host)
                          .arg(deadline_s)
                          .arg(t.received),
                      std::move(t.resp));
    }
    if (under_floor)
        return failed(HttpsFailure::too_slow,
                      QStringLiteral("too slow: %1 sent %2 bytes in %3 s, under the floor of %4 bytes a second")
                          .arg(host)
                          .arg(window_got)
                          .arg(req.rate_window_s)
                          .arg(req.min_rate),
                      std::move(t.resp));
    // The transport's own refusal of a header line or of a header block over
    // its limits ("Out of memory" in its words).
    const bool line_refused = done && result == CURLE_OUT_OF_MEMORY && !t.too_large;
    const bool block_refused = done && !t.too_large && QByteArray(errbuf).startsWith("Too large response headers");
    if (t.too_large || line_refused || block_refused) {
        const QString limit = QString::number(req.max_memory_body);
        QString text;
        // The order decides the wording: `announced` is set only by the Content-Length test, and
        // header_bytes exceeds its bound only when on_header stopped the transfer. What remains is
        // a body that outgrew the memory bound.
        if (t.announced >= 0)
            text = QStringLiteral("reply too large: %1 announced %2 bytes, at most %3 are taken")
                       .arg(host)
                       .arg(t.announced)
                       .arg(limit);
        else if (line_refused)
            text = QStringLiteral("reply too large: a header line from %1 is longer than %2 bytes")
                       .arg(host)
                       .arg(CURL_MAX_HTTP_HEADER);
        else if (block_refused || t.header_bytes > kMaxHeaderBytes)
            text = QStringLiteral("reply too large: the headers from %1 exceed %2 bytes").arg(host).arg(kMaxHeaderBytes);
        else
            text = QStringLiteral("reply too large: %1 sent more than %2 bytes").arg(host, limit);
        t.resp.body.clear();
        return failed(HttpsFailure::too_large, text, std::move(t.resp));
    }
    // A stop by a callback arrives with curl's write error in `result`; the flag gives the real
    // cause, so it is tested before the switch.
    if (t.stopped)
        return failed(HttpsFailure::stopped, QStringLiteral("stopped by the receiver"), std::move(t.resp));
    // version_text.cpp looks for the words "went silent" in an error text, so keep them when
    // rewording this message.
    if (idle_out)
        return failed(HttpsFailure::network,
                      reached ? QStringLiteral("timed out: %1 went silent (no data for %2 s after the connection was made)")
                                    .arg(host)
                                    .arg(req.timeout_s)
                              : QStringLiteral("timed out: no connection to %1 within %2 s").arg(host).arg(req.timeout_s),
                      std::move(t.resp));
    if (t.sink_failed)
        return failed(HttpsFailure::sink,
                      QStringLiteral("cannot write %1: %2")
                          .arg(req.sink_path, QString::fromLocal8Bit(std::strerror(t.sink_errno))),
                      std::move(t.resp));
    // The loop ended without a verdict from curl; left as CURLE_OK, this would pass for a complete
    // reply.
    if (!done && result == CURLE_OK)
        result = CURLE_RECV_ERROR;
    switch (result) {
    case CURLE_OK: break;
    case CURLE_OPERATION_TIMEDOUT:
        return failed(HttpsFailure::network, QStringLiteral("timed out: ") + curl_text(result, errbuf), std::move(t.resp));
    case CURLE_COULDNT_CONNECT:
        return failed(HttpsFailure::network, QStringLiteral("connection refused: ") + curl_text(result, errbuf),
                      std::move(t.resp));
    case CURLE_URL_MALFORMAT:
        return failed(HttpsFailure::prepare, QStringLiteral("unknown url type: ") + curl_text(result, errbuf));
    case CURLE_ABORTED_BY_CALLBACK:
        return failed(HttpsFailure::cancelled, QStringLiteral("cancelled"), std::move(t.resp));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return failed(HttpsFailure::malformed, QStringLiteral("reply malformed: ") + curl_text(result, errbuf),
                      std::move(t.resp));
    // The connection closed before the announced length was reached. What came stays in the
    // response, and body_cut marks it as incomplete.
    case CURLE_PARTIAL_FILE: {
        HttpsResult r = failed(HttpsFailure::network, curl_text(result, errbuf), std::move(t.resp));
        r.body_cut = true;
        return r;
    }
    default:
        if (is_ssl_error(result))
            return failed(HttpsFailure::network, QStringLiteral("ssl: ") + curl_text(result, errbuf), std::move(t.resp));
        return failed(HttpsFailure::network, curl_text(result, errbuf), std::move(t.resp));
    }
    // Reached after a complete exchange whatever its status: a 404 or 500 also comes out here, so
    // the caller must look at the status itself.
    HttpsResult r;
    r.response = std::move(t.resp);
    return r;
}

}  // namespace

}  // namespace ovx::net
