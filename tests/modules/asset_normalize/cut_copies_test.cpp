// Copies that stopped short, in every container and at any length: a
// 10-minute MKV and FLV copied to 98 % and 99 %, 12-s MKV, FLV and WebM
// clips copied to 97-99 %, a 7-s WMV to 97-98 %, an MP4 with its index in
// front as the control, and a phone's MOV cut before its index was written (media data that runs
// past the end, no index at all). A card's join leaves each out by name and
// the page refuses it as cut; the whole files they were copied from are
// taken (and the whole files of other writers: mkvmerge, MP3 in FLV, a
// varying rate, B-frames, AVI, MPEG-TS), and so is a fragmented MP4 whose trailing seek index alone lost its
// last bytes (every frame is in it).
#include "config/run_tool.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/mix_engine/join/attempt.h"
#include "engine/mix_engine/join/join.h"
#include "engine/model/probe.h"
#include "modules/asset_normalize/clip_probe.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::asset_normalize;

namespace {

void ffmpeg(const QStringList& args)
{
    RunSpec rs;
    rs.timeout_ms = test::test_limit_ms(180000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", QStringList{"-v", "error", "-y"} + args, rs);
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
}

// The clip's first `share` of its bytes: a copy that stopped there.
QString first_part(const test::TempDir& d, const QString& whole, double share, const QString& name)
{
    QFile f(whole);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    return d.write(name, all.left(qsizetype(double(all.size()) * share)));
}

// What the card's join says of the clip before it joins anything: nothing
// (taken), or the reason it is left out.
std::optional<QString> join_verdict(const QString& clip)
{
    const QStringList clips{clip};
    const QString out = clip + ".joined.mp4";
    const Json none;
    const Json bitrate = "small";
    std::optional<QString> told;
    const mix::BadFileFn bad = [&](const QString&, const QString& why, const auto&) { told = why; };
    const mix::detail::JoinRequest req{clips, out, none, none, bad, false, true, bitrate, nullptr};
    mix::detail::Attempt a(req);
    const mix::detail::Outcome o = mix::detail::probe_clips(a);
    if (o.has_value() && !told)
        return QStringLiteral("rejected without a reason");
    return told;
}

// The page's verdict on the clip: its cut mark, its copy verdict, or why
// it reads nothing.
QString page_verdict(const QString& clip)
{
    const std::optional<ClipInfo> info = probe(clip, false, false);
    if (!info)
        return unreadable_reason(clip);
    if (source_cut_short(*info))
        return CLIP_CUT_SHORT_TEXT;
    const QStringList why = copy_ready_reasons(*info, nullptr, nullptr, clip);
    return why.contains(CLIP_CUT_SHORT_TEXT) ? CLIP_CUT_SHORT_TEXT : QStringLiteral("读得出");
}

}  // namespace

TEST(CutCopies, RefusedWhateverTheirLengthWholeFilesTaken)
{
    test::TempDir d;
    const QString lavfi = "lavfi";
    // Ten minutes, small: 64×64 at 15 fps, a key frame every 2 s.
    const QString long_mkv = d.file("long.mkv");
    ffmpeg({"-f", lavfi, "-i", "testsrc2=s=64x64:r=15:d=600", "-f", lavfi, "-i", "sine=sample_rate=44100:d=600", "-c:v",
            "libx264", "-preset", "ultrafast", "-g", "30", "-b:v", "20k", "-c:a", "aac", "-b:a", "16k", long_mkv});
    const QString long_flv = d.file("long.flv");
    ffmpeg({"-i", long_mkv, "-c", "copy", long_flv});
    const QStringList clip12{"-f", lavfi, "-i", "testsrc2=s=160x284:r=30:d=12", "-f", lavfi,
                             "-i", "sine=sample_rate=44100:d=12", "-pix_fmt", "yuv420p"};
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
    const QString mkv = d.file("c12.mkv"), flv = d.file("c12.flv"), webm = d.file("c12.webm"), mp4 = d.file("c12.mp4");
    ffmpeg(clip12 + h264 + QStringList{mkv});
    ffmpeg({"-i", mkv, "-c", "copy", flv});
    ffmpeg(clip12 + QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "600k", "-c:a",
                                "libopus", webm});
    ffmpeg(clip12 + h264 + QStringList{"-movflags", "+faststart", mp4});
    // A phone's recording keeps its index after its media; a fragmented MP4
    // ends in its seek index.
    const QString mov = d.file("phone.mov"), frag = d.file("frag.mp4");
    ffmpeg({"-f", lavfi, "-i", "testsrc2=s=160x284:r=30:d=3", "-f", lavfi, "-i", "sine=sample_rate=48000:d=3", "-c:v",
            "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mov", mov});
    ffmpeg({"-i", mp4, "-t", "6", "-c", "copy", "-movflags", "frag_keyframe", frag});

    // Other writers of whole files: mkvmerge's Matroska and WebM, an FLV
    // with slow MP3 sound, a picture of varying rate that ends after its
    // sound, B-frames in an FLV.
    const QString mm = d.file("mkvmerge.mkv"), mmw = d.file("mkvmerge.webm");
    for (const auto& [from, to] : {std::pair{mkv, mm}, std::pair{webm, mmw}}) {
        RunSpec rs;
        rs.timeout_ms = test::test_limit_ms(60000);
        const RunResult r = run_tool("mkvmerge", {"-q", "-o", to, from}, rs);
        ASSERT_TRUE(r.ok()) << r.err.toStdString() << r.out.toStdString();
    }
    const QString mp3 = d.file("mp3.flv"), vfr = d.file("vfr.mkv"), bf = d.file("bframes.flv");
    ffmpeg({"-f", lavfi, "-i", "testsrc2=s=160x284:r=25:d=7", "-f", lavfi, "-i", "sine=sample_rate=22050:d=7", "-c:v",
            "libx264", "-preset", "ultrafast", "-c:a", "libmp3lame", "-ar", "22050", mp3});
    ffmpeg({"-f", lavfi, "-i", "testsrc2=s=160x284:r=30:d=7,setpts='if(gt(N,100),PTS*1.5,PTS)'", "-f", lavfi, "-i",
            "sine=sample_rate=48000:d=9", "-c:v", "libx264", "-preset", "ultrafast", "-fps_mode", "vfr", "-c:a", "aac", vfr});
    ffmpeg({"-f", lavfi, "-i", "testsrc2=s=160x284:r=30:d=7", "-f", lavfi, "-i", "sine=sample_rate=48000:d=7", "-c:v",
            "libx264", "-preset", "ultrafast", "-bf", "2", "-c:a", "aac", bf});

    // Windows' and older containers: WMV (its statement counts its
    // picture's start once more), AVI on a frame clock, an MPEG-TS.
    const QString wmv = d.file("c7.wmv"), avi = d.file("c7.avi"), ts = d.file("c7.ts");
    const QStringList clip7{"-f", lavfi, "-i", "testsrc2=s=160x284:r=30:d=7", "-f", lavfi, "-i", "sine=sample_rate=44100:d=7"};
    ffmpeg(clip7 + QStringList{"-c:v", "wmv2", "-c:a", "wmav2", wmv});
    ffmpeg(clip7 + QStringList{"-c:v", "mpeg4", "-c:a", "libmp3lame", avi});
    ffmpeg(clip7 + h264 + QStringList{ts});

    struct Row {
        QString what;
        QString path;
        bool whole;
    };
    std::vector<Row> rows;
    for (const QString& w : {long_mkv, long_flv, mkv, flv, webm, mp4, mov, frag, mm, mmw, mp3, vfr, bf, wmv, avi, ts})
        rows.push_back({"whole " + QFileInfo(w).fileName(), w, true});
    for (const QString& l : {long_mkv, long_flv})
        for (const double share : {0.98, 0.99}) {
            const QString name = QStringLiteral("%1_%2.%3").arg(QFileInfo(l).baseName()).arg(int(share * 100)).arg(QFileInfo(l).suffix());
            rows.push_back({name, first_part(d, l, share, name), false});
        }
    for (const QString& c : {mkv, flv, webm, mp4, wmv})
        for (const double share : {0.97, 0.98, 0.99}) {
            // The last 1 % of a 7-s WMV holds two frames of picture and no
            // sound (its sound runs ahead): within a closing frame.
            if (c == wmv && share > 0.985)
                continue;
            const QString name = QStringLiteral("%1_%2.%3").arg(QFileInfo(c).baseName()).arg(int(share * 100)).arg(QFileInfo(c).suffix());
            rows.push_back({name, first_part(d, c, share, name), false});
        }
    rows.push_back({"phone MOV cut before its index", first_part(d, mov, 0.6, "phone_cut.mov"), false});
    {
        QFile f(frag);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        ASSERT_EQ(all.mid(all.size() - 12, 4), QByteArray("mfro", 4)) << "the fragmented file ends in its seek index";
        for (const int lost : {1, 2})
            rows.push_back({QStringLiteral("fragmented MP4, its seek index %1 byte(s) short").arg(lost),
                            d.write(QStringLiteral("frag_%1.mp4").arg(lost), all.left(all.size() - lost)), true});
    }

    for (const Row& r : rows) {
        SCOPED_TRACE(r.what.toStdString());
        ASSERT_FALSE(r.path.isEmpty());
        const std::optional<QString> card = join_verdict(r.path);
        const QString page = page_verdict(r.path);
        if (r.whole) {
            EXPECT_FALSE(card) << card.value_or(QString()).toStdString();
            EXPECT_NE(page, CLIP_CUT_SHORT_TEXT);
        } else {
            EXPECT_EQ(card.value_or(QString()), mix::BAD_CLIP_CUT_SHORT);
            EXPECT_EQ(page, CLIP_CUT_SHORT_TEXT);
            EXPECT_EQ(dedup::clip_complete(r.path), std::optional<bool>(false));
        }
    }
}
