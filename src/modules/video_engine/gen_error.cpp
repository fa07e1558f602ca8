#include "modules/video_engine/gen_error.h"

#include <QList>

#include <algorithm>

namespace ovx {

namespace {

// CJK letters and punctuation, full-width forms, and the marks our own
// texts begin with.
bool chinese(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           c == U'⛔' || c == U'✅';
}

// Our own invalid-input texts may begin with a file name ("a.jpg 超 10MB…"):
// any Chinese in them means they were written for the operator.
bool for_the_operator(GenError::Kind kind, const QString& s)
{
    const QList<uint> cps = s.trimmed().toUcs4();
    if (cps.isEmpty())
        return false;
    if (kind != GenError::Kind::invalid_input)
        return chinese(cps[0]);
    return std::any_of(cps.begin(), cps.end(), [](uint c) { return chinese(c); });
}

// What happened, and what the operator may do about it (empty: nothing to add).
struct Lead {
    QString cause;
    QString advice;
};

Lead lead_for(GenError::Kind kind, const QString& text)
{
    const QString low = text.toLower();
    auto has = [&](const char* w) { return low.contains(QLatin1String(w)); };
    if (has("http error 401") || has("http error 403"))
        return {QStringLiteral("登录已失效或无权访问"), QStringLiteral("请重新登录")};
    if (has("http error 404"))
        return {QStringLiteral("服务器上没有这个地址"), {}};
    if (has("http error 429"))
        return {QStringLiteral("请求太频繁"), QStringLiteral("请稍后再试")};
    if (has("http error 5"))
        return {QStringLiteral("服务器出错"), QStringLiteral("请稍后再试")};
    if (has("http error"))
        return {QStringLiteral("服务器拒绝了请求"), {}};
    // Reached, then silent: no connection problem.
    if (has("went silent"))
        return {QStringLiteral("服务器连上了，却一直没有回话"), {}};
    if (has("timed out") || has("timeout"))
        return {QStringLiteral("服务器长时间没有应答，网络慢或服务器繁忙"), {}};
    if (has("ssl") || has("certificate"))
        return {QStringLiteral("安全连接失败，可能被代理或安全软件拦截"), {}};
    if (has("resolve"))
        return {QStringLiteral("找不到服务器"), QStringLiteral("请检查网络")};
    if (has("connection refused") || has("couldn't connect") || has("could not connect"))
        return {QStringLiteral("连不上服务器，服务器未开或被防火墙拦截"), {}};
    if (has("partial") || has("transfer closed") || has("connection reset") || has("recv failure") ||
        has("empty reply"))
        return {QStringLiteral("连接中途断开"), {}};
    switch (kind) {
    case GenError::Kind::invalid_input:
        return {QStringLiteral("服务器的应答无法解析"), {}};
    case GenError::Kind::service:
    case GenError::Kind::http_status:
        return {QStringLiteral("服务器拒绝了请求"), {}};
    case GenError::Kind::io:
        break;
    }
    return {QStringLiteral("网络或文件读写出错"), {}};
}

QString explained(GenError::Kind kind, const QString& text, bool with_advice = true)
{
    if (for_the_operator(kind, text))
        return text;
    const QString t = text.trimmed();
    const Lead lead = lead_for(kind, t);
    const QString head =
        with_advice && !lead.advice.isEmpty() ? lead.cause + QStringLiteral("，") + lead.advice : lead.cause;
    return t.isEmpty() ? head : head + QStringLiteral("（") + t + QStringLiteral("）");
}

}  // namespace

QString gen_error_text(const GenError& e)
{
    return explained(e.kind(), e.text());
}

QString gen_error_text(const QString& technical)
{
    return explained(GenError::Kind::io, technical);
}

QString gen_error_cause(const GenError& e)
{
    // A server error is said by its status, whatever words came with it:
    // they may advise the very retry that could charge twice.
    if (e.status() >= 500)
        return QStringLiteral("服务器出错（HTTP Error %1）").arg(e.status());
    return explained(e.kind(), e.text(), false);
}

}  // namespace ovx
