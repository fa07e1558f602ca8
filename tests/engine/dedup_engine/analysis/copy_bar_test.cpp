// What keeps a file out of a card's copy joins whatever its coding, on files
// made by ffmpeg and probed for real: clips trimmed by a stream copy (the
// edit list hides the half second before the cut), a sound moved ahead by one
// (its list hides the lead-in), the edit lists every whole clip carries, and
// pictures under a video's name. The card's analysis
// names each in the page's words and never counts it as joinable by copy.
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/analysis/blockers.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/normalize/footage_words.h"

#include "analysis_support.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include "engine/model/probe.h"
#include "support/test_time.h"

#include <QFile>
#include <QProcess>

#include <set>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;
using ovx::test::ClipSpec;
using ovx::test::clip_spec;
using ovx::test::make_clip;
using ovx::test::track;

namespace {

ClipSpec bar_spec(double seconds, const char* profile, double cut = 0.0)
{
    return clip_spec(seconds, [&](ClipSpec& s) {
        s.width = 160;
        s.height = 284;
        s.fps = "30";
        s.profile = profile;
        s.copy_from = cut;
        s.extra_args = {"-b:v", "2M", "-minrate", "2M", "-maxrate", "2M", "-bufsize", "1M", "-x264-params", "nal-hrd=cbr"};
    });
}

}  // namespace

TEST(CopyBar, TrimmedClipsAndPicturesAreNamedAndNeverCopyJoinable)
{
    ovx::test::TempDir d;
    auto copy_as = [&](const QString& from, const QString& name) {
        const QString to = d.file("a/" + name);
        QDir().mkpath(d.file("a"));
        EXPECT_TRUE(QFile::copy(from, to)) << name.toStdString();
        return to;
    };
    struct Case {
        const char* name;
        QString source;
        QString bar;  // the words, "" for a clip a copy join may take
    };
    const QString avif = ovx::test::make_picture("avif");
    std::vector<Case> cases = {
        {"whole.mp4", make_clip(bar_spec(2.0, "main")), ""},
        {"whole2.mp4", make_clip(bar_spec(1.0, "main")), ""},
        {"cut_main.mp4", make_clip(bar_spec(2.0, "main", 0.5)), "无损剪辑过（只播 1.50s，存着 2.00s 的画面）"},
        {"cut_high_20s.mp4", make_clip(bar_spec(20.0, "high", 0.5)), "无损剪辑过（只播 19.50s，存着 20.00s 的画面）"},
        {"gif.mp4", ovx::test::make_picture("gif"), "不是视频（gif 图片）"},
        {"jpeg.mp4", ovx::test::make_picture("jpeg_in_mp4"), "不是视频（jpeg 图片）"},
        {"png.mov", ovx::test::make_picture("png_in_mov"), "不是视频（png 图片）"},
        {"jpeg_frag.mp4", ovx::test::make_picture("jpeg_in_fragmented_mp4"), "不是视频（jpeg 图片）"},
        {"lead.mp4", make_clip(clip_spec(2.0, [](ClipSpec& s) {
             s = bar_spec(2.0, "main");
             s.sound_shift = -0.17;
         })),
         "无损剪辑过（声音藏着开头 0.17s）"},
    };
    if (!avif.isEmpty())
        cases.push_back({"avif.mp4", avif, "不是视频（avif 图片）"});
    else
        std::cout << "this ffmpeg cannot write AVIF: the AVIF still is left out\n";

    QStringList clips;
    for (const Case& c : cases) {
        ASSERT_FALSE(c.source.isEmpty()) << c.name;
        const QString p = copy_as(c.source, c.name);
        clips << p;
        const ProbeInfo info = probe_video(p);
        EXPECT_EQ(normalize::copy_bar_words(info), c.bar) << c.name << " " << info.dump();
    }
    // The probe record counts what a trimmed clip shows, not what it stores.
    EXPECT_EQ(probe_video(clips[2])["frames"], 45);
    EXPECT_EQ(probe_video(clips[3])["frames"], 585);
    EXPECT_FALSE(probe_video(clips[0]).contains("edit_list"));

    // A copy join is refused for a trimmed clip; the two whole ones may join.
    const QStringList blockers = join_blockers(Json::array({probe_video(clips[0]), probe_video(clips[2])}), 30.0, 0,
                                               {clips[0], clips[2]});
    EXPECT_TRUE(blockers.contains("edit 无损剪辑过 cut_main.mp4")) << blockers.join(" | ").toStdString();
    EXPECT_TRUE(join_blockers(Json::array({probe_video(clips[0]), probe_video(clips[1])}), 30.0, 0).isEmpty());

    // The card's strict analysis, with a cache written and read back.
    AnalyzeOptions o;
    o.copy_strict = true;
    Json cache = Json::object();
    for (int round = 0; round < 2; ++round) {
        CardAnalysisRun r = analyze_card_params(Json::array({track("a", clips)}), cache, o);
        cache = r.cache;
        const Json& an = r.result;
        for (qsizetype i = 0; i < clips.size(); ++i) {
            const Case& c = cases[std::size_t(i)];
            const std::string k = u8(clips[i]);
            EXPECT_EQ(an["copy_ok"][k].get<bool>(), c.bar.isEmpty()) << c.name << " round " << round << " " << an["miss"].dump();
            if (!c.bar.isEmpty()) {
                EXPECT_EQ(an["miss"][k], Json::array({u8(c.bar)})) << c.name << " round " << round;
            }
        }
        // What a clip that is barred stores never makes the card's standard.
        EXPECT_EQ(an["standard_params"]["编码档次"], "Main") << round;
    }
    // A cache written before the sound's list was read (seven values, an
    // empty bar for the clip whose sound hides a lead-in) is read again.
    for (auto& [k, e] : cache["extra"].items()) {
        ASSERT_EQ(e.size(), 9u) << k;
        e.erase(8);
        e.erase(7);
        if (QString::fromStdString(k).contains("lead.mp4"))
            e[6] = "";
    }
    const Json again = analyze_card_params(Json::array({track("a", clips)}), cache, o).result;
    const std::string lead = u8(*std::find_if(clips.begin(), clips.end(), [](const QString& c) { return c.endsWith("lead.mp4"); }));
    EXPECT_FALSE(again["copy_ok"][lead].get<bool>());
    EXPECT_EQ(again["miss"][lead], Json::array({"无损剪辑过（声音藏着开头 0.17s）"}));
}

// Clips of one coding that play apart: turned by their display matrix only
// (a rotate tool's 180°, a phone's two cameras stored landscape and turned 90°
// and 270°, so both show the standard's portrait size), and a sound that
// ends 0.5 s after or before the picture's last frame. A copy join keeps one
// turn for the whole output and its check refuses tracks that end apart: the
// card names each in the page's words, joins only the unturned whole clips by
// copy, and an old cache (signatures without the turn) is not trusted.
TEST(CopyBar, TurnedClipsAndTracksThatEndApartAreNamed)
{
    ovx::test::TempDir d;
    QDir().mkpath(d.file("a"));
    auto placed = [&](const ClipSpec& spec, const QString& name) {
        const QString to = d.file("a/" + name);
        EXPECT_TRUE(QFile::copy(make_clip(spec), to)) << name.toStdString();
        return to;
    };
    auto turned = [](int rot, bool landscape) {
        ClipSpec s = bar_spec(2.0, "main");
        if (landscape)
            std::swap(s.width, s.height);
        s.rotation = rot;
        return s;
    };
    auto sound = [](double seconds) {
        ClipSpec s = bar_spec(2.0, "main");
        s.sound_length = seconds;
        return s;
    };
    struct Case {
        const char* name;
        ClipSpec spec;
        const char* miss;  // "" for a clip a copy join may take
    };
    const std::vector<Case> cases = {
        {"plain.mp4", bar_spec(2.0, "main"), ""},
        {"plain2.mp4", bar_spec(1.0, "main"), ""},
        {"half_turn.mp4", turned(180, false), "旋转标记（180°）"},
        {"cam_a.mp4", turned(90, true), "旋转标记（90°）"},
        {"cam_b.mp4", turned(270, true), "旋转标记（90°）"},
        {"sound_long.mp4", sound(2.5), "音画不等长（声音比画面长 0.50s）"},
        {"sound_short.mp4", sound(1.5), "音画不等长（声音比画面短 0.50s）"},
    };
    QStringList clips;
    for (const Case& c : cases)
        clips << placed(c.spec, c.name);

    // Both probe roads read the turn in one sense (the MP4 reader, and
    // ffprobe's side data, which counts the other way round).
    std::vector<int> turns;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const ProbeInfo rec = probe_video(clips[i]);
        const int rot = model::ProbeView(rec).rotation();
        turns.push_back(rot);
        QProcess ff;
        ff.start("ffprobe", _probe_args(clips[i]));
        ASSERT_TRUE(ff.waitForFinished(ovx::test::test_limit_ms(60000)));
        const auto report = json_parse(ff.readAllStandardOutput());
        ASSERT_TRUE(report) << cases[std::size_t(i)].name;
        const ProbeInfo by_ffprobe = _probe_from_report(*report, clips[i], false, false);
        EXPECT_EQ(model::ProbeView(by_ffprobe).rotation(), rot) << cases[std::size_t(i)].name;
        EXPECT_EQ(by_ffprobe["width"], rec["width"]) << cases[std::size_t(i)].name;
        EXPECT_EQ(rec["width"], 160) << cases[std::size_t(i)].name;  // as shown: all portrait
    }
    EXPECT_EQ(turns[0], 0);
    EXPECT_EQ(turns[2], 180);
    EXPECT_EQ(std::set<int>({turns[3], turns[4]}), std::set<int>({90, 270}));

    auto probes = [&](std::initializer_list<int> at) {
        Json out = Json::array();
        QStringList names;
        for (int i : at) {
            out.push_back(probe_video(clips[i]));
            names << clips[i];
        }
        return join_blockers(out, 30.0, 0, names);
    };
    EXPECT_TRUE(probes({0, 1}).isEmpty()) << probes({0, 1}).join(" | ").toStdString();
    EXPECT_TRUE(probes({0, 2}).contains("rot half_turn.mp4 旋转标记（180°）")) << probes({0, 2}).join(" | ").toStdString();
    EXPECT_TRUE(probes({3, 4}).contains("rot cam_b.mp4 旋转标记（90°）")) << probes({3, 4}).join(" | ").toStdString();
    EXPECT_TRUE(probes({0, 6}).contains("tail sound_short.mp4 音画不等长（声音比画面短 0.50s）"))
        << probes({0, 6}).join(" | ").toStdString();
    EXPECT_TRUE(probes({5}).contains("tail sound_long.mp4 音画不等长（声音比画面长 0.50s）"))
        << probes({5}).join(" | ").toStdString();

    AnalyzeOptions o;
    o.copy_strict = true;
    auto check = [&](const Json& an, const std::string& when) {
        for (qsizetype i = 0; i < clips.size(); ++i) {
            const Case& c = cases[std::size_t(i)];
            const std::string k = u8(clips[i]);
            EXPECT_EQ(an["copy_ok"][k].get<bool>(), *c.miss == 0) << c.name << " " << when << " " << an["miss"].dump();
            if (*c.miss) {
                EXPECT_EQ(an["miss"][k], Json::array({c.miss})) << c.name << " " << when;
            }
        }
        EXPECT_EQ(an["same"], 2) << when;
    };
    Json cache = Json::object();
    for (int round = 0; round < 2; ++round) {
        CardAnalysisRun r = analyze_card_params(Json::array({track("a", clips)}), cache, o);
        cache = r.cache;
        check(r.result, "round " + std::to_string(round));
    }
    // A cache written before the turn was kept: fifteen values, and bars
    // read by the rules before tracks that end apart were. Nothing in it
    // passes a turned clip or a short sound as unturned and whole.
    for (auto& [k, s] : cache["items"].items())
        s.erase(15);
    for (auto& [k, e] : cache["extra"].items()) {
        e[6] = "";
        e[7] = 2;
    }
    check(analyze_card_params(Json::array({track("a", clips)}), cache, o).result, "old cache");
}
