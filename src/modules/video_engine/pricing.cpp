/*
 * Works out what a video or image costs and reads the upstream balance. The two lookups run in
 * opposite order: user_price_for lets the price file override the built-in table, while price_for
 * asks the built-in table first. The estimates multiply a looked-up price and pass on an empty
 * result when there is none, so "no price" stays distinct from a price of 0. fetch_pricing fills
 * the file that price_for later reads: request, walk over the reply, then a merge under a lock.
 * The overloads without a context at the end run the same code on the process-wide one.
 */
#include "modules/video_engine/pricing.h"

#include "common/atomic_file.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "modules/video_engine/paths.h"
#include "modules/video_engine/remote.h"

#include <QFileInfo>

namespace ovx {

const std::vector<int>& RECHARGE_TIERS()
{
    static const std::vector<int> tiers = {10, 50, 100, 200, 500, 1000, 2000};
    return tiers;
}

const std::vector<std::pair<const char*, double>>& _BUILTIN_PRICE()
{
    static const std::vector<std::pair<const char*, double>> table = {{"768P", 0.0972}, {"1080P", 0.1944}};
    return table;
}

namespace {

// A JSON number (not a truth value) as a double.
std::optional<double> number(const Json& v)
{
    // JSON true and false are not numbers to this test, so a price of true counts as no price.
    if (v.is_number())
        return v.get<double>();
    return std::nullopt;
}

// The object a price file holds ({} when it is missing or cannot be used;
// a damaged one is kept aside and reported by the store rule).
// `other_json`: the file holds JSON of another kind.
Json read_price_file(const QString& path, bool* other_json = nullptr)
{
    // Starts as an empty object, so an unset path gives {} and callers can search the result
    // directly.
    Json v = Json::object();
    if (!path.isEmpty())
        gen_detail::read_object_file(path, &v, other_json);
    return v;
}

void dig(const Json& v, Json& prices)
{
    static const char* const names[] = {"768P", "1080P", "2K", "4K"};
    if (v.is_object()) {
        for (const auto& [k, val] : v.items()) {
            bool named = false;
            for (const char* n : names)
                named = named || k == n;
            // A price given as text, such as "768P": "0.1", goes to the else branch, where dig
            // finds neither object nor list and adds nothing.
            if (named && val.is_number())
                prices[k] = val;
            else
                dig(val, prices);
        }
    } else if (v.is_array()) {
        for (const Json& e : v)
            dig(e, prices);
    }
}

}  // namespace

std::optional<double> user_price_for(const GenContext& ctx, const QString& res)
{
    const std::string k = res.toStdString();
    std::optional<double> found;
    // An error while reading leaves `found` empty, so the lookup goes on to the built-in table
    // instead of failing.
    quietly([&] {
        const Json file = read_price_file(ctx.paths.user_pricing);
        const auto it = file.find(k);
        if (it != file.end())
            found = number(*it);
    });
    // Tests for presence, not for value: a 0 in the file is a price and hides the built-in one. A
    // member that is not a number leaves `found` empty.
    if (found)
        return found;
    for (const auto& [key, price] : _USER_PRICE_FALLBACK())
        if (k == key)
            return price;
    return std::nullopt;
}

bool user_model_priced(const GenContext& ctx, const std::optional<QString>& model)
{
    if (!model || model->isEmpty())
        return false;
    // Only the model's own entry counts here. The general "image" price, which user_estimate_image
    // would fall back on, does not make a model priced.
    return user_price_for(ctx, QStringLiteral("image_") + *model).has_value();
}

std::optional<double> user_estimate(const GenContext& ctx, double dur, const QString& res)
{
    const std::optional<double> price = user_price_for(ctx, res);
    if (!price)
        return std::nullopt;
    // 10 seconds at 0.135 give 1.35.
    return textform::round_to(dur * *price, 2);
}

std::optional<double> user_estimate_image(const GenContext& ctx, long long count, const std::optional<QString>& model)
{
    const QString key = model && !model->isEmpty() ? QStringLiteral("image_") + *model : QStringLiteral("image");
    // Three images at 0.2 for "tt-image-2.5" give 0.6; a model without its own entry takes the
    // "image" price, so at 0.1 three images give 0.3.
    std::optional<double> price = user_price_for(ctx, key);
    if (!price)
        price = user_price_for(ctx, QStringLiteral("image"));
    if (!price)
        return std::nullopt;
    return textform::round_to(double(count) * *price, 2);
}

std::optional<double> price_for(const GenContext& ctx, const QString& res)
{
    const std::string k = res.toStdString();
    // A "768P" or "1080P" in pricing.json has no effect, because the built-in price returns before
    // the file is opened.
    for (const auto& [key, price] : _BUILTIN_PRICE())
        if (k == key)
            return price;
    std::optional<double> found;
    quietly([&] {
        const Json file = read_price_file(ctx.paths.pricing);
        const auto it = file.find(k);
        if (it != file.end())
            found = number(*it);
    });
    return found;
}

double discount_factor(const QDateTime& now)
{
    // Only the hour counts, so each rate holds up to the last minute before the next bound: 8:59
    // still gives 0.3, 22:00 already 0.5.
    const int hour = now.time().hour();
    if (hour < 9)
        return 0.3;
    if (hour >= 18 && hour < 22)
        return 0.8;
    if (hour >= 22)
        return 0.5;
    return 1.0;
}

std::optional<double> estimate(const GenContext& ctx, double dur, const QString& res,
                               const std::optional<QDateTime>& now)
{
    const QDateTime t = now ? *now : ctx.local_now();
    const std::optional<double> price = price_for(ctx, res);
    if (!price)
        return std::nullopt;
    // 10 seconds of "768P" at 20:00: 0.972 times 0.8 gives 0.7776.
    return textform::round_to((dur * *price) * discount_factor(t), 4);
}

Json _dig_prices(const Json& reply)
{
    Json prices = Json::object();
    dig(reply, prices);
    return prices;
}

void cache_prices(const GenContext& ctx, const Json& d)
{
    const QString path = ctx.paths.pricing;
    if (path.isEmpty())
        throw GenError::io(QStringLiteral("the generation client's paths are not set"));
    // Held from the read to the rewrite; otherwise two merges could read the same old content and
    // the later write would drop the other's prices.
    std::lock_guard lk(file_lock("pricing", path));
    bool other_json = false;
    Json old = read_price_file(path, &other_json);
    // Thrown before anything is merged or saved.
    if (other_json)
        throw GenError::io(QStringLiteral("pricing.json holds no object"));
    // Members of `d` replace those of the same name and the rest stay. A null `d` merges nothing,
    // yet the file is still rewritten.
    if (d.is_object())
        for (const auto& [k, v] : d.items())
            old[k] = v;
    gen_detail::save_pretty(path, old);
}

std::optional<Json> fetch_pricing(const GenContext& ctx, const QString& key, const std::optional<QString>& model)
{
    std::optional<Json> out;
    quietly([&] {
        QString m = model && !model->isEmpty() ? *model : _upstream_model(ctx);
        if (m.isEmpty())
            return;
        const Json reply = _req(ctx, key, _upstream_base(ctx) + QStringLiteral("/v1/skills/models/") + m +
                                              QStringLiteral("/pricing"),
                                std::nullopt, QStringLiteral("GET"), 30);
        Json prices = _dig_prices(reply);
        // Leaves before the merge, so a reply without prices does not touch the cache.
        if (prices.empty())
            return;
        // Comes before `out` is set: when the cache cannot be written, the caller gets no prices
        // even though the reply held some.
        cache_prices(ctx, prices);
        out = std::move(prices);
    });
    return out;
}

double fetch_balance(const GenContext& ctx, const QString& key)
{
    const Json d = _req(ctx, key, _upstream_base(ctx) + QStringLiteral("/v1/skills/balance"), std::nullopt,
                        QStringLiteral("GET"), 30);
    Json v;
    if (d.is_object()) {
        v = member(d, "balance");
        // A "balance" that is present but null is treated like an absent one, so the nested value
        // still gets its turn.
        if (v.is_null()) {
            const Json& data = member(d, "data");
            if (data.is_object())
                v = member(data, "balance");
        }
    }
    // Also reached when the reply is no object at all, since `v` was then never set.
    if (v.is_null())
        throw GenError(GenError::Kind::service, QStringLiteral("余额字段解析失败: ") + json_excerpt(d, 200));
    if (v.is_number() && !v.is_boolean())
        return v.get<double>();
    // A text such as "12.5" is returned as 12.5; one that does not parse falls through to the
    // error below, as do true, false, objects and lists.
    if (v.is_string())
        if (const std::optional<double> x = textform::float_from_text(qs(v.get<std::string>())))
            return *x;
    throw GenError(GenError::Kind::invalid_input,
                   QStringLiteral("余额不是数字: ") + json_excerpt(v, 100));
}

std::optional<double> user_price_for(const QString& res)
{
    return user_price_for(*gen_context(), res);
}

bool user_model_priced(const std::optional<QString>& model)
{
    return user_model_priced(*gen_context(), model);
}

std::optional<double> user_estimate(double dur, const QString& res)
{
    return user_estimate(*gen_context(), dur, res);
}

std::optional<double> user_estimate_image(long long count, const std::optional<QString>& model)
{
    return user_estimate_image(*gen_context(), count, model);
}

std::optional<double> price_for(const QString& res)
{
    return price_for(*gen_context(), res);
}

double discount_factor()
{
    // The hour comes from the context's own clock, the same one estimate uses when no time is
    // given.
    return discount_factor(gen_context()->local_now());
}

std::optional<double> estimate(double dur, const QString& res, const std::optional<QDateTime>& now)
{
    return estimate(*gen_context(), dur, res, now);
}

std::optional<Json> fetch_pricing(const QString& key, const std::optional<QString>& model)
{
    return fetch_pricing(*gen_context(), key, model);
}

void cache_prices(const Json& d)
{
    cache_prices(*gen_context(), d);
}

double fetch_balance(const QString& key)
{
    return fetch_balance(*gen_context(), key);
}

}  // namespace ovx
