#include "modules/account/err_text.h"

#include "common/shown_text.h"
#include "common/values.h"
#include "modules/net/https.h"

#include <QStringDecoder>

#include <optional>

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
    return inert_bidi(str_of((*v)["detail"]));
}

QString err_msg(const QVariant& failure)
{
    if (failure.metaType() == QMetaType::fromType<ServiceError>())
        return err_msg(failure.value<ServiceError>());
    return failure.toString();
}

namespace {

// The hint of the first rule that matches, or none.
std::optional<QString> hint_for(const QString& s)
{
    const QString low = s.toLower();
    auto has = [&](const char* w) { return low.contains(QLatin1String(w)); };
    if (has("reply too large") && has("header"))
        return QStringLiteral("服务器的回复头过大（已停止接收），多半是服务器出了问题，请稍后再试");
    if (has("reply too large"))
        return QStringLiteral("服务器回复过大（超过 %1 MB，已停止接收），多半是服务器出了问题，请稍后再试")
            .arg(net::kMaxMemoryBody >> 20);
    if (has("reply malformed"))
        return QStringLiteral("服务器的回复格式不对，读不了，多半是服务器出了问题，请稍后再试");
    if (has("too slow"))
        return QStringLiteral("服务器回复太慢，已放弃等待，请稍后再试");
    if (has("surrogate") || (has("codec") && has("encode")))
        return QStringLiteral("本机字符编码异常（电脑名含中文会导致，改成英文后重启软件即可）");
    if (has("ssl") || has("certificate"))
        return QStringLiteral("安全连接被拦截（多为梯子 / 代理 / 安全软件的网页防护，退出它们再试）");
    // Reached, then silent: no connection problem to look for.
    if (has("went silent"))
        return QStringLiteral("服务器连上了，却一直没有回话（可能正忙或出了故障）");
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
    return std::nullopt;
}

bool has_cjk(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

}  // namespace

QString human_err(const QString& s)
{
    if (const auto hint = hint_for(s))
        return *hint;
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

QString FailureWords::joined() const
{
    return detail.isEmpty() ? sentence : sentence + QStringLiteral("\n详情：") + detail;
}

namespace {

FailureWords failure_words_raw(const QString& lead, const ServiceError& e);

}  // namespace

FailureWords failure_words(const QString& lead, const ServiceError& e)
{
    // The service's words (its detail, its reason phrase) are shown inert.
    FailureWords w = failure_words_raw(lead, e);
    return {inert_bidi(w.sentence), inert_bidi(w.detail)};
}

namespace {

FailureWords failure_words_raw(const QString& lead, const ServiceError& e)
{
    const QString text = e.text();
    const QString head = lead + QStringLiteral("：");
    if (e.has_body()) {
        const QString said = err_msg(e);
        if (said != text)  // the service explained the refusal
            return {head + said, {}};
    }
    if (const auto hint = hint_for(text))
        return {head + *hint, text};
    switch (e.kind()) {
    case ServiceError::Kind::http:
        return {head + (e.status() >= 500 ? QStringLiteral("服务器出错了（HTTP %1），请稍后再试")
                                          : QStringLiteral("服务器拒绝了这个请求（HTTP %1）"))
                           .arg(e.status()),
                text};
    case ServiceError::Kind::network:
        return {head + QStringLiteral("网络异常，没能连上服务器"), text};
    case ServiceError::Kind::reply:
        return {head + QStringLiteral("服务器的回复无法识别（可能正在维护），请稍后再试"), text};
    case ServiceError::Kind::prepare:
        return {head + QStringLiteral("请求没能发出"), text};
    case ServiceError::Kind::cancelled:
        return {head + QStringLiteral("已取消，没有等服务器的回复"), {}};
    case ServiceError::Kind::other:
        break;
    }
    // Our own steps word their failures in Chinese ("未登录"); anything else
    // came from a library.
    if (has_cjk(text))
        return {head + text, {}};
    return {head + QStringLiteral("出了意外"), text};
}

}  // namespace

FailureWords failure_words(const QString& lead, const QVariant& failure)
{
    return failure_words(lead, service_error(failure));
}

ServiceError service_error(const QVariant& failure)
{
    if (failure.metaType() == QMetaType::fromType<ServiceError>())
        return failure.value<ServiceError>();
    return ServiceError::make(ServiceError::Kind::other, failure.toString());
}

QString may_have_happened_words(const QString& what, const ServiceError& e)
{
    return FailureWords{what, inert_bidi(e.text())}.joined();
}

}  // namespace ovx
