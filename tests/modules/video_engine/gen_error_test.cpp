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
        const char* want;
    } cases[] = {
        {K::io, "timed out: Operation timed out after 60000 milliseconds",
         "服务器长时间没有应答，网络慢或服务器繁忙（timed out: Operation timed out after 60000 milliseconds）"},
        // Reached, then silent: no connection problem.
        {K::io, "timed out: h went silent (no data for 15 s after the connection was made)",
         "服务器连上了，却一直没有回话（timed out: h went silent (no data for 15 s after the connection was made)）"},
        {K::io, "connection refused: Couldn't connect to server",
         "连不上服务器，服务器未开或被防火墙拦截（connection refused: Couldn't connect to server）"},
        {K::io, "Empty reply from server", "连接中途断开（Empty reply from server）"},
        {K::service, "HTTP Error 502: Bad Gateway", "服务器出错，请稍后再试（HTTP Error 502: Bad Gateway）"},
        {K::service, "积分不足", "积分不足"},
        {K::service, "model busy", "服务器拒绝了请求（model busy）"},
        {K::http_status, "HTTP Error 401: Unauthorized", "登录已失效或无权访问，请重新登录（HTTP Error 401: Unauthorized）"},
        {K::invalid_input, "[json.exception.parse_error.101] syntax error",
         "服务器的应答无法解析（[json.exception.parse_error.101] syntax error）"},
        {K::invalid_input, "a.jpg 超 10MB（base64 限制），请压缩后再加", "a.jpg 超 10MB（base64 限制），请压缩后再加"},
        {K::io, "", "网络或文件读写出错"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gen_error_text(GenError(c.kind, QString::fromUtf8(c.text))), QString::fromUtf8(c.want)) << c.text;
}
