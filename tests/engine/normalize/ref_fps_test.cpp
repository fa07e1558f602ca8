// The reference fingerprints in normalize_state.json: the folder chosen once,
// the merge rules, the exact text, and two writers that never lose each
// other's keys or leave a cut file.
#include "common/values.h"
#include "engine/normalize/ref_fps.h"
#include "platform/process.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <unistd.h>

using namespace ovx;
using namespace ovx::normalize;
using test::read_all;
using test::TempDir;

namespace {

const char* K = "1080x1920|30|main|30|5000";

// A store whose only usable folder is the home folder given to it.
FingerprintStore home_store()
{
    return FingerprintStore({QString(), QString()});
}

Json parsed(const QString& path)
{
    return json_parse(read_all(path)).value_or(Json());
}

// A path under a plain file: no folder can be made there.
QString blocked(const TempDir& d)
{
    d.write("plain", "x");
    return d.file("plain/sub");
}

}  // namespace

TEST(RefFps, FirstSaveWritesTheExactText)
{
    TempDir home;
    FingerprintStore s = home_store();
    EXPECT_EQ(s.load(home.path()), Json::object());
    s.save(Json{{K, Json::array({"abc"})}}, home.path());
    EXPECT_EQ(read_all(home.file("normalize_state.json")),
              QByteArray("{\n \"fp\": {\n  \"1080x1920|30|main|30|5000\": [\n   \"abc\"\n  ]\n },\n \"fp_v\": 4\n}"));
    EXPECT_EQ(s.load(home.path()), (Json{{K, Json::array({"abc"})}}));
}

TEST(RefFps, VersionsAndOldKeys)
{
    struct Case {
        Json fp_v;
        bool loads;
    };
    for (const Case& c : {Case{nullptr, false}, Case{3, false}, Case{"x", false}, Case{"4", true}, Case{4.0, true}}) {
        TempDir home;
        Json doc{{"fp", Json{{K, Json::array({"old"})}}}};
        if (!c.fp_v.is_null())
            doc["fp_v"] = c.fp_v;
        home.write("normalize_state.json", QByteArray::fromStdString(doc.dump()));
        FingerprintStore s = home_store();
        EXPECT_EQ(s.load(home.path()).contains(K), c.loads) << c.fp_v.dump();
        // A save carries the stored entries over whatever their version.
        s.save(Json{{K, "new"}}, home.path());
        const Json after = parsed(home.file("normalize_state.json"));
        EXPECT_EQ(after["fp"][K], Json::array({"old", "new"})) << c.fp_v.dump();
        EXPECT_EQ(after["fp_v"], 4);
    }

    // A four-field key is widened; both forms merge on save, the later wins on load.
    TempDir home;
    home.write("normalize_state.json",
               R"({"fp": {"1080x1920|30|main|30": ["a"], "1080x1920|30|main|30|2200": ["b"]}, "fp_v": 4})");
    FingerprintStore s = home_store();
    EXPECT_EQ(s.load(home.path()), (Json{{"1080x1920|30|main|30|2200", Json::array({"b"})}}));
    s.save(Json::object(), home.path());
    EXPECT_EQ(parsed(home.file("normalize_state.json"))["fp"],
              (Json{{"1080x1920|30|main|30|2200", Json::array({"a", "b"})}}));
}

TEST(RefFps, MergeRules)
{
    TempDir home;
    home.write("normalize_state.json",
               R"({"left": ["/a"], "fp": {"k1": ["1", "2", "3", "4"], "k2": "solo", "k3": [""]}, "rotate": 2, "fp_v": 4})");
    FingerprintStore s = home_store();
    EXPECT_EQ(s.load(home.path()), (Json{{"k1", Json::array({"1", "2", "3", "4"})}, {"k2", Json::array({"solo"})},
                                         {"k3", Json::array()}}));
    s.save(Json{{"k1", Json::array({"5"})},                // a fifth is not taken: the first four stay
                {"k2", Json::array({" x ", "x", "", "  "})},  // trimmed, once; blanks add nothing
                {"k4", Json::array({""})},                 // stays empty: not written
                {"k5", "one"}},
           home.path());
    const Json after = parsed(home.file("normalize_state.json"));
    EXPECT_EQ(after, (Json{{"left", Json::array({"/a"})},
                           {"fp", Json{{"k1", Json::array({"1", "2", "3", "4"})}, {"k2", Json::array({"solo", "x"})},
                                       {"k5", Json::array({"one"})}}},
                           {"rotate", 2},
                           {"fp_v", 4}}));
}

TEST(RefFps, UnreadableFiles)
{
    // A byte-order mark, or text that is no JSON: nothing loads, and a save keeps a copy aside.
    for (const QByteArray& bad : {QByteArray("\xEF\xBB\xBF{\"fp_v\": 4, \"fp\": {\"k\": [\"a\"]}}"), QByteArray("{\"left\": [")}) {
        TempDir home;
        home.write("normalize_state.json", bad);
        FingerprintStore s = home_store();
        EXPECT_EQ(s.load(home.path()), Json::object());
        s.save(Json{{"k", "b"}}, home.path());
        EXPECT_EQ(parsed(home.file("normalize_state.json")), (Json{{"fp", Json{{"k", Json::array({"b"})}}}, {"fp_v", 4}}));
        const QStringList aside = QDir(home.path()).entryList({"normalize_state.json.unreadable-*"});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(read_all(home.file(aside.first())), bad);
    }
    // A top level that parses but is no map is damaged too: kept aside, then replaced.
    TempDir home;
    home.write("normalize_state.json", "[1]");
    FingerprintStore s = home_store();
    s.save(Json{{"k", "b"}}, home.path());
    EXPECT_EQ(parsed(home.file("normalize_state.json")), (Json{{"fp", Json{{"k", Json::array({"b"})}}}, {"fp_v", 4}}));
    const QStringList aside = QDir(home.path()).entryList({"normalize_state.json.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(read_all(home.file(aside.first())), "[1]");
}

TEST(RefFps, FolderChoice)
{
    {
        // Home writable: the file lies there, no copy anywhere, no test file left.
        TempDir home, prog, user;
        FingerprintStore s({prog.path(), user.path()});
        {
            std::lock_guard lock(fp_lock());
            EXPECT_EQ(s.fp_file(home.path()), home.file("normalize_state.json"));
        }
        EXPECT_FALSE(QFileInfo::exists(home.file(".ovx_wtest")));
        EXPECT_TRUE(QDir(prog.path()).isEmpty());
    }
    {
        // Home not writable (a folder stands where the test file goes), program
        // folder writable: the home's file is copied there once, times kept.
        TempDir home, prog, user;
        QDir().mkpath(home.file(".ovx_wtest"));
        const QString old = home.write("normalize_state.json", R"({"left": ["/x"]})");
        test::set_mtime(old, 1600000000.0);
        FingerprintStore s({prog.path(), user.path()});
        s.save(Json{{"k", "a"}}, home.path());
        const QString moved = prog.file("normalize_state.json");
        EXPECT_EQ(parsed(moved), (Json{{"left", Json::array({"/x"})}, {"fp", Json{{"k", Json::array({"a"})}}}, {"fp_v", 4}}));
        EXPECT_EQ(read_all(old), R"({"left": ["/x"]})");  // the old file stays
        // A file already at the new place is never overwritten by the copy.
        TempDir home2, prog2;
        QDir().mkpath(home2.file(".ovx_wtest"));
        home2.write("normalize_state.json", R"({"left": ["/old"]})");
        prog2.write("normalize_state.json", R"({"left": ["/new"]})");
        FingerprintStore s2({prog2.path(), QString()});
        EXPECT_EQ(s2.load(home2.path()), Json::object());
        EXPECT_EQ(read_all(prog2.file("normalize_state.json")), R"({"left": ["/new"]})");
        // The copy keeps the time stamps.
        TempDir home3, prog3;
        QDir().mkpath(home3.file(".ovx_wtest"));
        test::set_mtime(home3.write("normalize_state.json", "{}"), 1600000000.0);
        FingerprintStore s3({prog3.path(), QString()});
        s3.load(home3.path());
        EXPECT_EQ(QFileInfo(prog3.file("normalize_state.json")).lastModified().toSecsSinceEpoch(), 1600000000);
    }
    {
        // Nothing writable: the home's file is read as usual, saves fail silently.
        TempDir d;
        const QString home = blocked(d);
        FingerprintStore s({blocked(d) + "2", QString()});
        std::lock_guard lock(fp_lock());
        EXPECT_EQ(s.fp_file(home), home + "/normalize_state.json");
        // The choice is made once: a later home is not looked at.
        TempDir other;
        EXPECT_EQ(s.fp_file(other.path()), home + "/normalize_state.json");
    }
    {
        TempDir d;
        FingerprintStore s({blocked(d), QString()});
        EXPECT_NO_THROW(s.save(Json{{"k", "a"}}, blocked(d)));
        EXPECT_EQ(s.load(blocked(d)), Json::object());
    }
}

TEST(RefFps, TwoWritersKeepBothKeySets)
{
    TempDir home;
    FingerprintStore s = home_store();
    const QString path = home.file("normalize_state.json");
    constexpr int N = 60;
    std::thread fps([&] {
        for (int i = 0; i < N; ++i)
            s.save(Json{{"k" + std::to_string(i), "f" + std::to_string(i)}}, home.path());
    });
    std::thread page([&] {
        for (int i = 0; i < N; ++i) {
            std::lock_guard lock(fp_lock());
            rewrite_state_file(path, [&](Json& obj) {
                obj["left"] = Json::array({"/folder" + std::to_string(i)});
                obj["rotate"] = i % 4;
            });
        }
    });
    fps.join();
    page.join();
    const Json doc = parsed(path);
    EXPECT_EQ(doc["left"], Json::array({"/folder" + std::to_string(N - 1)}));
    ASSERT_TRUE(doc["fp"].is_object());
    EXPECT_EQ(doc["fp"].size(), std::size_t(N));
    EXPECT_EQ(doc["fp_v"], 4);
}

TEST(RefFps, AKilledWriterNeverLeavesACutFile)
{
    TempDir home;
    const QString path = home.file("normalize_state.json");
    home.write("normalize_state.json", R"({"left": ["/keep"]})");
    std::mt19937 rng(11);
    for (int round = 0; round < 6; ++round) {
        platform::SpawnOptions o;
        o.out = platform::Stream::Pipe;
        auto c = platform::Child::start(QStringLiteral(OVX_TEST_HELPER_BIN "/ovx_fp_save_loop"), {home.path()}, o);
        ASSERT_TRUE(c);
        char buf[16];
        ASSERT_GT(::read(c->out_fd(), buf, sizeof buf), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 60)(rng)));
        c->kill_tree();
        c->wait(-1);
        const Json doc = parsed(path);
        ASSERT_TRUE(doc.is_object()) << "round " << round;
        EXPECT_EQ(doc["left"], Json::array({"/keep"}));
        EXPECT_EQ(doc["fp"].size(), 2000u);
    }
    EXPECT_TRUE(QDir(home.path()).entryList({"normalize_state.json.unreadable-*"}).isEmpty());
}
