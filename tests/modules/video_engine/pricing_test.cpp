#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/pricing.h"

#include "gen_fixture.h"

using namespace ovx;
using namespace ovx::test;

namespace {

QDateTime at(int h, int m)
{
    return QDateTime(QDate(2025, 3, 7), QTime(h, m));
}

}  // namespace

TEST(GenPricing, DiscountBands)
{
    struct Case {
        int h, m;
        double f;
    } cases[] = {{0, 0, 0.3},  {8, 59, 0.3},  {9, 0, 1.0},  {17, 59, 1.0},
                 {18, 0, 0.8}, {21, 59, 0.8}, {22, 0, 0.5}, {23, 59, 0.5}};
    for (const Case& c : cases)
        EXPECT_EQ(discount_factor(at(c.h, c.m)), c.f) << c.h << ":" << c.m;
}

TEST(GenPricing, UserModeExamples)
{
    GenFolder g;  // user_pricing.json as seeded
    EXPECT_EQ(user_estimate(g.ctx, 8, QStringLiteral("768P")), 1.08);
    EXPECT_EQ(user_estimate(g.ctx, 15, QStringLiteral("1080P")), 4.05);
    EXPECT_EQ(user_estimate(g.ctx, 15, QStringLiteral("768P")), 2.03);  // 2.025000…01 in binary
    EXPECT_EQ(user_estimate(g.ctx, 8, QStringLiteral("4K")), std::nullopt);
    EXPECT_EQ(user_estimate_image(g.ctx, 3, QStringLiteral("tt-image-2.5")), 0.6);
    EXPECT_EQ(user_estimate_image(g.ctx, 2, QStringLiteral("other-model")), 0.2);
    EXPECT_EQ(user_estimate_image(g.ctx, 2), 0.2);
    EXPECT_TRUE(user_model_priced(g.ctx, QStringLiteral("tt-image-2")));
    EXPECT_FALSE(user_model_priced(g.ctx, QStringLiteral("other-model")));
    EXPECT_FALSE(user_model_priced(g.ctx, QString()));
    EXPECT_FALSE(user_model_priced(g.ctx, std::nullopt));

    struct Case {
        const char* name;
        QByteArray file;
        std::optional<double> p768;
        std::optional<double> p2k;
    } cases[] = {
        {"a text under 768P", "{\"768P\": \"0.2\", \"2K\": 0.5}", 0.135, 0.5},
        {"not JSON", "{768P: 0.2", 0.135, std::nullopt},
        {"a number in the file wins", "{\"768P\": 0.2}", 0.2, std::nullopt},
        {"true is no price", "{\"768P\": true}", 0.135, std::nullopt},
    };
    for (const Case& c : cases) {
        g.write(g.ctx.paths.user_pricing, c.file);
        EXPECT_EQ(user_price_for(g.ctx, QStringLiteral("768P")), c.p768) << c.name;
        EXPECT_EQ(user_price_for(g.ctx, QStringLiteral("2K")), c.p2k) << c.name;
    }
}

TEST(GenPricing, OwnerModeExamples)
{
    GenFolder g;
    EXPECT_EQ(estimate(g.ctx, 8, QStringLiteral("768P"), at(10, 0)), 0.7776);
    EXPECT_EQ(estimate(g.ctx, 8, QStringLiteral("1080P"), at(3, 0)), 0.4666);
    EXPECT_EQ(estimate(g.ctx, 5, QStringLiteral("2K"), at(10, 0)), std::nullopt);
    g.write(g.ctx.paths.pricing, "{\"768P\": 9, \"2K\": 0.5}");
    EXPECT_EQ(price_for(g.ctx, QStringLiteral("768P")), 0.0972);
    EXPECT_EQ(estimate(g.ctx, 5, QStringLiteral("2K"), at(19, 0)), 2.0);  // 5 × 0.5 × 0.8
    g.write(g.ctx.paths.pricing, "{\"2K\": ");
    EXPECT_EQ(price_for(g.ctx, QStringLiteral("2K")), std::nullopt);
}

TEST(GenPricing, PricingWalk)
{
    const Json reply = json_parse(R"({"768P": 0.1, "tiers": [{"2K": 0.5}, {"4K": "0.9"}],
                                      "1080P": {"note": "x", "4K": 1.2}, "more": {"2K": 0.6}})")
                           .value();
    EXPECT_EQ(_dig_prices(reply), json_parse(R"({"768P": 0.1, "2K": 0.6, "4K": 1.2})").value());
    EXPECT_EQ(_dig_prices(json_parse(R"({"a": [1, "2K"], "8K": 3})").value()), Json::object());
}

TEST(GenPricing, FetchPricingAndBalanceAgainstTheUpstreamApi)
{
    GenService g;
    g.owner_mode();
    g.gen.set_pricing(QStringLiteral("h3"), json_parse(R"({"data": [{"768P": 0.1}, {"2K": 0.5, "4K": "x"}]})").value());
    g.gen.set_pricing(QStringLiteral("bare"), Json{{"data", "none"}});
    g.write(g.ctx.paths.pricing, "{\"1080P\": 2, \"keep\": \"me\"}");

    const std::optional<Json> got = fetch_pricing(g.ctx, QStringLiteral("up-key"));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, json_parse(R"({"768P": 0.1, "2K": 0.5})").value());
    EXPECT_EQ(read_all(g.ctx.paths.pricing),
              QByteArray("{\n \"1080P\": 2,\n \"keep\": \"me\",\n \"768P\": 0.1,\n \"2K\": 0.5\n}"));
    EXPECT_EQ(estimate(g.ctx, 5, QStringLiteral("2K"), at(10, 0)), 2.5);

    const QByteArray before = read_all(g.ctx.paths.pricing);
    EXPECT_EQ(fetch_pricing(g.ctx, QStringLiteral("up-key"), QStringLiteral("bare")), std::nullopt);
    EXPECT_EQ(fetch_pricing(g.ctx, QStringLiteral("wrong-key")), std::nullopt);
    EXPECT_EQ(read_all(g.ctx.paths.pricing), before);

    // No model given or configured: nothing is sent.
    g.set_config({{"mode", "owner"}, {"upstream_api", g.fake.origin().toStdString()}});
    const int sent = int(g.fake.requests().size());
    EXPECT_EQ(fetch_pricing(g.ctx, QStringLiteral("up-key")), std::nullopt);
    EXPECT_EQ(int(g.fake.requests().size()), sent);

    // A cache holding JSON that is no object fails the merge (and so the fetch).
    g.write(g.ctx.paths.pricing, "[1]");
    EXPECT_THROW(cache_prices(g.ctx, Json{{"2K", 1}}), GenError);
    EXPECT_EQ(fetch_pricing(g.ctx, QStringLiteral("up-key"), QStringLiteral("h3")), std::nullopt);
    EXPECT_EQ(read_all(g.ctx.paths.pricing), QByteArray("[1]"));

    EXPECT_EQ(fetch_balance(g.ctx, QStringLiteral("up-key")), 12.5);  // {"code": 200, "data": {"balance": 12.5}}
}

TEST(GenPricing, BalanceReplies)
{
    GenService g;
    g.owner_mode();
    struct Case {
        const char* name;
        const char* reply;
        std::optional<double> balance;
        QString error;
    } cases[] = {
        {"number", R"({"balance": 12.5})", 12.5, {}},
        {"text", R"({"balance": "12.5"})", 12.5, {}},
        {"null, then data", R"({"balance": null, "data": {"balance": 7}})", 7.0, {}},
        {"zero is a value", R"({"balance": 0, "data": {"balance": 7}})", 0.0, {}},
        {"none anywhere", R"({"code": 200, "msg": "成功", "data": {"quota": 1}})", std::nullopt,
         QStringLiteral("余额字段解析失败: {\"code\": 200, \"msg\": \"成功\", \"data\": {\"quota\": 1}}")},
    };
    for (const Case& c : cases) {
        g.fake.route("GET", "/v1/skills/balance",
                     [r = json_parse(c.reply).value()](const FakeRequest&) { return FakeReply::json(r); });
        if (c.balance) {
            EXPECT_EQ(fetch_balance(g.ctx, QStringLiteral("up-key")), *c.balance) << c.name;
        } else {
            try {
                fetch_balance(g.ctx, QStringLiteral("up-key"));
                ADD_FAILURE() << c.name;
            } catch (const GenError& e) {
                EXPECT_EQ(e.text(), c.error) << c.name;
            }
        }
    }
    // The message holds at most 200 characters of the reply.
    const Json long_reply{{"msg", std::string(300, 'x')}};
    g.fake.route("GET", "/v1/skills/balance", [long_reply](const FakeRequest&) { return FakeReply::json(long_reply); });
    try {
        fetch_balance(g.ctx, QStringLiteral("up-key"));
        ADD_FAILURE();
    } catch (const GenError& e) {
        EXPECT_EQ(e.text(), QString(QStringLiteral("余额字段解析失败: {\"msg\": \"") + QString(191, QLatin1Char('x'))));
    }
}
