#pragma once
// The footage tables' common steps: the card's standard clip, copies made
// with ffmpeg, the page's own products, and a card's batch over a folder, its
// outputs named after their clips.
#include "norm_page_fixture.h"
#include "modules/asset_normalize/norm_test_files.h"

#include "config/run_tool.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "support/clip_fixtures.h"

namespace ovx::test {

// 160x284 at 30 fps, main without B-frames, time base 1/30, bt709, level
// 4.0, AAC stereo, a constant 1500 kbit/s: the card's standard.
inline ClipSpec table_clip(double seconds, const char* profile)
{
    return clip_spec(seconds, [&](ClipSpec& s) {
        s.width = 160;
        s.height = 284;
        s.fps = "30";
        s.profile = profile;
        s.bframes = 0;
        s.color = "bt709";
        s.extra_args = {"-b:v", "1500k", "-minrate", "1500k", "-maxrate", "1500k", "-bufsize", "750k",
                        "-x264-params", "nal-hrd=cbr", "-level", "4.0", "-video_track_timescale", "30"};
    });
}

// ffmpeg on files of this test: a copy with `args` between input and output.
inline void table_copy(const QString& from, const QStringList& args, const QString& to)
{
    QDir().mkpath(QFileInfo(to).path());
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", QStringList{"-v", "error", "-y"} + args.mid(0, args.indexOf("--")) +
                                               QStringList{"-i", from} + args.mid(args.indexOf("--") + 1) +
                                               QStringList{to},
                                 rs);
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
}

// A product of the card's target made by the page's own converter.
inline QString table_product(const TempDir& scratch, const QString& name, const ClipSpec& spec, const Json& target)
{
    const QString p = scratch.file(name);
    put(make_clip(spec), p);
    const auto info = asset_normalize::probe(p, false, false);
    EXPECT_TRUE(info);
    asset_normalize::ConvertOptions o;
    o.target = target;
    EXPECT_EQ(asset_normalize::convert_one(p, *info, false, {}, o).status, u"converted");
    return p;
}

inline mix::MixWorkerOptions table_run(const char* uid, const char* tag, const QString& src, bool compress)
{
    mix::MixWorkerOptions wo;
    wo.card_uid = uid;
    wo.dedup_mode = "direct";
    wo.compress = compress;
    wo.record_use = false;
    wo.batch_tag = tag;
    // Each output named after its clip (one track: one clip each).
    wo.name_fn = [](const mix::Combo& c) -> QString {
        return QFileInfo(c.value(0)).completeBaseName() + QStringLiteral("_out.mp4");
    };
    wo.round_key = u8(mix::round_key_of(src, QString::fromUtf8(tag), QString::fromUtf8(uid), "direct"));
    wo.src_dir = src;
    wo.param_cache = Json::object();
    return wo;
}

struct TableRun {
    QStringList made, lines;
    QString error;
};

// A card's batch, waited for as long as `work` may take (without it: its
// outputs' clips as long as the tables' longest, 20 s).
inline TableRun run_table_card(const Json& tracks, int count, const QString& out, mix::MixWorkerOptions wo,
                               const std::optional<MediaWork>& work = std::nullopt)
{
    TableRun r;
    mix::MixWorker w(tracks, count, out, std::move(wo));
    QObject::connect(&w, &mix::MixWorker::batch_finished, &w, [&](const QStringList& l) { r.made = l; },
                     Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::status, &w, [&](const QString& s) { r.lines << s; }, Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::error, &w, [&](const QString& e) { r.error = e; }, Qt::DirectConnection);
    w.start();
    if (!wait_thread(w, media_limit(work ? *work : card_batch(tracks, count, 20.0)))) {
        w.force_cancel();
        w.wait();
        ADD_FAILURE() << "the card's batch did not end";
    }
    return r;
}

inline Json one_track(const QString& name, const QStringList& clips)
{
    Json c = Json::array();
    for (const QString& p : clips)
        c.push_back(u8(p));
    return Json{{"name", u8(name)}, {"path", u8(QFileInfo(clips.value(0)).path())}, {"clips", c}, {"count", clips.size()}};
}

}  // namespace ovx::test
