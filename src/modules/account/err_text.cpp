#include "modules/account/err_text.h"

#include "common/values.h"

#include <QStringDecoder>

namespace ovx {

namespace {

QString failure_text(const QVariant& v)
{
    if (v.canConvert<ServiceError>() && v.metaType() == QMetaType::fromType<ServiceError>())
        return v.value<ServiceError>().text();
    return v.toString();
}

}  // namespace

QString err_msg(const ServiceError& e)
{
    if (!e.has_body())
        return e.text();
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = dec.decode(e.body());
    if (dec.hasError())
        return e.text();
    const auto v = json_parse(text.toUtf8());
    if (!v || !v->is_object() || !v->contains("detail"))
        return e.text();
    return str_of((*v)["detail"]);
}

QString err_msg(const QVariant& failure)
{
    if (failure.metaType() == QMetaType::fromType<ServiceError>())
        return err_msg(failure.value<ServiceError>());
    return failure.toString();
}

QString human_err(const QString& s)
{
    const QString low = s.toLower();
    auto has = [&](const char* w) { return low.contains(QLatin1String(w)); };
    if (has("surrogate") || (has("codec") && has("encode")))
        return QStringLiteral("本机字符编码异常（电脑名含中文会导致，改成英文后重启软件即可）");
    if (has("ssl") || has("certificate"))
        return QStringLiteral("安全连接被拦截（多为梯子 / 代理 / 安全软件的网页防护，退出它们再试）");
    if (has("timed out") || has("timeout"))
        return QStringLiteral("连不上服务器（检查网络；若开着梯子或代理，先关掉再试）");
    if (has("http error 401"))
        return QStringLiteral("账号或密码不对");
    if (has("http error 404"))
        return QStringLiteral("该功能暂不可用（服务器尚未更新）");
    if (has("http error 429"))
        return QStringLiteral("请求太频繁，请等一会儿再试");
    if (has("connection refused") || has("unreachable") || has("could not be made") || has("winerror 10061") ||
        has("actively refused"))
        return QStringLiteral("服务器拒绝连接（可能被防火墙 / 安全软件拦了）");
    const QList<uint> cps = s.toUcs4();
    if (cps.size() <= 120)
        return s;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), 120);
}

QString human_err(const ServiceError& e)
{
    return human_err(e.text());
}

QString human_err(const QVariant& failure)
{
    return human_err(failure_text(failure));
}

}  // namespace ovx
