/*
 * Turns a requested bit rate into ffmpeg video arguments and reads bit rates from loosely typed
 * stored settings. Stored values go through whole_number, whose failure becomes an exception in
 * abr_codec_args and abr_target_kbps but the minimum rate in resolve_out_kbps. Nothing here keeps
 * state.
 */
#include "config/encoder_rate.h"

#include "common/text_forms.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace ovx {

namespace {

// A stored value as a whole number: numbers truncate toward zero, texts must hold a
// whole decimal number, booleans count as 0/1; anything else fails.
std::optional<long long> whole_number(const Json& v)
{
    // Booleans are handled first, so true becomes 1 and false 0 before the number tests.
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_float())
        return textform::int_from_float(v.get<double>());
    if (v.is_string())
        return textform::int_from_text(qs(v.get<std::string>()));
    return std::nullopt;
}

QString rate(long long k)
{
    return QStringLiteral("%1k").arg(k);
}

long long clamp_out(long long k)
{
    return std::max<long long>(OUT_KBPS_MIN, std::min<long long>(OUT_KBPS_MAX, k));
}

QStringList codec_args(const QString& enc, long long kbps)
{
    // A target below 1200 is raised to it. For 2500 the list holds a rate and minimum of 2500k, a
    // maximum of 3000k and a buffer of 5000k.
    const long long k = std::max<long long>(1200, kbps);
    const long long max = k + k / 5;  // k × 1.2 with the fraction dropped (k > 0)
    const long long buf = 2 * k;
    const QStringList rc{"-b:v", rate(k), "-minrate", rate(k), "-maxrate", rate(max), "-bufsize", rate(buf)};
    if (enc == QLatin1String("h264_nvenc"))
        return QStringList{"-c:v", "h264_nvenc", "-preset", "fast", "-bf", "0"} + rc;
    if (enc == QLatin1String("h264_qsv"))
        return QStringList{"-c:v", "h264_qsv"} + rc;
    if (enc == QLatin1String("h264_amf"))
        return QStringList{"-c:v", "h264_amf", "-quality", "balanced"} + rc;
    return QStringList{"-c:v", "libx264", "-preset", "veryfast", "-bf", "0"} + rc;
}

}  // namespace

QStringList abr_codec_args(const QString& enc, double kbps)
{
    const auto k = textform::int_from_float(kbps);
    if (!k)
        throw std::invalid_argument("abr_codec_args: bit rate is not a number");
    return codec_args(enc, *k);
}

QStringList abr_codec_args(const QString& enc, const Json& kbps)
{
    const auto k = whole_number(kbps);
    if (!k)
        throw std::invalid_argument("abr_codec_args: bit rate is not a whole number");
    return codec_args(enc, *k);
}

int resolve_out_kbps(const Json& mode, const Json& src_kbps)
{
    if (mode.is_null() || (mode.is_string() && (mode.get<std::string>().empty() || mode.get<std::string>() == "small")))
        return OUT_KBPS_MIN;
    // "src" matches in any letter case. "SMALL" matches neither test, fails as a number below and
    // so ends at the minimum as well.
    if (mode.is_string() && qs(mode.get<std::string>()).toLower() == QLatin1String("src")) {
        long long k = 0;
        // A null, zero or empty source rate leaves k at 0 and gives 1500; a source of 8000 stays
        // 8000 and one of 20000 becomes 15000.
        if (!src_kbps.is_null() && json_truthy(src_kbps)) {
            const auto v = whole_number(src_kbps);
            if (!v)
                return OUT_KBPS_MIN;
            k = *v;
        }
        return k <= 0 ? OUT_KBPS_MIN : int(clamp_out(k));
    }
    const auto k = whole_number(mode);
    return k ? int(clamp_out(*k)) : OUT_KBPS_MIN;
}

int abr_target_kbps(int /*w*/, int /*h*/, int /*src_kbps*/, const Json& target)
{
    if (!json_truthy(target))
        return 1500;
    const auto k = whole_number(target);
    if (!k)
        throw std::invalid_argument("abr_target_kbps: target is not a whole number");
    // A target of 800 becomes 1000. The upper bound keeps the conversion to int in range for a
    // very large stored number.
    return int(std::max<long long>(1000, std::min<long long>(*k, std::numeric_limits<int>::max())));
}

}  // namespace ovx
