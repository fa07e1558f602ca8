// Scratch folders of joins: the root choice, forced removal with deferral and
// the sweep of stale folders.

#include "scratch_support.h"
#include "support/test_time.h"

#include <QElapsedTimer>

#include <sys/stat.h>

#include <atomic>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::FakeMounts;
using ovx::test::Immutable;
using ovx::test::TempDir;
using ovx::test::wall_now;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The struct starts zeroed, so a
// path that cannot be read gives 0, which matches none of the modes expected below. The file-type
// bits are still in the result, so callers mask with 0777.
mode_t mode_of(const QString& p)
{
    struct stat st {};
    ::lstat(QFile::encodeName(p).constData(), &st);
    return st.st_mode;
}

}  // namespace

// ---- root choice ----

TEST(ScratchRoot, ChoosesTheCacheOfAnotherRoomyLocalMountElseTheTempFolder)
{
    struct Case {
        const char* label;
        double out_free_gb;
        bool out_fixed;
        bool on_temp_mount;
        bool want_cache;
    };
    // Each refusing row differs from the first in one condition alone, so a failing label points
    // at the condition that broke. The 3.0 and 2.9 rows pin the limit as inclusive.
    const Case cases[] = {
        {"another fixed mount with room", 50.0, true, false, true},
        {"exactly three units free", 3.0, true, false, true},
        {"2.9 units free", 2.9, true, false, false},
        {"not a local fixed mount (network, removable)", 50.0, false, false, false},
        {"the temporary folder's own mount", 50.0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeMounts m;
        const QString tmp_mount = m.mount("tmpmount");
        const QString out_mount = c.on_temp_mount ? tmp_mount : m.mount("data");
        m.free_gb[tmp_mount] = 50.0;
        m.free_gb[out_mount] = c.out_free_gb;
        m.fixed << tmp_mount;
        if (c.out_fixed)
            m.fixed << out_mount;
        const ScratchEnv env = m.env();
        // The output folder is only named here, not made, so the choice has to work from a path
        // that may not exist yet.
        const QString out_dir = out_mount + "/videos/batch";
        const QString cache = out_mount + "/_ovx_cache";
        // Asked beforehand (what a standing verdict is held against), the
        // same answer, and nothing made.
        const QString told = scratch_root_for(out_dir, env);
        EXPECT_FALSE(QFileInfo::exists(cache));
        // The disks a batch writes its temporary files on: the temporary
        // folder's (its held copies) and, when the joins go there, the
        // output's, each once.
        const QStringList disks = c.want_cache ? QStringList{tmp_mount, out_mount} : QStringList{tmp_mount};
        EXPECT_EQ(temp_disks_for(out_dir, env), disks);
        EXPECT_FALSE(QFileInfo::exists(cache));
        // This is the call that makes the cache folder, so it comes after both questions. Run
        // earlier, it would spoil the checks that asking makes nothing.
        const QString got = _pick_tmp_root(out_dir, env);
        EXPECT_EQ(told, got);
        if (c.want_cache) {
            EXPECT_EQ(got, cache);
            EXPECT_TRUE(QFileInfo(cache).isDir());
            EXPECT_EQ(mode_of(cache) & 0777, 0700u);
        } else {
            EXPECT_EQ(got, m.temp());
            EXPECT_FALSE(QFileInfo::exists(cache));
        }
    }
}

TEST(ScratchRoot, RefusesACacheNameThatIsALinkOrSomeoneElses)
{
    // One cache name goes through three states in turn: a link, a folder of another user, and a
    // folder of ours with too wide a mode. The mount is fixed and roomy throughout, so a refusal
    // can only come from the state of the name itself.
    FakeMounts m;
    const QString data = m.mount("data");
    m.fixed << data;
    m.free_gb[data] = 50.0;
    const ScratchEnv env = m.env();
    TempDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), data + "/_ovx_cache"));
    EXPECT_EQ(_pick_tmp_root(data + "/out", env), m.temp());
    // The link leads to a writable folder of this test, so following it would have worked. That
    // the folder is still empty shows nothing was made through the link.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());

    // Removes the link itself, not the folder it names. With the link still there, mkpath would
    // find an existing directory behind it and make nothing.
    QFile::remove(data + "/_ovx_cache");
    QDir().mkpath(data + "/_ovx_cache");
    // Giving a folder away needs privileges. Without them the test stops here as skipped, so the
    // reopened-folder case further down does not run either.
    if (::chown(QFile::encodeName(data + "/_ovx_cache").constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot hand a folder to another user here";
    EXPECT_EQ(_pick_tmp_root(data + "/out", env), m.temp());

    // One of ours that was left open to others is closed again and used.
    QDir(data + "/_ovx_cache").removeRecursively();
    QDir().mkpath(data + "/_ovx_cache");
    ::chmod(QFile::encodeName(data + "/_ovx_cache").constData(), 0755);
    EXPECT_EQ(_pick_tmp_root(data + "/out", env), data + "/_ovx_cache");
    EXPECT_EQ(mode_of(data + "/_ovx_cache") & 0777, 0700u);
}

TEST(ScratchRoot, EmptyOrRelativeOutputFolderMeansTheCurrentFolder)
{
    FakeMounts m;
    const ScratchEnv env = m.env();
    for (const QString& given : {QString(), QStringLiteral("sub/out")}) {
        // The fake records the paths it is asked about. Clearing the record for each input keeps
        // the second from passing on the first one's entry.
        m.asked.clear();
        EXPECT_EQ(_pick_tmp_root(given, env), m.temp());
        // Has to be an ASSERT, since first() on an empty list is not allowed.
        ASSERT_FALSE(m.asked.isEmpty());
        EXPECT_TRUE(m.asked.first().startsWith(QDir::currentPath())) << m.asked.first().toStdString();
    }
}

// ---- forced removal ----

TEST(ForcedRemoval, RemovesReadOnlyTreesAndNeverFollowsLinks)
{
    TempDir t, outside;
    const QString victim = outside.write("keep.txt", "x");
    const QString root = t.file("ovy_join_ro");
    t.write("ovy_join_ro/a/b/clip.ts", "data");
    t.write("ovy_join_ro/list.txt", "file");
    ASSERT_TRUE(QFile::link(outside.path(), root + "/a/link_to_outside"));
    ASSERT_TRUE(QFile::link(victim, root + "/a/link_to_file"));
    for (const char* f : {"/a/b/clip.ts", "/list.txt"})
        ::chmod(QFile::encodeName(root + f).constData(), 0444);
    // The folder modes are the real obstacle: deleting an entry needs write permission on the
    // folder holding it, not on the file. An ordinary user can empty this tree only after the
    // folders are made writable again.
    for (const char* d : {"/a/b", "/a", ""})
        ::chmod(QFile::encodeName(root + d).constData(), 0555);
    // The queue is shared by the whole process, so the test compares its size before and after and
    // does not expect it to be empty.
    const size_t queued = pending_tmp_del().snapshot().size();
    EXPECT_TRUE(_rmtree_force(root));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_EQ(pending_tmp_del().snapshot().size(), queued);

    // A link given as the folder itself goes; what it names stays.
    ASSERT_TRUE(QFile::link(outside.path(), t.file("ovy_join_link")));
    EXPECT_TRUE(_rmtree_force(t.file("ovy_join_link")));
    EXPECT_FALSE(QFileInfo(t.file("ovy_join_link")).isSymLink());
    EXPECT_TRUE(QFile::exists(victim));
}

TEST(ForcedRemoval, MissingPathIsDoneAtOnce)
{
    TempDir t;
    const size_t queued = pending_tmp_del().snapshot().size();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(_rmtree_force(t.file("never_made")));
    // Before scaling, the bound lies well under the 400 ms that a failing removal takes in the
    // next test, so it shows that a missing path goes through no retry waits.
    EXPECT_LT(clock.elapsed(), test::test_limit(std::chrono::milliseconds(150)).count());
    EXPECT_EQ(pending_tmp_del().snapshot().size(), queued);
}

TEST(ForcedRemoval, AFolderThatStaysIsQueuedAfterTwoTries)
{
    TempDir t;
    const QString dir = t.file("ovy_join_stuck");
    t.write("ovy_join_stuck/part.ts", "x");
    // Declared after the temporary folder, so it is destroyed first, while the path it was given
    // still exists.
    Immutable lock(dir);
    if (!lock.ok())
        GTEST_SKIP() << "the immutable flag is not available here";

    // Counts only this folder's entries, because the shared queue may hold others. Each matching
    // entry adds one, so duplicates show up.
    auto entries_for = [&] {
        int n = 0;
        for (const auto& [p, when] : pending_tmp_del().snapshot())
            n += p == dir;
        return n;
    };
    QElapsedTimer clock;
    clock.start();
    const double before = wall_now();
    // With false as the second argument a failure is only reported: both waits still happen, but
    // nothing is queued.
    EXPECT_FALSE(_rmtree_force(dir, false));
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_EQ(entries_for(), 0);

    EXPECT_FALSE(_rmtree_force(dir));
    EXPECT_EQ(entries_for(), 1);
    double queued_at = 0;
    for (const auto& [p, when] : pending_tmp_del().snapshot())
        if (p == dir)
            queued_at = when;
    // Two failing calls of at least 0.4 s each make 0.8 s. An entry stamped at the start of the
    // second call could be only about 0.4 s after `before`.
    EXPECT_GE(queued_at, before + 0.8);  // after both waits of the second call

    // The queue does not merge equal paths: failing again on the same folder adds a second entry.
    EXPECT_FALSE(_rmtree_force(dir));
    EXPECT_EQ(entries_for(), 2);
    EXPECT_TRUE(QFile::exists(dir + "/part.ts"));

    // Taken off the queue by a flush, even though it still fails.
    const auto [removed, failed] = flush_pending_tmp(0);
    EXPECT_EQ(removed, 0);
    // Both entries of this folder are tried and fail. The check is a lower bound since the shared
    // queue may hold other stuck paths.
    EXPECT_GE(failed, 2);
    EXPECT_EQ(entries_for(), 0);
}

TEST(PendingQueue, FlushTakesTheDueEntriesAndKeepsTheRest)
{
    double now = 1000000.0;
    // The clock is a lambda reading `now`, so ages are exact and the test never has to sleep.
    PendingTmp q([&] { return now; });
    EXPECT_EQ(q.flush(0, [](const QString&) { return true; }), std::make_pair(0, 0));
    EXPECT_TRUE(q.snapshot().empty());

    q.add_entry_for_tests("young", now - 59.9);
    q.add_entry_for_tests("due", now - 60.0);
    q.add_entry_for_tests("stuck", now - 100.0);
    q.add_entry_for_tests("future", now + 30.0);  // the clock was set back
    QStringList tried;
    auto remove = [&](const QString& p) {
        tried << p;
        return p != "stuck";
    };
    // The result is (removed, failed). At a limit of 60 s the ages 60.0 and 100.0 are due, 59.9
    // and -30 are not. "stuck" is refused by the callback and counted as failed, yet leaves the
    // queue like "due".
    EXPECT_EQ(q.flush(60, remove), std::make_pair(1, 1));
    EXPECT_EQ(tried, (QStringList{"due", "stuck"}));
    // The times are built with the same expressions as above, so comparing the doubles for
    // equality is exact.
    std::vector<PendingTmp::Entry> want{{"young", now - 59.9}, {"future", now + 30.0}};
    EXPECT_EQ(q.snapshot(), want);

    tried.clear();
    EXPECT_EQ(q.flush(0, remove), std::make_pair(1, 0));
    EXPECT_EQ(tried, QStringList{"young"});
    EXPECT_EQ(q.snapshot().size(), 1u);  // "future" is younger than 0 s

    // An entry added while the due ones are being removed stays queued; a
    // removal that throws counts as failed.
    PendingTmp q2([&] { return now; });
    q2.add_entry_for_tests("a", now - 5);
    q2.add_entry_for_tests("b", now - 5);
    // Calls add() on the very queue being flushed, so flush must not hold anything add() needs
    // while it runs a removal.
    auto racing = [&](const QString& p) -> bool {
        if (p == "a") {
            q2.add("late");
            return true;
        }
        throw std::runtime_error("gone wrong");
    };
    // "a" counts as removed and "b" as failed, and the exception does not leave flush. "late"
    // would be old enough for a limit of 0, but the due entries were already picked when it came
    // in.
    EXPECT_EQ(q2.flush(0, racing), std::make_pair(1, 1));
    ASSERT_EQ(q2.snapshot().size(), 1u);
    EXPECT_EQ(q2.snapshot()[0].first, "late");
}

// ---- stale sweep ----

TEST(StaleSweep, AgePassCountsEveryFolderHandedToRemovalAndLeavesLinks)
{
    FakeMounts m;
    const ScratchEnv env = m.env();
    TempDir root, outside;
    const double now = wall_now();
    const QString victim = outside.write("keep.ts", "x");
    // The files are written before any times are set, because creating an entry in a folder renews
    // that folder's modification time.
    root.write("ovy_join_exact/x.ts", "x");
    root.write("ovy_join_young/x.ts", "x");
    root.write("not_join/x.ts", "x");
    root.write("OVY_JOIN_user/x.ts", "x");  // not a name of ours
    root.write("ovy_join_file", "x");       // a file, not a scratch folder
    ASSERT_TRUE(QFile::link(outside.path(), root.file("ovy_join_link")));
    // Makes the link's target look long stale. A sweep that judged the link by its target would
    // then take it, and the checks at the end would fail.
    test::set_mtime(outside.path(), now - 99999);
    test::set_mtime(root.file("ovy_join_exact"), now - 3600);
    // Ten seconds short of the limit, which leaves room for a slow run before the folder would
    // really become stale.
    test::set_mtime(root.file("ovy_join_young"), now - 3590);
    test::set_mtime(root.file("OVY_JOIN_user"), now - 7200);
    // In the private temporary folder too, which is always a root.
    m.top.write("tmpmount/private/ovy_join_t/x.ts", "x");
    test::set_mtime(m.temp() + "/ovy_join_t", now - 7200);

    // The two are ovy_join_exact and ovy_join_t. The empty and the missing root are passed over
    // without an error, and a cap of 0 switches the size pass off.
    EXPECT_EQ(clean_stale_join_tmp(3600, {root.path(), "", root.file("missing")}, 0, env), 2);
    EXPECT_FALSE(QFileInfo::exists(root.file("ovy_join_exact")));
    EXPECT_FALSE(QFileInfo::exists(m.temp() + "/ovy_join_t"));
    for (const char* keep : {"ovy_join_young", "not_join", "OVY_JOIN_user", "ovy_join_file"})
        EXPECT_TRUE(QFileInfo::exists(root.file(keep))) << keep;
    EXPECT_TRUE(QFileInfo(root.file("ovy_join_link")).isSymLink());
    EXPECT_TRUE(QFile::exists(victim));
}

TEST(StaleSweep, AgePassCountsADeferredFolder)
{
    FakeMounts m;
    const ScratchEnv env = m.env();
    TempDir root;
    root.write("ovy_join_stuck/x.ts", "x");
    test::set_mtime(root.file("ovy_join_stuck"), wall_now() - 7200);
    Immutable lock(root.file("ovy_join_stuck"));
    if (!lock.ok())
        GTEST_SKIP() << "the immutable flag is not available here";
    EXPECT_EQ(clean_stale_join_tmp(3600, {root.path()}, 0, env), 1);
    EXPECT_TRUE(QFileInfo::exists(root.file("ovy_join_stuck")));
    // Takes the deferred folder off the shared queue, so that it is not carried into later tests.
    flush_pending_tmp(0);
}

TEST(StaleSweep, RootsAreTheTempFolderOurCachesAndTheExtraRoots)
{
    FakeMounts m;
    const QString a = m.mount("a"), b = m.mount("b"), c = m.mount("c");
    QDir().mkpath(a + "/_ovx_cache");
    TempDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), c + "/_ovx_cache"));
    m.fixed << a << b << c;
    const ScratchEnv env = m.env();
    // The order counts: temporary folder, caches, extra roots. Mount b has no cache and c only a
    // link, so neither appears. The empty extra root and the repeated temporary folder are
    // dropped, while one that does not exist is kept.
    EXPECT_EQ(_join_tmp_roots({"", "/no/such/root", m.temp()}, env),
              (QStringList{m.temp(), a + "/_ovx_cache", "/no/such/root"}));
}

// Size pass: above the cap the oldest folders go until the rest fits; the cap
// follows the roomiest root's free space and never drops under 300 MB; a folder
// touched in the last 300 s stops the trimming. Sparse files give the sizes.
TEST(StaleSweep, SizeCapTable)
{
    struct Case {
        const char* label;
        std::optional<double> free_gb;  // of the roots' mount
        long long max_mb;
        std::vector<std::pair<int, double>> folders;  // (MB, age s), oldest first
        std::vector<bool> kept;
    };
    // The cap is the smaller of the asked one and a tenth of the free space, raised to 300 MB if
    // lower. First row: 20480 / 10 = 2048, and 2800 MB shrinks to 2100, still over, then to 1400,
    // so two folders go. Second row: a tenth is 100, raised to 300, and 450 MB shrinks to 300,
    // which fits.
    const std::vector<Case> cases = {
        {"20480 MB free: cap 2048 MB", 20.0, 5000, {{700, 3000}, {700, 2000}, {700, 1000}, {700, 900}},
         {false, false, true, true}},
        {"1000 MB free: cap 300 MB", 1000.0 / 1024, 5000, {{150, 3000}, {150, 2000}, {150, 1000}},
         {false, true, true}},
        {"a cap under 300 MB asked: 300", 20.0, 100, {{200, 3000}, {200, 2000}}, {false, true}},
        {"free space unknown: the asked cap", std::nullopt, 500, {{200, 3000}, {200, 2000}, {200, 1000}},
         {false, true, true}},
        {"total at the cap: nothing goes", 20.0, 300, {{150, 3000}, {150, 2000}}, {true, true}},
        {"a recent folder stops the pass", 20.0, 300, {{200, 1000}, {200, 100}, {200, 10}}, {false, true, true}},
        {"all recent: nothing goes", 20.0, 300, {{400, 200}, {400, 10}}, {true, true}},
        {"no cap: age pass only", 20.0, 0, {{900, 3000}, {900, 2000}}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeMounts m;
        const QString tmp_mount = m.mount("tmpmount");
        // For an unknown size no entry is made at all, which is different from an entry of 0.
        if (c.free_gb)
            m.free_gb[tmp_mount] = *c.free_gb;
        const ScratchEnv env = m.env();
        QStringList dirs;
        int i = 0;
        for (const auto& [mb, age] : c.folders)
            dirs << test::sized_folder(m.temp(), QStringLiteral("ovy_join_%1").arg(i++), mb, age);
        // The ages in the table are all under 3600 s, so the age pass takes nothing and whatever
        // disappears is the size pass's doing.
        EXPECT_EQ(clean_stale_join_tmp(3600, {}, c.max_mb, env), 0);  // size-pass removals are not counted
        for (qsizetype k = 0; k < dirs.size(); ++k)
            EXPECT_EQ(QFileInfo::exists(dirs[k]), c.kept[size_t(k)]) << "folder " << k;
    }
}

TEST(StaleSweep, SizePassGoesOnPastAFolderThatCannotBeRemoved)
{
    FakeMounts m;
    // A tenth of 20 GB is 2048 MB, so the 300 MB asked for below is the cap that applies.
    m.free_gb[m.mount("tmpmount")] = 20.0;
    const ScratchEnv env = m.env();
    const QString stuck = test::sized_folder(m.temp(), "ovy_join_a", 200, 3000);
    const QString b = test::sized_folder(m.temp(), "ovy_join_b", 200, 2000);
    const QString c = test::sized_folder(m.temp(), "ovy_join_c", 200, 1000);
    Immutable lock(stuck);
    if (!lock.ok())
        GTEST_SKIP() << "the immutable flag is not available here";
    // 600 MB against 300: the stuck one still counts, so b and c both go.
    EXPECT_EQ(clean_stale_join_tmp(3600, {}, 300, env), 0);
    EXPECT_TRUE(QFileInfo::exists(stuck));
    EXPECT_FALSE(QFileInfo::exists(b));
    // This is the telling check. Had the stuck 200 MB been subtracted, the total would have gone
    // from 600 to 400, removing b would have brought it to 200, and c would have stayed.
    EXPECT_FALSE(QFileInfo::exists(c));
    flush_pending_tmp(0);
}
