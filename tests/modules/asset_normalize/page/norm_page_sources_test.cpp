// Footage whose picture description is its own, beside phone clips and a
// product: Motion-JPEG camera clips in a MOV and an AVI (full range, chroma
// sited in the centre), H.264 clips whose chroma is sited centre and
// top-left, and a full-range H.264 clip tagged bt470bg. For each: the page's
// verdict over two batches, its product's parameter sets against the other
// products', its picture's range, and what a direct card publishes from the
// folder.
#include "norm_page_fixture.h"
#include "modules/asset_normalize/norm_test_files.h"

#include "config/abort.h"
#include "config/encoder_choice.h"
#include "config/run_tool.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mix_engine/join/error_log.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/video_entry.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "support/av_marks.h"
#include "support/tool_limits.h"

#include <QCheckBox>

#include <algorithm>
#include <iostream>

using namespace ovx;
using namespace ovx::test;

namespace {

constexpr double kEvery = 1.2;
constexpr double kFrame = 1.0 / 30.0;

// A marked 2-s clip at 30 fps; `edit` makes it the kind it stands for.
ClipSpec source_clip(const std::function<void(ClipSpec&)>& edit)
{
    return clip_spec(2.0, [&](ClipSpec& s) {
        s.fps = "30";
        s.marks_every = kEvery;
        edit(s);
    });
}

// A phone's clip: larger than the card's size, high profile with B-frames,
// sound at 48 kHz.
ClipSpec phone_clip()
{
    return source_clip([](ClipSpec& s) {
        s.width = 176;
        s.height = 320;
        s.profile = "high";
        s.color = "bt709";
        s.audio_rate = 48000;
    });
}

// The card's standard: 160x284, main without B-frames, bt709, level 4.0,
// a constant 1500 kbit/s.
ClipSpec card_clip()
{
    return source_clip([](ClipSpec& s) {
        s.width = 160;
        s.height = 284;
        s.profile = "main";
        s.bframes = 0;
        s.color = "bt709";
        s.extra_args = {"-b:v", "1500k", "-minrate", "1500k", "-maxrate", "1500k", "-bufsize", "750k",
                        "-x264-params", "nal-hrd=cbr", "-level", "4.0", "-video_track_timescale", "30"};
    });
}

// The SPS of a file's decoder configuration, and the configuration itself.
std::optional<mp4::SpsInfo> sps_of(const QString& p)
{
    const std::optional<QByteArray> cfg = mp4::read_decoder_config(p);
    if (!cfg)
        return std::nullopt;
    return mp4::parse_avcc_info(mp4::bytes_of(*cfg));
}

QString sps_text(const mp4::SpsInfo& s)
{
    return QStringLiteral("%1 %2x%3 L%4 refs %5, colour %6/%7/%8 %9, chroma siting %10")
        .arg(QString::fromStdString(s.profile))
        .arg(s.w)
        .arg(s.h)
        .arg(s.level)
        .arg(s.refs)
        .arg(s.primaries)
        .arg(s.transfer)
        .arg(s.matrix)
        .arg(QString::fromStdString(s.range))
        .arg(s.chroma_loc_top < 0 ? QStringLiteral("none") : QString::number(s.chroma_loc_top));
}

// The mean luma of the file's first frame (no flash there; -1 when unreadable).
double luma_mean(const QString& p)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg",
                                 {"-v", "info", "-nostats", "-i", p, "-map", "0:v:0", "-frames:v", "1", "-vf",
                                  "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG", "-f", "null", "-"},
                                 rs);
    if (!r.ok())
        return -1.0;
    for (const QByteArray& l : r.err.split('\n'))
        if (const qsizetype at = l.indexOf("lavfi.signalstats.YAVG="); at >= 0)
            return l.mid(at + 23).trimmed().toDouble();
    return -1.0;
}

struct Played {
    double picture = 0.0, length = 0.0;
    std::vector<double> offsets;  // beep − flash, s
};
Played played(const QString& p)
{
    Played a;
    const std::optional<AvMarks> m = measure_marks(p);
    if (!m)
        return a;
    a.picture = m->picture_end;
    a.length = m->length();
    for (const MarkOffset& o : mark_offsets(*m, kEvery))
        a.offsets.push_back(-o.lag);
    return a;
}
QString played_text(const Played& a)
{
    QStringList o;
    for (const double d : a.offsets)
        o << QString::number(d, 'f', 3);
    return QStringLiteral("picture %1 s, beep−flash %2").arg(a.picture, 0, 'f', 3).arg(o.join('/'));
}

// A direct card's batch over `tracks` with `count` outputs of 2-s clips; what
// it published.
QStringList direct_card(const Json& tracks, int count, const QString& src, const QString& out, const char* uid,
                        QString* said)
{
    mix::MixWorkerOptions wo;
    wo.card_uid = uid;
    wo.dedup_mode = "direct";
    wo.record_use = false;
    wo.batch_tag = uid;
    // Each output named after its two clips.
    wo.name_fn = [](const mix::Combo& c) -> QString {
        return QFileInfo(c.value(0)).completeBaseName() + "+" + QFileInfo(c.value(1)).completeBaseName() + ".mp4";
    };
    wo.round_key = u8(mix::round_key_of(src, "产品", QString::fromUtf8(uid), "direct"));
    wo.src_dir = src;
    wo.param_cache = Json::object();
    mix::MixWorker w(tracks, count, out, std::move(wo));
    QStringList made, lines;
    QString error;
    QObject::connect(&w, &mix::MixWorker::batch_finished, &w, [&](const QStringList& l) { made = l; },
                     Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::status, &w, [&](const QString& s) { lines << s; }, Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::error, &w, [&](const QString& e) { error = e; }, Qt::DirectConnection);
    w.start();
    if (!wait_thread(w, media_limit(card_batch(tracks, count, 2.4)))) {
        w.force_cancel();
        w.wait();
        ADD_FAILURE() << "the card's batch did not end";
    }
    *said = lines.join('\n') + error;
    return made;
}

Json tracks_of(const QString& src)
{
    Json tracks = Json::array();
    for (const char* t : {"a", "b"}) {
        Json clips = Json::array();
        for (const QString& n : QDir(src + "/" + t).entryList(QDir::Files, QDir::Name))
            clips.push_back(u8(src + "/" + t + "/" + n));
        tracks.push_back(Json{{"name", t}, {"path", u8(src + "/" + t)}, {"clips", clips}, {"count", clips.size()}});
    }
    return tracks;
}

}  // namespace

TEST_F(NormPageTest, EverySourceConvertsToTheProductsOneFingerprint)
{
    const ToolTimeoutFloor tool_floor;  // what the roads make, not when the program gives up on a tool
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const Json card_target{{"w", 160}, {"h", 284}};

    // A product of the card's target made before, its fingerprint stored.
    const QString made_std = scratch.file("std.mp4");
    put(make_clip(card_clip()), made_std);
    {
        const auto info = asset_normalize::probe(made_std, false, false);
        ASSERT_TRUE(info);
        asset_normalize::ConvertOptions o;
        o.target = card_target;
        ASSERT_EQ(asset_normalize::convert_one(made_std, *info, false, {}, o).status, u"converted");
    }
    const QString fp = dedup::avcc_hash_and_refs(made_std).first;
    ASSERT_FALSE(fp.isEmpty());
    const std::optional<mp4::SpsInfo> std_sps = sps_of(made_std);
    ASSERT_TRUE(std_sps);
    EXPECT_EQ(std_sps->chroma_loc_top, -1) << sps_text(*std_sps).toStdString();
    store.save(Json{{u8(normalize::target_key(normalize::eff_target(card_target))), Json::array({u8(fp)})}}, home());

    // 产品G: two phone clips beside two clips that carry a chroma siting (two
    // against two). 产品H: top-left siting and a full-range clip beside the product.
    const QString g = folder("产品G");
    const QString h = folder("产品H");
    put(make_clip(phone_clip()), g + "/a/phone1.mp4");
    put(make_clip(source_clip([](ClipSpec& s) {
            s.width = 176;
            s.height = 320;
            s.vcodec = "mjpeg";
            s.pix_fmt = "yuvj420p";
            s.acodec = "pcm_s16le";
            s.container = "mov";
            s.extra_args = {"-q:v", "3"};
        })),
        g + "/a/camera.mov");
    ClipSpec phone2 = phone_clip();
    phone2.duration = 2.4;
    put(make_clip(phone2), g + "/b/phone2.mp4");
    put(make_clip(source_clip([](ClipSpec& s) {
            s.width = 176;
            s.height = 320;
            s.profile = "high";
            s.color = "bt709";
            s.extra_args = {"-chroma_sample_location", "center"};
        })),
        g + "/b/center.mp4");
    put(make_clip(source_clip([](ClipSpec& s) {
            s.width = 176;
            s.height = 320;
            s.profile = "high";
            s.color = "bt709";
            s.extra_args = {"-chroma_sample_location", "topleft"};
        })),
        h + "/a/topleft.mp4");
    put(make_clip(source_clip([](ClipSpec& s) {
            s.width = 176;
            s.height = 320;
            s.profile = "high";
            s.pix_fmt = "yuvj420p";
            s.extra_args = {"-color_primaries", "bt470bg", "-color_trc", "smpte170m", "-colorspace", "bt470bg",
                            "-color_range", "pc"};
        })),
        h + "/a/full_range.mp4");
    put(make_clip(source_clip([](ClipSpec& s) {
            s.width = 176;
            s.height = 320;
            s.vcodec = "mjpeg";
            s.pix_fmt = "yuvj420p";
            s.acodec = "pcm_s16le";
            s.container = "avi";
            s.extra_args = {"-q:v", "3"};
        })),
        h + "/a/dashcam.avi");
    put(made_std, h + "/b/std.mp4");

    struct Row {
        QString what, path;
        Played clip = {};
        double clip_luma = -1.0;
        QString clip_sps = {};
        QByteArray after1 = {};
        QString page1 = {}, page2 = {}, product = {};
    };
    std::vector<Row> rows = {
        {"a phone's clip", g + "/a/phone1.mp4"},
        {"a Motion-JPEG camera clip (MOV, yuvj420p, PCM)", g + "/a/camera.mov"},
        {"a phone's clip, 2.4 s", g + "/b/phone2.mp4"},
        {"H.264, chroma sited centre", g + "/b/center.mp4"},
        {"H.264, chroma sited top-left", h + "/a/topleft.mp4"},
        {"H.264, full range, bt470bg", h + "/a/full_range.mp4"},
        {"a Motion-JPEG dash cam clip (AVI, yuvj420p, PCM)", h + "/a/dashcam.avi"},
        {"a product", h + "/b/std.mp4"},
    };
    for (Row& r : rows) {
        r.clip = played(r.path);
        r.clip_luma = luma_mean(r.path);
        if (const auto s = sps_of(r.path))
            r.clip_sps = sps_text(*s);
        else
            r.clip_sps = QStringLiteral("(no avcC)");
        ASSERT_FALSE(r.clip.offsets.empty()) << r.path.toStdString();
    }
    // Every wait of the page for the table's clips (2 to 2.4 s).
    const MediaWork table{double(rows.size()), 2.4};
    // The sources carry what they stand for.
    EXPECT_TRUE(rows[3].clip_sps.endsWith("chroma siting 1")) << rows[3].clip_sps.toStdString();
    EXPECT_TRUE(rows[4].clip_sps.endsWith("chroma siting 2")) << rows[4].clip_sps.toStdString();
    EXPECT_TRUE(rows[5].clip_sps.contains("colour 5/6/5 pc")) << rows[5].clip_sps.toStdString();
    // Full range: the dark grey reads darker in numbers than in the others.
    const double grey = rows.back().clip_luma;
    EXPECT_GT(grey - rows[1].clip_luma, 6.0) << rows[1].clip_luma << " against " << grey;
    EXPECT_GT(grey - rows[5].clip_luma, 6.0) << rows[5].clip_luma << " against " << grey;
    EXPECT_GT(grey - rows[6].clip_luma, 6.0) << rows[6].clip_luma << " against " << grey;

    AssetNormalizePage& p = loaded();
    p.add_path(g, "产品G", card_target);
    p.add_path(h, "产品H", card_target);
    ASSERT_EQ(p.rows().size(), 2u);
    ASSERT_TRUE(wait_for([&] { return settled(0) && settled(1); }, media_limit(table)));
    auto verdicts = [&](std::size_t row_of_g_or_h, bool second) {
        for (Row& r : rows) {
            if (r.path.startsWith(row_of_g_or_h == 0 ? g : h) == false)
                continue;
            QString v = QStringLiteral("已达标");
            for (const QString& l : p.rows()[row_of_g_or_h].stat->toolTip().split('\n'))
                if (l.startsWith("· " + QFileInfo(r.path).fileName() + "："))
                    v = l.mid(QFileInfo(r.path).fileName().size() + 3);
            (second ? r.page2 : r.page1) = v;
        }
    };
    verdicts(0, false);
    verdicts(1, false);
    EXPECT_EQ(rows.back().page1, "已达标");

    part<QCheckBox>("chk_gpu")->setChecked(false);
    ASSERT_TRUE(part<QCheckBox>("chk_skip")->isChecked());
    answer = QMessageBox::Yes;
    auto run_batch = [&] {
        part<QPushButton>("btn_run")->click();
        EXPECT_TRUE(wait_for([&] { return status().contains("完成") || status().startsWith("⏹"); }, media_limit(table)));
        EXPECT_TRUE(wait_for([&] { return settled(0) && settled(1); }, media_limit(table)));
        return status();
    };

    // ---- the first batch: the seven sources converted, the product left alone.
    const QString first = run_batch();
    EXPECT_TRUE(first.contains("成功 7 · 跳过 1 · 失败 0")) << first.toStdString();
    for (Row& r : rows) {
        r.after1 = md5(r.path);
        const std::optional<mp4::SpsInfo> s = sps_of(r.path);
        ASSERT_TRUE(s) << r.path.toStdString();
        // One set of parameter sets for every product, whatever its source.
        EXPECT_EQ(s->avcc, std_sps->avcc) << r.what.toStdString() << ": " << sps_text(*s).toStdString();
        EXPECT_EQ(s->chroma_loc_top, -1) << r.what.toStdString();
        EXPECT_EQ(s->primaries, 1) << r.what.toStdString();
        EXPECT_EQ(s->transfer, 1) << r.what.toStdString();
        EXPECT_EQ(s->matrix, 1) << r.what.toStdString();
        EXPECT_EQ(s->range, "tv") << r.what.toStdString();
        EXPECT_EQ(dedup::avcc_hash_and_refs(r.path).first, fp) << r.what.toStdString();
        // Full-range pictures are brought into the limited range, not relabelled.
        const double luma = luma_mean(r.path);
        EXPECT_NEAR(luma, grey, 2.5) << r.what.toStdString();
        const Played made = played(r.path);
        r.product = QStringLiteral("%1; grey at Y %2 (clip %3); %4")
                        .arg(sps_text(*s))
                        .arg(luma, 0, 'f', 1)
                        .arg(r.clip_luma, 0, 'f', 1)
                        .arg(played_text(made));
        EXPECT_NEAR(made.picture, r.clip.picture, kFrame + 0.001) << r.what.toStdString();
        ASSERT_EQ(made.offsets.size(), r.clip.offsets.size()) << r.what.toStdString();
        for (std::size_t i = 0; i < made.offsets.size(); ++i)
            EXPECT_NEAR(made.offsets[i], r.clip.offsets[i], kFrame + 0.001) << r.what.toStdString() << " mark " << i;
    }
    EXPECT_TRUE(stat_of(0).contains("✅ 全部达标")) << stat_of(0).toStdString() << p.rows()[0].stat->toolTip().toStdString();
    EXPECT_TRUE(stat_of(1).contains("✅ 全部达标")) << stat_of(1).toStdString() << p.rows()[1].stat->toolTip().toStdString();

    // ---- the second batch: nothing converted, nothing changed.
    const QString second = run_batch();
    EXPECT_TRUE(second.startsWith("✅ 完成：成功 0 · 跳过 8 · 失败 0")) << second.toStdString();
    for (const Row& r : rows)
        EXPECT_EQ(md5(r.path), r.after1) << r.what.toStdString();
    verdicts(0, true);
    verdicts(1, true);
    for (const Row& r : rows)
        EXPECT_EQ(r.page2, "已达标") << r.what.toStdString();

    // ---- a direct card over each folder: every clip joins by copy, each
    // output as long as its two clips play, each beep with its flash.
    dedup::AnalyzeOptions ao;
    ao.target = card_target;
    ao.copy_strict = true;
    std::map<QString, Played> by_stem;
    for (const Row& r : rows)
        by_stem[QFileInfo(r.path).completeBaseName()] = played(r.path);
    std::vector<std::pair<QString, QString>> outputs;  // (output, what it plays)
    for (const auto& [src, count, uid] : {std::tuple{g, 4, "sourcesG"}, std::tuple{h, 3, "sourcesH"}}) {
        const Json tracks = tracks_of(src);
        const Json an = dedup::analyze_card_params(tracks, Json::object(), ao).result;
        EXPECT_EQ(an["copy_dropped"], 0) << an["miss"].dump();
        for (const Json& t : tracks)
            for (const Json& c : t["clips"])
                EXPECT_TRUE(an["copy_ok"].value(c.get<std::string>(), false)) << c.get<std::string>();
        QString said;
        const QStringList made = direct_card(tracks, count, src, dir.file(QStringLiteral("出片/") + uid), uid, &said);
        EXPECT_EQ(made.size(), count) << said.toStdString() << "\n" << read_all(mix::DEDUP_ERROR_LOG_FILE()).toStdString();
        EXPECT_FALSE(said.contains("无法直接拼接") || said.contains("SPS/PPS")) << said.toStdString();
        for (const QString& m : made) {
            EXPECT_EQ(dedup::avcc_hash_and_refs(m).first, fp) << m.toStdString();  // joined by copy
            const Played out = played(m);
            // The two clips it holds, by its name.
            double want = 0.0;
            std::size_t marks = 0;
            for (const auto& [stem, pl] : by_stem)
                if (QFileInfo(m).fileName().contains(stem)) {
                    want += pl.picture;
                    marks += pl.offsets.size();
                }
            EXPECT_GT(want, 3.9) << m.toStdString();
            EXPECT_NEAR(out.picture, want, kFrame + 0.001) << m.toStdString();
            EXPECT_EQ(out.offsets.size(), marks) << m.toStdString() << " " << played_text(out).toStdString();
            for (const double o : out.offsets)
                EXPECT_NEAR(o, 0.0, kFrame + 0.001) << m.toStdString() << " " << played_text(out).toStdString();
            outputs.emplace_back(QFileInfo(m).fileName(), played_text(out));
        }
    }
    set_force_encoder(std::nullopt);

    std::cout << "\n| made clip | clip's SPS | page (before) | product | second batch |\n|---|---|---|---|---|\n";
    for (const Row& r : rows)
        std::cout << "| " << r.what.toStdString() << " | " << r.clip_sps.toStdString() << " | "
                  << r.page1.toStdString() << " | " << r.product.toStdString() << " | " << r.page2.toStdString()
                  << (md5(r.path) == r.after1 ? " (not converted)" : " (converted)") << " |\n";
    std::cout << "\n| direct card output | plays |\n|---|---|\n";
    for (const auto& [name, text] : outputs)
        std::cout << "| " << name.toStdString() << " | " << text.toStdString() << " |\n";
}

// Products of the page made before with two fingerprints, two of each, in
// one folder: no batch converts any of them again. Each batch names the two
// beside the batch's reference in the log, and the folder's verdict says why
// they stay as they are.
TEST_F(NormPageTest, TheOwnProductsOfAnotherFingerprintAreNamedNotConvertedAgain)
{
    fake_media();
    const char* other = "0ddba11c0ffee000";
    store.save(Json{{u8(normalize::target_key(normalize::make_target())), Json::array({PRODUCT_AVCC, other})}}, home());
    Json second = standard_info();
    second["avcc"] = other;
    clip("f/1_phone.mp4", standard_info());
    clip("f/2_phone.mp4", standard_info());
    clip("f/3_camera.mov", second);
    clip("f/4_camera.mov", second);
    AssetNormalizePage& p = loaded();
    p.add_path(folder("f"));
    ASSERT_TRUE(wait_for([&] { return settled(0); }));
    answer = QMessageBox::Yes;
    for (int round = 1; round <= 2; ++round) {
        part<QPushButton>("btn_run")->click();
        ASSERT_TRUE(wait_for([&] { return status().contains("完成") || status().startsWith("⏹"); }));
        EXPECT_TRUE(status().startsWith("✅ 完成：成功 0 · 跳过 4 · 失败 0")) << round << " " << status().toStdString();
        ASSERT_TRUE(wait_for([&] { return settled(0); }));
        // The batch's reference is the first clip's: the cameras' products are named.
        for (const char* n : {"3_camera.mov", "4_camera.mov"})
            EXPECT_EQ(log_text().count(asset_normalize::OWN_PRODUCT_OTHER_SPS_TEXT + " | 文件=" + n), round) << n;
        EXPECT_EQ(log_text().count(asset_normalize::OWN_PRODUCT_OTHER_SPS_TEXT), 2 * round);
        // Two against two: the row names two of them, whichever the majority.
        EXPECT_TRUE(stat_of(0).contains("⚠️ 2 个不达标")) << stat_of(0).toStdString();
        EXPECT_EQ(p.rows()[0].stat->toolTip().count(asset_normalize::OWN_PRODUCT_KEPT_TEXT), 2)
            << p.rows()[0].stat->toolTip().toStdString();
    }
}
