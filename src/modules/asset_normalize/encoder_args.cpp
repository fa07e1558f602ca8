/*
 * Builds the encoder part of an ffmpeg command: codec, constant bit rate, profile, level and
 * colour tags. EncodePlan::args calls _encoder_args for each attempt, while plan_encode puts
 * _signal_args into the shared head. For a hardware attempt the encoder's name comes from an
 * override installed by ScopedEncoderChoice, else from detection. That override is one
 * process-wide value behind a mutex, so it reaches conversions on other threads too.
 */
#include "modules/asset_normalize/encoder_args.h"

#include "common/values.h"
#include "config/encoder_choice.h"
#include "config/encoder_rate.h"
#include "engine/normalize/standard.h"

#include <cmath>
#include <mutex>

namespace ovx::asset_normalize {

namespace {

std::mutex& choice_mu()
{
    static std::mutex m;
    return m;
}

EncoderChoice& choice_override()
{
    static EncoderChoice c;
    return c;
}

QString choose_encoder()
{
    // The choice is copied under the lock and called after it is released, so a slow choice, or
    // one that itself installs an override, cannot block on this mutex.
    EncoderChoice c;
    {
        std::lock_guard lock(choice_mu());
        c = choice_override();
    }
    return c ? c() : detect_encoder();
}

QString kbit(long long k)
{
    return QString::number(k) + QLatin1Char('k');
}

}  // namespace

// Overrides nest: each keeps the one it displaced and puts it back at its end, so they must end in
// reverse order of their making. An empty choice brings detection back.
ScopedEncoderChoice::ScopedEncoderChoice(EncoderChoice choice)
{
    std::lock_guard lock(choice_mu());
    previous_ = std::move(choice_override());
    choice_override() = std::move(choice);
}

ScopedEncoderChoice::~ScopedEncoderChoice()
{
    std::lock_guard lock(choice_mu());
    choice_override() = std::move(previous_);
}

QString _pick_level(const Json& w, const Json& h, const Json& fps)
{
    const std::optional<double> wf = float_of(w), hf = float_of(h), ff = float_of(fps);
    if (!wf || !hf || !ff || !std::isfinite(*wf) || !std::isfinite(*hf) || !std::isfinite(*ff))
        return QStringLiteral("4.0");
    // Macroblocks per second, with partial 16-pixel blocks counted whole: 1080x1920 at 30 fps is
    // 68 * 120 * 30 = 244800, within 4.0; at 60 fps it is 489600, which needs 4.2.
    const double mbps = std::ceil(*wf / 16.0) * std::ceil(*hf / 16.0) * *ff;
    static const std::pair<const char*, double> levels[] = {
        {"4.0", 245760}, {"4.2", 522240}, {"5.0", 589824}, {"5.1", 983040}};
    for (const auto& [level, limit] : levels)
        if (mbps <= limit)
            return QString::fromLatin1(level);
    return QStringLiteral("5.1");
}

QStringList _signal_args()
{
    // These options only label the stream; the samples are brought to TV range by the last scale
    // in video_filter, so the two must agree.
    return {QStringLiteral("-colorspace"),      QStringLiteral("bt709"), QStringLiteral("-color_primaries"),
            QStringLiteral("bt709"),            QStringLiteral("-color_trc"), QStringLiteral("bt709"),
            QStringLiteral("-color_range"),     QStringLiteral("tv"),    QStringLiteral("-chroma_sample_location"),
            QStringLiteral("left")};
}

QStringList _encoder_args(bool use_gpu, const QString& /*ovx_home*/, const Json& profile, const Json& abr_kbps,
                          const Json& w, const Json& h, const Json& fps)
{
    const normalize::Standard st = normalize::current_standard();
    // A profile or bit rate that does not convert throws to the caller, since both are read before
    // the try below. A readable but unlisted profile becomes main.
    QString prof = is_empty(profile) ? QStringLiteral("main") : require_str(profile, "profile").toLower();
    if (prof != u"high" && prof != u"main" && prof != u"baseline")
        prof = QStringLiteral("main");
    const long long k = is_empty(abr_kbps) ? st.BITRATE_KBPS : require_int(abr_kbps, "abr_kbps");
    const QString level = _pick_level(is_empty(w) ? Json(st.W) : w, is_empty(h) ? Json(st.H) : h,
                                      is_empty(fps) ? Json(st.FPS) : fps);
    const QStringList fix = {QStringLiteral("-profile:v"), prof, QStringLiteral("-level"), level};

    // Rate, floor, ceiling and buffer share one value, which nal-hrd=cbr relies on; the buffer
    // thus holds one second. Key frames are at most 60 frames apart, 2 s at 30 fps.
    auto x264 = [&](long long kk) {
        return QStringList{QStringLiteral("-c:v"),        QStringLiteral("libx264"),   QStringLiteral("-preset"),
                           QStringLiteral("veryfast"),    QStringLiteral("-b:v"),      kbit(kk),
                           QStringLiteral("-minrate"),    kbit(kk),                    QStringLiteral("-maxrate"),
                           kbit(kk),                      QStringLiteral("-bufsize"),  kbit(kk),
                           QStringLiteral("-x264-params"), QStringLiteral("nal-hrd=cbr"), QStringLiteral("-bf"),
                           QStringLiteral("0"),           QStringLiteral("-refs"),     QStringLiteral("3"),
                           QStringLiteral("-g"),          QStringLiteral("60"),        QStringLiteral("-keyint_min"),
                           QStringLiteral("60")} +
               fix;
    };

    try {
        const QString enc = use_gpu ? choose_encoder() : ENC_SOFTWARE;
        if (enc == u"h264_nvenc") {
            return QStringList{QStringLiteral("-c:v"),    QStringLiteral("h264_nvenc"), QStringLiteral("-preset"),
                               QStringLiteral("fast"),    QStringLiteral("-bf"),        QStringLiteral("0"),
                               QStringLiteral("-rc"),     QStringLiteral("cbr"),        QStringLiteral("-b:v"),
                               kbit(k),                   QStringLiteral("-maxrate"),   kbit(k),
                               QStringLiteral("-bufsize"), kbit(k),                     QStringLiteral("-g"),
                               QStringLiteral("60")} +
                   fix;
        }
        if (enc == ENC_SOFTWARE)
            return x264(k);
        return abr_codec_args(enc, double(k)) + fix;
    } catch (...) {
        // A failure while choosing the encoder or building its options ends in libx264 within the
        // same attempt.
        return x264(k);
    }
}

}  // namespace ovx::asset_normalize
