// The day files read once and then only their new lines: every form of line
// reads as the general reader reads it, and an append, a rewrite, a line
// finished later and a clip changed on disk are all seen.
#include "combo_fixture.h"

#include "common/values.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/round_queries.h"

#include <QFile>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::ComboHistoryTest;

// Drives a single ComboHistory over day files that change beneath it and compares its answers with
// slower or simpler ways to get them. The first test takes its expected record from json_parse and
// _norm_combo_record, the second changes the file or a clip between loads, and the third holds
// round_sets against round_used_combos and dir_recorded_combos. The history object lives through a
// whole test, so whatever it kept from an earlier read is at stake in each later one. The steps
// within a test therefore depend on their order.
TEST_F(ComboHistoryTest, EveryLineFormReadsAsTheGeneralReaderReadsIt)
{
    const QByteArray a = clip(QStringLiteral("a.mp4"), 3, 1700000000.0).toUtf8();
    const QByteArray z = clip(QStringLiteral("素材 \"z\".mp4"), 5, 1700000100.0).toUtf8();
    QByteArray ze = z;
    // The clip's name holds quotes, so the path inside a JSON text needs them escaped; z stays the
    // path as it is on disk.
    ze.replace("\"", "\\\"");
    const QByteArray gone = clips.file(QStringLiteral("gone.mp4")).toUtf8();
    struct Case {
        const char* what;
        QByteArray line;
    };
    const std::vector<Case> cases = {
        {"the writer's form", "{\"c\": [[\"" + a + "\", 3, 1700000000]], \"d\": \"/out\", \"f\": \"成片.mp4\", \"k\": \"k\", \"r\": 2}"},
        {"escapes in texts", "{\"c\": [[\"" + ze + "\", 5, 1700000100]], \"d\": \"/o\\\\u\\u6210\", \"f\": \"a\\tb\"}"},
        {"no blanks", "{\"c\":[[\"" + a + "\",3,1700000000]],\"r\":1}"},
        {"members in another order", "{\"r\": 4, \"f\": \"x\", \"c\": [[\"" + a + "\"]], \"d\": \"/o\"}"},
        {"list form", "[[\"" + a + "\", 3, 1700000000], [\"" + ze + "\"]]"},
        {"nulls", "{\"c\": [[\"" + a + "\", 0, 0]], \"d\": null, \"r\": null}"},
        {"stored size as text", "{\"c\": [[\"" + a + "\", \"3\", 1700000000]]}"},
        {"stored size no number", "{\"c\": [[\"" + a + "\", \"abc\", 1700000000]]}"},
        {"a fraction", "{\"c\": [[\"" + a + "\", 3.9, 1700000000.5]], \"r\": 2.9}"},
        {"a stale stamp", "{\"c\": [[\"" + a + "\", 4, 1700000000]]}"},
        {"a missing clip", "{\"c\": [[\"" + gone + "\", 0, 0]]}"},
        {"a member given twice", "{\"c\": [[\"" + gone + "\"]], \"c\": [[\"" + a + "\"]]}"},
        {"an unknown member", "{\"c\": [[\"" + a + "\"]], \"x\": [1, 2]}"},
        {"a number as folder", "{\"c\": [[\"" + a + "\"]], \"d\": 5}"},
        {"an entry that is no list", "{\"c\": [[\"" + a + "\"], \"junk\"]}"},
        {"an empty clip list", "{\"c\": []}"},
        {"a byte-order mark", "\xEF\xBB\xBF{\"c\": [[\"" + a + "\"]], \"f\": \"bom\"}"},
        {"a huge number", "{\"c\": [[\"" + a + "\", 3, 1700000000]], \"r\": 123456789012345678901}"},
        {"a lone surrogate", "{\"c\": [[\"" + a + "\"]], \"f\": \"\\ud800\"}"},
        {"bad UTF-8", "{\"c\": [[\"" + a + "\"]], \"f\": \"\xC3\x28\"}"},
        {"a NUL escape", "{\"c\": [[\"" + a + "\"]], \"f\": \"x\\u0000y\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // append_raw only adds to a file, so without the removal the earlier cases' records would
        // be loaded too and the size of 1 would not hold.
        QFile::remove(today_file());
        append_raw(today_file(), c.line + "\n");
        // Stays empty when the line does not parse or its stamps throw, and the history must then
        // load nothing.
        std::optional<ComboRecord> want;
        if (const std::optional<Json> v = json_parse(c.line)) {
            // New for each case, so nothing remembered from an earlier line enters the expected
            // record.
            StatCache cache;
            try {
                want = _norm_combo_record(*v, cache);
            } catch (const ValueError&) {
                want.reset();  // a line whose stamps do not read is skipped
            }
        }
        const std::vector<ComboRecord> got = h.load_combo_records();
        if (want) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], *want);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(ComboHistoryTest, AppendsRewritesAndUnfinishedLinesAreSeen)
{
    const QString a = clip(QStringLiteral("a.mp4")), b = clip(QStringLiteral("b.mp4"));
    const auto line = [](const QString& p, const char* f) -> QByteArray {
        return "{\"c\": [[\"" + p.toUtf8() + "\"]], \"f\": \"" + QByteArray(f) + "\"}\n";
    };
    append_raw(today_file(), line(a, "1"));
    ASSERT_EQ(h.load_combo_records().size(), 1u);

    // An append, and a last line still being written, then finished.
    append_raw(today_file(), line(b, "2") + "{\"c\": [[\"" + a.toUtf8() + "\"]], \"d\": \"/x");
    // Two complete lines count; the tail cut inside "/x has no end yet and must be neither
    // reported nor passed over for good.
    std::vector<ComboRecord> recs = h.load_combo_records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].f, QStringLiteral("2"));
    // These bytes are no record by themselves. The third one appears only if reading resumes at
    // the start of the unfinished line.
    append_raw(today_file(), "\"}\n");
    recs = h.load_combo_records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[2].d, QStringLiteral("/x"));

    // The file rewritten in place with other records of the same length.
    QByteArray text = test::read_all(today_file());
    text.replace("\"f\": \"1\"", "\"f\": \"9\"");
    {
        QFile f(today_file());
        // ReadWrite does not truncate, so the text goes over the old bytes from offset 0 and the
        // length cannot betray the change. The block closes the file, which puts the bytes on disk
        // before the next load.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));  // same file, same size
        f.write(text);
    }
    recs = h.load_combo_records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].f, QStringLiteral("9"));

    // A clip replaced on disk drops its records at the next read and count.
    EXPECT_EQ(h.today_combo_count(), 3);
    // From 3 bytes to 7 with the same modification time: only the size differs.
    clip(QStringLiteral("b.mp4"), 7);
    EXPECT_EQ(h.load_combo_records().size(), 3u) << "a stamp-less record only needs the clip";
    append_raw(today_file(), "{\"c\": [[\"" + b.toUtf8() + "\", 7, 1700000000]]}\n");
    EXPECT_EQ(h.today_combo_count(), 4);
    // The record stamped 7 no longer fits the 8-byte clip, so 4 falls to 3. The day file itself
    // has not changed since the last count, so clips must be checked again even when there are no
    // new lines.
    clip(QStringLiteral("b.mp4"), 8);
    EXPECT_EQ(h.today_combo_count(), 3);
}

TEST_F(ComboHistoryTest, ABatchsOneWalkGivesTheSetsOfTheRoundAndFolderQueries)
{
    // The records of the round-query tables, in the day files, with a
    // duplicate (clips, folder, round) of another space that comes later.
    struct R {
        const char* clip;
        const char* d;
        const char* k;
        std::optional<long long> r;
    };
    // Folders are spelled unevenly on purpose, "/O/S/" beside "/O/S" and "/o//day2/" beside
    // "/o/day2": the single walk must match them just as dir_recorded_combos does.
    const std::vector<R> rows = {
        {"own-r2", "/o/day2", "K", 2},  {"own-r1", "/o/day2", "K", 1},       {"other-r2", "/o/day2", "X", 2},
        {"nokey-r2", "/o/day2", "", 2}, {"seed-r1", "/O/S/", "K", 1},        {"seed-other", "/O/S", "X", 1},
        {"legacy", "", "", std::nullopt}, {"adopted-r3", "/o/a", "A", 3},    {"no-folder-r1", "", "K", 1},
        {"own-r2", "/o/day2", "X", 2},  {"beyond", "/o//day2/", "X", 9},
    };
    for (const R& row : rows) {
        // A row without a round passes null, not 0.
        RecordMeta meta{QString::fromUtf8(row.d), QStringLiteral("x.mp4"),
                        row.r ? Json(*row.r) : Json(), QString::fromUtf8(row.k)};
        // The repeated own-r2 row writes its clip again with the same size and time, so the first
        // record's stamp still fits.
        h.record_combo_batch({clip(QString::fromUtf8(row.clip))}, false, 50, meta);
    }
    flush_and_wait();
    const std::vector<ComboRecord> recs = h.load_combo_records();
    // 11 rows give 10 records: the second own-r2 differs from the first only in its key, which
    // does not make it a separate record.
    ASSERT_EQ(recs.size(), rows.size() - 1);
    for (const Json& state : {Json{{"round", 2}, {"legacy_round", 1}, {"seed_dirs", {"/O/S"}}}, Json{{"round", 1}, {"legacy_round", 1}},
                              Json{{"round", 3}, {"adopted_from", "A"}, {"adopted_round", 3}}, Json()}) {
        SCOPED_TRACE(state.dump());
        for (const QString& dir : {QStringLiteral("/o/day2"), QStringLiteral("/O/S"), QStringLiteral("/none")}) {
            const RoundSets sets = round_sets(h, state, QStringLiteral("K"), QStringLiteral("A"), dir);
            EXPECT_EQ(sets.round_used, round_used_combos(recs, state, QStringLiteral("K"), QStringLiteral("A")));
            // The walk splits the folder's combinations in two; joined again they must equal the
            // folder query's whole set, and the in-round part must also lie within round_used.
            ComboSet folder = sets.dir_beyond_round;
            for (const Combo& c : sets.dir_in_round) {
                EXPECT_TRUE(sets.round_used.contains(c));
                folder.insert(c);
            }
            EXPECT_EQ(folder, dir_recorded_combos(recs, dir)) << dir.toStdString();
            // Depends on the folder alone: it holds for all four states, the null one included.
            EXPECT_EQ(sets.dir_named, dir != QStringLiteral("/none"));
        }
    }
}
