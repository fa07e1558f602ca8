#include "modules/account/api_worker.h"
#include "modules/account/err_text.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <gtest/gtest.h>

using namespace ovx;

TEST(ErrText, HumanErrRules)
{
    const QString enc = QStringLiteral("本机字符编码异常（电脑名含中文会导致，改成英文后重启软件即可）");
    const QString ssl = QStringLiteral("安全连接被拦截（多为梯子 / 代理 / 安全软件的网页防护，退出它们再试）");
    const QString slow = QStringLiteral("连不上服务器（检查网络；若开着梯子或代理，先关掉再试）");
    const QString refused = QStringLiteral("服务器拒绝连接（可能被防火墙 / 安全软件拦了）");
    const QString long_text = QString(300, QLatin1Char('X'));
    const QString emoji_text = QString(200, QChar(0x4E00)) + QStringLiteral("😀");
    const struct {
        const char* name;
        QString in;
        QString out;
    } rows[] = {
        {"surrogate", QStringLiteral("'utf-8' codec can't encode: surrogates not allowed"), enc},
        {"codec+encode", QStringLiteral("codec cannot ENCODE"), enc},
        {"codec alone", QStringLiteral("codec trouble"), QStringLiteral("codec trouble")},
        {"ssl beats time-out", QStringLiteral("SSL handshake timed out"), ssl},
        {"our ssl tag", QStringLiteral("ssl: certificate verify failed"), ssl},
        {"certificate", QStringLiteral("bad Certificate"), ssl},
        {"our time-out tag", QStringLiteral("timed out: no connection to h within 15 s"), slow},
        {"reached, then silent", QStringLiteral("timed out: h went silent (no data for 15 s after the connection was made)"),
         QStringLiteral("服务器连上了，却一直没有回话（可能正忙或出了故障）")},
        {"timeout", QStringLiteral("Timeout was reached"), slow},
        {"401", QStringLiteral("HTTP Error 401: Unauthorized"), QStringLiteral("账号或密码不对")},
        {"404", QStringLiteral("HTTP Error 404: Not Found"), QStringLiteral("该功能暂不可用（服务器尚未更新）")},
        {"429", QStringLiteral("HTTP Error 429: Too Many Requests"), QStringLiteral("请求太频繁，请等一会儿再试")},
        {"our refused tag", QStringLiteral("connection refused: Failed to connect"), refused},
        {"unreachable", QStringLiteral("Network is unreachable"), refused},
        {"500 unchanged", QStringLiteral("HTTP Error 500: Internal Server Error"),
         QStringLiteral("HTTP Error 500: Internal Server Error")},
        {"our too-slow tag", QStringLiteral("too slow: no whole reply from h within 30 s"),
         QStringLiteral("服务器回复太慢，已放弃等待，请稍后再试")},
        {"headers too large", QStringLiteral("reply too large: the headers from h exceed 262144 bytes"),
         QStringLiteral("服务器的回复头过大（已停止接收），多半是服务器出了问题，请稍后再试")},
        {"a header line too long", QStringLiteral("reply too large: a header line from h is longer than 102400 bytes"),
         QStringLiteral("服务器的回复头过大（已停止接收），多半是服务器出了问题，请稍后再试")},
        {"malformed", QStringLiteral("reply malformed: Weird server reply"),
         QStringLiteral("服务器的回复格式不对，读不了，多半是服务器出了问题，请稍后再试")},
        {"long cut to 120", long_text, long_text.left(120)},
        {"cut counts code points", emoji_text, QString(120, QChar(0x4E00))},
    };
    for (const auto& r : rows)
        EXPECT_EQ(human_err(r.in), r.out) << r.name;
}

TEST(ErrText, ErrMsgPrefersDetail)
{
    const struct {
        const char* name;
        ServiceError e;
        QString out;
    } rows[] = {
        {"detail", ServiceError::http(400, "Bad Request", "{\"detail\": \"原密码不对\"}"), QStringLiteral("原密码不对")},
        {"no detail", ServiceError::http(401, "Unauthorized", "{\"x\": 1}"), QStringLiteral("HTTP Error 401: Unauthorized")},
        {"not JSON", ServiceError::http(502, "Bad Gateway", "<html>"), QStringLiteral("HTTP Error 502: Bad Gateway")},
        {"not UTF-8", ServiceError::http(400, "Bad Request", "{\"detail\": \"\xff\"}"),
         QStringLiteral("HTTP Error 400: Bad Request")},
        {"JSON list", ServiceError::http(400, "Bad Request", "[\"detail\"]"), QStringLiteral("HTTP Error 400: Bad Request")},
        {"time-out", ServiceError::make(ServiceError::Kind::network, QStringLiteral("timed out: x")),
         QStringLiteral("timed out: x")},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(err_msg(r.e), r.out) << r.name;
        EXPECT_EQ(err_msg(r.e), r.out) << r.name << " (asked twice)";
        EXPECT_EQ(err_msg(QVariant::fromValue(r.e)), r.out) << r.name << " (as a worker's failure)";
    }
}

// A failed step leads with a Chinese sentence; the library's own text follows
// apart, and only when it adds something.
TEST(ErrText, FailureWords)
{
    using K = ServiceError::Kind;
    const QString lead = QStringLiteral("登录失败");
    const struct {
        const char* name;
        ServiceError e;
        QString sentence;
        QString detail;
    } rows[] = {
        {"the service explains", ServiceError::http(400, "Bad Request", "{\"detail\": \"账号或密码错误\"}"),
         QStringLiteral("登录失败：账号或密码错误"), {}},
        {"its words without directional controls",
         ServiceError::http(400, "Bad Request", "{\"detail\": \"看附件\\u202egpj.exe\"}"),
         QStringLiteral("登录失败：看附件gpj.exe"), {}},
        {"refused connection", ServiceError::make(K::network, QStringLiteral("connection refused: Failed to connect")),
         QStringLiteral("登录失败：服务器拒绝连接（可能被防火墙 / 安全软件拦了）"),
         QStringLiteral("connection refused: Failed to connect")},
        {"time-out", ServiceError::make(K::network, QStringLiteral("timed out: no connection to h within 5 s")),
         QStringLiteral("登录失败：连不上服务器（检查网络；若开着梯子或代理，先关掉再试）"),
         QStringLiteral("timed out: no connection to h within 5 s")},
        {"HTTP 500 without detail", ServiceError::http(500, "Internal Server Error", "<html>"),
         QStringLiteral("登录失败：服务器出错了（HTTP 500），请稍后再试"),
         QStringLiteral("HTTP Error 500: Internal Server Error")},
        {"HTTP 403 without detail", ServiceError::http(403, "Forbidden", "{}"),
         QStringLiteral("登录失败：服务器拒绝了这个请求（HTTP 403）"), QStringLiteral("HTTP Error 403: Forbidden")},
        {"other network failure", ServiceError::make(K::network, QStringLiteral("Recv failure: Connection reset by peer")),
         QStringLiteral("登录失败：网络异常，没能连上服务器"), QStringLiteral("Recv failure: Connection reset by peer")},
        {"reply not JSON", ServiceError::make(K::reply, QStringLiteral("reply is not JSON")),
         QStringLiteral("登录失败：服务器的回复无法识别（可能正在维护），请稍后再试"), QStringLiteral("reply is not JSON")},
        {"our own Chinese words", ServiceError::make(K::other, QStringLiteral("未登录")), QStringLiteral("登录失败：未登录"),
         {}},
        {"a library's words", ServiceError::make(K::other, QStringLiteral("bad_alloc")),
         QStringLiteral("登录失败：出了意外"), QStringLiteral("bad_alloc")},
    };
    for (const auto& r : rows) {
        const FailureWords w = failure_words(lead, QVariant::fromValue(r.e));
        EXPECT_EQ(w.sentence, r.sentence) << r.name;
        EXPECT_EQ(w.detail, r.detail) << r.name;
        EXPECT_EQ(w.joined(), r.detail.isEmpty() ? r.sentence : r.sentence + QStringLiteral("\n详情：") + r.detail)
            << r.name;
    }
}

namespace {

struct WorkerOutcome {
    int calls = 0;
    bool ok = false;
    QVariant value;
};

WorkerOutcome run_worker(ApiWorker::Fn fn)
{
    WorkerOutcome o;
    QObject owner;
    QPointer<ApiWorker> w = new ApiWorker(std::move(fn));
    QObject::connect(w, &ApiWorker::done, &owner, [&](bool ok, const QVariant& v) {
        ++o.calls;
        o.ok = ok;
        o.value = v;
    });
    w->start();
    QElapsedTimer t;
    t.start();
    while (w && t.elapsed() < ovx::test::test_limit_ms(30000))  // reported, then deleted by itself
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(w.isNull()) << "the worker deletes itself";
    return o;
}

}  // namespace

TEST(ApiWorker, ReportsOnceAndDeletesItself)
{
    WorkerOutcome o = run_worker([] { return QVariant(QStringLiteral("r")); });
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.value.toString(), QStringLiteral("r"));

    o = run_worker([] { return QVariant(); });
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(o.ok);
    EXPECT_FALSE(o.value.isValid());

    o = run_worker([]() -> QVariant { throw ServiceError::http(401, "Unauthorized", "{\"detail\": \"d\"}"); });
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(o.value.metaType(), QMetaType::fromType<ServiceError>());
    EXPECT_EQ(o.value.value<ServiceError>().status(), 401);
    EXPECT_EQ(err_msg(o.value), QStringLiteral("d"));
    EXPECT_EQ(human_err(o.value), QStringLiteral("账号或密码不对"));

    o = run_worker([]() -> QVariant { throw std::runtime_error("未登录"); });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(err_msg(o.value), QStringLiteral("未登录"));
}
