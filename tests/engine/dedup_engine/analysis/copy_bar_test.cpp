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

#include <QFile>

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
        ASSERT_EQ(e.size(), 8u) << k;
        e.erase(7);
        if (QString::fromStdString(k).contains("lead.mp4"))
            e[6] = "";
    }
    const Json again = analyze_card_params(Json::array({track("a", clips)}), cache, o).result;
    const std::string lead = u8(*std::find_if(clips.begin(), clips.end(), [](const QString& c) { return c.endsWith("lead.mp4"); }));
    EXPECT_FALSE(again["copy_ok"][lead].get<bool>());
    EXPECT_EQ(again["miss"][lead], Json::array({"无损剪辑过（声音藏着开头 0.17s）"}));
}
