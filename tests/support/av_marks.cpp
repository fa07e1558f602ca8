/*
 * Makes sync-marked clips, cuts them, and reads the marks back by running ffmpeg and ffprobe and
 * parsing their output. Marks are measured in two steps: ffprobe gives each track's start, then
 * ffmpeg decodes picture and sound, and both sets of onsets are put on one time line that begins
 * at the earlier start. The expectations pair each flash with its nearest beep and compare lags
 * between an output and its source clips. The frame readers instead decode to a few grey cells per
 * frame and walk the raw bytes in fixed steps. Tool failures are recorded as test failures where
 * they happen, so callers need only check for an empty result.
 */
#include "support/av_marks.h"

#include "config/run_tool.h"
#include "support/clip_fixtures.h"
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

// With quiet off, ffmpeg keeps its default log level, which measure_marks needs because showinfo
// prints its per-frame lines there, on the error stream. -nostdin keeps ffmpeg from waiting on or
// eating the test's input.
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

// Puts the threshold half way between the quietest and loudest level, then reports each rise above
// it that comes at least min_gap after the last moment above it. The two vectors run in parallel,
// one time per level. The split is relative, so even faint noise would yield onsets: callers first
// check that the levels spread far enough to hold a mark.
std::vector<double> onsets(const std::vector<double>& times, const std::vector<double>& level, double min_gap)
{
    std::vector<double> out;
    // With no levels minmax_element returns the end iterator, which must not be read.
    if (level.empty())
        return out;
    const auto [lo, hi] = std::minmax_element(level.begin(), level.end());
    const double threshold = (*lo + *hi) / 2.0;
    bool on = false;
    // Far enough in the past that a mark on the very first sample still counts as an onset.
    double last_on = -1e9;
    for (std::size_t i = 0; i < level.size(); ++i) {
        const bool now = level[i] > threshold;
        if (now) {
            // The gap runs from the last loud moment, not from the last onset, so a dip inside a
            // mark does not split it: with a gap of 0.3, loud until 1.040 s and again from 1.042 s
            // is one onset.
            if (!on && times[i] - last_on >= min_gap)
                out.push_back(times[i]);
            last_on = times[i];
        }
        on = now;
    }
    return out;
}

}  // namespace

// One key frame per mark interval: every = 2.0 gives a gop of 60 at 30 fps. The gop is counted in
// frames, so it holds only while fps stays at 30. scenecut=0 keeps x264 from adding key frames of
// its own, which would move the point where a stream-copy cut begins.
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
    // The amount is given as a positive lead, while sound_shift is a delay, hence the sign: a lead
    // of 0.04 becomes an offset of -0.04 on the sound.
    case MarkCut::sound_lead: spec.sound_shift = -c.amount; break;
    case MarkCut::none:
    case MarkCut::sound_sped:
    case MarkCut::sound_longer:
    case MarkCut::sound_shorter: break;
    }
    // make_clip records its own failure, so an empty path is passed on without a second message.
    const QString src = make_clip(spec);
    const bool recut = c.cut == MarkCut::sound_sped || c.cut == MarkCut::sound_longer || c.cut == MarkCut::sound_shorter;
    if (src.isEmpty() || !recut)
        return src;
    // The source path already carries a hash of the whole spec, so adding the cut and its amount
    // names the result fully. The cut goes in as its number: reordering MarkCut would give new
    // meanings to files already in the cache. The ffmpeg arguments below are not part of the key.
    const QByteArray key =
        QCryptographicHash::hash((src + QStringLiteral("|cut=%1:%2").arg(int(c.cut)).arg(number(c.amount))).toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    const QString out = fixture_cache_dir() + QStringLiteral("/marked_") + QString::fromLatin1(key) + ".mp4";
    if (QFileInfo(out).size() > 0)
        return out;
    // The process id keeps parallel test processes off each other's half-written file, and the
    // name still ends in .mp4 because ffmpeg picks the container from it.
    const QString tmp = out + QStringLiteral(".%1.part.mp4").arg(::getpid());
    // Used by the two shortening cuts, where amount is in seconds: a 12 s clip with 0.5 ends at
    // 11.5. For sound_sped the amount is a factor and this value goes unused.
    const QString end = number(c.spec.duration - c.amount);
    QStringList args{"-i", src, "-map", "0:v", "-map", "0:a"};
    // The track that is not cut is stream-copied, so its timing stays that of the source. For
    // sound_sped a factor of 1.25 plays 10 s of sound in about 8 s beside an unchanged picture.
    if (c.cut == MarkCut::sound_sped)
        args << "-c:v" << "copy" << "-af" << "atempo=" + number(c.amount) << "-c:a" << "aac";
    else if (c.cut == MarkCut::sound_longer)
        args << "-vf" << "trim=end=" + end << "-c:v" << "libx264" << "-preset" << "veryfast" << "-b:v" << "1500k"
             << "-c:a" << "copy";
    else
        args << "-c:v" << "copy" << "-af" << "atrim=end=" + end << "-c:a" << "aac";
    const RunResult r = run_ffmpeg_tool(args << tmp);
    // Both a failed run and a failed move into the cache end here, and the partial file is removed
    // so that nothing is left beside the fixtures.
    if (!r.ok() || !place_fixture(tmp, out)) {
        QFile::remove(tmp);
        ADD_FAILURE() << "ffmpeg could not cut the marked clip " << c.name << ": " << r.err.toStdString();
        return {};
    }
    return out;
}

namespace {

// Where the file's first frame and first sample come on its clock (ffprobe
// reads the demuxer's starts, edit lists applied), and the picture's rate.
struct Starts {
    // Empty when the file has no such track or ffprobe states no start for it.
    std::optional<double> video, audio;
    double rate = 0.0;
    // The earlier of the two starts. Each value falls back to the other, so a file with one track
    // uses that track's start, and one with neither gives 0. Video at 1.48 and audio at 1.40 give
    // 1.40.
    double played() const { return std::min(video.value_or(audio.value_or(0.0)), audio.value_or(video.value_or(0.0))); }
};
// Nothing comes back only when the report cannot be parsed. A missing track is no error: its start
// just stays empty.
std::optional<Starts> stream_starts(const QString& path)
{
    const std::optional<Json> rep = json_parse(ffprobe_json(path));
    if (!rep)
        return std::nullopt;
    Starts out;
    for (const char* type : {"video", "audio"}) {
        const Json& st = report_stream(*rep, type);
        // report_stream hands back an empty object for a missing track, which ends up here too. A
        // picture without a start also skips the rate below, leaving it at 0.
        if (!st.contains("start_time") || !st["start_time"].is_string())
            continue;
        bool ok = false;
        const double s = QString::fromStdString(st["start_time"].get<std::string>()).toDouble(&ok);
        if (ok)
            (QLatin1String(type) == QLatin1String("video") ? out.video : out.audio) = s;
        if (QLatin1String(type) == QLatin1String("video") && st.contains("r_frame_rate") && st["r_frame_rate"].is_string()) {
            // The rate comes as a fraction in text: "30000/1001" becomes about 29.97. The check on
            // the second part keeps "0/0" from being divided.
            const QStringList r = QString::fromStdString(st["r_frame_rate"].get<std::string>()).split('/');
            if (r.size() == 2 && r[1].toDouble() > 0)
                out.rate = r[0].toDouble() / r[1].toDouble();
        }
    }
    return out;
}

}  // namespace

// Takes every time relative to the earlier track start, so a file whose clock begins at 1.4 s and
// one that begins at 0 give comparable marks. A file without sound still gives a result, with no
// beeps and a sound_end of 0.
std::optional<AvMarks> measure_marks(const QString& path, Corner corner)
{
    AvMarks m;
    const std::optional<Starts> starts = stream_starts(path);
    if (!starts) {
        ADD_FAILURE() << "ffprobe could not read " << path.toStdString();
        return std::nullopt;
    }
    m.start = starts->played();
    // The picture: every decoded frame's time and its flash corner's mean
    // luma, as showinfo tells them (small frames: the mean is all it needs).
    const bool right = corner == Corner::top_right || corner == Corner::bottom_right;
    const bool bottom = corner == Corner::bottom_left || corner == Corner::bottom_right;
    // The flash fills a quarter of the width and height in one corner, so the crop holds just that
    // corner and the averaging scale evens out the picture's noise before showinfo takes the mean.
    const QString crop = QStringLiteral("crop=iw/4:ih/4:%1:%2,scale=16:16:flags=area,showinfo")
                             .arg(right ? "iw*3/4" : "0", bottom ? "ih*3/4" : "0");
    // -copyts keeps the file's own timestamps, which the subtraction of m.start below relies on.
    // The final false turns the showinfo lines on.
    const RunResult pic = run_ffmpeg_tool(
        {"-copyts", "-i", QFileInfo(path).absoluteFilePath(), "-map", "0:v:0", "-vf", crop, "-f", "null", "-"}, false);
    if (!pic.ok()) {
        ADD_FAILURE() << "ffmpeg could not decode the picture of " << path.toStdString() << ": "
                      << pic.err.right(2000).toStdString();
        return std::nullopt;
    }
    // Takes the frame's time and the first number of the mean list, which is the luma plane. Log
    // lines that lack either, such as the stream summary, do not match and are skipped.
    static const QRegularExpression line(QStringLiteral("pts_time:\\s*(-?[0-9.eE+-]+).*\\smean:\\[(\\d+)"));
    std::vector<double> times, luma;
    for (const QByteArray& ln : pic.err.split('\n')) {
        const QRegularExpressionMatch mt = line.match(QString::fromUtf8(ln));
        if (!mt.hasMatch())
            continue;
        times.push_back(mt.captured(1).toDouble() - m.start);
        luma.push_back(mt.captured(2).toDouble());
    }
    if (times.size() >= 2) {
        // The median step is taken as the frame length, so one long gap does not distort it: steps
        // of 0.033, 0.033 and 0.5 give 0.033. nth_element reorders the list, which is no longer
        // needed in order. With fewer than two frames the length stays 0.
        std::vector<double> steps;
        for (std::size_t i = 1; i < times.size(); ++i)
            steps.push_back(times[i] - times[i - 1]);
        std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
        m.frame = steps[steps.size() / 2];
    }
    if (!times.empty()) {
        // A frame's time is where it begins, so one frame length is added to reach where the
        // picture ends.
        m.picture_end = times.back() + m.frame;
        const auto [lo, hi] = std::minmax_element(luma.begin(), luma.end());
        if (*hi - *lo >= 40)  // a picture without a flash has none to tell
            m.flashes = onsets(times, luma, 0.3);
    }

    // The sound: its samples from the file's start on (silence where it
    // starts later), one channel.
    const RunResult snd = run_ffmpeg_tool(
        {"-copyts", "-i", QFileInfo(path).absoluteFilePath(), "-map", "0:a:0?", "-af",
         QStringLiteral("asetpts=PTS-%1/TB,aresample=%2:async=1:first_pts=0").arg(number(m.start)).arg(kSoundRate), "-ac",
         "1", "-f", "s16le", "-c:a", "pcm_s16le", "-"});
    // The "?" in the map makes the track optional, and a file without sound then makes ffmpeg stop
    // because the output has no stream. That one message is accepted and leaves zero samples;
    // other errors fail.
    if (!snd.ok() && !snd.err.contains("does not contain any stream")) {
        ADD_FAILURE() << "ffmpeg could not decode the sound of " << path.toStdString() << ": "
                      << snd.err.toStdString();
        return std::nullopt;
    }
    // Two bytes per sample of the single channel, so 384000 bytes are 192000 samples, or 12 s at
    // 16 kHz.
    const qsizetype n = snd.out.size() / 2;
    const auto* s = reinterpret_cast<const qint16*>(snd.out.constData());
    m.sound_end = double(n) / kSoundRate;
    // Loudness over 1 ms windows: an onset to the millisecond.
    constexpr int win = kSoundRate / 1000;
    std::vector<double> at, level;
    // A window is 16 samples, one full period of the 1 kHz beep, so its peak does not depend on
    // where in the wave it falls. A last window that is not full is left out.
    for (qsizetype i = 0; i + win <= n; i += win) {
        int peak = 0;
        for (int k = 0; k < win; ++k)
            peak = std::max(peak, std::abs(int(s[i + k])));
        at.push_back(double(i) / kSoundRate);
        level.push_back(peak);
    }
    // The beeps are made at 0.7 of full scale, about 22900 here, so a peak under 3000 means no
    // beep and keeps faint noise from being split into onsets.
    if (!level.empty() && *std::max_element(level.begin(), level.end()) > 3000)
        m.beeps = onsets(at, level, 0.3);
    return m;
}

int standing_frames(const QString& path)
{
    // Every frame the file stores, once, its middle band in 30 cells of
    // grey: where the clock's bar stands is the centre of its bright cells.
    // Before its first frame a player holds the picture (or shows none)
    // while the sound plays: each whole frame of that counts too.
    const std::optional<Starts> starts = stream_starts(path);
    if (!starts) {
        ADD_FAILURE() << "ffprobe could not read " << path.toStdString();
        return -1;
    }
    // The clock's bar is a thirtieth of the width and moves by its own width each frame, so it
    // advances one cell per frame. A frame is then 30 bytes of output.
    constexpr int cells = 30;
    // passthrough hands over each stored frame once. Without it ffmpeg could repeat or drop frames
    // to even out the rate, and its repeats would be counted as standing.
    const RunResult r = run_ffmpeg_tool({"-i", QFileInfo(path).absoluteFilePath(), "-map", "0:v:0", "-vsync", "passthrough",
                                         "-vf",
                                         QStringLiteral("crop=iw:ih/16:0:ih*15/32,scale=%1:1:flags=area,format=gray").arg(cells),
                                         "-f", "rawvideo", "-"});
    if (!r.ok()) {
        ADD_FAILURE() << "ffmpeg could not decode the picture of " << path.toStdString() << ": " << r.err.toStdString();
        return -1;
    }
    int standing = 0;
    // A picture that starts 0.1 s after the sound at 30 fps adds 3 frames. The small addend keeps
    // a product such as 2.9999999 from being floored to 2.
    if (starts->video && starts->rate > 0)
        standing = int(std::floor((*starts->video - starts->played()) * starts->rate + 1e-6));
    const auto* px = reinterpret_cast<const unsigned char*>(r.out.constData());
    bool seen = false;  // the frame before showed the bar, at `last`
    double last = 0.0;
    for (qsizetype f = 0; f + cells <= r.out.size(); f += cells) {
        const auto [lo, hi] = std::minmax_element(px + f, px + f + cells);
        const double threshold = (double(*lo) + double(*hi)) / 2.0;
        double sum = 0.0, weight = 0.0;
        for (int i = 0; i < cells; ++i)
            if (px[f + i] > threshold) {
                // Cells weigh by how far they exceed the threshold, so a bar spread evenly over
                // cells 7 and 8 stands at 7.5, not at either.
                sum += double(px[f + i] - threshold) * i;
                weight += double(px[f + i] - threshold);
            }
        if (!(weight > 0) || *hi - *lo < 40) {
            seen = false;  // no bar to read
            continue;
        }
        const double at = sum / weight;
        // A moving bar shifts by a whole cell, so less than 0.4 of one is the same place, with
        // room for coding noise. The wrap from cell 29 to 0 is a large move and does not count.
        if (seen && std::fabs(at - last) < 0.4)
            ++standing;
        seen = true;
        last = at;
    }
    return standing;
}

namespace {

// Every frame a file shows, once, as 32 x 32 cells of grey, each brought to
// a mean of 0 and a spread of 1 (a road's colour changes leave it alike).
std::vector<std::vector<float>> grey_frames(const QString& path)
{
    constexpr int side = 32;
    const RunResult r = run_ffmpeg_tool({"-i", QFileInfo(path).absoluteFilePath(), "-map", "0:v:0", "-vsync", "passthrough",
                                         "-vf", QStringLiteral("scale=%1:%1:flags=area,format=gray").arg(side), "-f",
                                         "rawvideo", "-"});
    if (!r.ok()) {
        ADD_FAILURE() << "ffmpeg could not decode the picture of " << path.toStdString() << ": " << r.err.toStdString();
        return {};
    }
    std::vector<std::vector<float>> out;
    const auto* px = reinterpret_cast<const unsigned char*>(r.out.constData());
    // One frame is 1024 bytes, one per cell. A trailing piece shorter than that is ignored.
    for (qsizetype f = 0; f + side * side <= r.out.size(); f += side * side) {
        std::vector<float> v(px + f, px + f + side * side);
        double mean = 0, spread = 0;
        for (const float x : v)
            mean += x;
        mean /= double(v.size());
        for (const float x : v)
            spread += (x - mean) * (x - mean);
        // A flat frame has a spread of about 0, so the division below uses 1 instead and leaves
        // the frame as zeros rather than infinities.
        spread = std::sqrt(spread / double(v.size()));
        for (float& x : v)
            x = float((x - mean) / (spread > 1e-6 ? spread : 1.0));
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace

// Compares each output frame with every clip frame by the sum of absolute cell differences, so the
// work grows with the product of both lengths. The result holds indexes into the clip, counted
// from 0.
std::vector<int> frames_shown_of(const QString& out, const QString& clip)
{
    const std::vector<std::vector<float>> want = grey_frames(clip);
    const std::vector<std::vector<float>> got = grey_frames(out);
    if (want.empty() || got.empty())
        return {};
    std::vector<int> shown;
    for (const std::vector<float>& g : got) {
        double best = -1;
        int at = -1;
        for (std::size_t i = 0; i < want.size(); ++i) {
            double d = 0;
            for (std::size_t k = 0; k < g.size(); ++k)
                d += std::fabs(g[k] - want[i][k]);
            // The strict comparison gives a tie to the earliest clip frame, so a still stretch in
            // the clip maps to its first frame.
            if (best < 0 || d < best) {
                best = d;
                at = int(i);
            }
        }
        shown.push_back(at);
    }
    return shown;
}

std::string frames_text(const std::vector<int>& frames)
{
    QStringList runs;
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t j = i;
        // Extends the run while each number is one more than the last. Frames 0 1 2 2 3 5 print as
        // "6 frames: 0…2 2…3 5", so the repeat starts a new run and the missing 4 leaves a gap.
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1)
            ++j;
        runs << (j == i ? QString::number(frames[i]) : QStringLiteral("%1…%2").arg(frames[i]).arg(frames[j]));
        i = j + 1;
    }
    return QStringLiteral("%1 frames: %2").arg(frames.size()).arg(runs.join(QLatin1Char(' '))).toStdString();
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
    // Indexes into the 16 cells, row by row: the last row begins at 12.
    constexpr int cells[4] = {0, 3, 12, 15};  // top left, top right, bottom left, bottom right
    const auto* px = reinterpret_cast<const unsigned char*>(r.out.constData());
    for (qsizetype f = 0; f + 16 <= r.out.size(); f += 16) {
        for (int c = 0; c < 4; ++c) {
            bool others_dark = true;
            for (int o = 0; o < 4; ++o)
                if (o != c && px[f + cells[o]] > 128)
                    others_dark = false;
            // The two limits leave a band between dark and bright, and a frame with two bright
            // corners counts for none. So a frame adds at most one entry.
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

// Builds the expected marks by walking the clips in playing order, then compares them with the
// output's marks by position. Only lags are compared, not the times at which the marks fall.
void expect_in_step(const AvMarks& got, const std::vector<AvMarks>& clips, double scale, int drop_frames, double every,
                    double lead_s)
{
    const double frame = got.frame > 0 ? got.frame : 1.0 / 30.0;
    double want_len = 0.0;
    std::vector<MarkOffset> want;
    for (const AvMarks& c : clips) {
        for (const MarkOffset& o : mark_offsets(c, every))
            want.push_back(o);
        want_len += c.length();
    }
    // The check below centres on half the allowed lead and widens by the same half, so the lead
    // may only lengthen the output. Two 5 s clips at scale 1 with a lead of 0.04 may last from 9.9
    // to 10.14 s at 30 fps.
    want_len *= scale;
    // One frame per clip where its length rounds to whole frames.
    EXPECT_NEAR(got.length(), want_len + lead_s * scale / 2.0, frame * double(clips.size() + 1) + lead_s * scale / 2.0);
    const std::vector<MarkOffset> lags = mark_offsets(got, every);
    // Stops the function when the counts differ, as the loop below indexes both lists together.
    ASSERT_EQ(lags.size(), want.size()) << "marks with both a flash and its beep";
    // Within a frame of the clip's own lag (a dropped flash frame moves its
    // mark by one more); a road that keeps the clips' time keeps their
    // frames where they were, and their sound to the millisecond.
    const bool kept_time = drop_frames == 0 && scale == 1.0;
    // At 30 fps with one dropped frame this allows 2 / 30 + 0.002, about 0.069 s.
    const double within = kept_time ? 0.005 : frame * (1 + drop_frames) + 0.002;
    double off = 0.0;
    for (std::size_t i = 0; i < lags.size(); ++i) {
        EXPECT_NEAR(lags[i].lag, want[i].lag * scale, within) << "mark " << i << " at " << lags[i].at << " s";
        // Summed with its sign, so frame rounding to either side cancels while a steady shift of
        // the sound remains in the mean.
        off += lags[i].lag - want[i].lag * scale;
    }
    // Where no frame is dropped, the marks fall on the output's frames
    // either side of their time: over all of them the sound is not moved.
    if (drop_frames == 0 && lags.size() >= 4) {
        EXPECT_NEAR(off / double(lags.size()), 0.0, 0.008) << "mean offset over " << lags.size() << " marks";
    }
}

// A flash at 3.04 with beeps at 1, 3 and 5 and every = 2 gives a lag of 0.04: positive means the
// picture comes late. A flash with no beep closer than half the interval is left out.
std::vector<MarkOffset> mark_offsets(const AvMarks& m, double every)
{
    std::vector<MarkOffset> out;
    for (double f : m.flashes) {
        const double* best = nullptr;
        // Bound by reference because best keeps the element's address beyond the loop step.
        for (const double& b : m.beeps)
            if (std::fabs(b - f) < every / 2.0 && (!best || std::fabs(b - f) < std::fabs(*best - f)))
                best = &b;
        if (best)
            out.push_back({f, f - *best});
    }
    return out;
}

}  // namespace ovx::test
