// The exclusion filter over a worker's tracks and the copy-join test.
#include "engine/mix_engine/track_lists.h"
#include "engine/mix_engine/worker/mix_worker.h"

#include "platform/paths.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using test::clips_of;

namespace {

// The track list stays empty and no test here starts the worker: tracks go straight to
// `_drop_excluded`, so only the options matter.
std::unique_ptr<MixWorker> worker(QStringList excluded, bool compress = false, QString mode = {})
{
    MixWorkerOptions o;
    o.excluded = std::move(excluded);
    o.compress = compress;
    o.dedup_mode = std::move(mode);
    return std::make_unique<MixWorker>(Json::array(), 1, QStringLiteral("/tmp/out"), std::move(o));
}

// `count` is given apart from `clips`, so a test can pass one that disagrees with the list and see
// whether it is recomputed. `take` stands for a key the filter has no business with.
Json track(const char* name, std::vector<const char*> clips, long long count)
{
    Json c = Json::array();
    for (const char* p : clips)
        c.push_back(p);
    return Json{{"name", name}, {"clips", c}, {"count", count}, {"take", 2}};
}

}  // namespace

TEST(DropExcluded, NothingExcludedPassesTracksThroughUntouched)
{
    // A recomputed count would be 1, so equality with the 7 still in place proves the filter did
    // not rebuild the track.
    const Json tracks = Json::array({track("a", {"/s/a/1.mp4"}, 7)});  // wrong count stays
    EXPECT_EQ(worker({})->_drop_excluded(tracks), tracks);
    EXPECT_EQ(worker({"  ", ""})->_drop_excluded(tracks), tracks);  // blanks are no exclusions
    EXPECT_EQ(worker({})->_drop_excluded(nullptr), Json());
}

TEST(DropExcluded, MatchingTable)
{
    // The first three clips of "a" spell one path, the fourth differs from it only in case, and
    // "b" has the same file name in another folder. The last track lacks both `clips` and `count`.
    const Json tracks = Json::array({
        track("a", {"/src/A.mp4", "/src/sub/../A.mp4", "/src//A.mp4", "/src/a.mp4", "/src/B.mp4"}, 99),
        track("b", {"/other/A.mp4", "/other/c.mp4"}, 2),
        Json{{"name", "no clips"}},
    });
    struct Case {
        const char* label;
        QStringList excluded;
        QStringList want_a, want_b;
    };
    // For example, "/src/./A.mp4" removes three of the five clips of "a" and leaves
    // "/other/A.mp4", while the bare "A.mp4" removes that one too.
    const Case cases[] = {
        {"matching nothing: copies with counts recomputed", {"/elsewhere/x.mp4"},
         {"/src/A.mp4", "/src/sub/../A.mp4", "/src//A.mp4", "/src/a.mp4", "/src/B.mp4"},
         {"/other/A.mp4", "/other/c.mp4"}},
        {"a path matches every spelling of it, case kept", {"/src/./A.mp4"},
         {"/src/a.mp4", "/src/B.mp4"}, {"/other/A.mp4", "/other/c.mp4"}},
        {"a bare name matches that file name in every folder, exactly", {"A.mp4"},
         {"/src/a.mp4", "/src/B.mp4"}, {"/other/c.mp4"}},
        {"a relative path with a folder matches nothing", {"sub/A.mp4", "src/B.mp4"},
         {"/src/A.mp4", "/src/sub/../A.mp4", "/src//A.mp4", "/src/a.mp4", "/src/B.mp4"},
         {"/other/A.mp4", "/other/c.mp4"}},
        {"every clip of a track", {"/other/A.mp4", "c.mp4"},
         {"/src/A.mp4", "/src/sub/../A.mp4", "/src//A.mp4", "/src/a.mp4", "/src/B.mp4"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Json got = worker(c.excluded)->_drop_excluded(tracks);
        // An assert, because the checks below index all three tracks.
        ASSERT_EQ(got.size(), 3u);  // every track stays, in order
        EXPECT_EQ(clips_of(got[0]), c.want_a);
        // The count follows the clips left: 99 becomes 5 when nothing matches and 2 once the
        // spellings of A.mp4 are gone.
        EXPECT_EQ(got[0]["count"], c.want_a.size());
        EXPECT_EQ(got[0]["take"], 2);  // other keys carried over
        EXPECT_EQ(clips_of(got[1]), c.want_b);
        EXPECT_EQ(got[1]["count"], c.want_b.size());
        // A track without clips gains an empty list and a zero count, but no other key.
        EXPECT_EQ(got[2], (Json{{"name", "no clips"}, {"clips", Json::array()}, {"count", 0}}));
    }
    EXPECT_EQ(worker({"A.mp4"})->_drop_excluded(Json::array()), Json::array());
    // With an exclusion set, null becomes an empty array; without one it stays null.
    EXPECT_EQ(worker({"A.mp4"})->_drop_excluded(nullptr), Json::array());
}

TEST(DropExcluded, ClipReportedBadDuringARoundIsDroppedAtTheNextCall)
{
    const auto w = worker({"x.mp4"});
    const Json tracks = Json::array({track("a", {"/s/1.mp4", "/s/2.mp4"}, 2)});
    EXPECT_EQ(clips_of(w->_drop_excluded(tracks)[0]), (QStringList{"/s/1.mp4", "/s/2.mp4"}));
    // The job's report stores the clip's path key.
    EXPECT_TRUE(w->add_excluded(platform::path_key("/s//2.mp4")));
    // Both spellings give the same path key, so the second add reports nothing new.
    EXPECT_FALSE(w->add_excluded(platform::path_key("/s/2.mp4")));  // already known
    EXPECT_EQ(clips_of(w->_drop_excluded(tracks)[0]), QStringList{"/s/1.mp4"});
}

TEST(OnlySameNow, CopyJoinModeTable)
{
    struct Case {
        bool compress;
        const char* mode;
        bool want;
    };
    // Only an empty mode or exactly "direct" without compression gives true; the capital in
    // "Direct" is enough to fail.
    const Case cases[] = {
        {false, "", true},       {false, "direct", true}, {false, "final", false}, {false, "qing", false},
        {false, "Direct", false}, {true, "", false},      {true, "direct", false}, {true, "final", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(worker({}, c.compress, c.mode)->_only_same_now(), c.want)
            << "compress " << c.compress << " mode " << c.mode;

    // The run's switch to re-encoding reaches every later question.
    const auto w = worker({}, false, "direct");
    EXPECT_TRUE(w->_only_same_now());
    // The same worker must change its answer, so a result kept from construction or from the first
    // call would fail here.
    w->set_compress(true);
    EXPECT_FALSE(w->_only_same_now());
}
