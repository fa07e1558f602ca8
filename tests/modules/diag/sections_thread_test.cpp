// The sections read only the snapshot: the window may edit, add and drop its
// cards while the package is built. Two builds run at once while the live
// records change; run it under ThreadSanitizer to see that nothing is shared
// (build-tsan: -fsanitize=thread, then test_modules --gtest_filter='DiagThreads*').
#include "modules/diag/diag.h"
#include "modules/diag/sections/sections.h"

#include "common/app_files.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ovx;
using namespace ovx::diag;

TEST(DiagThreads, SectionsBuildWhileTheLiveCardChanges)
{
    test::ScopedBaseDir base;
    test::TempDir media;
    for (const char* f : {"t1/a.mp4", "t1/b.mov", "t2/c.mp4"})
        media.write(QString::fromUtf8(f), "x");
    // The live record the window edits, and the snapshot copied from it on
    // the window's thread before the build starts.
    auto live = std::make_shared<Json>(Json::parse(QStringLiteral(R"({"uid": "u1", "product": "活的卡", "count": 7,
        "dedup_mode": "direct", "src_dir": "%1", "out_dir": "/成片/活的卡",
        "tracks": [{"tid": "t1", "name": "轨一", "take": 2, "use": 3}]})").arg(media.path()).toStdString()));
    DiagSnapshot snap;
    EditorSnap e;
    e.enabled = true;
    e.record = std::make_shared<const Json>(*live);
    e.identity = reinterpret_cast<quintptr>(live.get());
    snap.editors.push_back(e);
    snap.list_entries.push_back({e.record, e.identity});

    std::atomic<int> done{0};
    std::atomic<bool> editing{false};
    QString cards[2], materials[2], combos[2];
    std::thread builders[2];
    for (int i = 0; i < 2; ++i)
        builders[i] = std::thread([&, i] {
            // Build only once the live card is being edited, so the two
            // overlap however the threads are scheduled.
            while (!editing.load())
                std::this_thread::yield();
            cards[i] = _cards_text(snap);
            combos[i] = _combos_text(snap);
            materials[i] = _materials_text(snap);
            ++done;
        });
    long long edits = 0;
    while (done.load() < 2) {
        (*live)["count"] = edits;
        (*live)["tracks"][0]["take"] = edits % 5 + 1;
        (*live)["product"] = u8(QStringLiteral("改名%1").arg(edits));
        ++edits;
        editing = true;
    }
    for (std::thread& t : builders)
        t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(cards[i].contains(QStringLiteral("    目标条数    7\n"))) << cards[i].toStdString();
        EXPECT_TRUE(cards[i].contains(QStringLiteral("    各轨「拿」   2\n")));
        EXPECT_TRUE(materials[i].contains(QStringLiteral("#1  视频文件 3 个\n"))) << materials[i].toStdString();
        EXPECT_TRUE(combos[i].endsWith('\n'));
        EXPECT_EQ(cards[i], cards[0]);
    }
    EXPECT_GT(edits, 0);
}
