// The exit path hands the queued combination records over and its bounded wait
// for non-daemon threads lets them reach today's day file.
#include "common/app_files.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "support/temp_dirs.h"
#include "ui/startup/exit_path.h"

#include <gtest/gtest.h>

using namespace ovx;

TEST(ExitPath, QueuedCombinationsReachTheDayFile)
{
    mix::ComboHistory& h = mix::combo_history();
    // The process-wide history keeps the folder of the first test that used
    // it; in a run of the whole program that folder may be gone already.
    if (h.folder() != base_dir())
        GTEST_SKIP() << "the combination history was opened by an earlier test in this process";
    h.record_combo_batch({QStringLiteral("/gone/a.mp4"), QStringLiteral("/gone/b.mp4")}, false, 50,
                         mix::RecordMeta{QStringLiteral("/out"), QStringLiteral("x.mp4"), 1, QStringLiteral("k")});
    ASSERT_EQ(h.pending_count(), 1u);

    _exit_pending_writes();  // hands over without waiting for the write
    EXPECT_EQ(h.pending_count(), 0u);
    EXPECT_TRUE(_wait_other_threads(2.0).isEmpty());
    const QByteArray day = test::read_all(h.day_path());
    EXPECT_TRUE(day.endsWith("[\"/gone/b.mp4\", 0, 0]], \"d\": \"/out\", \"f\": \"x.mp4\", \"k\": \"k\", \"r\": 1}\n"))
        << day.toStdString();
}
