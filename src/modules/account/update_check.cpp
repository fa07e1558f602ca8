#include "modules/account/update_check.h"

#include "common/threads.h"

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

std::optional<UpdateInfo> check_update(const QString& /*local_version*/)
{
    return std::nullopt;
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
