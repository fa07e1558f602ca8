#include "modules/account/session.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"

#include <mutex>

namespace ovx {

namespace {

std::mutex g_sync_mu;
CreditsSync g_sync;

QString stored_token()
{
    const auto rec = load_token();
    return rec ? str_or(*rec, "token") : QString();
}

[[noreturn]] void not_logged_in()
{
    throw ServiceError::make(ServiceError::Kind::other, QStringLiteral("未登录"));
}

// The last account change whose outcome is not known, with the login it went
// with: a later refusal of that login (the deletion or the new password took
// effect) is said as such. Kept for this process only.
std::mutex g_change_mu;
QString g_change_token;
ServiceError::Change g_change = ServiceError::Change::none;

// Sends the change `what` with `token`: its outcome noted when unknown, a
// refused login after an unknown change marked as that change's effect.
Json send_change(ServiceError::Change what, const QString& path, const Json& body, const QString& token)
{
    try {
        Json r = _call(path, body, QStringLiteral("POST"), token, 15, CallKind::change);
        std::lock_guard lk(g_change_mu);
        if (g_change_token == token)
            g_change = ServiceError::Change::none;
        return r;
    } catch (ServiceError& e) {
        std::lock_guard lk(g_change_mu);
        if (e.may_have_happened()) {
            g_change_token = token;
            g_change = what;
        } else if (e.refused_token() && g_change_token == token) {
            e.set_probable_change(g_change);
        }
        throw;
    }
}

}  // namespace

void set_credits_sync(CreditsSync fn)
{
    std::lock_guard lk(g_sync_mu);
    g_sync = std::move(fn);
}

void sync_credits(const Json& target)
{
    CreditsSync sync;
    {
        std::lock_guard lk(g_sync_mu);
        sync = g_sync;
    }
    if (sync)
        sync(target);
}

Json login(const QString& username, const QString& password)
{
    Json r = _call(QStringLiteral("/login"), Json{{"username", u8(username)}, {"password", u8(password)}},
                   QStringLiteral("POST"));
    const Json& tok = member(r, "token");
    const Json& name = member(r, "username");
    if (!tok.is_string() || !name.is_string())
        throw ServiceError::make(ServiceError::Kind::reply, QStringLiteral("login reply without token or username"));
    QString err;
    if (!save_token(qs(tok.get<std::string>()), qs(name.get<std::string>()), false, &err))
        throw ServiceError::make(ServiceError::Kind::other, err);
    return r;
}

Json me(const QString& token)
{
    return _call(QStringLiteral("/me"), std::nullopt, QStringLiteral("GET"), token);
}

Json balance(const QString& token, double timeout)
{
    return _call(QStringLiteral("/balance"), std::nullopt, QStringLiteral("GET"), token, timeout);
}

Json change_password(const QString& old_password, const QString& new_password, const QString& token)
{
    const QString t = token.isEmpty() ? stored_token() : token;
    if (t.isEmpty())
        not_logged_in();
    return send_change(ServiceError::Change::password, QStringLiteral("/password"),
                       Json{{"old_password", u8(old_password)}, {"new_password", u8(new_password)}}, t);
}

Json delete_account(const QString& confirm, const QString& token)
{
    const QString t = token.isEmpty() ? stored_token() : token;
    if (t.isEmpty())
        not_logged_in();
    return send_change(ServiceError::Change::deletion, QStringLiteral("/delete_account"), Json{{"confirm", u8(confirm)}}, t);
}

std::optional<double> server_balance(double timeout)
{
    const auto rec = load_token();
    if (!rec || rec->empty() || !rec->contains("token"))
        return std::nullopt;
    std::optional<double> out;
    quietly([&] {
        const Json r = balance(str_or(*rec, "token"), timeout);
        const Json& b = member(r, "balance");
        if (b.is_number())
            out = b.get<double>();
    });
    return out;
}

RestoreState restore_session()
{
    if (mode() != QStringLiteral("user"))
        return {QStringLiteral("owner"), std::nullopt};
    const Json rec = load_token().value_or(Json::object());
    const QString token = str_or(rec, "token");
    auto clear_keep = [] {
        QString err;
        if (!clear_token(true, &err))
            throw std::runtime_error(err.toStdString());
    };
    if (!json_truthy(member(rec, "auto_login"))) {
        if (!token.isEmpty())
            clear_keep();
        return {QStringLiteral("guest"), std::nullopt};
    }
    if (token.isEmpty())
        return {QStringLiteral("guest"), std::nullopt};
    const QString name = str_or(rec, "username");
    try {
        const Json r = me(token);
        CreditsSync sync;
        {
            std::lock_guard lk(g_sync_mu);
            sync = g_sync;
        }
        if (sync)
            quietly([&] {
                if (!r.is_object() || !r.contains("balance"))
                    return;
                sync(r["balance"]);
            });
        return {QStringLiteral("ok"), name};
    } catch (const ServiceError& e) {
        if (e.refused_token()) {
            clear_keep();
            return {QStringLiteral("guest"), std::nullopt};
        }
        return {QStringLiteral("offline"), name};
    }
}

}  // namespace ovx
