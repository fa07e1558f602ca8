#pragma once
// Prices, estimates and the upstream balance. Two sets, one per operating
// mode; the caller picks the set, the functions never test the mode. No price
// is held in memory: every lookup reads its file again.
//
// User mode (points): user_pricing.json over the built-in table
// _USER_PRICE_FALLBACK; a video costs a price per second by resolution, an
// image a price per image by model ("image_<model>", else "image").
// Owner mode (upstream units): "768P" 0.0972 and "1080P" 0.1944 built in, other
// resolutions fetched and cached in pricing.json; the estimate takes a factor
// by the local hour (0–8: 0.3, 9–17: 1.0, 18–21: 0.8, 22–23: 0.5).
// Estimates are rounded half to even on the exact binary value.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace ovx {

inline constexpr int POINTS_PER_YUAN = 1;
// Top-up amounts offered, in currency units, in this order.
const std::vector<int>& RECHARGE_TIERS();
// Built-in upstream prices per second of video.
const std::vector<std::pair<const char*, double>>& _BUILTIN_PRICE();

// ---- user mode ----
std::optional<double> user_price_for(const GenContext& ctx, const QString& res);
std::optional<double> user_price_for(const QString& res);
bool user_model_priced(const GenContext& ctx, const std::optional<QString>& model);
bool user_model_priced(const std::optional<QString>& model);
std::optional<double> user_estimate(const GenContext& ctx, double dur, const QString& res);
std::optional<double> user_estimate(double dur, const QString& res);
std::optional<double> user_estimate_image(const GenContext& ctx, long long count,
                                          const std::optional<QString>& model = std::nullopt);
std::optional<double> user_estimate_image(long long count, const std::optional<QString>& model = std::nullopt);

// ---- owner mode ----
// The built-in price, else the cached one (a number in pricing.json).
std::optional<double> price_for(const GenContext& ctx, const QString& res);
std::optional<double> price_for(const QString& res);
double discount_factor(const QDateTime& now);
double discount_factor();
std::optional<double> estimate(const GenContext& ctx, double dur, const QString& res,
                               const std::optional<QDateTime>& now = std::nullopt);
std::optional<double> estimate(double dur, const QString& res, const std::optional<QDateTime>& now = std::nullopt);

// The walk over a pricing reply: every "768P", "1080P", "2K", "4K" member
// whose value is a number, at any depth, in the reply's order (a later one
// wins, in the place of the first); a resolution name holding an object or
// list is walked into. An object, {} when nothing was found.
Json _dig_prices(const Json& reply);

// Asks the upstream API for the model's prices (the configured model when
// none is given; neither: nothing is sent) and merges what it found into
// pricing.json. None on every failure, and when nothing was found.
std::optional<Json> fetch_pricing(const GenContext& ctx, const QString& key,
                                  const std::optional<QString>& model = std::nullopt);
std::optional<Json> fetch_pricing(const QString& key, const std::optional<QString>& model = std::nullopt);

// Merges `d` (an object, or null) into pricing.json and rewrites it (atomic,
// indent 1). A cache that is not JSON is replaced; one holding JSON that is
// not an object fails. Throws GenError (io).
void cache_prices(const GenContext& ctx, const Json& d);
void cache_prices(const Json& d);

// The upstream balance: the reply's "balance", else "balance" of its "data"
// object (a number, or a text holding one). Throws GenError: the request's
// failure as it is; (service) "余额字段解析失败: " + 200 characters of the
// reply when neither holds a value; (invalid_input) when it is no number.
double fetch_balance(const GenContext& ctx, const QString& key);
double fetch_balance(const QString& key);

}  // namespace ovx
