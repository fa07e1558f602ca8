#include "engine/model/played.h"

#include "common/text_forms.h"
#include "common/values.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ovx::model {

namespace {

// A coded sound ends on its coder's frame (1024 samples at 44.1 kHz).
constexpr double kSoundFrameS = 1024.0 / 44100.0;

// A number member of a report's map; none when missing, no number or not finite ("N/A").
std::optional<double> number_at(const Json& obj, const char* key)
{
    const Json& v = member(obj, key);
    if (v.is_null())
        return std::nullopt;
    try {
        const double d = require_num(v, key);
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const Json& first_stream_of(const Json& streams, const char* type)
{
    static const Json& none = *new Json();  // never destroyed: probe threads read it at exit
    if (!streams.is_array())
        return none;
    for (const Json& s : streams)
        if (s.is_object() && member(s, "codec_type") == Json(type))
            return s;
    return none;
}

}  // namespace

bool sound_tail_held(double tail_s, double fps)
{
    return fps > 0 && tail_s > 1.0 / fps + kSoundFrameS;
}

double clock_tick_of(const QString& time_base)
{
    const QStringList parts = time_base.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return 0.0;
    bool ok_n = false, ok_d = false;
    const double num = parts[0].trimmed().toDouble(&ok_n);
    const double den = parts[1].trimmed().toDouble(&ok_d);
    if (!ok_n || !ok_d || !(num > 0) || !(den > 0) || !std::isfinite(num / den))
        return 0.0;
    return num / den;
}

double sound_frame_of(const QString& codec, const QString& profile, double sample_rate)
{
    const QString c = codec.trimmed().toLower();
    const double rate = sample_rate > 0 && std::isfinite(sample_rate) ? sample_rate : 44100.0;
    // Opus codes 20 ms frames whatever rate it is fed at.
    if (c == u"opus")
        return 0.020;
    double samples = 1024.0;
    if (c == u"aac")
        samples = profile.contains(QLatin1String("HE"), Qt::CaseInsensitive) ? 2048.0 : 1024.0;
    else if (c == u"mp3" || c == u"mp2" || c == u"mp1" || c.startsWith(QLatin1String("mp3")))
        samples = 1152.0;
    else if (c == u"ac3" || c == u"eac3")
        samples = 1536.0;
    else if (c == u"vorbis")
        samples = 2048.0;
    else if (c == u"flac")
        samples = 4608.0;
    return samples / rate;
}

double stated_slack(const StatedRounding& rounding, double fps)
{
    const double frame = fps > 0 && std::isfinite(fps) ? 1.0 / fps : 1.0 / 24.0;
    const double tick = std::max(rounding.tick_s, 0.001);
    return 2.0 * tick + std::max(frame, rounding.sound_frame_s);
}

double PlayedFacts::start() const
{
    if (picture.present && sound.present)
        return std::min(picture.start, sound.start);
    return sound.present ? sound.start : picture.start;
}

namespace {

double from(double end, double start)
{
    return end > 0 ? std::max(0.0, end - start) : 0.0;
}

}  // namespace

double PlayedFacts::picture_plays() const
{
    return picture.present ? from(picture.end, start()) : 0.0;
}

double PlayedFacts::sound_plays() const
{
    return sound.present ? from(sound.end, start()) : 0.0;
}

double PlayedFacts::length() const
{
    return std::max(picture_plays(), sound_plays());
}

double PlayedFacts::uncovered() const
{
    const double own = picture.own();
    return own > 0 ? std::max(0.0, length() - own) : 0.0;
}

double PlayedFacts::lead() const
{
    return picture.present ? std::max(0.0, picture.start - start()) : 0.0;
}

double PlayedFacts::grid_start(double fps) const
{
    const double s = start();
    const double lag = picture.start - s;
    // A picture after its sound: whole frames back from the first picture,
    // to at or before the sound's start (a hair of rounding is no frame), so
    // its frames fall on the road's grid where they fell in the clip.
    if (fps > 0 && lag > 0)
        return picture.start - std::ceil(lag * fps - 1e-6) / fps;
    // Else a clip on the clock's zero (or before it) is taken as it always was.
    return s > 0 ? s : 0.0;
}

long long PlayedFacts::played_frames(double fps) const
{
    if (!picture.present || !(picture.end > 0) || !(fps > 0))
        return 0;
    const double s = picture.end - grid_start(fps);
    return s > 0 ? (long long)textform::round_half_even(s * fps) : 0;
}

long long PlayedFacts::frames_with_sound(double fps) const
{
    const long long frames = played_frames(fps);
    if (frames <= 0)
        return frames;
    const double tail = sound.present && sound.end > 0 ? sound.end - grid_start(fps) - double(frames) / fps : -1.0;
    if (!sound_tail_held(tail, fps))
        return frames;
    return frames + (long long)textform::round_half_even(tail * fps);
}

double PlayedFacts::held() const
{
    return std::max(length(), from(others_end, start()));
}

bool PlayedFacts::holds_less(double fps) const
{
    if (cut)
        return true;
    const double have = held();
    return stated > 0 && have > 0 && have < stated - stated_slack(rounding, fps);
}

StatedClock stated_clock_of(const QString& format_name)
{
    const QStringList names = format_name.split(QLatin1Char(','));
    if (names.contains(QStringLiteral("flv")) || names.contains(QStringLiteral("live_flv")))
        return StatedClock::FromStart;
    if (names.contains(QStringLiteral("mpegts")) || names.contains(QStringLiteral("mpeg")) ||
        names.contains(QStringLiteral("mpegtsraw")))
        return StatedClock::Estimated;
    return StatedClock::FromZero;
}

double stated_from_start(double stated, StatedClock clock, double clip_start)
{
    if (!(stated > 0) || !std::isfinite(stated) || clock == StatedClock::Estimated)
        return 0.0;
    if (clock == StatedClock::FromStart)
        return stated;
    // From the clock's zero: the part after the clip's start (a clip on the
    // zero, or before it, is taken as it states). A statement that ends
    // before the clip starts is a length after all.
    return clip_start > 0 && stated > clip_start ? stated - clip_start : stated;
}

PlayedFacts played_from_report(const Json& report, const std::optional<TrackEnds>& ends)
{
    PlayedFacts f;
    if (!report.is_object())
        return f;
    const Json& format = member(report, "format");
    const Json& streams = member(report, "streams");
    const Json& v = first_stream_of(streams, "video");
    const Json& a = first_stream_of(streams, "audio");
    const std::optional<double> format_start = number_at(format, "start_time");
    const auto track = [&](const Json& s, const std::optional<double>& end) {
        PlayedTrack t;
        if (!s.is_object())
            return t;
        t.present = true;
        t.start = number_at(s, "start_time").value_or(format_start.value_or(0.0));
        if (end && *end > t.start)
            t.end = *end;
        else if (const auto d = number_at(s, "duration"); !end && d && *d > 0)
            t.end = t.start + *d;
        return t;
    };
    f.picture = track(v, ends ? ends->video : std::nullopt);
    f.sound = track(a, ends ? ends->audio : std::nullopt);
    if (ends && ends->others)
        f.others_end = *ends->others;
    const Json& named = member(format, "format_name");
    const QString name = named.is_string() ? qs(named.get<std::string>()) : QString();
    f.stated = stated_from_start(number_at(format, "duration").value_or(0.0), stated_clock_of(name), f.start());
    // ASF states its play time with the lead of one track over the other
    // (a picture held back behind its sound coder's delay) counted again.
    if (f.stated > 0 && f.picture.present && f.sound.present && name.split(QLatin1Char(',')).contains(u"asf"))
        f.stated = std::max(0.0, f.stated - std::fabs(f.picture.start - f.sound.start));
    const auto text = [](const Json& s, const char* key) {
        const Json& t = member(s, key);
        return t.is_string() ? qs(t.get<std::string>()) : QString();
    };
    if (v.is_object())
        f.rounding.tick_s = clock_tick_of(text(v, "time_base"));
    if (a.is_object())
        f.rounding.sound_frame_s =
            sound_frame_of(text(a, "codec_name"), text(a, "profile"), number_at(a, "sample_rate").value_or(0.0));
    return f;
}

PacketSpans spans_from_packets(const QByteArray& csv, int video, int audio, double frame_s)
{
    PacketSpans s;
    double last_dur[2] = {frame_s > 0 ? frame_s : 0.0, 0.0};
    for (const QByteArray& raw : csv.split('\n')) {
        const QList<QByteArray> f = raw.trimmed().split(',');
        if (f.size() < 4)
            continue;
        bool ok = false;
        const int index = f[0].toInt(&ok);
        if (!ok || index < 0)
            continue;
        const bool is_video = index == video;
        double at = f[1].toDouble(&ok);
        if (!ok)
            at = f[2].toDouble(&ok);
        if (!ok || !std::isfinite(at))
            continue;
        if (index != video && index != audio) {
            const double d = f[3].toDouble(&ok);
            const double end = at + (ok && d > 0 && std::isfinite(d) ? d : 0.0);
            s.others_end = std::max(s.others_end.value_or(end), end);
            continue;
        }
        bool dok = false;
        double dur = f[3].toDouble(&dok);
        double& known = last_dur[is_video ? 0 : 1];
        if (dok && dur > 0 && std::isfinite(dur))
            known = dur;
        else
            dur = known;
        // A frame is shown a frame period however short its packet says it
        // is (ffmpeg gives a copied phone clip's last frame one tick).
        if (is_video && frame_s > 0)
            dur = std::max(dur, frame_s);
        std::optional<double>& first = is_video ? s.video_first : s.audio_first;
        std::optional<double>& end = is_video ? s.video_end : s.audio_end;
        first = std::min(first.value_or(at), at);
        end = std::max(end.value_or(at + dur), at + dur);
    }
    return s;
}

PlayedFacts played_from_spans(const PacketSpans& s)
{
    PlayedFacts f;
    const auto track = [](const std::optional<double>& first, const std::optional<double>& end) {
        PlayedTrack t;
        t.present = first.has_value();
        t.start = first.value_or(0.0);
        t.end = end && *end > t.start ? *end : 0.0;
        return t;
    };
    f.picture = track(s.video_first, s.video_end);
    f.sound = track(s.audio_first, s.audio_end);
    f.others_end = s.others_end.value_or(0.0);
    return f;
}

}  // namespace ovx::model
