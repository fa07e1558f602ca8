#include "modules/account/chip_text.h"

#include "common/shown_text.h"
#include "common/values.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"

namespace ovx {

namespace {

bool owner_mode(const AccountView& v)
{
    return v.mode != QStringLiteral("user");
}

bool has_token(const AccountView& v)
{
    return !is_empty(member(v.token, "token"));
}

QString user_name(const AccountView& v)
{
    const Json& name = member(v.token, "username");
    return is_empty(name) ? QString() : shown_account_name(str_of(name));
}

}  // namespace

QString shown_account_name(const QString& name)
{
    constexpr qsizetype kMax = 24;
    QList<uint> cps = inert_bidi(name).toUcs4();
    for (uint& c : cps)
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
            c = ' ';
    if (cps.size() > kMax) {
        cps.resize(kMax - 1);
        cps.append(0x2026);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), cps.size());
}

AccountView local_account_view()
{
    AccountView v;
    v.mode = mode();
    if (owner_mode(v))
        return v;
    v.token = load_token().value_or(Json());
    v.balance = cached_balance();
    return v;
}

QString balance_text(double v)
{
    return QString::number(v, 'g', 6);
}

QString chip_caption(const AccountView& v)
{
    if (owner_mode(v))
        return QStringLiteral("👑 站长模式 ▾");
    if (!has_token(v))
        return QStringLiteral("👤 未登录 · 点击登录 ▾");
    QString name = user_name(v);
    if (name.isEmpty())
        name = QStringLiteral("已登录");
    if (v.balance)
        return QStringLiteral("👤 ") + name + QStringLiteral(" · ") + balance_text(*v.balance) + QStringLiteral(" 积分 ▾");
    return QStringLiteral("👤 ") + name + QStringLiteral(" ▾");
}

QString menu_head(const AccountView& v)
{
    if (owner_mode(v))
        return QStringLiteral("👑 站长模式");
    if (!has_token(v))
        return QStringLiteral("👤 未登录");
    const QString state = v.balance ? QStringLiteral("余额 ") + balance_text(*v.balance) : QStringLiteral("✓ 已登录");
    return QStringLiteral("👤 ") + user_name(v) + QChar(0x3000) + state;
}

QString chip_text()
{
    return chip_caption(local_account_view());
}

}  // namespace ovx
