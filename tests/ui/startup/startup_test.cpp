// Start-up chores, the single-instance lock and show channel, the engine log
// and the exit path.
#include "common/app_files.h"
#include "common/threads.h"
#include "config/abort.h"
#include "config/process_registry.h"
#include "engine/mix_engine/join/stage_dirs.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "session/cards/out_root.h"
#include "support/temp_dirs.h"
#include "ui/startup/chores.h"
#include "ui/startup/exit_path.h"
#include "ui/startup/instance.h"
#include "ui/startup/std_streams.h"
#include "ui/startup/takeover.h"
#include "support/test_time.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QMessageBox>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ovx;

namespace {

using test::set_mtime;

// Reads as UTF-8 because the log lines compared below contain Chinese text.
QString read_text(const QString& path)
{
    return QString::fromUtf8(test::read_all(path));
}

}  // namespace

// The limit is 259200 seconds, three days, and a file has to be older than that to go: the one at
// exactly the limit stays and the one a second older is removed.
TEST(StartupCleanup, StaleCacheFilesGoTheRestStays)
{
    test::TempDir thumbs, big;
    // A fixed clock passed to the cleaner, so that the ages do not depend on when the test runs.
    const qint64 now = 2'000'000'000;
    const QString old = thumbs.write("old.jpg", "x");
    const QString edge = thumbs.write("edge.jpg", "x");
    const QString fresh = thumbs.write("fresh.jpg", "x");
    const QString future = thumbs.write("future.jpg", "x");
    const QString nested = thumbs.write("sub/deep.jpg", "x");
    const QString big_old = big.write("b.jpg", "x");
    set_mtime(old, now - 259201);
    set_mtime(edge, now - 259200);
    set_mtime(fresh, now - 10);
    // A time stamp ahead of the clock gives a negative age, which must not count as old.
    set_mtime(future, now + 1000);
    // Old enough to go, and so is its folder below, but the cleaner looks at files directly in the
    // given folders and does not descend.
    set_mtime(nested, now - 999999);
    set_mtime(thumbs.file("sub"), now - 999999);
    set_mtime(big_old, now - 300000);

    _clean_cache_files({thumbs.path() + "/missing", thumbs.path(), big.path()}, now);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(edge));
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(future));
    EXPECT_TRUE(QFile::exists(nested));
    EXPECT_FALSE(QFile::exists(big_old));  // a missing first folder does not stop the next
}

// A killed save leaves its temporary file (one of them a copy of the login
// token): the next start removes those of every folder the program writes.
TEST(StartupCleanup, KilledSavesTemporaryFilesGoFromEveryFolderWeWrite)
{
    // The base folder and both XDG folders are redirected for the length of the test; otherwise
    // the clean-up would work on the real ones of whoever runs it.
    test::ScopedBaseDir base;
    test::TempDir data, config;
    const test::ScopedEnv data_home("XDG_DATA_HOME", data.path().toUtf8());
    const test::ScopedEnv config_home("XDG_CONFIG_HOME", config.path().toUtf8());
    const QStringList folders = {base.path(), base.file("ui"), base.file("ui/video_data"), base.file("video_data"),
                                 data.file("Orlavex/update"), config.file("Orlavex")};
    QStringList left, kept;
    for (const QString& f : folders) {
        ASSERT_TRUE(QDir().mkpath(f));
        // A temporary file carries the target's whole name in front, so each folder gets a pair
        // that differs just in the ending: the first goes, the real file beside it has to stay.
        left << QDir(f).filePath("token.json.0.0123abcd.tmp");  // of a process that is gone
        kept << QDir(f).filePath("token.json");
        for (const QString& p : {left.back(), kept.back()}) {
            QFile out(p);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        }
    }
    _cleanup_startup();
    for (const QString& p : left)
        EXPECT_FALSE(QFile::exists(p)) << p.toStdString();
    for (const QString& p : kept)
        EXPECT_TRUE(QFile::exists(p)) << p.toStdString();
}

// The folder to clear is built from the card: root, product, then the day with the card's suffix
// if it has one. Yesterday's cache and today's output next to the cache both stay.
TEST(StartupCleanup, TodaysDedupCacheOfEachCardIsRemoved)
{
    test::TempDir out;
    const QDate today(2025, 3, 7);
    const QString keep_old = out.write("货A/25年3月6日/_dedup_cache/x.bin", "x");
    const QString gone = out.write("货A/25年3月7日/_dedup_cache/x.bin", "x");
    const QString gone2 = out.write("B/25年3月7日_夜/_dedup_cache/y.bin", "x");
    const QString keep_file = out.write("货A/25年3月7日/out.mp4", "x");
    test::TempDir cfg;
    // The first card has no output folder and must not stop the others. The third names a root
    // that already ends in its product, so its batches lie in B/25年3月7日_夜, not in B/B.
    const QString cards = cfg.write(
        "cards.json", QStringLiteral(R"([{"product":"无目录"},{"out_dir":"%1","product":"货A"},)"
                                     R"({"out_dir":"%2","product":"B","folder_suffix":"夜"}])")
                          .arg(out.path(), out.file("B"))
                          .toUtf8());
    _clean_dedup_caches(cards, today);
    EXPECT_TRUE(QFile::exists(keep_old));
    EXPECT_TRUE(QFile::exists(keep_file));
    // The parent of the file is checked: the whole _dedup_cache folder goes, not just its content.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(gone).path()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(gone2).path()));

    // Missing or broken cards files remove nothing and raise nothing.
    const QString again = out.write("货A/25年3月7日/_dedup_cache/x.bin", "x");
    // From here on the cards file is absent, broken, an object instead of a list, or a list with a
    // number in it; the same cache file has to survive the four calls.
    _clean_dedup_caches(cfg.file("none.json"), today);
    _clean_dedup_caches(cfg.write("bad.json", "{not json"), today);
    _clean_dedup_caches(cfg.write("obj.json", R"({"out_dir":"x"})"), today);
    // A list with an entry that is no card: not trusted to name every card.
    _clean_dedup_caches(cfg.write("mixed.json", QStringLiteral(R"([{"out_dir":"%1","product":"货A"},5])")
                                                    .arg(out.path())
                                                    .toUtf8()),
                        today);
    EXPECT_TRUE(QFile::exists(again));
}

// A batch killed on an earlier day left its stage folders, half outputs in
// them, in the batch folders of its card: the next start finds them below
// every root the card writes to, and leaves a running job's.
TEST(StartupCleanup, StageFoldersKilledBatchesLeftGoFromEveryCardsBatchFolders)
{
    test::TempDir out, elsewhere;
    // Gives the root resolver a general output folder and a folder for the group 夜班; any other
    // group gets an empty answer, which means it has none of its own.
    OutRootWindow win;
    win.output_root = out.file("general");
    win.group_dir = [&](const QString& g, const QString&) { return g == "夜班" ? out.file("night") : QString(); };
    const auto root_of = [&](const Json& card, const QString& g) { return resolve_out_root_from(card, &win, g); };
    const Json own{{"out_dir", u8(out.file("root"))},
                   {"product", "货A"},
                   {"out_dir_by_group", {{"B组", u8(out.file("grpB"))}}}};
    const Json grouped{{"product", "货B"}, {"groups", {"夜班"}}};
    const Json named_root{{"out_dir", u8(out.file("货C"))}, {"product", "货C"}};
    // A card's own root comes first, then those set for single groups, with the product appended
    // to each.
    EXPECT_EQ(card_product_dirs(own, root_of), (QStringList{out.file("root/货A"), out.file("grpB/货A")}));
    // Without a root of its own the card uses the general one, plus the folder of the group it is
    // in.
    EXPECT_EQ(card_product_dirs(grouped, root_of), (QStringList{out.file("general/货B"), out.file("night/货B")}));
    // The root already ends in the product name, so nothing is appended.
    EXPECT_EQ(card_product_dirs(named_root, root_of), QStringList{out.file("货C")});
    // A root that cannot be resolved gives no folder at all, rather than a path made of the
    // product alone.
    EXPECT_TRUE(card_product_dirs(Json{{"product", "x"}}, [](const Json&, const QString&) { return QString(); })
                    .isEmpty());

    // What a kill leaves: the stage folder, its lock file nobody holds, a half output.
    auto killed = [&](const QString& batch_dir) {
        const QString dir = batch_dir + "/.ovx-stage-0123456789ab";
        out.write(QDir(out.path()).relativeFilePath(dir + "/" + mix::STAGE_LOCK_NAME), "");
        out.write(QDir(out.path()).relativeFilePath(dir + "/out.mp4"), "half");
        return dir;
    };
    // The first two folders are named like batches and should be swept; the next is not named by a
    // date, and the one after it is reached through a link.
    const QString yesterday = killed(out.file("root/货A/25年3月6日"));
    const QString suffixed = killed(out.file("night/货B/25年3月7日_夜"));
    const QString not_dated = killed(out.file("root/货A/素材备份"));
    const QString outside = elsewhere.file("25年3月5日");
    ASSERT_TRUE(QDir().mkpath(outside));
    // A link with a batch-like name: following it would delete in a folder the card does not own.
    ASSERT_TRUE(QFile::link(outside, out.file("root/货A/25年3月5日")));
    const QString through_link = killed(outside);
    ASSERT_TRUE(QDir().mkpath(out.file("root/货A/25年3月7日")));
    // A stage folder made by the real function in this living process, which holds its lock. That
    // lock is what sets it apart from the killed ones.
    const QString running = mix::make_stage_dir(out.file("root/货A/25年3月7日"));

    QStringList dirs;
    for (const Json* card : {&own, &grouped, &named_root})
        dirs << card_product_dirs(*card, root_of);
    // A folder that does not exist has to be passed over without an error.
    dirs << out.file("missing");
    // The count covers `yesterday` and `suffixed`; the undated, the linked and the running one are
    // left out.
    EXPECT_EQ(sweep_batch_stage_dirs(dirs), 2);
    EXPECT_FALSE(QFileInfo::exists(yesterday));
    EXPECT_FALSE(QFileInfo::exists(suffixed));
    EXPECT_TRUE(QFileInfo::exists(not_dated + "/out.mp4"));
    EXPECT_TRUE(QFileInfo::exists(through_link + "/out.mp4"));
    EXPECT_TRUE(QFileInfo(running).isDir());
    // The sweep left this folder alone, so the test has to give it up itself.
    mix::drop_stage_dir(running);
}

TEST(StartupCheck, ProblemTexts)
{
    test::TempDir dir;
    // A plain file with one letter in it is enough for the tool: the check looks for it and does
    // not run it.
    const QString tool = dir.write("ffmpeg", "x");
    const QString missing = dir.file("nope/ffprobe");
    const QString tail = "）\n请确认 resources/ffmpeg 目录完整或安装到系统 PATH";
    const QString end = "\n\n程序可能无法出片，请检查安装目录。";
    EXPECT_EQ(_startup_problems(tool, "sh"), QString());  // a bare name found on PATH counts
    EXPECT_EQ(_startup_problems(tool, missing), "ffprobe 未找到（" + missing + tail + end);
    // With both tools missing there is one paragraph for each, in a fixed order, and the closing
    // sentence comes once, after the last.
    EXPECT_EQ(_startup_problems("no-such-tool-ovx", missing),
              "ffmpeg 未找到（no-such-tool-ovx" + tail + "\n\nffprobe 未找到（" + missing + tail + end);

    // A UI log that cannot be written: the next start could not report a crash.
    const QString log = "/x/ovx_ui.log：Is a directory";
    const QString log_text =
        "界面日志无法写入（" + log + "）\n程序异常退出后，下次启动将无法发现和报告。请检查程序文件夹的权限和磁盘空间。";
    // Trouble with the log alone does not bring the closing sentence about the tools, since
    // outputs can still be made.
    EXPECT_EQ(_startup_problems(tool, "sh", log), log_text);
    // The paragraph about the log comes last, behind the closing sentence of the tool problems.
    EXPECT_EQ(_startup_problems(tool, missing, log), "ffprobe 未找到（" + missing + tail + end + "\n\n" + log_text);
}

TEST(StartupCheck, AProgramFolderThatHoldsTheCardsButCannotBeWrittenIsSaid)
{
    // In order: the folder in use, the program folder passed over, the error met when writing
    // there, our files found in it, and the per-user folder.
    platform::ProgramFolder c{"/home/u/data/Orlavex", "/media/u/portable", EROFS,
                              {"halvane_cards.json", "mix_used.json", "mix_combos_2026-03-01.jsonl", "history.json"},
                              "/home/u/data/Orlavex"};
    const QString ro = program_folder_problem(c);
    EXPECT_TRUE(ro.startsWith("程序文件夹 /media/u/portable 写不进去：所在的盘是只读的（[Errno 30] ")) << ro.toStdString();
    // Three names are listed at most; with four files held, the text ends in the total instead of
    // the fourth name.
    EXPECT_TRUE(ro.contains("（halvane_cards.json、mix_used.json、mix_combos_2026-03-01.jsonl 等 4 个文件），本次启动一个都没有改动"))
        << ro.toStdString();
    EXPECT_TRUE(ro.contains("本次启动的文件放在 /home/u/data/Orlavex")) << ro.toStdString();
    // The same folder with another error: the reason in words follows the errno, EROFS being 30
    // and EACCES 13 on Linux.
    c.exe_err = EACCES;
    c.held = {"halvane_cards.json"};
    // A single file is named without a total.
    const QString owner = program_folder_problem(c);
    EXPECT_TRUE(owner.startsWith("程序文件夹 /media/u/portable 写不进去：没有写入权限（[Errno 13] ")) << owner.toStdString();
    EXPECT_TRUE(owner.contains("（halvane_cards.json），")) << owner.toStdString();
    // A read-only install with nothing of ours, and a folder in use: nothing to say.
    c.held.clear();
    EXPECT_EQ(program_folder_problem(c), QString());
    // Here the program folder is the one in use and there was no error, so there is nothing to
    // report.
    EXPECT_EQ(program_folder_problem({"/media/u/portable", "/media/u/portable", 0, {}, {}}), QString());
}

// The box names each kind of file as what it is and what this start has in
// its place: a login kept here is this start's login, the key is no record,
// the settings and encoder files every start writes are no cards or records,
// and only records of outputs can bring a combination back.
TEST(StartupCheck, TheBoxSaysWhatTheFolderHoldsAndWhatThisStartHas)
{
    // Starts that differ in what they have themselves; the same held files have to give different
    // sentences depending on it.
    const StartHas none;
    StartHas logged_in;
    logged_in.login = "tester";
    StartHas second;  // a second start in the per-user folder: its login and cards
    second.login = "tester";
    second.cards = true;
    // This count is about the other folder: tasks over there that still need a download or a
    // refund.
    StartHas tasks_wait;
    tasks_wait.tasks_there = 2;
    StartHas own_key;
    own_key.api_key = true;
    // `says` lists pieces that must all occur in the text and `never` pieces that must not. Pieces
    // are compared, not whole texts, so a case states just the part it is about.
    struct Case {
        const char* name;
        QStringList held;
        StartHas has;
        QStringList says;
        QStringList never;
    };
    // The warning about repeated combinations depends on records of outputs being held; cases
    // without such records list part of it under `never`.
    const QString dup = "不知道那边已经出过哪些组合，可能出重复的";
    const QString logged_out = "本次启动是未登录的";
    const Case cases[] = {
        {"cards, settings and records",
         {"halvane_cards.json", "halvane_settings.json", "mix_used.json", "mix_combos_2026-03-01.jsonl"},
         none,
         {"那里有这个程序的卡片、设置和出片记录（", "看不到那边的卡片和记录；在这里新建卡片出片，" + dup + "。",
          "再重启程序，原来的卡片、设置和记录都会回来；本次启动出片的组合记录和没了结的 AI 视频任务会一并接过去"},
         {"那边的登录", "API Key"}},
        {"the login alone, logged out here",
         {"ui/video_data/token.json"},
         none,
         {"那里有这个程序的登录（ui/video_data/token.json），本次启动一个都没有改动", "：用不了那边的登录，本次启动是未登录的。",
          "再重启程序，原来的登录会回来；"},
         {"程序的卡片", "可能出重复的"}},
        {"the login alone, a login kept here",
         {"ui/video_data/token.json"},
         logged_in,
         {"：用不了那边的登录，本次启动用的是这边保存的登录（tester）。"},
         {logged_out}},
        {"a second start, logged in, with cards of its own",
         {"halvane_cards.json", "mix_combos_2026-03-01.jsonl", "ui/video_data/token.json"},
         second,
         {"那里有这个程序的卡片、出片记录和登录（", "看不到那边的卡片和记录；用这边的卡片出片，" + dup +
                                                    "；也用不了那边的登录，本次启动用的是这边保存的登录（tester）。",
          "原来的卡片、记录和登录都会回来"},
         {logged_out, "新建卡片"}},
        {"cards and the login, no records",
         {"halvane_cards.json", "ui/video_data/token.json"},
         none,
         {"那里有这个程序的卡片和登录（", "看不到那边的卡片；也用不了那边的登录，本次启动是未登录的。", "原来的卡片和登录都会回来"},
         {"可能出重复的", "出片记录"}},
        {"the API key alone",
         {"ui/video_data/key.txt"},
         none,
         {"那里有这个程序的 API Key（ui/video_data/key.txt）", "：用不了那边的 API Key。", "原来的 API Key 会回来"},
         {"程序的卡片", "出片记录", "可能出重复的", "登录，"}},
        {"the API key, one kept here too",
         {"ui/video_data/key.txt"},
         own_key,
         {"：用不了那边的 API Key，本次启动用的是这边的。"},
         {"程序的卡片"}},
        {"only what every start writes by itself",
         {"halvane_settings.json", "encoder_choice.json"},
         none,
         {"那里有这个程序的设置（halvane_settings.json、encoder_choice.json）", "：用不了那边的设置。", "原来的设置会回来"},
         {"程序的卡片", "出片记录", "可能出重复的"}},
        {"paid tasks not ended there",
         {"ui/video_data/queue.jsonl", "ui/video_data/ledger.jsonl", "ui/video_data/token.json"},
         tasks_wait,
         {"那里有这个程序的 AI 视频任务记录和登录（",
          "：那边有 2 个 AI 视频任务还没了结（成片要下载或失败要退款），本次启动跟不了；也用不了那边的登录，本次启动是未登录的。",
          "原来的 AI 视频任务和登录都会回来"},
         {"程序的卡片", "可能出重复的"}},
        {"every task there ended",
         {"ui/video_data/queue.jsonl"},
         none,
         {"：看不到那边的 AI 视频任务记录。"},
         {"还没了结"}},
    };
    for (const Case& k : cases) {
        // Just the held files vary from case to case; the folders and the error stay the same, so
        // a difference in the text comes from `held` or `has`.
        const platform::ProgramFolder c{"/home/u/data/Orlavex", "/media/u/portable", EROFS, k.held, "/home/u/data/Orlavex"};
        const QString text = program_folder_problem(c, k.has);
        for (const QString& w : k.says)
            EXPECT_TRUE(text.contains(w)) << k.name << ": wants «" << w.toStdString() << "»\n" << text.toStdString();
        for (const QString& w : k.never)
            EXPECT_FALSE(text.contains(w)) << k.name << ": not «" << w.toStdString() << "»\n" << text.toStdString();
    }
}

// What this start has is read from its own folder, and what waits over there
// from the folder passed over, which is only read.
TEST(StartupCheck, WhatThisStartHasIsReadFromTheFolders)
{
    test::TempDir user, exe;
    // The start works in `user`, and `exe` is the program folder it could not use. Both are
    // writable here; the error is merely stated in the struct.
    const platform::ProgramFolder c{user.path(), exe.path(), EROFS, {"ui/video_data/queue.jsonl"}, user.path()};
    // With nothing in the folder yet there is no login, and no failure either.
    EXPECT_EQ(start_has(c).login, QString());

    const QString token = user.write("ui/video_data/token.json", R"({"token": "t-1", "username": "tester", "auto_login": true})");
    QFile::setPermissions(token, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(user.file("ui/video_data"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    user.write("ui/video_data/key.txt", "  \n");
    user.write("halvane_cards.json", "[]");
    // Two of the five lines count as not ended: a, which is pending, and c, which failed with its
    // refund still due. b is done, d is refunded, and e is a line cut off in mid-write, which is
    // skipped.
    const QByteArray queue = R"({"task_id": "a", "status": "pending"})" "\n"
                             R"({"task_id": "b", "status": "done"})" "\n"
                             R"({"task_id": "c", "status": "failed", "refund_req": "due"})" "\n"
                             R"({"task_id": "d", "status": "failed", "refund_req": "sent", "refunded_done": true})" "\n"
                             R"({"task_id": "e", "sta)";
    exe.write("ui/video_data/queue.jsonl", queue);
    StartHas has = start_has(c);
    EXPECT_EQ(has.login, "tester");
    EXPECT_FALSE(has.api_key) << "a key of blanks is none";
    EXPECT_TRUE(has.cards);
    EXPECT_EQ(has.tasks_there, 2);
    EXPECT_EQ(test::read_all(exe.file("ui/video_data/queue.jsonl")), queue) << "the folder over there is only read";
    // No lock, temporary or repaired file may appear beside the queue, as the folder over there
    // may not be writable at all.
    EXPECT_EQ(QDir(exe.file("ui/video_data")).entryList(QDir::Files), QStringList{"queue.jsonl"});

    // A login that does not log in at start is none; a key is one.
    QFile::remove(token);
    // The same token and name as before; just auto_login differs, so that alone decides whether
    // the start counts as logged in.
    user.write("ui/video_data/token.json", R"({"token": "t-1", "username": "tester", "auto_login": false})");
    QFile::setPermissions(token, QFile::ReadOwner | QFile::WriteOwner);
    user.write("ui/video_data/key.txt", "sk-1");
    has = start_has(c);
    EXPECT_EQ(has.login, QString());
    EXPECT_TRUE(has.api_key);
}

// A start in its program folder takes over what a start in the per-user
// folder left there, unless another start works there now; a start in the
// per-user folder takes nothing (it cannot write the other one).
TEST(StartupTakeOver, TheNextStartInItsFolderTakesWhatTheOtherLeft)
{
    test::TempDir user, program;
    const QString here = program.path();
    // Opened on the program folder, because combinations taken over are added through the history
    // of the start that takes them.
    mix::ComboHistory history(here);
    // The records go into a day file named by today's date, and the same name is looked for in the
    // program folder afterwards.
    const QString day = QDate::currentDate().toString(Qt::ISODate);
    const QByteArray task = R"({"task_id": "gen-9", "status": "pending", "submit_id": "s9"})";
    const QByteArray combo = R"({"c": [["/footage/a1.mp4", 3, 1700000000]], "d": "/media/out", "f": "a.mp4"})";
    user.write("ui/video_data/queue.jsonl", task + "\n");
    user.write("mix_combos_" + day + ".jsonl", combo + "\n");
    const QString here_queue = QDir(here).filePath("ui/video_data/queue.jsonl");

    // This start itself works in the per-user folder, so it is no candidate for taking over, and
    // the empty folder in the report says so.
    const TakeOverReport in_user =
        take_over_user_folder({user.path(), "/media/u/portable", EROFS, {}, user.path()}, user.path(), history);
    EXPECT_TRUE(in_user.folder.isEmpty());
    // The folder in use equals the program folder and there is no error: the one situation in this
    // test in which a take-over happens.
    const platform::ProgramFolder own{here, here, 0, {}, user.path()};
    {
        // Another start works there: it follows its own.
        const auto held = acquire_instance_lock(user.path());
        // The lock is held by this block and released at its end; the take-over further down needs
        // it free.
        ASSERT_TRUE(held);
        const TakeOverReport busy = take_over_user_folder(own, here, history);
        EXPECT_TRUE(busy.busy);
        EXPECT_EQ(busy.tasks, 0);
        // The queue has to be untouched, since the other start may be working with it right now.
        EXPECT_EQ(test::read_all(user.file("ui/video_data/queue.jsonl")), task + "\n");
        // A busy folder is no trouble worth a message: the files stay where they are.
        EXPECT_EQ(take_over_problem(busy), QString());
    }
    const TakeOverReport r = take_over_user_folder(own, here, history);
    // The report gives the canonical path, so the expected one is resolved in the same way in case
    // the temporary folder lies behind a link.
    EXPECT_EQ(r.folder, QFileInfo(user.path()).canonicalFilePath());
    EXPECT_EQ(r.tasks, 1);
    EXPECT_EQ(r.combos, 1);
    EXPECT_EQ(take_over_problem(r), QString());
    EXPECT_TRUE(test::read_all(here_queue).contains(R"("task_id": "gen-9")"));
    EXPECT_TRUE(test::read_all(QDir(here).filePath("mix_combos_" + day + ".jsonl")).contains(combo));
    // The task has to leave the old queue once it is in the new one. In both places it could be
    // followed twice.
    EXPECT_TRUE(test::read_all(user.file("ui/video_data/queue.jsonl")).trimmed().isEmpty());
    // Once only.
    const TakeOverReport again = take_over_user_folder(own, here, history);
    // A second run finds no task left and counts no combination again, so repeating the take-over
    // on a later start changes nothing.
    EXPECT_EQ(again.tasks + again.combos, 0);
}

TEST(StartupTakeOver, WhatCouldNotBeTakenIsSaidWithWhereItStays)
{
    // A report with nothing in it gives no text, so an ordinary start shows no box.
    EXPECT_EQ(take_over_problem({}), QString());
    TakeOverReport r;
    r.folder = "/home/u/.local/share/Orlavex";
    // Tasks that stayed behind are counted, and their trouble is a single error; the combinations
    // have a list, one entry for each file that failed.
    r.tasks_left = 2;
    r.task_trouble = "[Errno 28] No space left on device: /opt/app/ui/video_data/queue.jsonl";
    r.combo_trouble = {"/opt/app/mix_combos_2026-03-01.jsonl（[Errno 28] No space left on device）"};
    const QString text = take_over_problem(r);
    EXPECT_TRUE(text.startsWith("程序文件夹写不进去的那次启动，把文件放在了 /home/u/.local/share/Orlavex；")) << text.toStdString();
    // The path named is the old queue in the per-user folder, where the tasks still are, while the
    // error in brackets names the new file that could not be written.
    EXPECT_TRUE(text.contains("· 2 个没了结的 AI 视频任务还在 /home/u/.local/share/Orlavex/ui/video_data/queue.jsonl，没接过来（[Errno 28] "))
        << text.toStdString();
    EXPECT_TRUE(text.contains("成片下载和失败退款要等接过来以后")) << text.toStdString();
    EXPECT_TRUE(text.contains("· 出片组合记录没接全（/opt/app/mix_combos_2026-03-01.jsonl（[Errno 28] No space left on device））"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("问题解决后重启程序会再接一次（已经接过来的不会重复）。")) << text.toStdString();
}

TEST(StartupTranslations, FirstFileNameWinsOverFolderOrder)
{
    const QString qt_dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(qt_dir + "/qtbase_zh_CN.qm") || !QFile::exists(qt_dir + "/qt_zh_CN.qm"))
        GTEST_SKIP() << "Qt's Chinese translations are not installed";
    auto* app = qobject_cast<QApplication*>(QApplication::instance());
    test::TempDir first, third;
    QFile::copy(qt_dir + "/qt_zh_CN.qm", first.file("qt_zh_CN.qm"));
    QFile::copy(qt_dir + "/qtbase_zh_CN.qm", third.file("qtbase_zh_CN.qm"));
    // The wanted file lies in the last folder and the second choice in the first one. The search
    // goes through all folders for one name before it tries the next name; the empty and the
    // missing folder are skipped.
    const QString got = _install_zh_from(app, {first.path(), QString(), first.path() + "/missing", third.path()});
    // The result is the path without its ending, which is also what the log line contains.
    EXPECT_EQ(got, third.path() + "/qtbase_zh_CN");
    EXPECT_TRUE(read_text(UI_LOG_FILE()).contains("[启动] 已装 Qt 中文翻译：" + third.path() + "/qtbase_zh_CN"));

    test::TempDir none;
    EXPECT_EQ(_install_zh_from(app, {none.path(), QString()}), QString());
    // The translators are children of the application, which the tests of this process share; left
    // installed, they would change texts in later tests.
    for (QTranslator* t : app->findChildren<QTranslator*>())
        app->removeTranslator(t);
}

TEST(EngineLog, RotatesOnlyAboveEightMebibytes)
{
    test::TempDir dir;
    const QString log = dir.file("ovx_engine.log");
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Grown by resizing instead of writing, which is quick and gives exactly the limit. At that
    // size the log is not rotated yet.
    f.resize(ENGINE_LOG_MAX_BYTES);
    f.close();
    EXPECT_FALSE(_rotate_engine_log(log));
    EXPECT_EQ(QFileInfo(log).size(), ENGINE_LOG_MAX_BYTES);

    // An .old file from an earlier rotation has to be replaced, not block the rename.
    dir.write("ovx_engine.log.old", "older");
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x");
    f.close();
    EXPECT_TRUE(_rotate_engine_log(log));
    EXPECT_FALSE(QFile::exists(log));
    // One byte over the limit: the size shows that the log itself became the .old file and that
    // "older" is gone.
    EXPECT_EQ(QFileInfo(log + ".old").size(), ENGINE_LOG_MAX_BYTES + 1);
    // A log that does not exist is no error, just nothing to rotate.
    EXPECT_FALSE(_rotate_engine_log(dir.file("absent.log")));
}

TEST(ExceptionHook, WritesTheRecordAndTheReport)
{
    _install_excepthook();
    // The log may hold entries of earlier tests, so just the part behind this position is looked
    // at. A missing file counts as size 0.
    const qint64 before = QFileInfo(UI_LOG_FILE()).size();
    std::atomic<bool> done{false};
    ASSERT_TRUE(start_thread("boom", true, [&] {
        // Sets the flag from a destructor, as the function leaves by an exception and a plain
        // statement behind the throw would not run.
        struct Cleanup {
            std::atomic<bool>& d;
            ~Cleanup() { d = true; }
        } c{done};
        throw std::runtime_error("worker failed");
    }));
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The flag is set while the stack unwinds, which is before the thread's outer handler writes
    // its record, so that handler gets a moment more.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The second way an exception gets reported: a guarded call on this thread. It returns
    // normally although the callback threw.
    run_guarded("slot X", [] { throw std::logic_error("slot failed"); });
    QFile f(UI_LOG_FILE());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(std::max<qint64>(0, before));
    const QString tail = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(tail.contains("[异常] 未捕获异常，来自 线程 boom\nstd::runtime_error: worker failed\n\n")) << tail.toStdString();
    EXPECT_TRUE(tail.contains("[异常] 未捕获异常，来自 slot X\nstd::logic_error: slot failed\n"));
    // The hook is shared by the whole process, so it is taken out again for the tests that follow.
    set_exception_hook(nullptr);
}

TEST(ExitPath, StepsRunInOrderAndFailuresDoNotStopTheNext)
{
    // A copy of the real steps, put back at the end; the steps are global to the process.
    ExitSteps saved = exit_steps();
    QStringList order;
    exit_steps().stop_children = [&] { order << "stop_children"; };
    exit_steps().flush_pending = [&] { order << "flush_pending"; };
    exit_steps().wait_used_flushed = [&](double t) {
        order << QStringLiteral("wait_used_flushed %1").arg(t);
        return true;
    };
    exit_steps().session_end = [&] { order << "session_end"; };
    exit_steps().stop_norm_runs = [&] { order << "stop_norm_runs"; };
    // The exit code passes through unchanged. The steps were assigned in a different order than
    // they run, so the list below reflects the order of the exit path.
    EXPECT_EQ(_exit_prepare(3), 3);
    EXPECT_EQ(order, QStringList({"stop_children", "stop_norm_runs", "flush_pending", "wait_used_flushed 1.5",
                                  "session_end"}));

    order.clear();
    // In the second round these steps throw after noting their names, so the list shows that the
    // next one was still reached. The exit code must survive that as well.
    exit_steps().stop_children = [&] {
        order << "stop_children";
        throw std::runtime_error("registry gone");
    };
    exit_steps().flush_pending = [&] {
        order << "flush_pending";
        throw std::runtime_error("disk gone");
    };
    exit_steps().session_end = [&] {
        order << "session_end";
        throw std::runtime_error("log gone");
    };
    exit_steps().stop_norm_runs = [&] {
        order << "stop_norm_runs";
        throw std::runtime_error("batch gone");
    };
    EXPECT_EQ(_exit_prepare(0), 0);
    // The waiting step from the first round is still installed and would have added its name. It
    // is left out because the flush before it failed.
    EXPECT_EQ(order, QStringList({"stop_children", "stop_norm_runs", "flush_pending", "session_end"}));  // the saver wait is skipped

    int ended = -1;
    // Takes the place of ending the process, which would end the test program too, and keeps the
    // code it would have ended with.
    detail::end_process_hook = [&](int c) { ended = c; };
    _exit_clean(7);
    EXPECT_EQ(ended, 7);
    detail::end_process_hook = nullptr;
    exit_steps() = saved;
}

// The exit path after the event loop (a close without the prompt: every close
// where no tray host runs) ends the registered children before the process
// goes; nobody would enforce their time-outs afterwards.
TEST(ExitPath, RegisteredChildrenDoNotOutliveTheProgram)
{
    const ExitSteps saved = exit_steps();
    // Flush, wait and session end are replaced by empty steps; stopping the children stays the
    // real step, as that is what is tested.
    exit_steps().flush_pending = [] {};
    exit_steps().wait_used_flushed = [](double) { return true; };
    exit_steps().session_end = [] {};
    QString error;
    // The child would run for 30 seconds by itself, far beyond the wait below, so an early end
    // shows that it was killed.
    auto child = platform::Child::start(QStringLiteral("sleep"), {QStringLiteral("30")}, hide_subprocess(), &error);
    ASSERT_TRUE(child) << error.toStdString();
    register_proc(child);
    ASSERT_EQ(active_proc_count(), 1);

    EXPECT_EQ(_exit_prepare(0), 0);
    exit_steps() = saved;
    EXPECT_TRUE(is_aborted());  // workers start no further tool run meanwhile
    EXPECT_TRUE(child->wait(ovx::test::test_limit_ms(5000)).has_value());  // killed, not left to run on
    EXPECT_EQ(active_proc_count(), 0);
    // The registry and the abort flag belong to the whole process. With the flag still set, later
    // tests could not start tool runs.
    unregister_proc(child);
    clear_abort();
}

namespace {

// A registered thread that runs until released.
struct HeldThread {
    // Returns once the new thread has registered its name, so a wait that begins right afterwards
    // is sure to see it.
    explicit HeldThread(const QString& name, bool daemon = false)
    {
        std::mutex ready_mu;
        std::condition_variable ready_cv;
        bool ready = false;
        t = std::thread([&, name, daemon] {
            ThreadScope scope(name, daemon);
            {
                std::lock_guard lk(ready_mu);
                ready = true;
            }
            ready_cv.notify_all();
            std::unique_lock lk(mu);
            // The condition is tested before sleeping, so a release that came earlier is not
            // missed.
            cv.wait(lk, [&] { return go; });
        });
        std::unique_lock lk(ready_mu);
        ready_cv.wait(lk, [&] { return ready; });
    }
    void release()
    {
        {
            std::lock_guard lk(mu);
            go = true;
        }
        cv.notify_all();
    }
    ~HeldThread()
    {
        // Destroying a std::thread that was not joined ends the program, so the thread is released
        // first and then joined.
        release();
        t.join();
    }
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::thread t;
};

}  // namespace

TEST(ExitPath, ThreadWaitIsBoundedAndNamesTheFirstFiveLeft)
{
    {
        QElapsedTimer clock;
        clock.start();
        // Without another thread to wait for, the two seconds are an upper limit and not a delay.
        EXPECT_TRUE(_wait_other_threads(2.0).isEmpty());  // nobody else: at once
        EXPECT_LT(clock.elapsed(), 500);
    }
    std::vector<std::unique_ptr<HeldThread>> threads;
    // Registered like the others but marked as daemon: it runs throughout the wait and must not
    // show up in the result.
    HeldThread daemon("never-waited", true);
    for (int i = 1; i <= 7; ++i)
        threads.push_back(std::make_unique<HeldThread>(QStringLiteral("worker-%1").arg(i)));
    // Index 1 is worker-2. It is missing from the expected list, while the other six outlast the
    // wait.
    threads[1]->release();  // ends during the wait
    const qint64 before = QFileInfo(UI_LOG_FILE()).size();
    QElapsedTimer clock;
    clock.start();
    const QStringList left = _wait_other_threads(0.3);
    const qint64 took = clock.elapsed();
    // Bounded on both sides: the full 0.3 seconds have to be used, with a little allowance for the
    // clock, and the wait must not go on until the threads end.
    EXPECT_GE(took, 280);
    EXPECT_LT(took, 1500);
    // The result has the six names in the order they registered. The log line read below gives the
    // same count but lists five names.
    EXPECT_EQ(left, QStringList({"worker-1", "worker-3", "worker-4", "worker-5", "worker-6", "worker-7"}));
    QFile f(UI_LOG_FILE());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(before);
    EXPECT_TRUE(QString::fromUtf8(f.readAll())
                    .contains("[WARN] 退出时仍有非守护线程 6 个：['worker-1', 'worker-3', 'worker-4', 'worker-5', "
                              "'worker-6']（已等 2 秒，强制退出）"));
}

TEST(SingleInstance, OneLiveHolderAtATimeAndTheLockDiesWithIt)
{
    test::TempDir rt;
    auto first = acquire_instance_lock(rt.path());
    ASSERT_TRUE(first);
    // Even the same process does not get the lock twice, so two calls here can stand for two
    // starts.
    EXPECT_FALSE(acquire_instance_lock(rt.path()));
    // Giving up the object releases the lock, and the next try succeeds without any clean-up of
    // the file.
    first.reset();
    EXPECT_TRUE(acquire_instance_lock(rt.path()));

    // A holder that was killed leaves nothing behind.
    const pid_t pid = ::fork();
    // The child does nothing but hold the lock and sleep, and it leaves by _exit if woken, so it
    // does not go on into the test program's own code.
    if (pid == 0) {
        auto held = acquire_instance_lock(rt.path());
        ::pause();
        ::_exit(0);
    }
    std::unique_ptr<platform::InstanceLock> probe;
    for (int i = 0; i < 200; ++i) {  // until the child holds it
        probe = acquire_instance_lock(rt.path());
        if (!probe)
            break;
        probe.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(probe);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The killed child ran no destructor, so it is the end of the process that frees the lock. It
    // was waited for first, as it might otherwise not be gone yet.
    EXPECT_TRUE(acquire_instance_lock(rt.path()));
}

// A lock that cannot be taken says why, unless a live process holds it: a
// link or a folder in its place is refused and left as it is; a file we may
// not open, in a folder of ours, is replaced.
TEST(SingleInstance, AnOddLockSaysWhyOrIsReplaced)
{
    test::TempDir home;
    // The target of the link case. Its content is compared after the refusals, so opening it for
    // writing through the link would show.
    const QString elsewhere = home.write(QStringLiteral("elsewhere"), "not ours to lock");
    // Each row puts something in the lock's place; `why` is the reason expected in the refusal,
    // and null means the lock has to be taken all the same.
    const struct {
        const char* name;
        std::function<void(const QString& lock)> make;
        const char* why;  // nullptr: taken
    } rows[] = {
        {"a link", [&](const QString& lock) { ASSERT_TRUE(QFile::link(elsewhere, lock)); }, "是一个链接"},
        {"a folder", [](const QString& lock) { ASSERT_TRUE(QDir().mkpath(lock)); }, "被一个文件夹占着"},
        {"a file nobody may open", [](const QString& lock) {
             QFile f(lock);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.close();
             ::chmod(QFile::encodeName(lock).constData(), 0);
         }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir folder;
        const QString lock = folder.file(INSTANCE_LOCK_NAME);
        row.make(lock);
        int err = 0;
        QString why;
        auto held = acquire_instance_lock(folder.path(), &err, &why);
        if (!row.why) {
            ASSERT_TRUE(held) << why.toStdString();
            struct stat st {};
            // lstat, not stat: a link left in place would otherwise pass as the regular file it
            // points to.
            ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, ::geteuid());
            if (::geteuid() != 0) {  // root opens it as it is; anyone else gets a new file
                EXPECT_EQ(st.st_mode & 0777, 0600u);
            }
            // The new file has to work as a lock too, so a second try is refused with the error
            // that means held.
            EXPECT_FALSE(acquire_instance_lock(folder.path(), &err));
            EXPECT_EQ(err, EWOULDBLOCK);
            continue;
        }
        EXPECT_FALSE(held);
        // The error must differ from the one for a held lock, as the caller has to tell another
        // running start from a lock it cannot use.
        EXPECT_NE(err, EWOULDBLOCK);
        EXPECT_TRUE(why.contains(QString::fromUtf8(row.why))) << why.toStdString();
        EXPECT_TRUE(why.contains(INSTANCE_LOCK_NAME));
        EXPECT_EQ(test::read_all(elsewhere), "not ours to lock");
    }
    EXPECT_TRUE(QFileInfo(elsewhere).isFile());
    // The box says it, names the lock file, and the start ends with status 1.
    int argc = 1;
    // A writable array, because argv takes char pointers that are not const.
    char name[] = "orlavex";
    char* argv[] = {name, nullptr};
    QString shown;
    // Called with the finished box; returning true takes the place of showing it, where a modal
    // box would wait for a click that does not come.
    detail::refusal_box_hook = [&](QMessageBox& box) {
        shown = box.text();
        return true;
    };
    // The refusal also writes to the interface log. With the base folder redirected, the line can
    // be read back from a fresh file.
    test::ScopedBaseDir base;
    EXPECT_EQ(refuse_unlocked_start(argc, argv, home.path(), QStringLiteral("锁文件是一个链接")), 1);
    detail::refusal_box_hook = nullptr;
    EXPECT_TRUE(shown.startsWith(QStringLiteral("程序没有启动：锁文件是一个链接。"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QDir(home.path()).filePath(INSTANCE_LOCK_NAME)));
    EXPECT_TRUE(read_text(base.file(QStringLiteral("ovx_ui.log"))).contains(QStringLiteral("程序文件夹上锁失败，不启动：锁文件是一个链接")));
}

// A lock file left by a start as another user (root's, mode 0600) in a folder
// of ours is replaced by the next start as the folder's owner; while that
// other start still runs and holds it, the next start is refused with the
// reason. Run as root, the "next start" is a child as another user.
TEST(SingleInstance, ALockLeftByAnotherUserIsReplacedUnlessItIsHeld)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a lock file of another user";
    test::TempDir top;
    ::chmod(QFile::encodeName(top.path()).constData(), 0711);
    const QString folder = top.file(QStringLiteral("prog"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const uid_t other = 65534;
    // The folder belongs to the other user while the lock file will be root's: the owner of a
    // folder may replace a file in it that he cannot open.
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), other, other), 0);
    const QString lock = QDir(folder).filePath(INSTANCE_LOCK_NAME);

    // What a start as `other` gets: 0 taken (and the file then its own), 1
    // refused as held by another, 2 refused otherwise, 3 the folder out of reach.
    auto start_as_other = [&]() {
        // Tried in a child process, because a process that gave up root for good cannot get it
        // back and the test still needs it.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Groups first, the user last: once the user is changed, the process may no longer
            // change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(other, other, other) != 0 || ::setresuid(other, other, other) != 0)
                ::_exit(3);
            struct stat st {};
            if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
                ::_exit(3);
            int err = 0;
            QString why;
            auto held = acquire_instance_lock(folder, &err, &why);
            // Taking the lock is not enough. Status 4 means it was taken but the file still
            // belongs to someone else, so it was not replaced.
            if (held)
                ::_exit(::lstat(QFile::encodeName(lock).constData(), &st) == 0 && st.st_uid == other ? 0 : 4);
            ::_exit(err == EBUSY && why.contains(QStringLiteral("uid 0")) ? 1 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that was killed or crashed gives -1, which matches none of the expected results.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // Held by a running start as root: refused, the file left alone.
    auto root_start = acquire_instance_lock(folder);
    ASSERT_TRUE(root_start);
    // Kept in a variable because 3 means the other user could not reach the folder, for which the
    // test is skipped, not failed.
    const int held = start_as_other();
    if (held == 3)
        GTEST_SKIP() << "the temporary folder is out of another user's reach";
    EXPECT_EQ(held, 1);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0);
    // Still root's file: replacing it while it is held would leave two starts, each with a lock of
    // its own.
    EXPECT_EQ(st.st_uid, 0u);

    // Left behind: replaced.
    root_start.reset();
    // With the holder gone the same file may be replaced, and 0 also says that the new one belongs
    // to the other user.
    EXPECT_EQ(start_as_other(), 0);
}

TEST(ShowChannel, AnyDataOrABareDisconnectShowsTheWindow)
{
    test::TempDir rt;
    const QString path = rt.file(SHOW_SERVER_NAME);
    QWidget win;
    ShowChannel ch(&win, path);
    int shown = 0;
    // Counts the requests in place of raising the window, so one client that led to two would be
    // noticed.
    ch.do_show = [&] { ++shown; };
    ASSERT_TRUE(ch.listen());

    // Runs the client on a thread of its own, since it blocks while the server needs this thread's
    // event loop to answer. `want_shown` is the total since the start of the test, not the number
    // for this call.
    auto send_from_thread = [&](std::function<bool()> client, int want_shown) {
        std::atomic<bool> finished{false};
        bool result = false;
        std::thread t([&] {
            result = client();
            finished = true;
        });
        QElapsedTimer clock;
        clock.start();
        // Waits for three things: the client is through, the count is reached, and the server has
        // closed its side. The time limit keeps a missing request from hanging the test.
        while ((!finished || shown < want_shown || ch.open_connections() > 0) && clock.elapsed() < ovx::test::test_limit_ms(5000))
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // One more round, so that a surplus request would still be counted before the comparison.
        QApplication::processEvents();
        t.join();
        return result;
    };

    EXPECT_TRUE(send_from_thread([&] { return send_show_request(path); }, 1));
    EXPECT_EQ(shown, 1);

    // A client that connects and leaves without a word.
    send_from_thread([&] {
        QLocalSocket s;
        s.connectToServer(path);
        const bool ok = s.waitForConnected(ovx::test::test_limit_ms(1000));
        // Nothing was written before this, so the server has the disconnect alone to go by.
        s.disconnectFromServer();
        return ok;
    }, 2);
    EXPECT_EQ(shown, 2);
    // A client that left must not stay behind in the list of connections.
    EXPECT_EQ(ch.open_connections(), 0);
}

TEST(ShowChannel, NoServerMeansQuietGiveUp)
{
    test::TempDir rt;
    QElapsedTimer clock;
    clock.start();
    // Short settings keep the test quick. The result is false, with no exception, when nobody
    // listens.
    EXPECT_FALSE(send_show_request(rt.file(SHOW_SERVER_NAME), {5, 50, 20, 100}));
    // At least 5 * 20 = 100 ms have to pass, from the first and third setting, so the sender did
    // not give up at the first failure.
    EXPECT_GE(clock.elapsed(), 5 * 20);
}
