#include "support/fake_service.h"

#include "platform/process.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>

#include <unistd.h>

namespace ovx::test {

namespace {

QByteArray reason_of(int status)
{
    static const std::map<int, QByteArray> table{
        {200, "OK"},          {201, "Created"},       {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},       {303, "See Other"},     {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"},  {402, "Payment Required"},
        {403, "Forbidden"},   {404, "Not Found"},     {405, "Method Not Allowed"},
        {409, "Conflict"},    {416, "Requested Range Not Satisfiable"},
        {422, "Unprocessable Entity"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    const auto it = table.find(status);
    return it == table.end() ? QByteArray() : it->second;
}

bool ieq(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct Route {
    QByteArray method;
    QByteArray path;
    FakeHandler handler;
};

// The process's own certificate, made on first use.
// The process's certificate, removed when the process ends; a forked child
// that exits leaves it to its parent.
struct SharedCert {
    QTemporaryDir dir;
    bool ok = false;
    QString error;
    pid_t owner = ::getpid();
    SharedCert() { ok = dir.isValid() && make_test_certificate(dir.path(), &error); }
    ~SharedCert()
    {
        if (::getpid() != owner)
            dir.setAutoRemove(false);
    }
};

SharedCert& shared_cert()
{
    static SharedCert c;
    return c;
}

}  // namespace

// ---- requests and replies ----

std::optional<QByteArray> FakeRequest::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers)
        if (ieq(k, name))
            return v;
    return std::nullopt;
}

std::optional<Json> FakeRequest::json() const
{
    return json_parse(body);
}

QString FakeRequest::bearer() const
{
    const auto h = header("Authorization");
    if (!h || !h->startsWith("Bearer "))
        return {};
    return QString::fromUtf8(h->mid(7));
}

FakeReply FakeReply::json(const Json& v, int status)
{
    FakeReply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = json_dump_bytes(v, JsonStyle::compact());
    return r;
}

FakeReply FakeReply::text(const QByteArray& body, int status)
{
    FakeReply r;
    r.status = status;
    r.body = body;
    return r;
}

FakeReply FakeReply::error(int status, const QString& detail)
{
    return json(Json{{"detail", u8(detail)}}, status);
}

FakeReply FakeReply::silence()
{
    FakeReply r;
    r.silent = true;
    return r;
}

FakeReply FakeReply::dropped()
{
    FakeReply r;
    r.drop = true;
    return r;
}

// ---- the server ----

namespace {

// The server's thread makes the server, runs its event loop and deletes the
// server itself; its set-up result and its end come out through promises.
// Nothing crosses threads through Qt's queued calls, whose hand-over happens
// inside Qt where ThreadSanitizer cannot see it.
class ServiceThread : public QThread {
public:
    std::function<QString()> set_up;  // empty when listening
    std::function<void()> tear_down;
    std::promise<QString> ready;
    std::promise<void> ended;
    std::atomic<bool> stop{false};

protected:
    void run() override
    {
        QString failure;
        try {
            failure = set_up();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        ready.set_value(failure);
        if (failure.isEmpty()) {
            // The thread ends its own loop when asked: a quit() from another
            // thread wakes the loop through a descriptor that this thread
            // closes as it ends, and Qt orders the two with a lock the
            // sanitizer cannot see.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &poll, [this] {
                if (stop.load())
                    quit();
            });
            poll.start(10);
            exec();
        }
        tear_down();
        ended.set_value();
    }
};

}  // namespace

struct FakeService::Impl {
    Options opts;
    QString ca;
    QString key;
    quint16 port = 0;

    ServiceThread thread;
    std::future<void> ended;
    QObject* ctx = nullptr;       // made, used and deleted on the server thread
    QTcpServer* server = nullptr; // child of ctx

    mutable std::mutex route_mu;
    std::vector<Route> routes;

    mutable std::mutex log_mu;
    mutable std::condition_variable log_cv;
    std::vector<FakeRequest> log;
    std::function<void(const FakeRequest&)> hook;
    int connections = 0;

    FakeHandler find(const QByteArray& method, const QByteArray& path) const
    {
        std::lock_guard lk(route_mu);
        for (auto it = routes.rbegin(); it != routes.rend(); ++it)
            if (it->path == path && (it->method == "*" || ieq(it->method, method)))
                return it->handler;
        return {};
    }

    void accept(QTcpSocket* s);
    void handle(QPointer<QTcpSocket> s, FakeRequest req);
    void send(QPointer<QTcpSocket> s, const FakeReply& r, bool head_only);
};

namespace {

// Per-connection reading state.
struct Conn {
    QByteArray buf;
    bool handled = false;
};

void finish(QTcpSocket* s)
{
    if (s->state() == QAbstractSocket::UnconnectedState)
        s->deleteLater();
    else
        s->disconnectFromHost();
}

}  // namespace

void FakeService::Impl::accept(QTcpSocket* s)
{
    const int serial = [&] {
        std::lock_guard lk(log_mu);
        return ++connections;
    }();
    s->setParent(ctx);
    QObject::connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
    auto conn = std::make_shared<Conn>();
    auto on_read = [this, s, conn, serial] {
        if (conn->handled)
            return;
        conn->buf += s->readAll();
        const qsizetype end = conn->buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = conn->buf.left(end).split('\n');
        FakeRequest req;
        req.connection = serial;
        qint64 length = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            if (i == 0) {
                const QList<QByteArray> parts = line.split(' ');
                req.method = parts.value(0);
                const QByteArray target = parts.value(1);
                const qsizetype q = target.indexOf('?');
                req.path = q < 0 ? target : target.left(q);
                req.query = q < 0 ? QByteArray() : target.mid(q + 1);
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            QByteArray name = line.left(colon).trimmed();
            QByteArray value = line.mid(colon + 1).trimmed();
            if (ieq(name, "Content-Length"))
                length = value.toLongLong();
            req.headers.emplace_back(std::move(name), std::move(value));
        }
        if (conn->buf.size() < end + 4 + length)
            return;
        req.body = conn->buf.mid(end + 4, length);
        req.at = std::chrono::steady_clock::now();
        conn->handled = true;
        handle(QPointer<QTcpSocket>(s), std::move(req));
    };
    QObject::connect(s, &QIODevice::readyRead, s, on_read);
    if (s->bytesAvailable() > 0)
        on_read();
}

void FakeService::Impl::handle(QPointer<QTcpSocket> s, FakeRequest req)
{
    std::function<void(const FakeRequest&)> h;
    {
        std::lock_guard lk(log_mu);
        log.push_back(req);
        h = hook;
    }
    log_cv.notify_all();
    if (h)
        h(req);
    FakeReply reply;
    if (FakeHandler fn = find(req.method, req.path)) {
        try {
            reply = fn(req);
        } catch (const std::exception& e) {
            reply = FakeReply::text(QByteArray("handler failed: ") + e.what(), 500);
        }
    } else {
        reply = FakeReply::error(404, QStringLiteral("Not Found"));
    }
    const bool head_only = ieq(req.method, "HEAD");
    if (reply.silent)
        return;
    if (reply.delay_ms > 0) {
        QTimer::singleShot(reply.delay_ms, s.data(), [this, s, reply, head_only] { send(s, reply, head_only); });
        return;
    }
    send(s, reply, head_only);
}

void FakeService::Impl::send(QPointer<QTcpSocket> s, const FakeReply& r, bool head_only)
{
    if (!s)
        return;
    if (r.drop) {
        finish(s);
        return;
    }
    const QByteArray reason = r.no_reason ? QByteArray() : r.reason.isEmpty() ? reason_of(r.status) : r.reason;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + (reason.isEmpty() ? QByteArray() : QByteArray(" ") + reason) + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : r.headers) {
        has_length = has_length || ieq(k, "Content-Length");
        head += k + ": " + v + "\r\n";
    }
    if (!r.no_content_length && !has_length && !r.endless)
        head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    QByteArray body = head_only ? QByteArray() : r.body;
    if (r.cut_after >= 0 && r.cut_after < body.size())
        body.truncate(r.cut_after);
    if (r.stall_after >= 0 && r.stall_after < body.size()) {
        // Part of the body, then silence on an open connection.
        s->write(head);
        s->write(body.left(r.stall_after));
        return;
    }
    s->write(head);
    if (r.endless && !body.isEmpty()) {
        // Keeps a few MB queued while the client reads, and stops when it leaves.
        auto step = std::make_shared<std::function<void()>>();
        // The pending timer holds the step; the step holds itself only weakly.
        *step = [s, body, weak = std::weak_ptr<std::function<void()>>(step)]() {
            if (!s || s->state() != QAbstractSocket::ConnectedState)
                return;
            while (s->bytesToWrite() < (qint64(4) << 20))
                s->write(body);
            QTimer::singleShot(1, s.data(), [next = weak.lock()] {
                if (next && *next)
                    (*next)();
            });
        };
        (*step)();
        return;
    }
    if (r.chunk_bytes <= 0 || body.isEmpty()) {
        s->write(body);
        finish(s);
        return;
    }
    // Trickle the body out, one piece per tick.
    auto rest = std::make_shared<QByteArray>(std::move(body));
    auto step = std::make_shared<std::function<void()>>();
    *step = [s, rest, step, r]() {
        if (!s)
            return;
        s->write(rest->left(r.chunk_bytes));
        rest->remove(0, std::min<qsizetype>(r.chunk_bytes, rest->size()));
        if (rest->isEmpty()) {
            finish(s);
            *step = nullptr;  // breaks the self-reference
            return;
        }
        QTimer::singleShot(std::max(0, r.chunk_delay_ms), s.data(), [step] {
            if (*step)
                (*step)();
        });
    };
    (*step)();
}

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(const Options& opts) : d_(std::make_unique<Impl>())
{
    d_->opts = opts;
    if (opts.tls) {
        QString dir = opts.dir;
        if (dir.isEmpty()) {
            SharedCert& c = shared_cert();
            if (!c.ok)
                throw std::runtime_error("test certificate: " + c.error.toStdString());
            dir = c.dir.path();
        } else {
            QString err;
            QDir().mkpath(dir);
            if (!make_test_certificate(dir, &err))
                throw std::runtime_error("test certificate: " + err.toStdString());
        }
        d_->ca = QDir(dir).filePath(QStringLiteral("cert.pem"));
        d_->key = QDir(dir).filePath(QStringLiteral("key.pem"));
    }
    Impl* d = d_.get();
    d->thread.set_up = [d]() -> QString {
        d->ctx = new QObject;
        if (d->opts.tls) {
            QFile cf(d->ca), kf(d->key);
            if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly))
                return QStringLiteral("cannot read the certificate");
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.setLocalCertificate(QSslCertificate(cf.readAll(), QSsl::Pem));
            conf.setPrivateKey(QSslKey(kf.readAll(), QSsl::Ec, QSsl::Pem));
            conf.setPeerVerifyMode(QSslSocket::VerifyNone);
            auto* ssl = new QSslServer(d->ctx);
            ssl->setSslConfiguration(conf);
            d->server = ssl;
        } else {
            d->server = new QTcpServer(d->ctx);
        }
        QObject::connect(d->server, &QTcpServer::pendingConnectionAvailable, d->ctx, [d] {
            while (QTcpSocket* s = d->server->nextPendingConnection())
                d->accept(s);
        });
        if (!d->server->listen(QHostAddress::LocalHost, 0))
            return d->server->errorString();
        d->port = d->server->serverPort();
        return d->port == 0 ? QStringLiteral("no port") : QString();
    };
    d->thread.tear_down = [d] {
        delete d->ctx;
        d->ctx = nullptr;
        d->server = nullptr;
    };
    std::future<QString> ready = d->thread.ready.get_future();
    d->ended = d->thread.ended.get_future();
    d->thread.setObjectName(QStringLiteral("fake_service"));
    d->thread.start();
    const QString failure = ready.get();
    if (!failure.isEmpty()) {
        d->ended.wait();
        d->thread.wait();
        throw std::runtime_error("fake service cannot listen: " + failure.toStdString());
    }
}

FakeService::~FakeService()
{
    stop();
}

void FakeService::stop()
{
    d_->thread.stop = true;
    // Whatever the server's thread did (its sockets, the log it wrote, the
    // handlers it ran) is over before the members go.
    d_->ended.wait();
    d_->thread.wait();
}

quint16 FakeService::port() const
{
    return d_->port;
}

QString FakeService::origin() const
{
    return (d_->opts.tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(d_->port);
}

QString FakeService::ca_file() const
{
    return d_->ca;
}

void FakeService::route(const QByteArray& method, const QByteArray& path, FakeHandler handler)
{
    std::lock_guard lk(d_->route_mu);
    d_->routes.push_back({method, path, std::move(handler)});
}

FakeHandler FakeService::handler(const QByteArray& method, const QByteArray& path) const
{
    return d_->find(method, path);
}

void FakeService::script(const QByteArray& method, const QByteArray& path, std::vector<FakeReply> replies)
{
    if (replies.empty())
        replies.push_back(FakeReply::error(404, QStringLiteral("Not Found")));
    auto list = std::make_shared<std::vector<FakeReply>>(std::move(replies));
    auto next = std::make_shared<std::size_t>(0);
    auto mu = std::make_shared<std::mutex>();
    route(method, path, [list, next, mu](const FakeRequest&) {
        std::lock_guard lk(*mu);
        const std::size_t i = std::min(*next, list->size() - 1);
        ++*next;
        return (*list)[i];
    });
}

void FakeService::serve_file(const QByteArray& path, const QByteArray& file, const FileRouteOptions& opts)
{
    QByteArray content = file;
    if (opts.flip_byte_at >= 0 && opts.flip_byte_at < content.size())
        content[opts.flip_byte_at] = char(~content[opts.flip_byte_at]);
    auto answer = [content, opts](const FakeRequest& req) {
        FakeReply r;
        r.headers = opts.headers;
        r.headers.emplace_back("Accept-Ranges", "bytes");
        r.cut_after = opts.cut_after;
        r.stall_after = opts.stall_after;
        r.no_content_length = opts.no_content_length;
        r.chunk_bytes = opts.chunk_bytes;
        r.chunk_delay_ms = opts.chunk_delay_ms;
        const qint64 size = content.size();
        const auto range = req.header("Range");
        if (!range || opts.ignore_range || !range->startsWith("bytes=")) {
            r.body = content;
            return r;
        }
        const QByteArray spec = range->mid(6);
        const qsizetype dash = spec.indexOf('-');
        bool ok_from = false, ok_to = true;
        qint64 from = spec.left(dash).toLongLong(&ok_from);
        qint64 to = size - 1;
        if (dash >= 0 && dash + 1 < spec.size())
            to = spec.mid(dash + 1).toLongLong(&ok_to);
        if (!ok_from || !ok_to || dash < 0 || from >= size || from > to) {
            r.status = 416;
            r.headers.emplace_back("Content-Range", "bytes */" + QByteArray::number(size));
            return r;
        }
        to = std::min(to, size - 1);
        r.status = 206;
        r.body = content.mid(from, to - from + 1);
        r.headers.emplace_back("Content-Range", "bytes " + QByteArray::number(from) + "-" + QByteArray::number(to) +
                                                    "/" + QByteArray::number(size));
        return r;
    };
    route("*", path, [answer, adjust = opts.adjust](const FakeRequest& req) {
        FakeReply r = answer(req);
        if (adjust)
            adjust(req, r);
        return r;
    });
}

std::vector<FakeRequest> FakeService::requests() const
{
    std::lock_guard lk(d_->log_mu);
    return d_->log;
}

std::vector<FakeRequest> FakeService::requests_to(const QByteArray& path) const
{
    std::lock_guard lk(d_->log_mu);
    std::vector<FakeRequest> out;
    for (const auto& r : d_->log)
        if (r.path == path)
            out.push_back(r);
    return out;
}

int FakeService::count(const QByteArray& path) const
{
    return int(requests_to(path).size());
}

std::vector<QByteArray> FakeService::ranges(const QByteArray& path) const
{
    std::vector<QByteArray> out;
    for (const FakeRequest& r : requests_to(path))
        out.push_back(r.header("Range").value_or(QByteArray()));
    return out;
}

void FakeService::clear_log()
{
    std::lock_guard lk(d_->log_mu);
    d_->log.clear();
}

bool FakeService::wait_for(const QByteArray& path, int n, std::chrono::milliseconds limit) const
{
    std::unique_lock lk(d_->log_mu);
    return d_->log_cv.wait_for(lk, test_limit(limit), [&] {
        int c = 0;
        for (const auto& r : d_->log)
            if (path.isEmpty() || r.path == path)
                ++c;
        return c >= n;
    });
}

void FakeService::on_request(std::function<void(const FakeRequest&)> fn)
{
    std::lock_guard lk(d_->log_mu);
    d_->hook = std::move(fn);
}

// ---- certificate ----

bool make_test_certificate(const QString& dir, QString* error)
{
    // Through our own child runner, not QProcess: once a thread has started a
    // QProcess, ThreadSanitizer no longer sees that thread's locks, and every
    // lock-guarded route of the service was reported as a race.
    const QStringList args{
        QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
        QStringLiteral("-days"), QStringLiteral("3"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
        QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
        QDir(dir).filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
        QDir(dir).filePath(QStringLiteral("cert.pem"))};
    platform::SpawnOptions opts;
    opts.low_priority = false;
    opts.out = platform::Stream::Pipe;
    opts.err = platform::Stream::ToStdout;
    QString err;
    const auto child = platform::Child::start(QStringLiteral("openssl"), args, opts, &err);
    if (!child) {
        if (error)
            *error = QStringLiteral("openssl failed: ") + err;
        return false;
    }
    const platform::Child::Collected r = child->communicate(test_limit_ms(60000));
    if (r.timed_out || r.status.value_or(-1) != 0) {
        if (error)
            *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(r.out);
        return false;
    }
    return true;
}

// ---- the stateful service ----

QString FakeServiceState::add_user(const QString& username, const QString& password, double balance,
                                   const QString& email)
{
    std::lock_guard lk(mu);
    accounts[username] = FakeAccount{username, password, email, balance};
    return issue_token(username);
}

QString FakeServiceState::issue_token(const QString& username)
{
    std::lock_guard lk(mu);
    const QString t = QStringLiteral("tok-%1-%2").arg(username).arg(next_token++);
    tokens[t] = username;
    return t;
}

void FakeServiceState::revoke_tokens()
{
    std::lock_guard lk(mu);
    tokens.clear();
}

FakeAccount* FakeServiceState::account_of(const QString& token)
{
    std::lock_guard lk(mu);
    const auto t = tokens.find(token);
    if (t == tokens.end())
        return nullptr;
    const auto a = accounts.find(t->second);
    return a == accounts.end() ? nullptr : &a->second;
}

namespace {

QString str_member(const Json& j, const char* key)
{
    if (!j.is_object() || !j.contains(key) || !j[key].is_string())
        return {};
    return qs(j[key].get<std::string>());
}

}  // namespace

void install_service_routes(FakeService& fake, FakeServiceState& st)
{
    using R = FakeReply;
    // Each handler holds the state's lock while it reads or changes it.
    auto authed = [&st](std::function<R(const FakeRequest&, FakeAccount&, const QString& token)> fn) {
        return [&st, fn](const FakeRequest& req) {
            std::lock_guard lk(st.mu);
            const QString token = req.bearer();
            FakeAccount* a = token.isEmpty() ? nullptr : st.account_of(token);
            if (!a)
                return R::error(401, QStringLiteral("登录已失效，请重新登录"));
            return fn(req, *a, token);
        };
    };

    fake.route("POST", "/api/login", [&st](const FakeRequest& req) {
        std::lock_guard lk(st.mu);
        const Json body = req.json().value_or(Json());
        const QString user = str_member(body, "username");
        const auto it = st.accounts.find(user);
        if (it == st.accounts.end() || it->second.password != str_member(body, "password"))
            return R::error(401, QStringLiteral("账号或密码错误"));
        const QString token = st.issue_token(user);
        return R::json({{"token", u8(token)}, {"username", u8(user)}, {"balance", it->second.balance}});
    });
    fake.route("GET", "/api/me", authed([](const FakeRequest&, FakeAccount& a, const QString&) {
                   return R::json({{"username", u8(a.username)}, {"email", u8(a.email)}, {"balance", a.balance}});
               }));
    fake.route("GET", "/api/balance", authed([](const FakeRequest&, FakeAccount& a, const QString&) {
                   return R::json({{"balance", a.balance}});
               }));
    fake.route("POST", "/api/password", authed([&st](const FakeRequest& req, FakeAccount& a, const QString&) {
                   const Json body = req.json().value_or(Json());
                   if (str_member(body, "old_password") != a.password)
                       return R::error(400, QStringLiteral("原密码不对"));
                   a.password = str_member(body, "new_password");
                   for (auto it = st.tokens.begin(); it != st.tokens.end();)
                       it = it->second == a.username ? st.tokens.erase(it) : std::next(it);
                   return R::json({{"ok", true}});
               }));
    fake.route("POST", "/api/delete_account", authed([&st](const FakeRequest& req, FakeAccount& a, const QString&) {
                   const Json body = req.json().value_or(Json());
                   if (str_member(body, "confirm") != QStringLiteral("确认注销"))
                       return R::error(400, QStringLiteral("确认文字不对"));
                   const QString name = a.username;
                   for (auto it = st.tokens.begin(); it != st.tokens.end();)
                       it = it->second == name ? st.tokens.erase(it) : std::next(it);
                   st.accounts.erase(name);
                   return R::json({{"ok", true}});
               }));
    fake.route("POST", "/api/forgot_code", [&st](const FakeRequest& req) {
        std::lock_guard lk(st.mu);
        const QString email = str_member(req.json().value_or(Json()), "email");
        for (const auto& [name, a] : st.accounts) {
            if (!email.isEmpty() && a.email == email) {
                st.reset_codes[email] = QStringLiteral("123456");
                return R::json({{"ok", true}});
            }
        }
        return R::error(404, QStringLiteral("该邮箱未注册"));
    });
    fake.route("POST", "/api/reset_password", [&st](const FakeRequest& req) {
        std::lock_guard lk(st.mu);
        const Json body = req.json().value_or(Json());
        const QString email = str_member(body, "email");
        const auto code = st.reset_codes.find(email);
        if (code == st.reset_codes.end() || code->second != str_member(body, "code"))
            return R::error(400, QStringLiteral("验证码不对或已过期"));
        for (auto& [name, a] : st.accounts)
            if (a.email == email)
                a.password = str_member(body, "new_password");
        st.reset_codes.erase(code);
        return R::json({{"ok", true}});
    });
    fake.route("GET", "/api/captcha", [&st](const FakeRequest&) {
        std::lock_guard lk(st.mu);
        return R::json({{"captcha_id", u8(st.captcha_id)}, {"question", u8(st.captcha_question)}});
    });
    fake.route("GET", "/api/version", [&st](const FakeRequest&) {
        std::lock_guard lk(st.mu);
        return R::json(st.manifest);
    });
    fake.route("POST", "/api/heartbeat", authed([&st](const FakeRequest& req, FakeAccount&, const QString&) {
                   st.heartbeats.push_back(str_member(req.json().value_or(Json()), "feature"));
                   Json reply{{"ok", true}};
                   if (!st.notice.is_null())
                       reply["notice"] = st.notice;
                   return R::json(reply);
               }));
    fake.route("POST", "/api/feedback", [&st](const FakeRequest& req) {
        std::lock_guard lk(st.mu);
        st.feedback.push_back(req.json().value_or(Json()));
        return R::json({{"ok", true}});
    });
    fake.route("POST", "/api/submit", authed([&st](const FakeRequest& req, FakeAccount& a, const QString&) {
                   if (a.balance < st.task_price)
                       return R::error(402, QStringLiteral("积分不足"));
                   a.balance -= st.task_price;
                   const std::string id = "task-" + std::to_string(st.next_task++);
                   st.tasks[id] = Json{{"status", "pending"}};
                   st.charges[qs(id)] = st.task_price;
                   (void)req;
                   return R::json({{"task_id", id}, {"charged", st.task_price}});
               }));
    fake.route("POST", "/api/task_poll", authed([&st](const FakeRequest& req, FakeAccount&, const QString&) {
                   const Json body = req.json().value_or(Json());
                   Json tasks = Json::object();
                   if (body.is_object() && body.contains("task_ids") && body["task_ids"].is_array())
                       for (const auto& id : body["task_ids"])
                           if (id.is_string() && st.tasks.contains(id.get<std::string>()))
                               tasks[id.get<std::string>()] = st.tasks[id.get<std::string>()];
                   return R::json({{"tasks", tasks}});
               }));
    fake.route("POST", "/api/refund", authed([&st](const FakeRequest& req, FakeAccount& a, const QString&) {
                   const QString id = str_member(req.json().value_or(Json()), "task_id");
                   const auto c = st.charges.find(id);
                   if (c == st.charges.end())
                       return R::json({{"ok", false}, {"refunded", 0}});
                   const double back = c->second;
                   a.balance += back;
                   st.charges.erase(c);
                   return R::json({{"ok", true}, {"refunded", back}});
               }));
}

}  // namespace ovx::test
