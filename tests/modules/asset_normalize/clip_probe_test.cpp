// The normalisation's clip probe: which source answers, and unreadable clips.
#include "common/values.h"
#include "engine/normalize/card_cache.h"
#include "modules/asset_normalize/clip_probe.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::asset_normalize;

TEST(NormProbe, SourcesInOrder)
{
    test::TempDir d;
    const QString clip = d.file("track1/a.mp4");
    QDir().mkpath(d.file("track1"));
    ASSERT_TRUE(QFile::copy(test::make_clip(test::clip_spec(1.0, [](test::ClipSpec&) {})), clip));
    const qint64 size = QFileInfo(clip).size();

    // A card that knows the clip under another codec name: its record answers
    // only when the card cache is allowed and no fresh probe is asked.
    const std::string key = "track1/a.mp4|" + std::to_string(size);
    Json sig = Json::array({"known", "Main", "yuv420p", "", "1/12800", "25.00", "1:1", Json::array({"aac", 44100, 2}),
                            Json::array({"dur", "OK"}), Json::array({320, 240}), "", "", "LC", 0, 1});
    normalize::set_card_caches(Json::array({Json{{"_v", 6}, {"items", Json{{key, sig}}},
                                                 {"extra", Json{{key, Json::array({1, true, 0, size, 25.0, 1.0})}}}}}));
    EXPECT_EQ((*probe(clip))["codec"], "known");
    EXPECT_EQ((*probe(clip, true))["codec"], "h264");
    const auto engine = probe(clip, false, false);
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)["codec"], "h264");
    EXPECT_EQ((*engine)["w"], 320);
    EXPECT_GT((*engine)["dur"].get<double>(), 0.5);
    normalize::set_card_caches(nullptr);
    EXPECT_EQ(*_from_dedup_cache(clip, false), *engine);
}

TEST(NormProbe, UnreadableClipsGiveNone)
{
    test::TempDir d;
    EXPECT_FALSE(probe(d.file("missing.mp4")));
    EXPECT_FALSE(probe(d.write("empty.mp4", "")));
    EXPECT_FALSE(probe(d.write("junk.mp4", QByteArray(8192, '\x33'))));
    EXPECT_FALSE(probe(test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) { s.vcodec = ""; }))));
}
