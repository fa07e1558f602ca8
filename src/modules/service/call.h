#pragma once
// The request core of the service client: every exchange with the vendor's
// service goes through _call, which builds the JSON request with the device
// and version headers (and the bearer token), sends it over the one HTTPS
// transport (direct, verified), makes at most two attempts 1.5 s apart and
// gives back the decoded JSON reply, or throws one ServiceError. A call that
// changes something on the service (CallKind::change: a password, a deletion,
// a report, a reset) is sent a second time only when the first surely never
// arrived (no connection, no TLS handshake); once it may have arrived and no
// answer says how it went, its failure says the change may have happened.
// A call has a whole-call deadline (ServiceConfig::call_deadline_s, both
// attempts and the pause between them): a server that trickles its reply is
// given up with a "too slow: " failure. A thread may end its own calls early (CallCancelScope:
// a dialog that was closed stops waiting).
//
// The service's base address is the setting "service_base" of
// halvane_settings.json (default DEFAULT_SERVICE_BASE), read once when the
// client is first used; OVX_SRV overrides it only in a non-release build.
// "service_ca_file" (default empty) names the one extra certificate file the
// client trusts besides the system's store: the only way to reach a server
// with a certificate of its own (a test service, a staging host).

#include "common/json.h"
#include "modules/service/device.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace ovx {

// One failure of a service call (or of an account step around one).
class ServiceError : public std::exception {
public:
    enum class Kind {
        http,     // the server answered outside 200..299: status, reason, body
        network,  // the exchange did not complete (refused, TLS, timed out, cut)
        reply,    // a 2xx reply whose body is not UTF-8 JSON (an empty body too)
        prepare,  // the request could not be built; nothing was sent
        other,    // an account step refused it ("未登录"), a file could not be written
        cancelled,  // the caller stopped waiting (its dialog closed)
    };

    ServiceError() = default;
    static ServiceError http(int status, const QByteArray& reason, const QByteArray& body);
    static ServiceError make(Kind kind, const QString& text);

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const QByteArray& reason() const { return reason_; }
    const QByteArray& body() const { return body_; }
    bool has_body() const { return kind_ == Kind::http; }
    // "HTTP Error 401: Unauthorized" for an HTTP error; else the failure's own text.
    QString text() const { return text_; }
    const char* what() const noexcept override { return what_.c_str(); }
    // 401 or 403: the service no longer accepts the token.
    bool refused_token() const { return kind_ == Kind::http && (status_ == 401 || status_ == 403); }

    // A change whose request may have reached the service, without an answer
    // that says how it went (none came, it did not read, a 5xx, the caller
    // stopped waiting): the change may have happened.
    bool may_have_happened() const { return may_have_happened_; }
    ServiceError& set_may_have_happened(bool v = true)
    {
        may_have_happened_ = v;
        return *this;
    }
    // An account change that may have happened earlier with this login, and
    // the service now refuses the login (401, 403): that change probably took
    // effect.
    enum class Change { none, password, deletion };
    Change probable_change() const { return probable_; }
    ServiceError& set_probable_change(Change c)
    {
        probable_ = c;
        return *this;
    }

private:
    Kind kind_ = Kind::other;
    bool may_have_happened_ = false;
    Change probable_ = Change::none;
    int status_ = 0;
    QByteArray reason_;
    QByteArray body_;
    QString text_;
    std::string what_;
};

// The vendor's service: the client's base address unless the setting
// "service_base" names another.
extern const QString DEFAULT_SERVICE_BASE;

// A service call's whole time, both attempts and the pause between them.
inline constexpr double kCallDeadlineS = 30;

// Where and how the client connects.
struct ServiceConfig {
    QString base;     // base address, no trailing slash; API is base + "/api"
    QString ca_file;  // the extra trusted certificate file; empty: none
    double call_deadline_s = kCallDeadlineS;  // <= 0: none
};

// The base address and CA file from the settings map: "service_base" (a
// non-empty text, else `default_base`), "service_ca_file" (relative names are
// taken in `program_dir`). A non-release build takes OVX_SRV (`env`) over the
// setting when it is set, even empty.
ServiceConfig service_config_from(const Json& settings, bool release, const std::optional<QString>& env,
                                  const QString& default_base, const QString& program_dir);

// Points the process's client at `cfg` from now on. Without a call, the first
// use reads halvane_settings.json once.
void configure_service(const ServiceConfig& cfg);
ServiceConfig service_config();

QString API();           // base + "/api"
QString REGISTER_URL();  // the default base + "/auth.html", never the override

// "user" in a release build; otherwise the "mode" of the generation
// configuration ("owner" there is the owner's own copy), else "user".
QString mode();

// What a call does on the service: a read (or a login, a heartbeat) may be
// sent twice; a change only when the first surely never arrived.
enum class CallKind { read, change };

// One service call. `data` null (std::nullopt): no body. `token` empty: no
// "Authorization". Throws ServiceError.
Json _call(const QString& path, const std::optional<Json>& data = std::nullopt,
           const QString& method = QStringLiteral("GET"), const QString& token = {}, double timeout = 15,
           CallKind kind = CallKind::read);

// A flag that, once set, ends the service calls that watch it.
using CallCancel = std::shared_ptr<std::atomic<bool>>;
// While it stands, the calls of this thread watch `flag` (an ApiWorker's, so
// that a closed dialog stops its call). Scopes nest; the innermost counts.
class CallCancelScope {
public:
    explicit CallCancelScope(CallCancel flag);
    ~CallCancelScope();
    CallCancelScope(const CallCancelScope&) = delete;
    CallCancelScope& operator=(const CallCancelScope&) = delete;

private:
    CallCancel prev_;
};
// The flag this thread's calls watch now; null when none.
CallCancel current_call_cancel();

// Everything one call takes from the process, spelled out (tests set it).
struct CallContext {
    ServiceConfig config;
    DeviceIdentity identity;
    QString version;
    std::chrono::milliseconds retry_pause{1500};
    CallCancel cancel;  // null: nothing stops the call but its deadline
};
// _call in that context.
Json call_in(const CallContext& ctx, const QString& path, const std::optional<Json>& data = std::nullopt,
             const QString& method = QStringLiteral("GET"), const QString& token = {}, double timeout = 15,
             CallKind kind = CallKind::read);

// The JSON text of a request body: ASCII only (lower-case \u escapes), ", "
// and ": " between items, nothing else.
QByteArray request_body(const Json& data);

}  // namespace ovx

Q_DECLARE_METATYPE(ovx::ServiceError)
