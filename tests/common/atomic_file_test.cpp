#include "common/atomic_file.h"
#include "platform/outside_file.h"
#include "platform/process.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>
#include <cerrno>
#include <csignal>
#include <random>
#include <thread>
#include <sys/stat.h>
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
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());  // no temporary file left

    // A pipe there is never replaced (a rename would take its place), and
    // the refusal names it.
    const QString pipe = dir.file("pipe.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    int e = 0;
    EXPECT_FALSE(ovx::atomic_write(pipe, "data", &err, -1, &e));
    EXPECT_EQ(err, QStringLiteral("不是普通文件（命名管道）"));
    EXPECT_EQ(e, EINVAL);
    EXPECT_EQ(ovx::platform::kind_at(pipe), ovx::platform::FileKind::fifo);
}

TEST(AtomicWrite, AStoreThatIsALinkIsSavedThroughIt)
{
    ovx::test::ScopedBaseDir logs;  // the UI log goes here
    TempDir dir, elsewhere;
    // A store kept on another disk through a link (two hops here).
    const QString real = elsewhere.write("cards.json", "old");
    ASSERT_TRUE(QFile::link(real, dir.file("mid.json")));
    ASSERT_TRUE(QFile::link(dir.file("mid.json"), dir.file("cards.json")));
    QString err;
    ASSERT_TRUE(ovx::atomic_write(dir.file("cards.json"), "new", &err)) << err.toStdString();
    EXPECT_TRUE(QFileInfo(dir.file("cards.json")).isSymLink()) << "the link stays";
    EXPECT_EQ(read_all(real), "new");
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"cards.json"});

    // A link to a file not made yet, in a folder that is there: the file is made.
    ASSERT_TRUE(QFile::link(elsewhere.file("later.json"), dir.file("later.json")));
    ASSERT_TRUE(ovx::atomic_write(dir.file("later.json"), "first", &err)) << err.toStdString();
    EXPECT_EQ(read_all(elsewhere.file("later.json")), "first");

    // A link that leads nowhere: replaced by the file, and the log says so.
    ASSERT_TRUE(QFile::link(elsewhere.file("gone/x.json"), dir.file("lost.json")));
    ASSERT_TRUE(ovx::atomic_write(dir.file("lost.json"), "kept", &err)) << err.toStdString();
    EXPECT_FALSE(QFileInfo(dir.file("lost.json")).isSymLink());
    EXPECT_EQ(read_all(dir.file("lost.json")), "kept");
    EXPECT_TRUE(read_all(logs.file("ovx_ui.log")).contains("是指向不存在位置的链接"));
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

TEST(AtomicWrite, TwoProcessesSavingOneFileNeverMeetInATemporaryFile)
{
    TempDir dir;
    const QString target = dir.file("shared.dat");
    ASSERT_TRUE(ovx::atomic_write(target, "seed\n"));
    ovx::platform::SpawnOptions o;
    o.out = ovx::platform::Stream::Pipe;
    std::vector<std::shared_ptr<ovx::platform::Child>> savers;
    for (int i = 0; i < 2; ++i) {
        savers.push_back(ovx::platform::Child::start(QStringLiteral(OVX_TEST_HELPER_BIN "/ovx_save_loop"), {target}, o));
        ASSERT_TRUE(savers.back());
        char buf[16];
        ASSERT_GT(::read(savers.back()->out_fd(), buf, sizeof buf), 0);
    }
    // A failed save ends its saver at once (exit 1); both must still be saving.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (auto& s : savers) {
        EXPECT_FALSE(s->wait(0).has_value()) << "a save failed";
        s->kill_tree();
        s->wait(-1);
    }
    EXPECT_TRUE(whole_version(read_all(target)));
}

TEST(AtomicFiles, SweepTakesOnlyTemporaryFilesOfGoneProcesses)
{
    TempDir dir;
    const QString me = QString::number(::getpid());
    // A process that has ended: a child reaped right away.
    ovx::platform::SpawnOptions o;
    auto c = ovx::platform::Child::start(QStringLiteral("/bin/true"), {}, o);
    ASSERT_TRUE(c);
    const QString gone = QString::number(c->pid());
    c->wait(-1);
    struct Case {
        QString name;
        double age_s;
        bool swept;
    };
    const Case cases[] = {
        {"halvane_settings.json." + gone + ".0123abcd.tmp", 0, true},
        {"mix_used.json." + gone + ".ffffffff.tmp", 0, true},
        {"mix_used.json." + me + ".0123abcd.tmp", 7200, false},  // one of this process's own saves
        {"ov_used.json.1.0123abcd.tmp", 0, false},               // a live process's save
        {"ov_used.json.1.00000000.tmp", 7200, true},             // too old to be anyone's
        {"mix_used.json.tmp", 7200, false},                      // not of that form
        {"notes." + gone + ".0123ABCD.tmp", 0, false},
        {"halvane_cards.json", 7200, false},
    };
    for (const Case& k : cases) {
        dir.write(k.name, "x");
        ovx::test::set_mtime(dir.file(k.name), double(std::time(nullptr)) - k.age_s);
    }
    QDir().mkpath(dir.file("folder." + gone + ".0123abcd.tmp"));  // only files go
    EXPECT_EQ(ovx::sweep_stale_temps(dir.path()), 3);
    for (const Case& k : cases)
        EXPECT_EQ(QFileInfo::exists(dir.file(k.name)), !k.swept) << k.name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.file("folder." + gone + ".0123abcd.tmp")).isDir());
}
