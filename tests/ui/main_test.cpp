// The real program as the operator meets it: one instance, a second start that
// hands over, a start after a killed instance, the engine log, a clean end.
#include "common/json.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/paths.h"
#include "modules/video_engine/submit.h"
#include "support/fake_generation.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions();  // support/sanitizer_options.h
#endif

namespace {

// The program copied into its own folder (its program folder holds the logs),
// with a private runtime folder so tests never meet another instance. A
// read-only install keeps its files in the per-user data folder instead.
struct Installed {
    explicit Installed(bool read_only = false) : read_only(read_only)
    {
        exe = dir.file("orlavex");
        EXPECT_TRUE(QFile::copy(QStringLiteral(OVX_APP_BIN), exe));
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
        QDir().mkpath(runtime.file("tmp"));
        if (read_only && !as_root())
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    }
    static bool as_root() { return ::geteuid() == 0; }
    // Where the program's own files are expected.
    QString files() const { return read_only ? data.file("Orlavex") : dir.path(); }
    // `runtime_dir`: another private runtime folder than the usual one.
    QProcess* start(bool output_to_null = false, const QString& runtime_dir = {})
    {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime_dir.isEmpty() ? runtime.path() : runtime_dir);
        env.insert("TMPDIR", runtime.file("tmp"));
        env.insert("XDG_DATA_HOME", data.path());
        env.remove("OVX_NO_CLOSE_PROMPT");
#if defined(__SANITIZE_THREAD__)
        // The program has no suppressions of its own: it gets the tests' list,
        // or a report inside Qt turns its exit code into the sanitizer's.
        runtime.write("tsan.supp", __tsan_default_suppressions());
        env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " suppressions=" + runtime.file("tsan.supp"));
#endif
        p->setProcessEnvironment(env);
        if (capture_stderr) {
            // Both kept (an output thrown away would send them to the engine log).
        } else if (output_to_null) {
            p->setStandardOutputFile(QProcess::nullDevice());
            p->setStandardErrorFile(QProcess::nullDevice());
        } else {
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        }
        stale_socket = socket_id();
        if (read_only && as_root() && wrapper.isEmpty()) {
            // Root writes through the mode bits: the install folder is made a
            // read-only mount, seen by the program alone.
            p->start(QStringLiteral("unshare"),
                     {"-rm", "sh", "-c", "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\"",
                      dir.path(), exe});
        } else if (!wrapper.isEmpty()) {
            p->start(wrapper.first(), wrapper.mid(1) << exe);
        } else {
            p->start(exe, {});
        }
        EXPECT_TRUE(p->waitForStarted(ovx::test::test_limit_ms(10000)));
        procs.emplace_back(p);
        return p;
    }
    QString log() const { return QString::fromUtf8(ovx::test::read_all(files() + '/' + log_name)); }
    // The window is up and the show channel of the last start listens (a
    // killed instance leaves its socket file behind).
    bool wait_ready(int boots, int ms = 30000) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ovx::test::test_limit_ms(ms)) {
            const QString sock = socket_id();
            // The cards' load is the start's last step.
            if (log().count("[启动] 卡片已载入") >= boots && !sock.isEmpty() && sock != stale_socket)
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    // Of `files` (in the program folder), those no [WARN] line of the log
    // names (with `words` in it) within the wait.
    QStringList wait_warned(const QStringList& files, const QString& words = {}) const
    {
        auto unnamed = [&] {
            QStringList out;
            const QStringList lines = log().split('\n');
            for (const QString& f : files) {
                bool named = false;
                for (const QString& l : lines)
                    named = named || (l.contains("[WARN]") && l.contains(dir.file(f)) && l.contains(words));
                if (!named)
                    out << f;
            }
            return out;
        };
        QElapsedTimer t;
        t.start();
        while (!unnamed().isEmpty() && t.elapsed() < ovx::test::test_limit_ms(30000))
            QThread::msleep(100);
        return unnamed();
    }
    ~Installed()
    {
        for (auto& p : procs)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(ovx::test::test_limit_ms(5000));
            }
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool read_only;
    QString log_name = QStringLiteral("ovx_ui.log");  // the UI log the program is expected to write
    QStringList wrapper;          // a program the start goes through (with its arguments), before the exe
    bool capture_stderr = false;  // its standard error is kept for readAllStandardError()
    ovx::test::TempDir dir;
    ovx::test::TempDir data;
    ovx::test::TempDir runtime;
    QString exe;
    QString stale_socket;  // the socket file as it was before the last start
    // The show channel's socket: named after the program folder, in the
    // runtime folder (`runtime_dir`, else this install's own).
    QString socket_path(const QString& runtime_dir = {}) const
    {
        QString real = QFileInfo(files()).canonicalFilePath();
        if (real.isEmpty())
            real = QDir::cleanPath(QFileInfo(files()).absoluteFilePath());
        const QByteArray d = QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
        return QDir(runtime_dir.isEmpty() ? runtime.path() : runtime_dir).filePath("Orlavex-Show-" + QString::fromLatin1(d));
    }
    // Identity of the socket file (inode and change time); "" when absent.
    QString socket_id(const QString& runtime_dir = {}) const
    {
        struct stat st {};
        if (::stat(QFile::encodeName(socket_path(runtime_dir)).constData(), &st) != 0)
            return {};
        return QStringLiteral("%1:%2.%3").arg(st.st_ino).arg(st.st_ctim.tv_sec).arg(st.st_ctim.tv_nsec);
    }
    std::vector<std::unique_ptr<QProcess>> procs;
};

int terminate(QProcess* p)
{
    ::kill(pid_t(p->processId()), SIGTERM);
    EXPECT_TRUE(p->waitForFinished(ovx::test::test_limit_ms(15000)));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    return p->exitCode();
}

}  // namespace

TEST(Program, SecondStartHandsOverAndLeavesTheFirstAlone)
{
    Installed app;
    QProcess* first = app.start();
    ASSERT_TRUE(app.wait_ready(1)) << app.log().toStdString();
    const QString before = app.log();

    QProcess* second = app.start();
    ASSERT_TRUE(second->waitForFinished(ovx::test::test_limit_ms(10000)));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(app.log(), before);  // the second start wrote nothing
    EXPECT_FALSE(QFile::exists(app.dir.file("ovx_engine.log")));  // a console run keeps its streams

    EXPECT_EQ(terminate(first), 0);
    const QString log = app.log();
    EXPECT_EQ(log.count("[BOOT]"), 1);
    EXPECT_EQ(log.count("[EXIT] 正常关闭"), 1);
    EXPECT_FALSE(log.contains("[CRASH?]"));
}

TEST(Program, StartAfterAKilledInstanceWorksAndReportsTheCrash)
{
    Installed app;
    QProcess* first = app.start();
    ASSERT_TRUE(app.wait_ready(1));
    first->kill();  // SIGKILL: no exit path, lock and socket file left as they are
    ASSERT_TRUE(first->waitForFinished(ovx::test::test_limit_ms(10000)));

    QProcess* again = app.start();
    ASSERT_TRUE(app.wait_ready(2)) << app.log().toStdString();
    EXPECT_EQ(again->state(), QProcess::Running);
    EXPECT_TRUE(app.log().contains("[CRASH?] 上次没有正常退出"));
    EXPECT_EQ(terminate(again), 0);
}

TEST(Program, OutputGoingNowhereLandsInTheRotatedEngineLog)
{
    Installed app;
    {
        QFile big(app.dir.file("ovx_engine.log"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.resize(8388609);
    }
    app.dir.write("ovx_engine.log.old", "older generation");
    QProcess* p = app.start(true);
    ASSERT_TRUE(app.wait_ready(1));
    EXPECT_EQ(terminate(p), 0);
    EXPECT_EQ(QFileInfo(app.dir.file("ovx_engine.log.old")).size(), 8388609);
    EXPECT_TRUE(QFile::exists(app.dir.file("ovx_engine.log")));
    EXPECT_LT(QFileInfo(app.dir.file("ovx_engine.log")).size(), 8388608);
}

TEST(Program, StartsFromAReadOnlyInstallWithItsFilesInTheUserDataFolder)
{
    if (Installed::as_root()) {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {"-rm", "true"});
        if (!probe.waitForFinished(ovx::test::test_limit_ms(10000)) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            GTEST_SKIP() << "running as root and no private mount is allowed here: no read-only folder to start from";
    }
    Installed app(true);
    QProcess* p = app.start(true);
    ASSERT_TRUE(app.wait_ready(1)) << app.log().toStdString();
    EXPECT_EQ(terminate(p), 0);

    EXPECT_EQ(QDir(app.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"orlavex"});
    for (const char* name : {"ovx_ui.log", "ovx_engine.log", "video_data"})
        EXPECT_TRUE(QFileInfo::exists(app.files() + '/' + name)) << name;
    const QString log = app.log();
    EXPECT_EQ(log.count("[BOOT]"), 1);
    EXPECT_EQ(log.count("[EXIT] 正常关闭"), 1);
}

namespace {

// The names in a folder, hidden ones too (less the encoder test reports,
// which the running instance may write at any moment).
QStringList names_in(const QString& dir)
{
    QStringList out = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    out.removeIf([](const QString& n) { return n.startsWith(QStringLiteral("gpu_diag")); });
    return out;
}

QString stamp_of(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1 %2 %3.%4").arg(st.st_ino).arg(st.st_size).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
}

}  // namespace

TEST(Program, ASecondStartFromAnotherEnvironmentWritesNothing)
{
    Installed app;
    QProcess* first = app.start();
    ASSERT_TRUE(app.wait_ready(1)) << app.log().toStdString();
    const QString lock = app.dir.file(".orlavex.lock");
    ASSERT_TRUE(QFileInfo::exists(lock));
    const QStringList before = names_in(app.dir.path());
    const QString lock_before = stamp_of(lock);

    // Another runtime folder: the lock of the program folder still says no.
    ovx::test::TempDir other_runtime;
    QProcess* second = app.start(false, other_runtime.path());
    ASSERT_TRUE(second->waitForFinished(ovx::test::test_limit_ms(15000)));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(names_in(app.dir.path()), before);
    EXPECT_EQ(stamp_of(lock), lock_before);
    EXPECT_EQ(app.log().count("[BOOT]"), 1);  // the second start opened no session
    EXPECT_TRUE(names_in(other_runtime.path()).isEmpty());
    EXPECT_EQ(terminate(first), 0);
}

TEST(Program, ADamagedCardsFileLeavesTheDaysUseRecordsAlone)
{
    Installed app;
    // Six cards of five clips each, stored under a map instead of a list.
    ovx::Json cards = ovx::Json::array();
    ovx::Json scopes = ovx::Json::object();
    for (int c = 0; c < 6; ++c) {
        const std::string uid = "card" + std::to_string(c);
        ovx::Json clips = ovx::Json::array();
        ovx::Json records = ovx::Json::object();
        for (int k = 0; k < 5; ++k) {
            const std::string clip = "/footage/" + uid + "/t1/c" + std::to_string(k) + ".mp4";
            clips.push_back(clip);
            records[clip] = ovx::Json{{"n", 1 + k}, {"t", 1710000000.5}};
        }
        cards.push_back(ovx::Json{{"uid", uid}, {"product", "P" + std::to_string(c)}, {"src_dir", "/footage/" + uid},
                                  {"tracks", ovx::Json::array({ovx::Json{{"name", "t1"}, {"tid", uid + "-t1"}, {"clips", clips}}})}});
        scopes[uid] = ovx::Json{{uid + "-t1", records}};
    }
    const QByteArray damaged = QByteArray::fromStdString(ovx::json_dump(ovx::Json{{"cards", cards}}, ovx::JsonStyle::compact()));
    app.dir.write("halvane_cards.json", damaged);
    const ovx::Json used = {{"scopes", scopes}, {"legacy", ovx::Json::object()},
                            {"_date", QDate::currentDate().toString(Qt::ISODate).toStdString()}};
    const QByteArray used_text = QByteArray::fromStdString(ovx::json_dump(used, ovx::JsonStyle::pretty(1)));
    app.dir.write("mix_used.json", used_text);
    app.dir.write("halvane_settings.json", R"({"auto_clean_enable": true, "last_auto_clean": 0})");

    QElapsedTimer since;
    since.start();
    QProcess* p = app.start();
    ASSERT_TRUE(app.wait_ready(1)) << app.log().toStdString();
    // The clean-up falls due 5 s after the window; every line it writes starts "自动清理".
    while (!app.log().contains("自动清理") && since.elapsed() < ovx::test::test_limit_ms(60000))
        QThread::msleep(100);
    EXPECT_TRUE(app.log().contains("自动清理跳过：卡片没有全部载入")) << app.log().toStdString();
    EXPECT_EQ(terminate(p), 0);

    EXPECT_EQ(ovx::test::read_all(app.dir.file("mix_used.json")), used_text);
    const QStringList aside = QDir(app.dir.path()).entryList({"halvane_cards.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(ovx::test::read_all(app.dir.file(aside[0])), damaged);
    EXPECT_TRUE(app.log().contains("[WARN] 加载卡片 | " + app.dir.file("halvane_cards.json")));
}

namespace {

// Every entry below `dir` (hidden ones too) with its bytes ("<folder>" for a
// folder), for a byte-for-byte comparison.
std::map<QString, QByteArray> contents_of(const QString& dir)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(dir).relativeFilePath(path);
        out[rel] = it.fileInfo().isDir() ? QByteArray("<folder>") : ovx::test::read_all(path);
    }
    return out;
}

bool runs(const QStringList& cmd)
{
    QProcess probe;
    probe.start(cmd.first(), cmd.mid(1));
    return probe.waitForFinished(ovx::test::test_limit_ms(10000)) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

}  // namespace

// A portable program folder holding the operator's cards and records that
// this start cannot write (a read-only mount; a folder of another user): the
// start says so in a box and the log before the window, naming the folder,
// why, and where this start keeps its files; nothing in the folder changes,
// and once it is writable again its cards are back. A folder holding only
// the operator's login is one of them too: the box names the login; one
// holding only the API key names the key, not cards and records; and a second
// such start, logged in with the login kept in the per-user folder by the
// first, is said to be logged in with it.
TEST(Program, AFolderWithTheCardsItCannotWriteIsSaidLeftAsItIsAndBackWhenWritable)
{
    enum class Way { read_only_mount, another_owner };
    enum class Held { cards_and_records, login_only, api_key_only, second_start_logged_in };
    const std::pair<Way, Held> cases[] = {{Way::read_only_mount, Held::cards_and_records},
                                          {Way::read_only_mount, Held::login_only},
                                          {Way::another_owner, Held::cards_and_records},
                                          {Way::another_owner, Held::login_only},
                                          {Way::read_only_mount, Held::second_start_logged_in},
                                          {Way::another_owner, Held::api_key_only}};
    for (const auto& [way, held] : cases) {
        const bool mount = way == Way::read_only_mount;
        const bool login_only = held == Held::login_only;
        const bool key_only = held == Held::api_key_only;
        const bool second = held == Held::second_start_logged_in;
        SCOPED_TRACE(mount ? "read-only mount" : "folder of another user");
        SCOPED_TRACE(login_only ? "only the login"
                     : key_only ? "only the API key"
                     : second   ? "a second start, logged in"
                                : "cards and records");
        Installed app;
        const QString mount_line = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\"";
        if (mount && !runs({"unshare", "-rm", "true"})) {
            std::printf("[  SKIPPED ] no private mount allowed here: no read-only mount to start from\n");
            continue;
        }
        const bool nobody = !mount && Installed::as_root();
        const QStringList as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        if (nobody && !runs(QStringList(as_nobody) << "true")) {
            std::printf("[  SKIPPED ] no other user to run as here\n");
            continue;
        }
        const QString day = QDate::currentDate().toString(Qt::ISODate);
        if (login_only) {
            app.dir.write("ui/video_data/token.json", R"({"token": "t-1", "username": "operator", "auto_login": true})");
        } else if (key_only) {
            app.dir.write("ui/video_data/key.txt", "sk-operator");
        } else {
            app.dir.write("halvane_cards.json",
                          R"([{"uid": "c1", "name": "卡一", "product": "P1", "src_dir": "/footage/c1", "tracks": []},)"
                          R"( {"uid": "c2", "name": "卡二", "product": "P2", "src_dir": "/footage/c2", "tracks": []}])");
            app.dir.write("halvane_settings.json", R"({"output_root": "/media/out"})");
            app.dir.write("mix_used.json", "{\"scopes\": {}, \"legacy\": {}, \"_date\": \"" + day.toUtf8() + "\"}");
            app.dir.write("mix_combos_" + day + ".jsonl", "{\"k\": \"a|b\", \"out\": \"/media/out/P1\"}\n");
            app.dir.write("history.json", "{}");
        }
        if (second) {
            // The folder's own login, and the one the first such start kept.
            app.dir.write("ui/video_data/token.json", R"({"token": "t-1", "username": "operator", "auto_login": true})");
            const QString kept = app.data.write("Orlavex/ui/video_data/token.json",
                                                R"({"token": "t-2", "username": "tester", "auto_login": true})");
            app.data.write("Orlavex/halvane_cards.json", "[]");
            QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner);
            for (const QString& d : {app.data.file("Orlavex"), app.data.file("Orlavex/ui"), app.data.file("Orlavex/ui/video_data")})
                QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const auto before = contents_of(app.dir.path());

        // Made unwritable for this start.
        QString why;
        QString parent_of_dir;
        QFileDevice::Permissions parent_mode{};
        if (mount) {
            app.read_only = true;  // files in the per-user folder
            app.wrapper = {"unshare", "-rm", "sh", "-c", mount_line, app.dir.path()};
            why = "所在的盘是只读的";
        } else if (nobody) {
            // Root's folder, the program run as another user: readable, not writable.
            app.read_only = true;
            app.wrapper = as_nobody;
            for (const QString& d : {app.data.path(), app.runtime.path(), app.runtime.file("tmp")})
                EXPECT_EQ(::chown(QFile::encodeName(d).constData(), 65534, 65534), 0);
            ::chmod(QFile::encodeName(app.dir.path()).constData(), 0755);
            // The temporary folders' parent must let the other user pass.
            parent_of_dir = QFileInfo(app.dir.path()).absolutePath();
            parent_mode = QFile::permissions(parent_of_dir);
            QFile::setPermissions(parent_of_dir, parent_mode | QFile::ExeOther);
            ::chmod(QFile::encodeName(app.exe).constData(), 0755);
            why = "没有写入权限";
        } else {
            app.read_only = true;
            QFile::setPermissions(app.dir.path(), QFile::ReadOwner | QFile::ExeOwner);
            why = "没有写入权限";
        }
        QProcess* p = app.start();
        const QString head = "[WARN] 程序文件夹写不进去 | 程序文件夹 " + QFileInfo(app.dir.path()).canonicalFilePath() +
                             " 写不进去：" + why;
        QElapsedTimer t;
        t.start();
        while (!app.log().contains(head) && p->state() == QProcess::Running && t.elapsed() < ovx::test::test_limit_ms(30000))
            QThread::msleep(50);
        const QString told = app.log();
        EXPECT_TRUE(told.contains(head)) << told.toStdString();
        if (login_only) {
            EXPECT_TRUE(told.contains("（ui/video_data/token.json）")) << told.toStdString();
        } else if (key_only) {
            EXPECT_TRUE(told.contains("那里有这个程序的 API Key（ui/video_data/key.txt）")) << told.toStdString();
            EXPECT_TRUE(told.contains("：用不了那边的 API Key。")) << told.toStdString();
            EXPECT_FALSE(told.contains("出片记录")) << told.toStdString();
            EXPECT_FALSE(told.contains("可能出重复的")) << told.toStdString();
        } else if (second) {
            EXPECT_TRUE(told.contains("halvane_cards.json、halvane_settings.json、history.json 等 6 个文件")) << told.toStdString();
            EXPECT_TRUE(told.contains("用这边的卡片出片，不知道那边已经出过哪些组合，可能出重复的；"
                                      "也用不了那边的登录，本次启动用的是这边保存的登录（tester）。"))
                << told.toStdString();
            EXPECT_FALSE(told.contains("本次启动是未登录的")) << told.toStdString();
        } else {
            EXPECT_TRUE(told.contains("halvane_cards.json、halvane_settings.json、history.json 等 5 个文件")) << told.toStdString();
        }
        EXPECT_TRUE(told.contains("本次启动的文件放在 " + QFileInfo(app.files()).canonicalFilePath())) << told.toStdString();
        EXPECT_FALSE(told.contains("[启动] 卡片已载入")) << "the box comes before the window";
        EXPECT_EQ(p->state(), QProcess::Running);  // its box is up
        EXPECT_EQ(terminate(p), 0);
        EXPECT_EQ(contents_of(app.dir.path()), before) << "the folder is left byte for byte as it was";

        // Writable again: the folder is the program folder, its cards back
        // (the login's road back is the same one).
        if (nobody) {
            QFile::setPermissions(parent_of_dir, parent_mode);
            for (const QString& d : {app.runtime.path(), app.runtime.file("tmp")})
                EXPECT_EQ(::chown(QFile::encodeName(d).constData(), 0, 0), 0);
        }
        QFile::setPermissions(app.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (login_only || key_only || second)
            continue;
        app.read_only = false;
        app.wrapper.clear();
        QProcess* again = app.start();
        ASSERT_TRUE(app.wait_ready(1)) << app.log().toStdString();
        const QString log = app.log();
        EXPECT_TRUE(log.contains("[启动] 卡片已载入 2 张")) << log.toStdString();
        EXPECT_FALSE(log.contains("程序文件夹写不进去")) << log.toStdString();
        EXPECT_EQ(terminate(again), 0);
        for (const char* name : {"halvane_cards.json", "mix_used.json", "history.json"})
            EXPECT_TRUE(QFileInfo(app.dir.file(name)).isFile()) << name;
        EXPECT_EQ(ovx::test::read_all(app.dir.file("mix_combos_" + day + ".jsonl")),
                  before.at("mix_combos_" + day + ".jsonl"));
    }
}

// A start that worked in the per-user folder (its program folder could not
// be written) logged in there, submitted two paid tasks, was charged for
// them and quit before their results; it also published an output. The next
// start, in the program folder again, takes them over before its window:
// the stand-in service sees both tasks polled, the finished one's result
// fetched once and the failed one refunded once, this folder's ledger books
// each once, and the combination made there is among this folder's records.
TEST(Program, WhatAStartInThePerUserFolderLeftIsFollowedByTheNextStartInItsOwn)
{
    ovx::test::FakeService fake;
    ovx::test::FakeGeneration gen(fake);
    gen.add_token("tok-1", 100);
    Installed app;
    ovx::test::TempDir results;
    // The program folder: the stand-in as its service, the login it keeps
    // (the same account), its generation page shown first.
    app.dir.write("halvane_settings.json",
                  ovx::json_dump_bytes(ovx::Json{{"service_base", ovx::u8(fake.origin())},
                                                 {"service_ca_file", ovx::u8(fake.ca_file())}},
                                       ovx::JsonStyle::compact()));
    const QByteArray login = R"({"token": "tok-1", "username": "tester", "auto_login": true})";
    const QString kept_token = app.dir.write("ui/video_data/token.json", login);
    app.dir.write("ui/video_data/config.json",
                  ovx::json_dump_bytes(ovx::Json{{"out_dir", ovx::u8(results.path())}, {"last_block", "video"}},
                                       ovx::JsonStyle::pretty(1)));
    // What the start in the per-user folder left there, made by the
    // generation client as its page makes it.
    ovx::GenContext there = ovx::GenContext::system();
    there.srv = fake.origin();
    there.ca_file = fake.ca_file();
    ovx::init_paths(there, app.data.file("Orlavex/ui"));
    const QString token = QDir(there.paths.dir).filePath("token.json");
    app.data.write("Orlavex/ui/video_data/token.json", login);
    for (const QString& t : {kept_token, token}) {
        QFile::setPermissions(t, QFile::ReadOwner | QFile::WriteOwner);
        QFile::setPermissions(QFileInfo(t).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    {
        std::lock_guard lk(gen.mu);
        gen.next_lives = {{ovx::test::FakeGeneration::success_clip()}, {ovx::test::FakeGeneration::failure(0.3)}};
    }
    ovx::SubmitArgs task;
    task.prompt = "海边的猫";
    task.res = "768P";
    task.ratio = "9:16";
    const QString ok = ovx::api_submit(there, task).first;
    const QString bad = ovx::api_submit(there, task).first;
    const QString day = QDate::currentDate().toString(Qt::ISODate);
    const QByteArray combo = R"({"c": [["/footage/a1.mp4", 3, 1700000000], ["/footage/b1.mp4", 3, 1700000000]], )"
                             R"("d": "/media/out/P1", "f": "P1_a1_b1.mp4", "k": "space", "r": 1})";
    app.data.write("Orlavex/mix_combos_" + day + ".jsonl", combo + "\n");

    QProcess* p = app.start();
    ASSERT_TRUE(app.wait_ready(1)) << app.log().toStdString();
    const auto limit = std::chrono::milliseconds(ovx::test::test_limit_ms(120000));
    EXPECT_TRUE(fake.wait_for("/files/" + ok.toUtf8() + ".mp4", 1, limit)) << app.log().toStdString();
    EXPECT_TRUE(fake.wait_for("/api/refund", 1, limit)) << app.log().toStdString();
    const QString ledger = app.dir.file("ui/video_data/ledger.jsonl");
    QElapsedTimer t;
    t.start();
    while (ovx::test::read_all(ledger).count('\n') < 2 && t.elapsed() < ovx::test::test_limit_ms(60000))
        QThread::msleep(100);
    EXPECT_EQ(terminate(p), 0);

    const QString log = app.log();
    EXPECT_TRUE(log.contains("[启动] 接过 " + QFileInfo(app.data.file("Orlavex")).canonicalFilePath() +
                             " 里程序文件夹写不进去时留下的 2 个 AI 视频任务、1 条出片组合记录"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("有文件没接过来")) << log.toStdString();
    EXPECT_EQ(fake.requests_to("/files/" + ok.toUtf8() + ".mp4").size(), 1u);
    {
        std::lock_guard lk(gen.mu);
        EXPECT_EQ(gen.refunds[bad], 1);
        EXPECT_EQ(gen.refunds.count(ok), 0u);
        EXPECT_EQ(gen.submit_bodies.size(), 2u) << "charged once each";
        EXPECT_DOUBLE_EQ(gen.balances["tok-1"], 100 - 1.08) << "the failed one's points back";
    }
    std::map<QString, int> booked;
    for (const QByteArray& line : ovx::test::read_all(ledger).split('\n'))
        if (const auto row = ovx::json_parse(line))
            ++booked[QString::fromStdString(row->value("task_id", std::string())) + "/" +
                     QString::fromStdString(row->value("status", std::string()))];
    EXPECT_EQ(booked, (std::map<QString, int>{{ok + "/done", 1}, {bad + "/failed", 1}}));
    EXPECT_TRUE(QDir(results.path()).entryList(QDir::Files).size() == 1);
    // The per-user folder's queue has nothing left to follow.
    for (const QByteArray& line : ovx::test::read_all(QDir(there.paths.dir).filePath("queue.jsonl")).split('\n'))
        EXPECT_TRUE(line.trimmed().isEmpty()) << line.toStdString();
    EXPECT_TRUE(ovx::test::read_all(app.dir.file("mix_combos_" + day + ".jsonl")).contains(combo));
}

// Every file of the generation data folders (and the normalisation page's
// state) damaged at once, the worst ones as folders in their place: the
// program starts, builds its generation page, names each file it read in a
// "[WARN]" line, replaces none that it cannot read and keeps every damaged one's
// bytes.
TEST(Program, StartsWhateverItsDataFilesHold)
{
    Installed app;
    const QStringList folders = {"video_data/config.json", "ui/video_data/config.json", "ui/video_data/queue.jsonl",
                                 "ui/video_data/ledger.jsonl", "ui/video_data/token.json"};
    const std::vector<std::pair<QString, QByteArray>> damaged = {
        {"video_data/user_pricing.json", "{\"768P\": 0.2,"},
        {"ui/video_data/user_pricing.json", QByteArray("{\"768P\": 0.2}") + '\0' + "{\"1080P\": 1}"},
        {"ui/video_data/credits.jsonl", "{\"amount\": 5}\n{\"amount\": 1e400}\n{\"amou"},
        {"ui/video_data/device.json", "{\"id\": \"abcd1234\", \"na"},
        {"ui/video_data/key.txt", "\xff\xfe"},
        {"ui/video_data/pricing.json", "[1]"},
        {"ui/normalize_state.json", "{\"left\": [\"/x\"]"},
    };
    for (const QString& f : folders)
        ASSERT_TRUE(QDir().mkpath(app.dir.file(f) + "/inside"));
    for (const auto& [f, bytes] : damaged)
        app.dir.write(f, bytes);

    QProcess* p = app.start();
    ASSERT_TRUE(app.wait_ready(1)) << app.log().toStdString();
    // What start-up and the pages read (the normalisation page restores its
    // list 6 s after it is built); the key, the credits, the device and the
    // upstream prices are read at their first use, which may come later.
    QStringList read_at_start = folders;
    read_at_start << "video_data/user_pricing.json" << "ui/video_data/user_pricing.json" << "ui/normalize_state.json";
    const QStringList unnamed = app.wait_warned(read_at_start);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString() << "\n" << app.log().toStdString();
    EXPECT_FALSE(app.log().contains("AI 视频页面没建成")) << app.log().toStdString();
    EXPECT_EQ(p->state(), QProcess::Running);
    EXPECT_EQ(terminate(p), 0);

    for (const QString& f : folders)
        EXPECT_TRUE(QFileInfo(app.dir.file(f)).isDir()) << f.toStdString();
    for (const auto& [f, bytes] : damaged) {
        const QFileInfo fi(app.dir.file(f));
        bool kept = ovx::test::read_all(fi.filePath()).startsWith(bytes);
        for (const QString& c : fi.dir().entryList({fi.fileName() + ".unreadable-*"}, QDir::Files))
            kept = kept || ovx::test::read_all(fi.dir().filePath(c)) == bytes;
        EXPECT_TRUE(kept) << f.toStdString();
    }
}

// Named pipes where the program keeps its files (a pipe's open waits for a
// writer): the window comes up, the files read at start are named as no
// files, the program ends on SIGTERM, and every pipe is still there.
TEST(Program, StartsWithPipesInPlaceOfItsFiles)
{
    Installed app;
    const QStringList pipes = {"halvane_settings.json",       "halvane_cards.json",         "ui/video_data/token.json",
                               "ui/video_data/device.json",   "ui/video_data/ledger.jsonl", "ui/video_data/queue.jsonl",
                               "ui/video_data/credits.jsonl", "ui/video_data/key.txt",      "ovx_engine.log"};
    for (const QString& f : pipes) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(app.dir.file(f)).absolutePath()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(app.dir.file(f)).constData(), 0600), 0) << f.toStdString();
    }
    // Output thrown away: the run would write it to the engine log.
    QProcess* p = app.start(true);
    ASSERT_TRUE(app.wait_ready(1)) << app.log().toStdString();
    const QStringList read_at_start = {"halvane_settings.json", "ui/video_data/token.json", "ui/video_data/ledger.jsonl",
                                       "ui/video_data/queue.jsonl", "ovx_engine.log"};
    const QStringList unnamed = app.wait_warned(read_at_start, QStringLiteral("不是普通文件（命名管道）"));
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString() << "\n" << app.log().toStdString();
    EXPECT_FALSE(app.log().contains("AI 视频页面没建成")) << app.log().toStdString();
    EXPECT_EQ(p->state(), QProcess::Running);
    EXPECT_EQ(terminate(p), 0);
    for (const QString& f : pipes) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(app.dir.file(f)).constData(), &st), 0) << f.toStdString();
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << f.toStdString();
    }
}

// Two program folders of one user, one runtime folder: each has its own show
// channel, so the second folder's start takes nothing from the first, and a
// second start of either reaches its own.
TEST(Program, TwoProgramFoldersKeepTheirOwnShowChannels)
{
    Installed a;
    Installed b;
    const QString shared = a.runtime.path();
    QProcess* first_a = a.start();
    ASSERT_TRUE(a.wait_ready(1)) << a.log().toStdString();
    const QString a_socket = a.socket_id();
    ASSERT_FALSE(a_socket.isEmpty());

    QProcess* first_b = b.start(false, shared);
    QElapsedTimer t;
    t.start();
    while ((b.log().count("[启动] 卡片已载入") < 1 || b.socket_id(shared).isEmpty()) &&
           t.elapsed() < ovx::test::test_limit_ms(30000))
        QThread::msleep(50);
    ASSERT_FALSE(b.socket_id(shared).isEmpty()) << b.log().toStdString();
    EXPECT_NE(b.socket_path(shared), a.socket_path());
    EXPECT_EQ(a.socket_id(), a_socket);  // the first folder's channel is still its own

    for (Installed* app : {&a, &b}) {
        const QString before = app->log();
        QProcess* again = app == &a ? a.start() : b.start(false, shared);
        ASSERT_TRUE(again->waitForFinished(ovx::test::test_limit_ms(10000)));
        EXPECT_EQ(again->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(again->exitCode(), 0);
        EXPECT_EQ(app->log(), before);
    }
    EXPECT_EQ(first_a->state(), QProcess::Running);
    EXPECT_EQ(first_b->state(), QProcess::Running);
    EXPECT_EQ(terminate(first_b), 0);
    EXPECT_EQ(a.socket_id(), a_socket);  // nor does the other's end take it
    EXPECT_EQ(terminate(first_a), 0);
}

// A lock that is a link or a folder is no running instance: the start says
// why (in its box, which a termination request closes, and in the UI log),
// touches neither, and ends with a non-zero status.
TEST(Program, AnOddLockIsRefusedWithItsReason)
{
    const struct {
        const char* name;
        bool link;
        const char* why;
    } rows[] = {
        {"a link", true, "是一个链接"},
        {"a folder", false, "被一个文件夹占着"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Installed app;
        const QString lock = app.dir.file(".orlavex.lock");
        const QString target = app.data.write("elsewhere.txt", "someone's file");
        if (row.link)
            ASSERT_TRUE(QFile::link(target, lock));
        else
            ASSERT_TRUE(QDir().mkpath(lock));
        QProcess* p = app.start(true);
        QElapsedTimer t;
        t.start();
        while (!app.log().contains("程序文件夹上锁失败，不启动") && p->state() == QProcess::Running &&
               t.elapsed() < ovx::test::test_limit_ms(20000))
            QThread::msleep(50);
        const QString log = app.log();
        EXPECT_TRUE(log.contains(QString::fromUtf8(row.why))) << log.toStdString();
        EXPECT_EQ(p->state(), QProcess::Running);  // its box is up
        ::kill(pid_t(p->processId()), SIGTERM);
        ASSERT_TRUE(p->waitForFinished(ovx::test::test_limit_ms(15000)));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_NE(p->exitCode(), 0);
        EXPECT_EQ(log.count("[BOOT]"), 0);  // no session was opened
        EXPECT_EQ(row.link ? QFileInfo(lock).isSymLink() : QFileInfo(lock).isDir(), true);
        EXPECT_EQ(ovx::test::read_all(target), "someone's file");
    }
}

namespace {

// The process has its termination handler: SIGTERM is among the signals it
// catches (/proc/<pid>/status, "SigCgt", a hexadecimal mask).
bool catches_sigterm(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

}  // namespace

// A termination request at any moment of the start, from the first step of
// main on (the handler is its first step), ends the program normally: status
// 0, and every session it opened closed with its "[EXIT]" line. Fifty
// moments, denser early, five program folders side by side.
TEST(Program, ATerminationRequestAtAnyMomentOfTheStartEndsItNormally)
{
    constexpr int kFolders = 5;
    constexpr int kMoments = 50;
    std::vector<std::unique_ptr<Installed>> apps;
    for (int i = 0; i < kFolders; ++i)
        apps.push_back(std::make_unique<Installed>());
    for (int round = 0; round < kMoments / kFolders; ++round) {
        std::vector<std::pair<QProcess*, int>> started;
        for (int i = 0; i < kFolders; ++i) {
            const int moment = round * kFolders + i;
            started.emplace_back(apps[i]->start(true), int(0.8 * moment * moment));  // 0 … 1.9 s
        }
        std::vector<std::thread> senders;
        std::atomic<int> early_lines{0};  // starts seen writing their log before they catch the request
        for (int i = 0; i < kFolders; ++i)
            senders.emplace_back([&, i, pid = started[i].first->processId(), delay_ms = started[i].second] {
                const QString log = apps[i]->dir.file("ovx_ui.log");
                const qint64 before = QFileInfo(log).size();
                QElapsedTimer t;
                t.start();
                while (!catches_sigterm(pid) && t.elapsed() < ovx::test::test_limit_ms(20000)) {
                    if (QFileInfo(log).size() > before && !catches_sigterm(pid))
                        ++early_lines;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                ::kill(pid_t(pid), SIGTERM);
            });
        for (auto& t : senders)
            t.join();
        EXPECT_EQ(early_lines.load(), 0) << "a start wrote its log before its termination handler was in place";
        for (int i = 0; i < kFolders; ++i) {
            QProcess* p = started[i].first;
            SCOPED_TRACE(QStringLiteral("moment %1 (+%2 ms)").arg(round * kFolders + i).arg(started[i].second).toStdString());
            ASSERT_TRUE(p->waitForFinished(ovx::test::test_limit_ms(30000)));
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 0);
            const QString log = apps[i]->log();
            EXPECT_EQ(log.count("[BOOT]"), log.count("[EXIT] 正常关闭")) << log.toStdString();
            EXPECT_FALSE(log.contains("[CRASH?]")) << log.toStdString();
        }
    }
}

// A UI log another user owns (after one start with sudo) is left as it is: the
// start says so (its start-up box, standard error) and writes a log of its own
// beside it; the next start says so on standard error only and comes up.
TEST(Program, ALogSomeoneElseOwnsIsLeftAndTheStartWritesOneOfItsOwn)
{
    Installed app;
    const QString foreign = app.dir.write("ovx_ui.log", "[2025-03-07 14:05:09] [BOOT] 版本 1 | 会话 a\n"
                                                         "[2025-03-07 14:06:00] [EXIT] 正常关闭 | 会话 a\n");
    const QByteArray foreign_bytes = ovx::test::read_all(foreign);
    if (Installed::as_root()) {
        // Root writes whatever it likes: the program runs without the power
        // to override file modes, and the log belongs to another user.
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        app.wrapper = {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"};
        QProcess probe;
        probe.start(app.wrapper.first(), app.wrapper.mid(1) << "true");
        if (!probe.waitForFinished(ovx::test::test_limit_ms(10000)) || probe.exitCode() != 0)
            GTEST_SKIP() << "running as root and no capability can be dropped here";
    } else {
        ASSERT_TRUE(QFile::setPermissions(foreign, QFile::ReadOwner | QFile::ReadOther));
    }
    app.log_name = QStringLiteral("ovx_ui_%1.log").arg(::geteuid());
    app.capture_stderr = true;

    // The start that begins its own log shows it in its start-up box.
    QProcess* first = app.start();
    QElapsedTimer t;
    t.start();
    while (!app.log().contains("[WARN] 运行环境检查 | ") && first->state() == QProcess::Running &&
           t.elapsed() < ovx::test::test_limit_ms(30000))
        QThread::msleep(50);
    const QString told = app.log();
    EXPECT_TRUE(told.contains("[WARN] 运行环境检查 | 界面日志 " + foreign + " 写不进去")) << told.toStdString();
    EXPECT_TRUE(told.contains("本次起写到它旁边的 " + app.dir.file(app.log_name))) << told.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);  // its box is up
    EXPECT_EQ(terminate(first), 0);
    const QString err1 = QString::fromUtf8(first->readAllStandardError());
    EXPECT_EQ(err1.count("[ui_log] 界面日志 " + foreign + " 写不进去"), 1) << err1.toStdString();

    // The next start: no box, its lines go on in the same log of its own.
    QProcess* second = app.start();
    ASSERT_TRUE(app.wait_ready(1)) << app.log().toStdString();
    EXPECT_EQ(terminate(second), 0);
    const QString err2 = QString::fromUtf8(second->readAllStandardError());
    EXPECT_EQ(err2.count("[ui_log] 界面日志 " + foreign + " 写不进去"), 1) << err2.toStdString();
    const QString log = app.log();
    EXPECT_EQ(log.count("[BOOT]"), 2);
    EXPECT_EQ(log.count("[EXIT] 正常关闭"), 2);
    EXPECT_EQ(log.count("[WARN] 运行环境检查"), 1);
    EXPECT_FALSE(log.contains("[CRASH?]")) << log.toStdString();
    EXPECT_EQ(ovx::test::read_all(foreign), foreign_bytes) << "the other user's log is left as it is";
}
