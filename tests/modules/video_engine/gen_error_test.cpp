// What the operator reads of a failure of the generation client.

#include "modules/video_engine/gen_error.h"

#include <gtest/gtest.h>

using namespace ovx;

TEST(GenErrorText, ChineseFirstTheTechnicalTextAfter)
{
    using K = GenError::Kind;
    struct Case {
        K kind;
        const char* text;
        int status;
        const char* want;
        const char* cause;  // the reason in a text of unknown outcome: no advice; "" as `want`
    } cases[] = {
        {K::io, "timed out: Operation timed out after 60000 milliseconds", 0,
         "服务器长时间没有应答，网络慢或服务器繁忙（timed out: Operation timed out after 60000 milliseconds）", ""},
        // Reached, then silent: no connection problem.
        {K::io, "timed out: h went silent (no data for 15 s after the connection was made)", 0,
         "服务器连上了，却一直没有回话（timed out: h went silent (no data for 15 s after the connection was made)）", ""},
        {K::io, "connection refused: Couldn't connect to server", 0,
         "连不上服务器，服务器未开或被防火墙拦截（connection refused: Couldn't connect to server）", ""},
        {K::io, "Empty reply from server", 0, "连接中途断开（Empty reply from server）", ""},
        {K::service, "HTTP Error 502: Bad Gateway", 502, "服务器出错，请稍后再试（HTTP Error 502: Bad Gateway）",
         "服务器出错（HTTP Error 502）"},
        // A server error in the service's words: a retry it advises may charge twice.
        {K::service, "服务繁忙，请稍后再试", 503, "服务繁忙，请稍后再试", "服务器出错（HTTP Error 503）"},
        {K::service, "积分不足", 402, "积分不足", ""},
        {K::service, "model busy", 0, "服务器拒绝了请求（model busy）", ""},
        {K::http_status, "HTTP Error 401: Unauthorized", 401, "登录已失效或无权访问，请重新登录（HTTP Error 401: Unauthorized）",
         "登录已失效或无权访问（HTTP Error 401: Unauthorized）"},
        {K::http_status, "HTTP Error 429: Too Many Requests", 429, "请求太频繁，请稍后再试（HTTP Error 429: Too Many Requests）",
         "请求太频繁（HTTP Error 429: Too Many Requests）"},
        {K::invalid_input, "[json.exception.parse_error.101] syntax error", 0,
         "服务器的应答无法解析（[json.exception.parse_error.101] syntax error）", ""},
        {K::invalid_input, "a.jpg 超 10MB（base64 限制），请压缩后再加", 0, "a.jpg 超 10MB（base64 限制），请压缩后再加", ""},
        {K::io, "", 0, "网络或文件读写出错", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GenError e(c.kind, QString::fromUtf8(c.text));
        e.set_status(c.status);
        EXPECT_EQ(gen_error_text(e), QString::fromUtf8(c.want));
        EXPECT_EQ(gen_error_cause(e), QString::fromUtf8(*c.cause ? c.cause : c.want));
        EXPECT_FALSE(gen_error_cause(e).contains(QStringLiteral("再试")));
    }
}
