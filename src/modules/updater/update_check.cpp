#include "modules/updater/update_check.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/service/call.h"
#include "modules/updater/updater.h"

namespace ovx {

QVariantMap UpdateInfo::to_map() const
{
    return {{QStringLiteral("version"), version}, {QStringLiteral("url"), url},
            {QStringLiteral("size"), size},       {QStringLiteral("sha256"), sha256},
            {QStringLiteral("notes"), notes},     {QStringLiteral("upcoming"), upcoming}};
}

UpdateInfo UpdateInfo::from_map(const QVariantMap& m)
{
    UpdateInfo u;
    u.version = m.value(QStringLiteral("version")).toString().trimmed();
    u.url = m.value(QStringLiteral("url")).toString();
    u.size = m.value(QStringLiteral("size")).toLongLong();
    u.sha256 = m.value(QStringLiteral("sha256")).toString();
    u.notes = m.value(QStringLiteral("notes")).toString();
    u.upcoming = m.value(QStringLiteral("upcoming")).toString();
    return u;
}

std::vector<long long> _ver_key(const QString& v)
{
    QString s = v.trimmed();
    qsizetype i = 0;
    while (i < s.size() && (s[i] == QLatin1Char('v') || s[i] == QLatin1Char('V')))
        ++i;
    s = s.mid(i);
    std::vector<long long> key;
    for (const QString& part : s.split(QLatin1Char('.'))) {
        long long n = 0;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                break;
            n = n * 10 + (c.unicode() - '0');
            if (n > 1'000'000'000'000'000LL)  // a key this long compares as "very new" either way
                break;
        }
        key.push_back(n);
    }
    return key;
}

std::optional<UpdateInfo> fetch_update(const QString& local_version)
{
    const Json m = _call(QStringLiteral("/version"), std::nullopt, QStringLiteral("GET"), {}, UPDATE_CHECK_TIMEOUT_S);
    if (!m.is_object())
        throw ValueError("update manifest is not an object");
    const Json& ver = member(m, "version");
    const QString sv = is_empty(ver) ? QString() : str_of(ver).trimmed();
    quietly([&] { cleanup_stale(local_version, sv); });
    const QString lv = local_version.trimmed();
    // Keys compare lexicographically, and a longer key that begins with the
    // other one is the greater, exactly as std::vector's operator< does.
    // The manifest's key, not the updater's file-name key (updater::_ver_key).
    if (sv.isEmpty() || sv == lv || !(ovx::_ver_key(lv) < ovx::_ver_key(sv))) {
        note_manifest(std::nullopt);  // nothing newer: nothing is offered
        return std::nullopt;
    }
    auto text = [&](const char* key) {
        const Json& v = member(m, key);
        return is_empty(v) ? QString() : str_of(v);
    };
    UpdateInfo u;
    u.version = sv;
    u.url = text("url");
    u.size = require_int_or0(member(m, "size"), "size");
    u.sha256 = text("sha256");
    u.notes = text("notes");
    u.upcoming = text("upcoming");
    // What an installer found on disk is offered and run against.
    note_manifest(u);
    return u;
}

std::optional<UpdateInfo> check_update(const QString& local_version)
{
    try {
        return fetch_update(local_version);
    } catch (const ServiceError&) {
        return std::nullopt;
    }
}

UpdateChecker::UpdateChecker(const QString& local_version, QObject* parent)
    : QThread(parent), local_version_(local_version)
{
}

void UpdateChecker::run()
{
    ThreadScope scope(QStringLiteral("UpdateChecker"), true);
    run_guarded(QStringLiteral("UpdateChecker"), [&] {
        if (const auto info = check_update(local_version_))
            Q_EMIT found(info->to_map());
    });
}

}  // namespace ovx
