// The tail reader against a full read of the same files: clips as recorders,
// cutters and copies leave them (FLV and Matroska on late clocks, written to
// a pipe, with B-frames, a segment piece, the picture after the sound, cut
// half-way), each track's end where ffprobe's every packet puts it, from a
// small share of the file.
#include "engine/tail_probe/ebml.h"
#include "engine/tail_probe/flv_tail.h"
#include "engine/tail_probe/tail_probe.h"

#include "config/run_tool.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::tail;
using namespace ovx::test;

namespace {

// ffprobe rounds packet lengths to its clock's millisecond.
constexpr double kHair = 0.002;

RunResult ffmpeg(const QStringList& args)
{
    RunSpec rs;
    rs.timeout_ms = 300000;
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args, rs);
    if (!r.ok())
        ADD_FAILURE() << "ffmpeg " << args.join(' ').toStdString() << ": " << r.err.toStdString();
    return r;
}

QString format_of(const QString& ext)
{
    return ext == u"mkv" ? QStringLiteral("matroska") : ext == u"ts" ? QStringLiteral("mpegts") : ext;
}

// A stream copy of `src` into `ext`'s container, with `args` before the output.
QString copied(const QString& src, const QString& tag, const QString& ext, const QStringList& args = {})
{
    return derived_clip(src, QStringLiteral("tail"), tag, ext, [&](const QString& in, const QString& out) {
        return ffmpeg(QStringList{"-i", in, "-map", "0", "-c", "copy"} + args + QStringList{"-f", format_of(ext), out})
            .ok();
    });
}

// `src` coded by `codec` (a stream copy when none) and written to a pipe,
// as a recorder writes it: no going back to state the length or write an
// index.
QString piped(const QString& src, const QString& tag, const QString& ext, const QStringList& codec = {"-c", "copy"})
{
    return derived_clip(src, QStringLiteral("tail"), tag, ext, [&](const QString& in, const QString& out) {
        const RunResult r = ffmpeg(QStringList{"-i", in, "-map", "0"} + codec +
                                   QStringList{"-f", ext == u"webm" ? "webm" : "matroska", "pipe:1"});
        return r.ok() && write_all(out, r.out);
    });
}

// The second piece of a segment-muxer cut every 2 s.
QString segment_piece(const QString& src, const QString& ext)
{
    return derived_clip(src, QStringLiteral("tail"), QStringLiteral("piece1"), ext, [&](const QString& in, const QString& out) {
        TempDir dir;
        if (!ffmpeg({"-i", in, "-map", "0", "-c", "copy", "-f", "segment", "-segment_time", "2",
                     dir.file("p%d." + ext)})
                 .ok())
            return false;
        return QFile::copy(dir.file("p1." + ext), out);
    });
}

// The first half of the bytes: a copy that stopped.
QString half_of(const QString& src)
{
    return derived_clip(src, QStringLiteral("tail"), QStringLiteral("half"), QFileInfo(src).suffix(),
                        [](const QString& in, const QString& out) {
                            const QByteArray all = read_all(in);
                            return !all.isEmpty() && write_all(out, all.left(all.size() / 2));
                        });
}

// A pipe-written WebM whose clusters state no size either, as a browser's
// recorder writes them: every cluster's size made "unknown" in place.
QString live_webm(const QString& src)
{
    return derived_clip(src, QStringLiteral("tail"), QStringLiteral("live"), QStringLiteral("webm"),
                        [](const QString& in, const QString& out) {
                            QByteArray b = read_all(in);
                            const Bytes view(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size()));
                            const auto head = ebml::element_in(view, 0);
                            const auto seg = head && head->size ? ebml::element_in(view, head->data + *head->size)
                                                                : std::nullopt;
                            if (!seg || seg->id != ebml::kSegment)
                                return false;
                            int clusters = 0;
                            for (std::uint64_t p = seg->data; p < std::uint64_t(b.size());) {
                                const auto e = ebml::element_in(view, p);
                                if (!e || !e->size)
                                    return false;
                                if (e->id == ebml::kCluster) {
                                    const std::uint64_t at = e->start + 4;  // the size, after the 4-byte ID
                                    const unsigned len = unsigned(e->data - at);
                                    b[qsizetype(at)] = char(0xFF >> (len - 1));
                                    for (unsigned k = 1; k < len; ++k)
                                        b[qsizetype(at + k)] = char(0xFF);
                                    ++clusters;
                                }
                                p = e->data + *e->size;
                            }
                            return clusters > 1 && write_all(out, b);
                        });
}

// `src` remuxed by mkvmerge, as a cutter or a muxing tool writes Matroska:
// sound in laced blocks (several packets a block, one time for them all),
// the last one in a group stating its own length and the padding to drop.
QString mkvmerged(const QString& src, const QString& ext)
{
    return derived_clip(src, QStringLiteral("tail"), QStringLiteral("mkvmerge"), ext, [](const QString& in, const QString& out) {
        RunSpec rs;
        rs.timeout_ms = 300000;
        rs.low_priority = false;
        const RunResult r = run_tool("mkvmerge", {"-q", "-o", out, in}, rs);
        // 1: warnings only.
        if (!r.started || r.timed_out || (r.code != 0 && r.code != 1)) {
            ADD_FAILURE() << "mkvmerge " << in.toStdString() << ": " << r.err.toStdString() << r.out.toStdString();
            return false;
        }
        return QFileInfo(out).size() > 0;
    });
}

struct TailRow {
    QString name;
    QString path;
    bool states_length;
    double frame_s = 0.04;
};

void expect_as_full_read(const TailRow& row, double hair = kHair)
{
    SCOPED_TRACE(row.name.toStdString() + " " + row.path.toStdString());
    ASSERT_FALSE(row.path.isEmpty());
    const PacketEnds truth = packet_ends(row.path);
    ASSERT_TRUE(truth.video && truth.audio);
    TailOptions opt;
    opt.frame_s = row.frame_s;
    const std::optional<TailEnds> e = read_tail_ends(row.path, opt);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->container, sniff_file(row.path));
    ASSERT_TRUE(e->video && e->audio) << "bytes read " << e->bytes_read;
    EXPECT_NEAR(*e->video, *truth.video, hair);
    EXPECT_NEAR(*e->audio, *truth.audio, hair);
    EXPECT_EQ(bool(e->stated), row.states_length);
    if (e->stated && truth.stated) {
        EXPECT_NEAR(*e->stated, *truth.stated, kHair);
    }
    EXPECT_GT(e->bytes_read, 0u);
    EXPECT_LE(e->bytes_read, TailOptions().budget);
}

ClipSpec base_spec()
{
    return clip_spec(4.0, [](ClipSpec&) {});
}

}  // namespace

TEST(TailProbe, EachTrackEndsWhereAFullReadOfItsPacketsSays)
{
    const QString base = make_clip(base_spec());
    // Pictures shown out of their order: three B-frames in a pyramid.
    const QString bframes = make_clip(clip_spec(4.0, [](ClipSpec& s) {
        s.profile = "high";
        s.bframes = 3;
        s.gop = 30;
        s.extra_args = {"-x264-params", "b-pyramid=normal:ref=4"};
    }));
    const QStringList vp9{"-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k"};
    const QString webm = make_clip(clip_spec(3.0, [&](ClipSpec& s) {
        s.container = "webm";
        s.vcodec = "libvpx-vp9";
        s.acodec = "libopus";
        s.audio_rate = 48000;
        s.extra_args = vp9;
    }));
    // Cut every second, for a segment piece.
    const QString keyed = make_clip(clip_spec(4.0, [](ClipSpec& s) { s.gop = 25; }));
    const QString mp3 = make_clip(clip_spec(3.0, [](ClipSpec& s) { s.acodec = "libmp3lame"; }));
    // FLAC frames of 4608 samples, its last one shorter.
    const QString flac = make_clip(clip_spec(3.3, [](ClipSpec& s) {
        s.container = "mkv";
        s.acodec = "flac";
    }));
    const QString mono48 = make_clip(clip_spec(3.0, [](ClipSpec& s) {
        s.audio_channels = 1;
        s.audio_rate = 48000;
    }));
    const auto late_picture = [](const char* ext) {
        return make_clip(clip_spec(3.0, [ext](ClipSpec& s) {
            s.container = ext;
            s.picture_shift = 0.4;
        }));
    };
    const QStringList at100{"-output_ts_offset", "100"};
    const QString mkv = copied(base, "mkv", "mkv");
    const QString flv = copied(base, "flv", "flv");
    const QString webm_piped =
        piped(base, "piped", "webm", QStringList{"-c:v", "libvpx-vp9", "-c:a", "libopus", "-ar", "48000"} + vp9);
    const std::vector<TailRow> rows = {
        {"FLV", flv, true},
        {"FLV, a picture's length from the steps between frames", flv, true, 0.0},
        {"FLV at 100 s", copied(base, "at100", "flv", at100), true},
        {"FLV with MP3 sound", copied(mp3, "flv", "flv"), true},
        {"FLV with mono sound at 48 kHz", copied(mono48, "flv", "flv"), true},
        {"FLV with B-frames", copied(bframes, "flv", "flv"), true},
        {"FLV segment piece (2 s in)", segment_piece(keyed, "flv"), true},
        {"FLV, picture 0.4 s after the sound", late_picture("flv"), true},
        {"FLV cut half-way", half_of(flv), true},
        {"MKV", mkv, true},
        {"MKV at 100 s", copied(base, "at100", "mkv", at100), true},
        {"MKV with B-frames", copied(bframes, "mkv", "mkv"), true},
        {"MKV segment piece (2 s in)", segment_piece(keyed, "mkv"), true},
        {"MKV, picture 0.4 s after the sound", late_picture("mkv"), true},
        {"MKV with FLAC sound", flac, true},
        {"MKV written to a pipe", piped(base, "piped", "mkv"), false},
        {"MKV cut half-way", half_of(mkv), true},
        {"WebM", webm, true, 0.0},
        {"WebM written to a pipe", webm_piped, false, 0.0},
        {"WebM as a browser records it (clusters of unknown size)", live_webm(webm_piped), false, 0.0},
    };
    for (const TailRow& row : rows)
        expect_as_full_read(row);
}

// mkvmerge laces its sound: eight Opus or Vorbis packets a block, their
// times left to their lengths (Opus by its TOC, Vorbis by its modes in the
// setup header), MP3 in frames of 1152 samples; the last block states a
// shorter length and padding, which a full read does not shorten.
TEST(TailProbe, LacedSoundEndsWhereAFullReadOfItsPacketsSays)
{
    const QStringList vp9{"-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k"};
    const auto src = [&](const char* container, const char* vcodec, const char* acodec, int rate, double length) {
        return make_clip(clip_spec(length, [&](ClipSpec& s) {
            s.container = container;
            s.vcodec = vcodec;
            s.acodec = acodec;
            s.audio_rate = rate;
            if (s.vcodec == u"libvpx-vp9")
                s.extra_args = vp9;
        }));
    };
    const std::vector<TailRow> rows = {
        {"Opus WebM", mkvmerged(src("webm", "libvpx-vp9", "libopus", 48000, 3.0), "webm"), true, 0.0},
        {"Opus MKV", mkvmerged(src("mkv", "libx264", "libopus", 48000, 3.0), "mkv"), true},
        {"Opus MKV, 3.3 s", mkvmerged(src("mkv", "libx264", "libopus", 48000, 3.3), "mkv"), true},
        {"Vorbis MKV", mkvmerged(src("mkv", "libx264", "libvorbis", 44100, 3.0), "mkv"), true},
        {"Vorbis MKV at 48 kHz, 3.3 s", mkvmerged(src("mkv", "libx264", "libvorbis", 48000, 3.3), "mkv"), true},
        {"MP3 MKV", mkvmerged(src("mkv", "libx264", "libmp3lame", 44100, 3.0), "mkv"), true},
        {"MP3 MKV at 24 kHz", mkvmerged(src("mkv", "libx264", "libmp3lame", 24000, 3.0), "mkv"), true},
        {"AAC MKV", mkvmerged(src("mp4", "libx264", "aac", 44100, 3.0), "mkv"), true},
    };
    for (const TailRow& row : rows)
        expect_as_full_read(row, 0.001);
}

// A transport stream: the last PES packets of each track, the sound's
// holding several coded frames each; on a late clock, with B-frames (its
// last picture in file order is not the last shown), MP3 sound, 192-byte
// packets, saved under an MP4's name.
TEST(TailProbe, ATransportStreamEndsWhereAFullReadOfItsPacketsSays)
{
    const QString base = make_clip(base_spec());
    const QString bframes = make_clip(clip_spec(4.0, [](ClipSpec& s) {
        s.profile = "high";
        s.bframes = 3;
        s.gop = 250;
        s.extra_args = {"-x264-params", "b-pyramid=normal:ref=4"};
    }));
    const QString mp3 = make_clip(clip_spec(3.0, [](ClipSpec& s) { s.acodec = "libmp3lame"; }));
    const QString mono48 = make_clip(clip_spec(3.0, [](ClipSpec& s) {
        s.audio_channels = 1;
        s.audio_rate = 48000;
    }));
    const QStringList at2901{"-output_ts_offset", "2901"};
    const QString ts = copied(base, "ts", "ts");
    const std::vector<TailRow> rows = {
        {"TS", ts, false},
        {"TS at 2901 s", copied(base, "at2901", "ts", at2901), false},
        {"TS with B-frames", copied(bframes, "ts", "ts"), false},
        {"TS with MP3 sound", copied(mp3, "ts", "ts"), false},
        {"TS with mono sound at 48 kHz", copied(mono48, "ts", "ts"), false},
        {"TS of 192-byte packets", copied(base, "m2ts", "ts", {"-mpegts_m2ts_mode", "1"}), false},
        {"TS under an MP4's name", derived_clip(ts, QStringLiteral("tail"), QStringLiteral("named"), QStringLiteral("mp4"),
                                                [](const QString& in, const QString& out) { return QFile::copy(in, out); }),
         false},
        {"TS cut half-way", half_of(ts), false},
    };
    for (const TailRow& row : rows)
        expect_as_full_read(row, 0.001);
}

// A long recording costs what a short one does: the reader reads its head
// and its last packets, a small share of the file, whole or cut short.
TEST(TailProbe, ALongRecordingIsReadFromASmallShareOfIt)
{
    for (const char* ext : {"flv", "mkv"}) {
        const QString whole = long_recording(ext);
        for (const QString& path : {whole, half_of(whole)}) {
            SCOPED_TRACE(path.toStdString());
            const qint64 size = QFileInfo(path).size();
            ASSERT_GT(size, 10 << 20);
            const PacketEnds truth = packet_ends(path);
            TailOptions opt;
            opt.frame_s = 0.04;
            const std::optional<TailEnds> e = read_tail_ends(path, opt);
            ASSERT_TRUE(e && e->video && e->audio && truth.video && truth.audio);
            EXPECT_NEAR(*e->video, *truth.video, kHair);
            EXPECT_NEAR(*e->audio, *truth.audio, kHair);
            // A copy cut short has no index and ends inside a cluster of
            // some hundred kilobytes, which is searched back over.
            EXPECT_LT(double(e->bytes_read), (path == whole ? 0.01 : 0.05) * double(size))
                << e->bytes_read << " of " << size;
            ASSERT_TRUE(e->stated && truth.stated);
            EXPECT_NEAR(*e->stated, *truth.stated, kHair);
        }
    }
}

// What it cannot tell it leaves out: other containers, no file, a pipe in
// a clip's place (never waited on), damaged bytes, a budget spent before the
// last packets of a track were met.
TEST(TailProbe, WhatItCannotTellItLeavesOut)
{
    const QString base = make_clip(base_spec());
    const QString flv = copied(base, "flv", "flv");
    const QString mkv = copied(base, "mkv", "mkv");
    EXPECT_EQ(sniff_file(base), Container::none);
    EXPECT_FALSE(read_tail_ends(base));
    EXPECT_FALSE(read_tail_ends(copied(base, "avi", "avi")));
    TempDir dir;
    EXPECT_FALSE(read_tail_ends(dir.file("missing.flv")));
    EXPECT_FALSE(read_tail_ends(dir.path()));
    const QString fifo = dir.file("pipe.flv");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(sniff_file(fifo), Container::none);
    EXPECT_FALSE(read_tail_ends(fifo));

    // The magic and nothing that follows it.
    const QByteArray junks[] = {QByteArray("FLV\x01\x05\x00\x00\x00\x09", 9) + QByteArray(5000, '\x07'),
                                QByteArray("\x1A\x45\xDF\xA3", 4) + QByteArray(5000, '\x42')};
    for (const QByteArray& junk : junks) {
        const QString p = dir.file("junk");
        ASSERT_TRUE(write_all(p, junk));
        const auto e = read_tail_ends(p);
        EXPECT_FALSE(e && (e->video || e->audio));
    }
    // A whole FLV with its middle overwritten: the walk back from the end
    // still finds the last packets.
    QByteArray bytes = read_all(flv);
    const qsizetype mid = bytes.size() / 2;
    QByteArray middle = bytes;
    middle.replace(mid, 4096, QByteArray(4096, '\xAA'));
    ASSERT_TRUE(write_all(dir.file("middle.flv"), middle));
    const auto m = read_tail_ends(dir.file("middle.flv"), {0.04});
    const auto w = read_tail_ends(flv, {0.04});
    ASSERT_TRUE(m && w && w->video && w->audio);
    EXPECT_EQ(m->video, w->video);
    EXPECT_EQ(m->audio, w->audio);

    // Megabytes of something else after the last tags: an FLV's end is no
    // longer found near its end, and none is taken from further back; a
    // Matroska segment states where it ends.
    for (const QString& p : {flv, mkv}) {
        const QString tailed = dir.file("tailed." + QFileInfo(p).suffix());
        ASSERT_TRUE(write_all(tailed, read_all(p) + QByteArray(10 << 20, '\x5A')));
        const auto e = read_tail_ends(tailed, {0.04});
        const auto clean = read_tail_ends(p, {0.04});
        ASSERT_TRUE(e && clean) << p.toStdString();
        EXPECT_LE(e->bytes_read, TailOptions().budget);
        if (e->container == Container::flv) {
            EXPECT_FALSE(e->video || e->audio);
        } else {
            EXPECT_EQ(e->video, clean->video);
            EXPECT_EQ(e->audio, clean->audio);
        }
    }

    // A budget too small for the last packets leaves the tracks out.
    for (const QString& p : {flv, mkv}) {
        TailOptions tiny;
        tiny.budget = 8192;
        const auto e = read_tail_ends(p, tiny);
        ASSERT_TRUE(e) << p.toStdString();
        EXPECT_FALSE(e->video && e->audio) << p.toStdString();
        EXPECT_LE(e->bytes_read, tiny.budget);
    }
}

TEST(TailProbe, AnFlvStatesItsLengthInItsMetadata)
{
    // AMF0: "onMetaData", then a map of names and values up to its end mark.
    const auto amf = [](const QByteArray& map) -> QByteArray {
        return QByteArray("\x02\x00\x0A", 3) + "onMetaData" + map;
    };
    const QByteArray number120 = QByteArray("\x00\x40\x5E\x00\x00\x00\x00\x00\x00", 9);
    const QByteArray end = QByteArray("\x00\x00\x09", 3);
    const QByteArray ecma = QByteArray("\x08\x00\x00\x00\x02", 5);
    const QByteArray named = [](const char* n) -> QByteArray { return QByteArray(1, '\0') + char(qstrlen(n)) + n; }("width") +
                             QByteArray("\x00\x40\x74\x00\x00\x00\x00\x00\x00", 9);
    const QByteArray duration = QByteArray("\x00\x08", 2) + "duration" + number120;
    const auto read = [](const QByteArray& b) {
        return _flv_metadata_duration(Bytes(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())));
    };
    EXPECT_EQ(read(amf(ecma + named + duration + end)), 120.0);
    EXPECT_EQ(read(amf(QByteArray(1, '\x03') + duration + named + end)), 120.0);
    // Cut short after the length: what was read holds.
    EXPECT_EQ(read(amf(ecma + named + duration).left(40)), std::nullopt);
    EXPECT_EQ(read(amf(ecma + duration + named).chopped(3)), 120.0);
    // A pipe's recorder states 0: no length.
    EXPECT_EQ(read(amf(ecma + QByteArray("\x00\x08", 2) + "duration" + QByteArray(9, '\0') + end)), std::nullopt);
    EXPECT_EQ(read(QByteArray("\x02\x00\x06onMeta", 9)), std::nullopt);
    EXPECT_EQ(read(QByteArray()), std::nullopt);
}
