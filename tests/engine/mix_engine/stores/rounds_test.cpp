// Round state of the card spaces: keys, opening, adopting, advancing, and the
// rounds file when it is missing, unusable or unreadable.
#include "common/app_files.h"
#include "common/atomic_file.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/rounds.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::TempDir;

namespace {

// The store asks for the time through the lambda, so a test moves its clock by changing now. dir
// must stay declared above store, because members are built in that order and the store's path
// comes from dir.
class RoundsTest : public ::testing::Test {
protected:
    TempDir dir;
    // A quarter second is exact in a double, so adopted_at can be compared with plain equality.
    double now = 1741348800.25;
    RoundStore store{dir.file("mix_rounds.json"), [this] { return now; }};

    // Reads the disk directly, past the store, to show what was really saved. The result is
    // dereferenced unchecked, so the file must exist and parse.
    Json file() const { return *load_json_file(store.file()); }
    void write_raw(const QByteArray& text) { dir.write("mix_rounds.json", text); }
};

}  // namespace

TEST(RoundKey, HashOfFolderProductModeAndUid)
{
    // printf '%s' '<text>' | sha1sum | cut -c1-16
    struct Case {
        // uid stands before mode here and in the call, but the hashed text has mode first.
        QString dir, product, uid, mode;
        const char* key;
    };
    // With uid and mode both empty, only folder and product are hashed. Once either is given, both
    // places are written, so the same word as a mode ("...|mode|") or as a uid ("...||uid") gives
    // different keys. The fifth row must equal the second, since its folder normalises to the same
    // path.
    const std::vector<Case> cases = {
        {"/srv/footage/card", "prod", "uid", "mode", "45d7fb9cc595f9a4"},   // mode before uid
        {"/srv/footage/card", "prod", "", "", "5d32fe1f9a810231"},          // two fields
        {"/srv/footage/card", "prod", "", "mode", "3c836d34e30151a7"},      // "...|mode|"
        {"/srv/footage/card", "prod", "uid", "", "301adc43cf5a02a4"},       // "...||uid"
        {"/srv//footage/./x/../card/", "prod", "", "", "5d32fe1f9a810231"},  // the folder normalised first
        {"/srv/素材/卡", "产品", "", "", "63032aaa68b4e383"},                // UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(round_key_of(c.dir, c.product, c.uid, c.mode), QString::fromLatin1(c.key)) << c.dir.toStdString();
}

TEST_F(RoundsTest, OpeningASpaceRecordsTheFolder)
{
    // An unknown space opens in round 1 with legacy_round 1, and its folder is stored without the
    // closing slash.
    RoundRun run = store.begin_round_run("k1", "/out/day1/");
    EXPECT_TRUE(run.dir_new);
    EXPECT_EQ(run.state, Json::parse(R"({"round": 1, "legacy_round": 1, "last_dir": "/out/day1", "seed_dirs": []})"));
    // Compared byte for byte, which fixes the indent and the order of members as well as the
    // values.
    EXPECT_EQ(test::read_all(store.file()),
              "{\n \"version\": 1,\n \"spaces\": {\n  \"k1\": {\n   \"round\": 1,\n   \"legacy_round\": 1,\n"
              "   \"last_dir\": \"/out/day1\",\n   \"seed_dirs\": []\n  }\n }\n}");

    EXPECT_FALSE(store.begin_round_run("k1", "/out//day1").dir_new);  // the same folder written otherwise
    // Another folder replaces last_dir and reports dir_new, but the round stays 1: opening a space
    // does not advance it.
    run = store.begin_round_run("k1", "/out/day2");
    EXPECT_TRUE(run.dir_new);
    EXPECT_EQ(run.state["last_dir"], "/out/day2");
    EXPECT_EQ(run.state["round"], 1);
    EXPECT_FALSE(store.begin_round_run("k1", "/out/day2").dir_new);
}

TEST_F(RoundsTest, AdoptionTable)
{
    // The spaces to adopt from, each with its own gap. norl has its round as text and no
    // legacy_round, which then takes the round, 4. zero is lifted to round 1 and its null
    // seed_dirs becomes an empty list. junk is no object, so it cannot be adopted.
    write_raw(R"({"version": 1, "note": "kept", "spaces": {
        "old": {"round": 3, "legacy_round": 2, "last_dir": "/a", "seed_dirs": ["/A/x"]},
        "norl": {"round": "4"},
        "zero": {"round": 0, "seed_dirs": null},
        "junk": 7}})");
    struct Case {
        const char* key;
        const char* adopt;
        Json want;  // members beyond last_dir; adopted_at checked apart
    };
    const std::vector<Case> cases = {
        {"n1", "old", Json::parse(R"({"round": 3, "legacy_round": 2, "seed_dirs": ["/A/x"], "adopted_from": "old", "adopted_round": 3})")},
        {"n2", "norl", Json::parse(R"({"round": 4, "legacy_round": 4, "seed_dirs": [], "adopted_from": "norl", "adopted_round": 4})")},
        {"n3", "zero", Json::parse(R"({"round": 1, "legacy_round": 1, "seed_dirs": [], "adopted_from": "zero", "adopted_round": 1})")},
        {"n4", "", Json::parse(R"({"round": 1, "legacy_round": 1, "seed_dirs": []})")},
        {"n5", "missing", Json::parse(R"({"round": 1, "legacy_round": 1, "seed_dirs": []})")},
        {"n6", "junk", Json::parse(R"({"round": 1, "legacy_round": 1, "seed_dirs": []})")},
        {"old", "old", Json::parse(R"({"round": 3, "legacy_round": 2, "seed_dirs": ["/A/x"]})")},
    };
    // The cases share one file and run in order. The last one names itself as the space to adopt;
    // since it already exists, it keeps its state and gains no adopted members.
    for (const Case& c : cases) {
        Json st = store.begin_round_run(c.key, "/out/b", c.adopt).state;
        EXPECT_EQ(st["last_dir"], "/out/b") << c.key;
        // adopted_at and last_dir are checked apart and erased, so the comparison below covers
        // exactly the remaining members and would show an unexpected one.
        if (c.want.contains("adopted_from")) {
            EXPECT_EQ(st["adopted_at"], now) << c.key;
            st.erase("adopted_at");
        }
        st.erase("last_dir");
        EXPECT_EQ(st, c.want) << c.key;
    }
    // A new space's members in their order; the adopted space unchanged; other members kept.
    const Json f = file();
    std::vector<std::string> keys;
    for (auto it = f["spaces"]["n1"].begin(); it != f["spaces"]["n1"].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"round", "legacy_round", "last_dir", "seed_dirs", "adopted_from",
                                              "adopted_round", "adopted_at"}));
    EXPECT_EQ(f["spaces"]["old"]["last_dir"], "/out/b");  // opened itself in the last case
    EXPECT_EQ(f["spaces"]["junk"], 7);
    EXPECT_EQ(f["note"], "kept");

    // No second adoption once the space exists, however far the old one went.
    store.start_new_round("old", "/out/c");
    store.start_new_round("old", "/out/c");
    EXPECT_EQ(store.begin_round_run("n1", "/out/d", "old").state["round"], 3);
}

TEST_F(RoundsTest, StartNewRoundAdvancesWithOneSeedFolder)
{
    store.begin_round_run("k", "/out/a", "");
    // The round goes from 1 to 2 while legacy_round stays 1, so legacy records stop counting.
    // seed_dirs becomes just the new folder, normalised.
    Json st = store.start_new_round("k", "/out//b/");
    EXPECT_EQ(st, Json::parse(R"({"round": 2, "legacy_round": 1, "last_dir": "/out/b", "seed_dirs": ["/out/b"]})"));
    EXPECT_EQ(file()["spaces"]["k"], st);
    // A key never opened counts as standing in round 1, so its first advance gives 2. The second
    // call advances it again, and legacy_round is still 1.
    EXPECT_EQ(store.start_new_round("fresh", "/o")["round"], 2);
    EXPECT_EQ(store.start_new_round("fresh", "/o")["legacy_round"], 1);

    // The adopted members survive the advance. With round 6 against adopted_round 5 the adoption
    // is no longer live, and a missing legacy_round is not filled in.
    write_raw(R"({"spaces": {"k": {"round": 5, "adopted_from": "a", "adopted_round": 5, "adopted_at": 1.5}}})");
    st = store.start_new_round("k", "/o");
    EXPECT_EQ(st, Json::parse(R"({"round": 6, "adopted_from": "a", "adopted_round": 5, "adopted_at": 1.5,
                                   "seed_dirs": ["/o"], "last_dir": "/o"})"));
}

TEST_F(RoundsTest, UnusableFileIsSetAsideAndReplaced)
{
    test::ScopedBaseDir logs;
    // Three ways to be unusable: no JSON, JSON that is not an object, and an object whose spaces
    // is not one.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray("[1]"), QByteArray("{\"spaces\": []}")}) {
        write_raw(bad);
        EXPECT_EQ(store.rounds_load(), Json::parse(R"({"version": 1, "spaces": {}})"));
        const RoundRun run = store.begin_round_run("k", "/o");
        EXPECT_EQ(run.state["round"], 1);
        EXPECT_EQ(file()["spaces"].size(), 1u);
        // The bad file must survive byte for byte under a new name, so that opening a space never
        // destroys the old records.
        const QStringList aside = QDir(dir.path()).entryList({"mix_rounds.json.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << bad.toStdString();
        EXPECT_EQ(test::read_all(dir.file(aside[0])), bad);
        // Removed so that the next pass again finds exactly one copy, its own.
        QFile::remove(dir.file(aside[0]));
        now += 1;
    }
    EXPECT_TRUE(test::read_all(UI_LOG_FILE()).contains("[WARN] rounds"));
}

TEST_F(RoundsTest, UnreadableFileStopsTheRunWithoutASave)
{
    ASSERT_TRUE(QDir().mkpath(store.file()));  // there, but no file to read
    // The batch's error says it in the stores' words.
    const QString said = QStringLiteral("轮次记录读不出来（不是普通文件（文件夹））：") + store.file();
    // Both calls that write must refuse. Going on with an empty state would start again at round 1
    // and lose the recorded one.
    for (const auto& run : {std::function<void()>([&] { store.begin_round_run("k", "/o"); }),
                            std::function<void()>([&] { store.start_new_round("k", "/o"); })}) {
        try {
            run();
            // Reached only if the call returned normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const RoundStoreError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), said);
        }
    }
    // The folder was neither moved aside nor replaced, unlike a file that can be read but holds
    // unusable content.
    EXPECT_TRUE(QFileInfo(store.file()).isDir());
    EXPECT_EQ(store.rounds_load(), Json::parse(R"({"version": 1, "spaces": {}})"));  // the plain reader never throws
}

TEST_F(RoundsTest, BadRoundNumberFailsAndWritesNothing)
{
    // Neither round can be read as a number: one is a word, the other a list.
    const QByteArray doc = R"({"spaces": {"k": {"round": "x"}, "o": {"round": [1]}}})";
    write_raw(doc);
    EXPECT_THROW(store.start_new_round("k", "/o"), ValueError);
    // Opening n fails through o: the adopted space's round is read before anything is saved.
    EXPECT_THROW(store.begin_round_run("n", "/o", "o"), ValueError);
    EXPECT_EQ(test::read_all(store.file()), doc);
    // The lock was let go: the store still works.
    EXPECT_EQ(store.begin_round_run("m", "/o").state["round"], 1);
}

TEST_F(RoundsTest, FailedSaveWarnsAndStillAnswers)
{
    test::ScopedBaseDir logs;
    store.begin_round_run("k", "/a");
    const QByteArray before = test::read_all(store.file());
    // Set after the first save, which has to succeed so that there is a file to compare. The fault
    // lasts as long as this object, here to the end of the test.
    const ScopedSaveFault full(store.file());  // as on a full disk
    const RoundRun run = store.begin_round_run("k", "/b");
    // The answer comes from the new state in memory, so the run goes on in "/b" while the disk
    // still says "/a".
    EXPECT_TRUE(run.dir_new);
    EXPECT_EQ(run.state["last_dir"], "/b");
    EXPECT_EQ(test::read_all(store.file()), before);
    EXPECT_TRUE(test::read_all(UI_LOG_FILE()).contains("[WARN] rounds | 保存失败"));
}
