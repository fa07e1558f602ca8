#include "common/atomic_file.h"
#include "platform/process.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>
#include <unistd.h>

using ovx::test::read_all;
using ovx::test::TempDir;

namespace {

// A file written by ovx_save_loop, or the seed: whole, with matching ends.
bool whole_version(const QByteArray& data)
{
    if (data == "seed\n")
        return true;
    const int nl = data.indexOf('\n');
    if (!data.startsWith("gen=") || nl < 0)
        return false;
    const QByteArray gen = data.mid(4, nl - 4);
    const QByteArray tail = "\nend=" + gen + "\n";
    if (!data.endsWith(tail))
        return false;
    const QByteArray body = data.mid(nl + 1, data.size() - nl - 1 - tail.size());
    return body.size() == (1 << 21) && body.count(body.at(0)) == body.size();
}

}  // namespace

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary)
{
    TempDir dir;
    const QString target = dir.file("store.json");
    QString err;
    ASSERT_TRUE(ovx::atomic_write(target, "one", &err)) << err.toStdString();
    ASSERT_TRUE(ovx::atomic_write(target, "two", &err)) << err.toStdString();
    EXPECT_EQ(read_all(target), "two");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"store.json"});

    ASSERT_TRUE(ovx::atomic_write(target, "three", &err, dir.file(".custom_tmp.json")));
    EXPECT_EQ(read_all(target), "three");
    EXPECT_FALSE(QFileInfo::exists(dir.file(".custom_tmp.json")));
}

TEST(AtomicWrite, FailureKeepsTheOldFileAndSaysWhy)
{
    TempDir dir;
    QString err;
    EXPECT_FALSE(ovx::atomic_write(dir.file("missing/sub/x.json"), "data", &err));
    EXPECT_FALSE(err.isEmpty());

    // A folder standing where the file should go: the rename fails.
    const QString target = dir.file("taken");
    QDir().mkpath(target + "/inside");
    err.clear();
    EXPECT_FALSE(ovx::atomic_write(target, "data", &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_FALSE(QFileInfo::exists(target + ".tmp"));
}

TEST(AtomicWrite, KilledMidSaveLeavesOldOrNewNeverPartial)
{
    TempDir dir;
    const QString target = dir.file("big.dat");
    std::mt19937 rng(7);
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(ovx::atomic_write(target, "seed\n"));
        ovx::platform::SpawnOptions o;
        o.out = ovx::platform::Stream::Pipe;
        auto c = ovx::platform::Child::start(QStringLiteral(OVX_TEST_HELPER_BIN "/ovx_save_loop"), {target}, o);
        ASSERT_TRUE(c);
        // Wait until it is saving, then kill it somewhere inside a save.
        char buf[16];
        ASSERT_GT(::read(c->out_fd(), buf, sizeof buf), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 40)(rng)));
        c->kill_tree();
        c->wait(-1);
        EXPECT_TRUE(whole_version(read_all(target))) << "round " << round;
    }
}

TEST(AtomicFiles, JsonRoundTripAndNoReplaceRename)
{
    TempDir dir;
    const QString p = dir.file("a.json");
    ASSERT_TRUE(ovx::save_json_file(p, ovx::Json{{"k", "值"}}, ovx::JsonStyle::pretty(1)));
    EXPECT_EQ(read_all(p), "{\n \"k\": \"值\"\n}");
    auto back = ovx::load_json_file(p);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["k"], "值");
    EXPECT_FALSE(ovx::load_json_file(dir.file("none.json")));

    dir.write("src.txt", "new");
    dir.write("dst.txt", "old");
    QString err;
    EXPECT_FALSE(ovx::rename_noreplace(dir.file("src.txt"), dir.file("dst.txt"), &err));
    EXPECT_EQ(read_all(dir.file("dst.txt")), "old");
    EXPECT_TRUE(ovx::rename_noreplace(dir.file("src.txt"), dir.file("fresh.txt")));
    EXPECT_EQ(read_all(dir.file("fresh.txt")), "new");
    EXPECT_FALSE(QFileInfo::exists(dir.file("src.txt")));
}
