#include "support/av_marks.h"

#include "config/run_tool.h"
#include "support/test_time.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace ovx::test {

namespace {

constexpr int kSoundRate = 16000;  // the beeps are 1 kHz: well inside it

RunResult run_ffmpeg_tool(const QStringList& args, bool quiet = true)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(300000);
    rs.low_priority = false;
    QStringList full{"-hide_banner", "-nostdin", "-y"};
    if (quiet)
        full << "-loglevel" << "error";
    full << args;
    return run_tool("ffmpeg", full, rs);
}

QString number(double v)
{
    return QString::number(v, 'g', 10);
}

std::vector<double> onsets(const std::vector<double>& times, const std::vector<double>& level, double min_gap)
{
    std::vector<double> out;
    if (level.empty())
        return out;
    const auto [lo, hi] = std::minmax_element(level.begin(), level.end());
    const double threshold = (*lo + *hi) / 2.0;
    bool on = false;
    double last_on = -1e9;
    for (std::size_t i = 0; i < level.size(); ++i) {
        const bool now = level[i] > threshold;
        if (now) {
            if (!on && times[i] - last_on >= min_gap)
                out.push_back(times[i]);
            last_on = times[i];
        }
        on = now;
    }
    return out;
}

}  // namespace

ClipSpec marked_spec(double duration, double every)
{
    ClipSpec s;
    s.width = 180;
    s.height = 320;
    s.fps = "30";
    s.duration = duration;
    s.marks_every = every;
    s.gop = int(std::lround(every * 30.0));
    s.extra_args = {"-b:v", "1500k", "-minrate", "1500k", "-maxrate", "1500k", "-bufsize", "750k",
                    "-x264-params", "nal-hrd=cbr:scenecut=0"};
    return s;
}

void PrintTo(const MarkedClip& c, std::ostream* os)
{
    *os << c.name;
}

QString make_marked_clip(const MarkedClip& c)
{
    // The stream-copy cuts are the clip fixtures' own last passes.
    ClipSpec spec = c.spec;
    switch (c.cut) {
    case MarkCut::output_seek: spec.copy_after = c.amount; break;
    case MarkCut::picture_delay: spec.picture_shift = c.amount; break;
    case MarkCut::sound_lead: spec.sound_shift = -c.amount; break;
    case MarkCut::none:
    case MarkCut::sound_sped:
    case MarkCut::sound_longer:
    case MarkCut::sound_shorter: break;
    }
    const QString src = make_clip(spec);
    const bool recut = c.cut == MarkCut::sound_sped || c.cut == MarkCut::sound_longer || c.cut == MarkCut::sound_shorter;
    if (src.isEmpty() || !recut)
        return src;
    const QByteArray key =
        QCryptographicHash::hash((src + QStringLiteral("|cut=%1:%2").arg(int(c.cut)).arg(number(c.amount))).toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    const QString out = fixture_cache_dir() + QStringLiteral("/marked_") + QString::fromLatin1(key) + ".mp4";
    if (QFileInfo(out).size() > 0)
        return out;
    const QString tmp = out + QStringLiteral(".%1.part.mp4").arg(::getpid());
    const QString end = number(c.spec.duration - c.amount);
    QStringList args{"-i", src, "-map", "0:v", "-map", "0:a"};
    if (c.cut == MarkCut::sound_sped)
        args << "-c:v" << "copy" << "-af" << "atempo=" + number(c.amount) << "-c:a" << "aac";
    else if (c.cut == MarkCut::sound_longer)
        args << "-vf" << "trim=end=" + end << "-c:v" << "libx264" << "-preset" << "veryfast" << "-b:v" << "1500k"
             << "-c:a" << "copy";
    else
        args << "-c:v" << "copy" << "-af" << "atrim=end=" + end << "-c:a" << "aac";
    const RunResult r = run_ffmpeg_tool(args << tmp);
    if (!r.ok() || !place_fixture(tmp, out)) {
        QFile::remove(tmp);
        ADD_FAILURE() << "ffmpeg could not cut the marked clip " << c.name << ": " << r.err.toStdString();
        return {};
    }
    return out;
}

std::optional<AvMarks> measure_marks(const QString& path, Corner corner)
{
    AvMarks m;
    // The picture: every decoded frame's time and its flash corner's mean
    // luma, as showinfo tells them (small frames: the mean is all it needs).
    const bool right = corner == Corner::top_right || corner == Corner::bottom_right;
    const bool bottom = corner == Corner::bottom_left || corner == Corner::bottom_right;
    const QString crop = QStringLiteral("crop=iw/4:ih/4:%1:%2,scale=16:16:flags=area,showinfo")
                             .arg(right ? "iw*3/4" : "0", bottom ? "ih*3/4" : "0");
    const RunResult pic = run_ffmpeg_tool(
        {"-copyts", "-i", QFileInfo(path).absoluteFilePath(), "-map", "0:v:0", "-vf", crop, "-f", "null", "-"}, false);
    if (!pic.ok()) {
        ADD_FAILURE() << "ffmpeg could not decode the picture of " << path.toStdString() << ": "
                      << pic.err.right(2000).toStdString();
        return std::nullopt;
    }
    static const QRegularExpression line(QStringLiteral("pts_time:\\s*(-?[0-9.eE+-]+).*\\smean:\\[(\\d+)"));
    std::vector<double> times, luma;
    for (const QByteArray& ln : pic.err.split('\n')) {
        const QRegularExpressionMatch mt = line.match(QString::fromUtf8(ln));
        if (!mt.hasMatch())
            continue;
        times.push_back(mt.captured(1).toDouble());
        luma.push_back(mt.captured(2).toDouble());
    }
    if (times.size() >= 2) {
        std::vector<double> steps;
        for (std::size_t i = 1; i < times.size(); ++i)
            steps.push_back(times[i] - times[i - 1]);
        std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
        m.frame = steps[steps.size() / 2];
    }
    if (!times.empty()) {
        m.picture_end = times.back() + m.frame;
        const auto [lo, hi] = std::minmax_element(luma.begin(), luma.end());
        if (*hi - *lo >= 40)  // a picture without a flash has none to tell
            m.flashes = onsets(times, luma, 0.3);
    }

    // The sound: its samples from the file's time 0 on (silence where it
    // starts later), one channel.
    const RunResult snd = run_ffmpeg_tool({"-copyts", "-i", QFileInfo(path).absoluteFilePath(), "-map", "0:a:0?", "-af",
                                           QStringLiteral("aresample=%1:async=1:first_pts=0").arg(kSoundRate), "-ac",
                                           "1", "-f", "s16le", "-c:a", "pcm_s16le", "-"});
    if (!snd.ok() && !snd.err.contains("does not contain any stream")) {
        ADD_FAILURE() << "ffmpeg could not decode the sound of " << path.toStdString() << ": "
                      << snd.err.toStdString();
        return std::nullopt;
    }
    const qsizetype n = snd.out.size() / 2;
    const auto* s = reinterpret_cast<const qint16*>(snd.out.constData());
    m.sound_end = double(n) / kSoundRate;
    // Loudness over 1 ms windows: an onset to the millisecond.
    constexpr int win = kSoundRate / 1000;
    std::vector<double> at, level;
    for (qsizetype i = 0; i + win <= n; i += win) {
        int peak = 0;
        for (int k = 0; k < win; ++k)
            peak = std::max(peak, std::abs(int(s[i + k])));
        at.push_back(double(i) / kSoundRate);
        level.push_back(peak);
    }
    if (!level.empty() && *std::max_element(level.begin(), level.end()) > 3000)
        m.beeps = onsets(at, level, 0.3);
    return m;
}

std::vector<int> flash_corner_frames(const QString& path)
{
    // Each frame as a player shows it, in 4 x 4 cells of grey: a corner cell
    // holds the flash whole.
    const RunResult r = run_ffmpeg_tool({"-i", QFileInfo(path).absoluteFilePath(), "-map", "0:v:0", "-vf",
                                         "scale=4:4:flags=area,format=gray", "-f", "rawvideo", "-"});
    if (!r.ok()) {
        ADD_FAILURE() << "ffmpeg could not decode the picture of " << path.toStdString() << ": " << r.err.toStdString();
        return {};
    }
    std::vector<int> out;
    constexpr int cells[4] = {0, 3, 12, 15};  // top left, top right, bottom left, bottom right
    const auto* px = reinterpret_cast<const unsigned char*>(r.out.constData());
    for (qsizetype f = 0; f + 16 <= r.out.size(); f += 16) {
        for (int c = 0; c < 4; ++c) {
            bool others_dark = true;
            for (int o = 0; o < 4; ++o)
                if (o != c && px[f + cells[o]] > 128)
                    others_dark = false;
            if (px[f + cells[c]] > 160 && others_dark)
                out.push_back(c);
        }
    }
    return out;
}

std::vector<int> flash_corners(const QString& path)
{
    std::vector<int> seen(4, 0);
    for (const int c : flash_corner_frames(path))
        ++seen[std::size_t(c)];
    return seen;
}

std::vector<MarkOffset> mark_offsets(const AvMarks& m, double every)
{
    std::vector<MarkOffset> out;
    for (double f : m.flashes) {
        const double* best = nullptr;
        for (const double& b : m.beeps)
            if (std::fabs(b - f) < every / 2.0 && (!best || std::fabs(b - f) < std::fabs(*best - f)))
                best = &b;
        if (best)
            out.push_back({f, f - *best});
    }
    return out;
}

}  // namespace ovx::test
