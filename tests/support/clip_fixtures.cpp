/*
 * Makes small test clips and pictures with ffmpeg and keeps them in a shared cache directory. A
 * request is turned into a file name from what was asked for; a non-empty file of that name is
 * returned at once, otherwise the result is written under a per-process name and moved into place
 * by place_fixture. make_clip encodes first and then applies stream-copy passes in a fixed order,
 * each replacing the temporary file of the one before. Derived and looped clips build on a
 * finished clip in the same way, and the ffprobe helpers read back starts and packet times.
 */
#include "support/clip_fixtures.h"

#include "common/threads.h"
#include "common/values.h"
#include "config/run_tool.h"
#include "support/test_time.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace ovx::test {

QString fixture_cache_dir()
{
    return QStringLiteral(OVX_TEST_FIXTURE_CACHE);
}

// Holds the encoding arguments without an output path. make_clip both runs this list and hashes it
// for the cache name, so a change to any argument here leads to a newly made clip.
QStringList clip_args(const ClipSpec& s)
{
    QStringList a{"-hide_banner", "-loglevel", "error", "-y"};
    const QString dur = QString::number(s.duration, 'g', 10);
    const QString sound_dur = s.sound_length > 0 ? QString::number(s.sound_length, 'g', 10) : dur;
    // The marks sit where (t + every / 2) mod every is small: at every / 2,
    // every * 1.5, ..., never at 0 nor on a key frame at a multiple of every.
    // The flash fills a corner only, so no coder takes it for a new scene
    // (a key frame there would move where a cut clip's picture starts).
    const QString every = QString::number(s.marks_every, 'g', 10);
    // The first value is the interval and the second the mark's length: with an interval of 2, t =
    // 1.0 gives mod(2, 2) = 0 and the mark begins. The commas are escaped because a bare comma
    // would end the filter in the graph.
    const QString at_mark = QStringLiteral("lt(mod(t+%1/2\\,%1)\\,%2)");
    // The flash lasts 2.5 frame times, so it covers three frames (offsets 0, 1 and 2) with half a
    // frame to spare against rounding. The rate stands in brackets because it may be a fraction
    // such as 30000/1001. The frame clock draws a bar a thirtieth of the width that steps once per
    // frame and wraps after 30, which is the grid standing_frames reads.
    if (!s.vcodec.isEmpty() && s.marks_every > 0)
        a << "-f" << "lavfi" << "-i"
          << QStringLiteral("color=c=0x202020:size=%1x%2:rate=%3:duration=%4,"
                            "drawbox=x=0:y=0:w=iw/4:h=ih/4:color=white:t=fill:enable='%5',noise=alls=30:allf=t+u%6")
                 .arg(s.width)
                 .arg(s.height)
                 .arg(s.fps, dur, at_mark.arg(every, QStringLiteral("2.5/(%1)").arg(s.fps)),
                      s.frame_clock ? QStringLiteral(",geq=lum='if(between(Y\\,H*7/16\\,H*9/16)*between(X\\,W*mod(N\\,30)/30"
                                                     "\\,W*(mod(N\\,30)+1)/30-1)\\,235\\,lum(X\\,Y))':cb='cb(X\\,Y)':"
                                                     "cr='cr(X\\,Y)'")
                                    : QString());
    else if (!s.vcodec.isEmpty())
        a << "-f" << "lavfi" << "-i"
          << QStringLiteral("testsrc=size=%1x%2:rate=%3:duration=%4").arg(s.width).arg(s.height).arg(s.fps, dur);
    // Each track is an input of its own. Beeps last 0.1 s in every track, while unmarked tracks
    // get different tones, 440 Hz, 550 Hz and so on, so that they can be told apart.
    for (int t = 0; t < s.audio_tracks; ++t)
        if (s.marks_every > 0)
            a << "-f" << "lavfi" << "-i"
              << QStringLiteral("aevalsrc='if(%1\\,0.7*sin(2*PI*1000*t)\\,0)':sample_rate=%2:duration=%3")
                     .arg(at_mark.arg(every, QStringLiteral("0.1")))
                     .arg(s.audio_rate)
                     .arg(sound_dur);
        else
            a << "-f" << "lavfi" << "-i"
              << QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(440 + 110 * t).arg(s.audio_rate).arg(sound_dur);
    // The picture, when there is one, is input 0 and pushes the sound inputs up by one.
    const int first_audio = s.vcodec.isEmpty() ? 0 : 1;
    // The order of the maps sets the order of the streams in the file, which is why the picture's
    // map stands either before or after those of the sound.
    if (!s.vcodec.isEmpty() && !s.audio_first)
        a << "-map" << "0:v";
    for (int t = 0; t < s.audio_tracks; ++t)
        a << "-map" << QStringLiteral("%1:a").arg(first_audio + t);
    if (!s.vcodec.isEmpty() && s.audio_first)
        a << "-map" << "0:v";
    if (!s.vcodec.isEmpty()) {
        a << "-c:v" << s.vcodec;
        if (!s.pix_fmt.isEmpty())
            a << "-pix_fmt" << s.pix_fmt;
        if (!s.profile.isEmpty())
            a << "-profile:v" << s.profile;
        if (s.gop > 0)
            a << "-g" << QString::number(s.gop);
        // Zero is a real request for no B-frames, so a negative number is what leaves the
        // encoder's default.
        if (s.bframes >= 0)
            a << "-bf" << QString::number(s.bframes);
        if (s.interlaced)
            a << "-flags" << "+ilme+ildct" << "-top" << "1" << "-field_order" << "tt";
        if (!s.sar.isEmpty())
            // "4:3" would read as two filter options; the ratio form is "4/3".
            a << "-vf" << QStringLiteral("setsar=%1").arg(QString(s.sar).replace(':', '/'));
        if (!s.color.isEmpty())
            a << "-color_primaries" << s.color << "-color_trc" << s.color << "-colorspace" << s.color;
        if (s.vcodec == "libx264" && !s.preset.isEmpty())
            a << "-preset" << s.preset;
    }
    if (s.audio_tracks > 0) {
        a << "-c:a" << s.acodec << "-ac" << QString::number(s.audio_channels) << "-ar" << QString::number(s.audio_rate);
    }
    if (s.faststart)
        a << "-movflags" << "+faststart";
    // Placed last so that a clip's own options win over a repeated one from above.
    a << s.extra_args;
    return a;
}

namespace {

// Replaces the clip at path by s.join_copies copies of it joined as the copy
// join does: a concat list giving each clip frames / frame rate as its
// duration, then a stream copy with the join's flags.
bool join_copies_of(const QString& path, const ClipSpec& s)
{
    const auto report = json_parse(ffprobe_json(path));
    // A failed report gives an empty object, so the lookups below fall back to their defaults. The
    // choice between the two yields a copy that lives as long as v.
    const Json& v = report ? report_stream(*report, "video") : Json::object();
    double dur = 0.0;
    try {
        const std::string rate = v.value("r_frame_rate", std::string("0/0"));
        const double num = std::stod(rate.substr(0, rate.find('/')));
        const double den = std::stod(rate.substr(rate.find('/') + 1));
        const double frames = std::stod(v.value("nb_frames", std::string("0")));
        // 90 frames at "30/1" give 90 * 1 / 30 = 3 s. A rate or count that is absent gives 0, and
        // the list then carries no duration.
        dur = num > 0 && den > 0 ? frames * den / num : 0.0;
    } catch (const std::exception&) {
        dur = 0.0;  // no duration line, as the join writes none either
    }
    QString quoted = QFileInfo(path).absoluteFilePath();
    // Inside the list's single quotes a quote must be closed, escaped and opened again: it's
    // becomes it'\''s.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    QByteArray text;
    for (int i = 0; i < s.join_copies; ++i) {
        text += ("file '" + quoted + "'\n").toUtf8();
        if (dur > 0)
            text += "duration " + QByteArray::number(dur, 'f', 6) + "\n";
    }
    const QString list = path + QStringLiteral(".list.txt");
    const QString joined = path + QStringLiteral(".join.") + s.container;
    QFile lf(list);
    if (!lf.open(QIODevice::WriteOnly) || lf.write(text) != text.size()) {
        ADD_FAILURE() << "could not write the join list " << list.toStdString();
        return false;
    }
    // Closed before the run so that the buffered text is on disk when ffmpeg opens the list.
    lf.close();
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    // -safe 0 lets the list name files by absolute path.
    const RunResult r = run_tool("ffmpeg",
                                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0",
                                  "-auto_convert", "0", "-i", list, "-c", "copy", "-fflags", "+genpts",
                                  "-avoid_negative_ts", "make_zero", "-sar", "1:1", "-movflags", "+faststart", joined},
                                 rs);
    QFile::remove(list);
    // The target must be gone before QFile::rename, which refuses to overwrite. After a failed
    // join there is thus no clip left at path.
    QFile::remove(path);
    if (!r.ok() || !QFile::rename(joined, path)) {
        QFile::remove(joined);
        ADD_FAILURE() << "ffmpeg could not join fixture copies: " << r.err.toStdString();
        return false;
    }
    return true;
}

}  // namespace

// Gives back the path of a cached clip, making it on first use. An empty path comes with a
// recorded test failure.
QString make_clip(const ClipSpec& s)
{
    const QStringList args = clip_args(s);
    // The later passes do not show in clip_args, so they are spelled out here for the key. Leaving
    // a new pass out would make two different specs share one cached file.
    QString passes = QStringLiteral("|rot=%1").arg(s.rotation);
    if (s.copy_from > 0.0)
        passes += QStringLiteral("|cut=%1").arg(s.copy_from, 0, 'g', 10);
    if (s.copy_after > 0.0)
        passes += QStringLiteral("|cut_after=%1").arg(s.copy_after, 0, 'g', 10);
    if (s.sound_shift != 0.0 || s.picture_shift != 0.0)
        passes += QStringLiteral("|shift=%1,%2").arg(s.sound_shift, 0, 'g', 10).arg(s.picture_shift, 0, 'g', 10);
    if (s.join_copies > 1)
        passes += QStringLiteral("|join=%1").arg(s.join_copies);
    // The separator keeps argument borders in the hash, so "a b" and "a", "b" differ. The
    // container is not hashed but appears as the extension, which keeps an mp4 and a mov of the
    // same spec apart.
    const QByteArray key = QCryptographicHash::hash((args.join(QChar(0x1f)) + passes).toUtf8(),
                                                    QCryptographicHash::Sha1)
                               .toHex()
                               .left(16);
    QDir().mkpath(fixture_cache_dir());
    const QString out = fixture_cache_dir() + '/' + QString::fromLatin1(key) + '.' + s.container;
    if (QFileInfo(out).size() > 0)
        return out;
    // Parallel test processes may want the same clip: write aside, rename over.
    const QString tmp = out + QStringLiteral(".%1.part.").arg(::getpid()) + s.container;
    QStringList full = args;
    // The muxer is named outright because ffmpeg's names differ from several extensions: mkv is
    // matroska, ts is mpegts and wmv is asf. Other containers pass through under their own name.
    full << "-f"
         << (s.container == "mov"   ? QStringLiteral("mov")
             : s.container == "mkv" ? QStringLiteral("matroska")
             : s.container == "wmv" ? QStringLiteral("asf")
             : s.container == "ts"  ? QStringLiteral("mpegts")
                                    : s.container)
         << tmp;
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", full, rs);
    if (!r.ok()) {
        QFile::remove(tmp);
        ADD_FAILURE() << "ffmpeg could not make fixture: " << full.join(' ').toStdString() << "\n"
                      << r.err.toStdString() << r.error.toStdString();
        return {};
    }
    // The copying passes, each a stream copy of the clip so far.
    auto copy_pass = [&](const char* what, const QStringList& inputs, const QStringList& outputs) {
        // Ends in the container's extension, since the copying passes name no muxer and ffmpeg
        // chooses it from the file name.
        const QString next = tmp + QStringLiteral(".%1.").arg(what) + s.container;
        QStringList copy = QStringList{"-hide_banner", "-loglevel", "error", "-y"} + inputs + outputs;
        if (s.faststart)  // the copy would otherwise put the movie box back at the end
            copy << "-movflags" << "+faststart";
        const RunResult cr = run_tool("ffmpeg", copy << next, rs);
        // Removed whether or not the copy worked: the rename needs the name free, and after a
        // failure the callers can return with nothing to clean up.
        QFile::remove(tmp);
        if (!cr.ok() || !QFile::rename(next, tmp)) {
            QFile::remove(next);
            ADD_FAILURE() << "ffmpeg could not " << what << " the fixture: " << cr.err.toStdString();
            return false;
        }
        return true;
    };
    // Only a copying pass writes the rotation into the container here.
    if (s.rotation != 0 && !copy_pass("rotate", {"-i", tmp},
                                      {"-map", "0", "-c", "copy", "-metadata:s:v:0",
                                       QStringLiteral("rotate=%1").arg(s.rotation)}))
        return {};
    // As an input option -ss seeks before reading, so the copied picture begins at a key frame at
    // or before the asked time. The cut_after pass puts -ss after the input, where it discards
    // output packets up to that time instead.
    if (s.copy_from > 0.0 &&
        !copy_pass("cut", {"-ss", QString::number(s.copy_from, 'g', 10), "-i", tmp}, {"-map", "0", "-c", "copy"}))
        return {};
    if (s.copy_after > 0.0 &&
        !copy_pass("cut_after", {"-i", tmp}, {"-ss", QString::number(s.copy_after, 'g', 10), "-map", "0", "-c", "copy"}))
        return {};
    // The clip is opened twice because -itsoffset acts on the whole input that follows it. Taking
    // the picture from the first and the sound from the second lets each move by its own amount.
    if ((s.sound_shift != 0.0 || s.picture_shift != 0.0) &&
        !copy_pass("shift",
                   {"-itsoffset", QString::number(s.picture_shift, 'g', 10), "-i", tmp, "-itsoffset",
                    QString::number(s.sound_shift, 'g', 10), "-i", tmp},
                   {"-map", "0:v", "-map", "1:a", "-c", "copy"}))
        return {};
    // Runs last, so the copies that are joined already carry the rotation, cuts and shifts.
    if (s.join_copies > 1 && !join_copies_of(tmp, s)) {
        QFile::remove(tmp);
        return {};
    }
    if (!place_fixture(tmp, out)) {
        ADD_FAILURE() << "could not store fixture " << out.toStdString();
        return {};
    }
    return out;
}

// Encodes a single frame of a test pattern. The kind picks encoder, container and extension; where
// no encoder is given, ffmpeg chooses by the extension.
QString make_picture(const QString& kind, int width, int height)
{
    // At 25 a second a fragmented MP4 states its time scale, 12800, as its rate.
    const QString src = QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(width).arg(height).arg(kind == u"jpeg_in_fragmented_mp4" ? 25 : 1);
    QStringList enc;
    QString ext;
    if (kind == u"gif") {
        ext = "gif";
    } else if (kind == u"png" || kind == u"bmp") {
        ext = kind;
    } else if (kind == u"jpg") {
        enc = {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"};
        ext = "jpg";
    } else if (kind == u"webp" || kind == u"webp_lossless") {
        enc = {"-c:v", "libwebp", "-lossless", kind == u"webp" ? "0" : "1"};
        ext = "webp";
    } else if (kind == u"avif") {
        enc = {"-c:v", "libaom-av1", "-still-picture", "1", "-f", "avif"};
        ext = "avif";
    } else if (kind == u"jpeg_in_mp4") {
        enc = {"-c:v", "mjpeg", "-f", "mp4"};
        ext = "mp4";
    } else if (kind == u"jpeg_in_fragmented_mp4") {
        enc = {"-c:v", "mjpeg", "-f", "mp4", "-movflags", "frag_keyframe+empty_moov"};
        ext = "mp4";
    } else if (kind == u"png_in_mov") {
        enc = {"-c:v", "png", "-f", "mov"};
        ext = "mov";
    } else {
        ADD_FAILURE() << "no such picture: " << kind.toStdString();
        return {};
    }
    QDir().mkpath(fixture_cache_dir());
    // Named by kind and size rather than by a hash, so files already in the cache stay in use
    // after the encoder settings above change.
    const QString out = fixture_cache_dir() + QStringLiteral("/picture_%1_%2x%3.%4").arg(kind).arg(width).arg(height).arg(ext);
    if (QFileInfo(out).size() > 0)
        return out;
    const QString tmp = out + QStringLiteral(".%1.part.").arg(::getpid()) + ext;
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                       src, "-frames:v", "1"} + enc + QStringList{tmp},
                                 rs);
    if (!r.ok()) {
        QFile::remove(tmp);
        // Comes back empty without a recorded failure, so a caller must check for an empty path
        // before using an avif.
        if (kind == u"avif")
            return {};  // this ffmpeg has no AV1 encoder
        ADD_FAILURE() << "ffmpeg could not make the picture " << kind.toStdString() << ": " << r.err.toStdString();
        return {};
    }
    if (!place_fixture(tmp, out)) {
        ADD_FAILURE() << "could not store fixture " << out.toStdString();
        return {};
    }
    return out;
}

bool place_fixture(const QString& tmp, const QString& out)
{
    // QFile::rename refuses an existing target, and removing it first leaves
    // a moment in which another process finds no file; rename(2) replaces.
    if (QFileInfo(out).size() <= 0)
        std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(out).constData());
    // After a successful rename there is nothing left to remove. When another process was first,
    // its file stays and this copy is dropped, so tmp is used up in each case.
    QFile::remove(tmp);
    // Judged by the file in place and not by the rename, so losing the race to another process
    // still counts as success.
    return QFileInfo(out).size() > 0;
}

// make receives the source and the path to write, and must return true with a non-empty file
// there. The name is built from the source's base name and the tag: ab12.mp4 with tag x30 and
// extension flv becomes ab12-x30.flv in the folder. The tag therefore has to tell apart whatever
// make does differently.
QString derived_clip(const QString& src, const QString& folder, const QString& tag, const QString& ext,
                     const std::function<bool(const QString&, const QString&)>& make)
{
    // The source's own failure has been recorded where it was made, so an empty path just passes
    // through.
    if (src.isEmpty())
        return {};
    const QString dir = fixture_cache_dir() + '/' + folder;
    QDir().mkpath(dir);
    const QString out = dir + '/' + QFileInfo(src).completeBaseName() + '-' + tag + '.' + ext;
    if (QFileInfo(out).size() > 0)
        return out;
    // Parallel test processes may want the same file: make it aside, rename.
    const QString tmp = out + QStringLiteral(".%1.part.").arg(::getpid()) + ext;
    // A leftover from an earlier process with the same id would otherwise pass for this run's
    // result.
    QFile::remove(tmp);
    if (!make(src, tmp) || QFileInfo(tmp).size() <= 0) {
        QFile::remove(tmp);
        ADD_FAILURE() << "could not make fixture " << out.toStdString();
        return {};
    }
    if (!place_fixture(tmp, out)) {
        ADD_FAILURE() << "could not store fixture " << out.toStdString();
        return {};
    }
    return out;
}

QString looped_clip(const QString& src, int copies, const QString& ext)
{
    return derived_clip(src, QStringLiteral("looped"), QStringLiteral("x%1").arg(copies), ext,
                        [copies, ext](const QString& in, const QString& out) {
                            RunSpec rs;
                            rs.timeout_ms = 300000;
                            rs.low_priority = false;
                            // Of the extensions only mkv is translated, so any other must itself
                            // be the name of an ffmpeg muxer.
                            const QString fmt = ext == u"mkv" ? QStringLiteral("matroska") : ext;
                            // -stream_loop counts the repeats after the first play, hence one
                            // less: 30 copies ask for 29.
                            const RunResult r =
                                run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-stream_loop",
                                                    QString::number(copies - 1), "-i", in, "-map", "0", "-c", "copy",
                                                    "-f", fmt, out},
                                         rs);
                            if (!r.ok())
                                ADD_FAILURE() << "ffmpeg could not loop " << in.toStdString() << ": "
                                              << r.err.toStdString();
                            return r.ok();
                        });
}

QString long_recording(const QString& ext)
{
    // 4 s looped 30 times gives 120 s without encoding more than the first 4. The constant 2
    // Mbit/s makes the picture alone come to about 30 MB.
    const QString clip = make_clip(clip_spec(4.0, [](ClipSpec& s) {
        s.gop = 50;
        s.extra_args = {"-b:v", "2M", "-minrate", "2M", "-maxrate", "2M", "-bufsize", "1M", "-x264-params", "nal-hrd=cbr"};
    }));
    return looped_clip(clip, 30, ext);
}

// Finds where each track ends from its packets and sets the container's stated duration beside it.
// Fields stay empty where the report has nothing to fill them, for example when there is no sound
// track.
PacketEnds packet_ends(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = 300000;
    const RunResult r = run_tool("ffprobe",
                                 {"-v", "error", "-show_entries",
                                  "stream=index,codec_type:format=duration:packet=stream_index,pts_time,dts_time,duration_time",
                                  "-of", "json", path},
                                 rs);
    const auto j = json_parse(r.out);
    PacketEnds t;
    if (!j || !j->is_object()) {
        ADD_FAILURE() << "no packet report of " << path.toStdString();
        return t;
    }
    // The first stream of each type is the one measured; -1 stands for none found yet.
    int vi = -1, ai = -1;
    for (const Json& s : j->value("streams", Json::array())) {
        if (s.value("codec_type", "") == "video" && vi < 0)
            vi = s.value("index", -1);
        if (s.value("codec_type", "") == "audio" && ai < 0)
            ai = s.value("index", -1);
    }
    // ffprobe writes times as text in its JSON, so a value that is absent, not a string or not a
    // number comes back empty instead of as 0.
    const auto num = [](const Json& o, const char* k) -> std::optional<double> {
        if (!o.contains(k) || !o[k].is_string())
            return std::nullopt;
        bool ok = false;
        const double d = QString::fromStdString(o[k].get<std::string>()).toDouble(&ok);
        return ok ? std::optional<double>(d) : std::nullopt;
    };
    if (j->contains("format"))
        t.stated = num((*j)["format"], "duration");
    for (const Json& p : j->value("packets", Json::array())) {
        const int si = p.value("stream_index", -1);
        // The decode time stands in for a packet that has no presentation time.
        const auto at = num(p, "pts_time") ? num(p, "pts_time") : num(p, "dts_time");
        if (!at || si < 0 || (si != vi && si != ai))
            continue;
        const double end = *at + num(p, "duration_time").value_or(0.0);
        std::optional<double>& slot = si == vi ? t.video : t.audio;
        // Keeps the latest end seen, because packets come in decode order and with B-frames the
        // last one need not end last: 3.96, 4.04, 4.00 gives 4.04.
        slot = std::max(slot.value_or(end), end);
    }
    return t;
}

// Gives empty bytes when ffprobe fails and records no test failure; how to treat an unreadable
// file is left to the caller.
QByteArray ffprobe_json(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(60000);
    rs.low_priority = false;
    const RunResult r =
        run_tool("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path}, rs);
    return r.ok() ? r.out : QByteArray();
}

ClipSpec clip_spec(double duration, const std::function<void(ClipSpec&)>& edit)
{
    ClipSpec s;
    s.duration = duration;
    // Called after the duration is set, so edit sees it and may change it.
    edit(s);
    return s;
}

void PrintTo(const NamedClip& c, std::ostream* os)
{
    *os << c.name;
}

// Returns a reference into the report, which must outlive its use. When no stream matches, it
// refers to a shared empty object, so callers can look up fields without testing for a missing
// stream first.
const Json& report_stream(const Json& report, const char* codec_type)
{
    static const Json none = Json::object();
    const auto streams = report.find("streams");
    if (streams == report.end() || !streams->is_array())
        return none;
    for (const Json& s : *streams)
        if (s.is_object() && s.value("codec_type", std::string()) == codec_type)
            return s;
    return none;
}

}  // namespace ovx::test
