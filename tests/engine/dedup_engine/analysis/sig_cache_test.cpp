// The signature-cache key and the reading back of stored signatures.
#include "engine/dedup_engine/analysis/sig_cache.h"
#include "engine/dedup_engine/analysis/signature.h"

#include "support/stat_clock_fixture.h"
#include "support/temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;

using StatMemoTest = test::StatClockTest;

// Pins the two halves of reusing a stored signature: the key, which is a name, a bar and the
// file's size in bytes, and the thawed value, which must match a freshly computed one.
TEST_F(StatMemoTest, CacheKey)
{
    test::TempDir dir;
    const QString a = dir.write("shots/a01.mp4", QByteArray(10485760, 'a'));
    EXPECT_EQ(_sig_cache_key(a, "shots/a01.mp4"), QString("shots/a01.mp4|10485760"));
    EXPECT_EQ(_sig_cache_key(a), QString("a01.mp4|10485760"));
    // An empty name counts as no name, so the key falls back to the file's own name without its
    // folder.
    EXPECT_EQ(_sig_cache_key(a, ""), QString("a01.mp4|10485760"));
    EXPECT_FALSE(_sig_cache_key(dir.file("none.mp4"), "shots/none.mp4"));
}

TEST(ThawTest, StoredSignatureEqualsAFreshOne)
{
    const Json p{{"codec", "h264"}, {"width", 720}, {"height", 1280}, {"audio_codec", "aac"},
                 {"sample_rate", 44100}, {"channels", 2}, {"fps", 30}};
    const Json fresh = clip_signature(p);
    const Json stored = *json_parse(QByteArray::fromStdString(json_dump(fresh, JsonStyle::compact())));
    const Json back = _thaw(stored);
    EXPECT_EQ(back, fresh);
    // Equality alone is not enough for lookups in a hashed container: equal signatures must also
    // hash alike.
    EXPECT_EQ(SigHash{}(back), SigHash{}(fresh));

    EXPECT_EQ(_thaw(Json("x")), Json("x"));
    EXPECT_EQ(_thaw(Json(5)), Json(5));
    EXPECT_EQ(_thaw(Json(nullptr)), Json(nullptr));
    EXPECT_EQ(_thaw(Json{{"a", 1}}), (Json{{"a", 1}}));
    EXPECT_EQ(_thaw(Json::array()), Json::array());
    EXPECT_EQ(_thaw(Json::array({Json::array({Json::array({1})})})), Json::array({Json::array({Json::array({1})})}));

    // Builds 41 nested arrays. The three levels above thaw unchanged, so the nesting limit lies
    // somewhere in between.
    Json deep = Json::array();
    for (int i = 0; i < 40; ++i)
        deep = Json::array({deep});
    EXPECT_ANY_THROW(_thaw(deep));
}
