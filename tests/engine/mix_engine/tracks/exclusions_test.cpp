// A card's excluded clips: the set runs test against, and recording a clip once.
#include "common/values.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"
#include "support/json_text.h"
#include "support/temp_dirs.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using test::J;

namespace {

const QDate kDay(2024, 3, 9);

}  // namespace

TEST(CardExclusions, ExcludedSetFromEveryEntryForm)
{
    const Json card = J(R"({"excluded": [
        {"file": "a.mp4", "path": " /p//x/./a.mp4\u3000", "reason": "bad", "date": "2024-01-01"},
        {"file": " b.mp4 ", "path": ""},
        {"file": "c.mp4", "path": null},
        " /q/d.mp4 ",
        "e.mp4",
        "rel/f.mp4",
        "",
        null,
        {"path": "  "}
    ]})");
    EXPECT_EQ(card_excluded_paths(card),
              (QSet<QString>{"/p/x/a.mp4", "b.mp4", "c.mp4", "/q/d.mp4", "e.mp4", "rel/f.mp4"}));
    EXPECT_TRUE(card_excluded_paths(J(R"({"excluded": null})")).isEmpty());
    EXPECT_TRUE(card_excluded_paths(J("{}")).isEmpty());
    EXPECT_THROW(card_excluded_paths(J(R"({"excluded": 5})")), ValueError);
}

TEST(CardExclusions, RecordingOnce)
{
    Json card = J(R"({"name": "card"})");
    EXPECT_TRUE(record_card_exclusion(card, QStringLiteral("/p/x/../x/a.mp4"), QStringLiteral("坏文件"), kDay));
    EXPECT_EQ(card["excluded"].dump(),
              J(R"([{"file": "a.mp4", "path": "/p/x/a.mp4", "reason": "坏文件", "date": "2024-03-09"}])").dump());
    // The same clip again, spelled otherwise: nothing changes.
    EXPECT_FALSE(record_card_exclusion(card, QStringLiteral("/p/x/a.mp4"), {}, kDay));
    EXPECT_FALSE(record_card_exclusion(card, QStringLiteral("/p//x/./a.mp4"), {}, kDay));
    // Another case is another file here.
    EXPECT_TRUE(record_card_exclusion(card, QStringLiteral("/p/x/A.mp4"), {}, kDay));
    EXPECT_EQ(card["excluded"][1]["reason"], "");
    EXPECT_EQ(card["excluded"].size(), 2u);

    // A bare name covers that name in any folder; no name, no entry.
    Json named = J(R"({"excluded": ["b.mp4"]})");
    EXPECT_FALSE(record_card_exclusion(named, QStringLiteral("/any/where/b.mp4"), {}, kDay));
    EXPECT_FALSE(record_card_exclusion(named, QStringLiteral("/p/x/"), {}, kDay));
    EXPECT_FALSE(record_card_exclusion(named, QString(), {}, kDay));
    EXPECT_EQ(named["excluded"].size(), 1u);

    // A relative path is recorded absolute; a non-list "excluded" is replaced.
    Json odd = J(R"({"excluded": {"x": 1}})");
    EXPECT_THROW(record_card_exclusion(odd, QStringLiteral("c.mp4")), ValueError);
    Json nulled = J(R"({"excluded": null})");
    EXPECT_TRUE(record_card_exclusion(nulled, QStringLiteral("c.mp4"), {}, kDay));
    EXPECT_EQ(nulled["excluded"][0]["path"], u8(QDir::currentPath() + "/c.mp4"));
}

// A clip left out for its file is judged again once the file changes: a
// recording excluded while it was still being written is taken when whole.
TEST(CardExclusions, AChangedFileIsJudgedAgain)
{
    test::TempDir dir;
    const QString clip = dir.write("rec.webm", QByteArray(100, 'x'));
    const QString gone = dir.file("gone.mp4");
    Json card = J(R"({"excluded": ["hand.mp4"]})");
    ASSERT_TRUE(record_card_exclusion(card, clip, QStringLiteral("读不出时长/尺寸"), kDay, platform::file_stamp(clip)));
    ASSERT_TRUE(record_card_exclusion(card, gone, QStringLiteral("坏文件"), kDay, platform::file_stamp(gone)));
    EXPECT_EQ(card["excluded"][1]["size"], 100);
    EXPECT_TRUE(card["excluded"][1]["mtime_ns"].is_number_integer());
    EXPECT_FALSE(card["excluded"][2].contains("size"));  // nothing there to stamp
    const QSet<QString> before{"hand.mp4", platform::path_key(clip), platform::path_key(gone)};
    EXPECT_EQ(card_excluded_paths(card), before);

    // The recording grows: no longer left out; a file that is gone stays out,
    // and so does what was excluded by name.
    dir.write("rec.webm", QByteArray(200, 'x'));
    EXPECT_EQ(card_excluded_paths(card), (QSet<QString>{"hand.mp4", platform::path_key(gone)}));
    EXPECT_FALSE(exclusion_applies(card["excluded"][1]));
    // Found unusable again as it is now: one entry, of this version.
    EXPECT_TRUE(record_card_exclusion(card, clip, QStringLiteral("文件不完整"), kDay, platform::file_stamp(clip)));
    EXPECT_EQ(card["excluded"].size(), 3u);
    EXPECT_EQ(card["excluded"][2]["reason"], "文件不完整");
    EXPECT_EQ(card["excluded"][2]["size"], 200);
    EXPECT_EQ(card_excluded_paths(card), before);
}

// The stamp is the one of the file that was judged: a copy found unreadable
// while it was still growing is not held against the finished file.
TEST(CardExclusions, TheStampIsTheJudgedFilesNotTheOneAtTheEnd)
{
    test::TempDir dir;
    const QString copy = dir.write("cam.mp4", QByteArray(100, 'x'));
    const std::optional<platform::FileStamp> judged = platform::file_stamp(copy);
    ASSERT_TRUE(judged);
    dir.write("cam.mp4", QByteArray(300, 'x'));  // the copy ends after the verdict
    Json card = J("{}");
    ASSERT_TRUE(record_card_exclusion(card, copy, QStringLiteral("读不出时长/尺寸"), kDay, judged));
    EXPECT_EQ(card["excluded"][0]["size"], 100);
    EXPECT_EQ(card["excluded"][0]["mtime_ns"], judged->mtime_ns);
    EXPECT_TRUE(card_excluded_paths(card).isEmpty());
    EXPECT_FALSE(exclusion_applies(card["excluded"][0]));
}

// The operator's exclusion is no verdict on the file: neither a touch nor a
// re-save under the same name lets the clip back in, also for an entry an
// earlier version stored with the file's stamp.
TEST(CardExclusions, AHandExclusionStandsWhateverBecomesOfTheFile)
{
    test::TempDir dir;
    const QString a2 = dir.write("a2.mp4", QByteArray(100, 'x'));
    const QString a3 = dir.write("a3.mp4", QByteArray(100, 'x'));
    const std::optional<platform::FileStamp> st = platform::file_stamp(a3);
    ASSERT_TRUE(st);
    Json card = J("{}");
    ASSERT_TRUE(record_card_exclusion(card, a2, HAND_EXCLUSION_REASON, kDay));
    EXPECT_FALSE(card["excluded"][0].contains("size"));
    EXPECT_FALSE(card["excluded"][0].contains("mtime_ns"));
    Json stamped = J(R"({"file": "a3.mp4", "reason": "手动排除", "date": "2024-03-09"})");
    stamped["path"] = u8(a3);
    stamped["size"] = st->size;
    stamped["mtime_ns"] = st->mtime_ns;
    card["excluded"].push_back(stamped);

    ASSERT_TRUE(test::set_mtime(a2, double(QDateTime::currentSecsSinceEpoch() + 120)));
    ASSERT_TRUE(test::set_mtime(a3, double(QDateTime::currentSecsSinceEpoch() + 120)));
    dir.write("a3.mp4", QByteArray(500, 'y'));
    const QSet<QString> both{platform::path_key(a2), platform::path_key(a3)};
    EXPECT_EQ(card_excluded_paths(card), both);
    for (const Json& e : card["excluded"])
        EXPECT_TRUE(exclusion_applies(e)) << e.dump();
    // Excluded again by hand, or found bad: still one entry each.
    EXPECT_FALSE(record_card_exclusion(card, a3, HAND_EXCLUSION_REASON, kDay));
    EXPECT_FALSE(record_card_exclusion(card, a2, QStringLiteral("文件不完整"), kDay, platform::file_stamp(a2)));
    EXPECT_EQ(card["excluded"].size(), 2u);
}
