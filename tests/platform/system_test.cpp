/*
 * Runs the platform layer against the real machine: processor, memory and tick figures, disks and
 * mounts, the choice of the program folder, the private temporary folder and the desktop opener.
 * Tests that need files build them in a QTemporaryDir, with real mode bits, pipes and symlinks, so
 * what they expect can depend on who runs them: root is not held back by mode bits. Errors that
 * are hard to bring about, such as a full disk or a read-only mount, are passed in as errno values
 * instead. Results that come from other processes are awaited with a deadline rather than a fixed
 * pause.
 */
#include "common/app_files.h"
#include "platform/disks.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"
#include "support/test_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace ovx::platform;

TEST(SysInfo, ProcessorsAndMemory)
{
    const CpuCounts c = cpu_counts();
    EXPECT_GT(c.logical, 0);
    EXPECT_GT(c.physical, 0);
    // Several logical processors can share one physical core, so the two counts may be equal but
    // physical can't be the larger.
    EXPECT_LE(c.physical, c.logical);

    // The result is an optional: ASSERT ends the test here, before an empty one would be
    // dereferenced below.
    auto p = cpu_percent(0.05);
    ASSERT_TRUE(p);
    EXPECT_GE(*p, 0.0);
    EXPECT_LE(*p, 100.0);
    // Tests that there is a value, not what it is: an argument of zero must still give a reading,
    // and a reading of 0.0 passes.
    EXPECT_TRUE(cpu_percent(0.0));

    auto m = memory_info();
    ASSERT_TRUE(m);
    EXPECT_GT(m->total, 0u);
    EXPECT_GT(m->available, 0u);
    EXPECT_LE(m->available, m->total);
}

TEST(SysInfo, OthersShareTable)
{
    // An 8-core machine over one second: 800 ticks in all.
    struct Case {
        const char* label;
        std::uint64_t busy, ours;
        double want;
    };
    const Case cases[] = {
        {"all busy, all ours", 800, 800, 0.0},
        {"all busy, none ours", 800, 0, 100.0},
        {"half busy, half of that ours", 400, 200, 25.0},
        {"our count ahead of the machine's (ticks read apart): never below 0", 100, 150, 0.0},
    };
    for (const Case& c : cases) {
        // The snapshots are {busy, total}: total goes from 5000 to 5800 and busy grows by the
        // row's count. Neither these nor our own ticks (from 70) start at 0, so a result worked
        // out from absolute counts instead of differences fails. Third row: (400 - 200) / 800 = 25
        // %.
        const MachineTicks a{1000, 5000}, b{1000 + c.busy, 5800};
        EXPECT_DOUBLE_EQ(others_percent(a, b, 70, 70 + c.ours), c.want) << c.label;
    }
    // Equal totals would make the divisor 0. The answer must be 0.0 and not NaN, which compares
    // unequal to everything, even though our own count moved by 5.
    EXPECT_EQ(others_percent({10, 10}, {10, 10}, 0, 5), 0.0) << "no time passed";
}

TEST(SysInfo, TreeTicksCountChildrenWhileTheyRunAndAfterTheyAreReaped)
{
    // Waits (generously: a loaded machine gives the burner little time) until
    // our tree has used 0.2 s more than `from`.
    const auto grown = [](std::uint64_t from) {
        // The steady clock isn't moved by changes to the time of day, so the limit holds whatever
        // happens to the system's date.
        const auto deadline = std::chrono::steady_clock::now() + ovx::test::test_limit(std::chrono::seconds(60));
        std::optional<std::uint64_t> now;
        while (std::chrono::steady_clock::now() < deadline) {
            now = tree_ticks(::getpid());
            // Twenty ticks are the 0.2 s named above, at 100 ticks a second.
            if (now && *now >= from + 20)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // After a timeout this is the last reading, possibly empty or still too small; the callers
        // therefore check both the optional and the growth again.
        return now;
    };
    SpawnOptions o;
    {
        SCOPED_TRACE("a child: counted while it runs, and after it is reaped");
        const auto before = tree_ticks(::getpid());
        ASSERT_TRUE(before);
        // The loop uses shell built-ins only, so the time is spent by this one child and not by
        // programs it starts.
        auto c = Child::start("/bin/sh", {"-c", "while :; do :; done"}, o);
        ASSERT_TRUE(c);
        const auto during = grown(*before);
        ASSERT_TRUE(during);
        EXPECT_GE(*during, *before + 20);
        c->kill();
        // The wait reaps the child. Linux adds a child's time to its parent's totals for ended
        // children only then, so a reading taken before the wait would not test that case.
        c->wait(-1);
        const auto after = tree_ticks(::getpid());
        ASSERT_TRUE(after);
        EXPECT_GE(*after, *during) << "the reaped child's time is in ours";
    }
    {
        SCOPED_TRACE("a grandchild counts too");
        const auto before = tree_ticks(::getpid());
        ASSERT_TRUE(before);
        // The outer shell puts the burner in the background and sleeps in wait, using next to no
        // time itself. The growth has to come from two levels down.
        auto c = Child::start("/bin/sh", {"-c", "sh -c 'while :; do :; done' & wait"}, o);
        ASSERT_TRUE(c);
        const auto during = grown(*before);
        ASSERT_TRUE(during);
        EXPECT_GE(*during, *before + 20);
        // Ending the shell alone would not end the burner, which would go on using a processor
        // after the test.
        c->kill_tree();
        c->wait(-1);
    }
}

TEST(Disks, FreeSpaceAndMounts)
{
    QTemporaryDir dir;
    auto f = disk_free(dir.path());
    ASSERT_TRUE(f);
    EXPECT_GT(*f, 0u);
    // A folder that does not exist yet is measured where it would be made.
    EXPECT_EQ(disk_free(dir.filePath("not/yet/made")).has_value(), true);

    // Says nothing about an empty list, which passes; what is listed has to be an existing folder.
    for (const QString& m : local_fixed_mounts())
        EXPECT_TRUE(QFileInfo(m).isDir()) << m.toStdString();
    EXPECT_EQ(mount_point_of("/"), "/");
    EXPECT_TRUE(mount_point_of(dir.path()).startsWith('/'));
}

TEST(Paths, ProgramFolderAndUserFolders)
{
    EXPECT_TRUE(QFileInfo(program_dir()).isDir());
    // The link /proc/self/exe leads to the running binary. Finding its file name in program_dir()
    // ties that folder to the executable.
    EXPECT_TRUE(QFileInfo::exists(program_dir() + "/" + QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName()));
    EXPECT_TRUE(QDir::isAbsolutePath(data_home()));
    EXPECT_TRUE(QDir::isAbsolutePath(config_home()));
    EXPECT_TRUE(QFileInfo(desktop_dir()).isDir());
    // "b/.." cancels out, and doubled and trailing slashes go.
    EXPECT_EQ(path_key("/a/b/../c//d/"), "/a/c/d");
    // Case and backslashes stay, since both are ordinary, distinct characters in a Linux file
    // name.
    EXPECT_EQ(path_key("/A/x\\y"), "/A/x\\y");
}

TEST(Paths, ProgramFilesGoBesideTheExecutableOnlyWhenWritable)
{
    QTemporaryDir root;
    const QString user = root.filePath("data/Orlavex");  // parents missing too
    const QString writable = root.filePath("portable");
    const QString readonly = root.filePath("readonly");
    const QString file = root.filePath("plain-file");
    QDir().mkpath(writable);
    QDir().mkpath(readonly);
    // The owner may list and enter the folder but not create files in it.
    QFile::setPermissions(readonly, QFile::ReadOwner | QFile::ExeOwner);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Root writes through the mode bits; a read-only mount is what stops it,
    // and the start of the real program from one covers that.
    const bool modes_bind = ::geteuid() != 0;

    struct Case {
        const char* name;
        QString exe_dir;
        QString want;
    };
    const Case cases[] = {
        {"writable folder keeps the portable layout", writable, writable},
        {"read-only folder", readonly, modes_bind ? user : readonly},
        {"missing folder", root.filePath("gone"), user},
        {"a file, not a folder", file, user},
        {"no folder at all", QString(), user},
    };
    for (const Case& c : cases) {
        const ProgramFolder got = choose_program_folder(c.exe_dir, user, {"halvane_cards.json"});
        // canonicalFilePath() resolves links on the way to the temporary root, and gives an empty
        // string for a path that does not exist. The rows that want `user` therefore also need the
        // call to have created that folder.
        EXPECT_EQ(got.folder, QFileInfo(c.want).canonicalFilePath()) << c.name;
        EXPECT_TRUE(folder_writable(c.want)) << c.name;
        EXPECT_FALSE(got.held_passed_over()) << c.name;  // none holds the program's files
    }
    // The write test leaves nothing behind in the folders it tried.
    EXPECT_TRUE(QDir(writable).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // The errno tells the causes apart: nothing there, a plain file where a folder is needed, or
    // mode bits. 0 means writable, which is what root gets for the read-only folder.
    EXPECT_EQ(folder_write_error(root.filePath("gone")), ENOENT);
    EXPECT_EQ(folder_write_error(file), ENOTDIR);
    EXPECT_EQ(folder_write_error(readonly), modes_bind ? EACCES : 0);
    struct stat st {};
    // Nothing in this test creates `user` itself; it exists because rows above fell back to it.
    ASSERT_EQ(::stat(QFile::encodeName(user).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // made by us: the operator's files are theirs only
    // Gives the owner write permission back before `root` goes out of scope and removes its tree.
    QFile::setPermissions(readonly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A folder passed over for the per-user one is told only when it holds files
// the program wrote there; what merely stands under such a name (a pipe, a
// link) is not one of them, and a look at it never blocks.
TEST(Paths, APassedOverFolderIsToldWhenItHoldsTheProgramsFiles)
{
    // The program's own list of its files.
    const QStringList& names = ovx::PROGRAM_STORE_FILES();
    const QStringList& patterns = ovx::PROGRAM_STORE_PATTERNS();
    enum class Put { file, pipe, link };
    struct Case {
        const char* name;
        // Handed straight to decide_program_folder(), so EROFS and ENOSPC need no special mount
        // and no full disk.
        int err;  // the write test's answer for the folder
        std::vector<std::pair<QString, Put>> content;
        bool passed_over;
        QStringList held;
    };
    const Case cases[] = {
        {"writable, with cards", 0, {{"halvane_cards.json", Put::file}}, false, {}},
        {"full disk: its records stay in use", ENOSPC, {{"halvane_cards.json", Put::file}}, false, {}},
        {"read-only mount with cards and records",
         EROFS,
         {{"halvane_cards.json", Put::file},
          {"ui/video_data/ledger.jsonl", Put::file},
          {"mix_combos_2026-03-01.jsonl", Put::file},
          {"mix_combos_2026-03-02.jsonl", Put::file}},
         true,
         {"halvane_cards.json", "ui/video_data/ledger.jsonl", "mix_combos_2026-03-01.jsonl", "mix_combos_2026-03-02.jsonl"}},
        {"another user's folder, combination records only",
         EACCES,
         {{"mix_combos_2026-03-01.jsonl", Put::file}},
         true,
         {"mix_combos_2026-03-01.jsonl"}},
        {"read-only install, no files of ours", EACCES, {{"orlavex", Put::file}, {"ovx_ui.log", Put::file}}, false, {}},
        {"pipes in place of the stores",
         EACCES,
         {{"halvane_cards.json", Put::pipe}, {"mix_combos_2026-03-01.jsonl", Put::pipe}},
         false,
         {}},
        {"a pipe beside a real use record", EROFS, {{"halvane_cards.json", Put::pipe}, {"mix_used.json", Put::file}}, true, {"mix_used.json"}},
        {"a link in place of the cards", EROFS, {{"halvane_cards.json", Put::link}}, false, {}},
        // The operator's login alone: logged out without a word otherwise.
        {"read-only folder with only the login",
         EROFS,
         {{"ui/video_data/token.json", Put::file}},
         true,
         {"ui/video_data/token.json"}},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        const QString exe_dir = root.filePath("install");
        // Makes the install folder and the nested one in a single call, as some rows put files
        // below ui/video_data.
        ASSERT_TRUE(QDir().mkpath(exe_dir + "/ui/video_data"));
        // The link's target is an existing regular file, so a check that followed the link would
        // wrongly count it as a held one.
        QFile target(root.filePath("elsewhere.json"));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.close();
        for (const auto& [name, put] : c.content) {
            const QByteArray p = QFile::encodeName(exe_dir + '/' + name);
            if (put == Put::pipe) {
                // No writer opens this pipe, so a plain blocking open for reading would hang the
                // test.
                ASSERT_EQ(::mkfifo(p.constData(), 0600), 0) << c.name;
            } else if (put == Put::link) {
                ASSERT_EQ(::symlink(QFile::encodeName(target.fileName()).constData(), p.constData()), 0) << c.name;
            } else {
                QFile f(exe_dir + '/' + name);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << c.name;
                f.write("[]");
            }
        }
        const QString user = root.filePath("data/Orlavex");
        // The folder is in fact writable here; the decision rests on the errno given and on the
        // list of regular files found beforehand.
        const ProgramFolder got = decide_program_folder(exe_dir, c.err, regular_files_in(exe_dir, names, patterns), user);
        // Two answers keep the executable's folder: 0 and ENOSPC. Both must then be reported as 0
        // in exe_err.
        const bool stays = c.err == 0 || c.err == ENOSPC;
        EXPECT_EQ(got.folder, stays ? exe_dir : user) << c.name;
        EXPECT_EQ(got.exe_err, stays ? 0 : c.err) << c.name;
        EXPECT_EQ(got.held_passed_over(), c.passed_over) << c.name;
        EXPECT_EQ(got.user_folder, user) << c.name << ": where a start that passes it over works";
        if (c.passed_over) {
            // The lists are compared in order: the fixed names first, then the files matched by
            // pattern, by date in their names.
            EXPECT_EQ(got.held, c.held) << c.name;
        }
    }
}

TEST(Paths, PrivateTempFolderIsOursAndClosed)
{
    const QString d = private_temp_dir();
    struct stat st {};
    // lstat() does not follow links, so a symlink to a folder fails the S_ISDIR check below;
    // stat() would let it through.
    ASSERT_EQ(::lstat(QFile::encodeName(d).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    // Asking again gives the same folder, not a new one each time.
    EXPECT_EQ(private_temp_dir(), d);
}

TEST(Paths, PrivateTempFolderRefusesASymlinkInItsPlace)
{
    QTemporaryDir root, elsewhere;
    // This has to be the very name private_temp_dir_under() tries first. With another name the
    // link would not be in its way and the test would pass without testing anything.
    const QString name = root.filePath(QStringLiteral("orlavex-%1").arg(::getuid()));
    ASSERT_TRUE(QFile::link(elsewhere.path(), name));
    const QString d = private_temp_dir_under(root.path());
    EXPECT_NE(d, name);
    EXPECT_TRUE(d.startsWith(root.path()));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(d).constData(), &st), 0);
    // Checked with lstat() again: the substitute has to be a real folder, not another link.
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(Shell, OpensWithTheDesktopOpener)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("opened.txt");
    const QString opener = dir.filePath("opener.sh");
    QFile s(opener);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    // The script appends each argument as a line of its own. The quoted "$@" keeps a name with a
    // space in one piece.
    s.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\n").toUtf8());
    s.close();
    s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    set_opener_for_tests(opener);

    // The leading dash could be taken for an option if the bare name were passed on, and the space
    // shows whether the URL is percent-encoded.
    const QString odd = dir.filePath("-dash name.mp4");
    EXPECT_TRUE(open_with_default(odd));
    EXPECT_TRUE(open_with_default("https://example.com/a?b=1"));
    EXPECT_TRUE(show_in_folder(odd));
    // The setting outlasts this test, so the usual opener is put back as soon as the three calls
    // are made.
    set_opener_for_tests("xdg-open");

    // The opener runs detached: its three lines, once all are written.
    const auto logged = [&] {
        // The log may not exist yet when the first look is taken; that counts as no lines.
        QFile l(log);
        return l.open(QIODevice::ReadOnly) ? QString::fromUtf8(l.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    };
    EXPECT_TRUE(ovx::test::poll_until([&] { return logged().size() >= 3; }, std::chrono::seconds(30)));
    const QStringList lines = logged();
    // Slashes are kept and the space becomes %20, so the name ends in "-dash%20name.mp4". The
    // checks ask only whether a line is there, since detached runs may finish in any order.
    EXPECT_TRUE(lines.contains("file://" + QString(QUrl::toPercentEncoding(dir.path() + "/-dash name.mp4", "/"))))
        << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines.contains("https://example.com/a?b=1"));
    // From show_in_folder(): the folder that holds the file is opened, not the file.
    EXPECT_TRUE(lines.contains("file://" + QString(QUrl::toPercentEncoding(dir.path(), "/"))));
}
