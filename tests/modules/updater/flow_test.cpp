// The download thread, the download dialog and the install prompts, offscreen,
// against the local stand-in service; the "installer" is a small script that
// writes a marker file when it runs.

#include "common/app_files.h"
#include "common/stores.h"
#include "modules/updater/download_thread.h"
#include "modules/updater/page/update_flow.h"
#include "platform/shell.h"
#include "updater_fixture.h"
#include "support/memory_disk.h"
#include "support/test_time.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {


bool wait_until(const std::function<bool()>& pred, int ms = 30000)
{
    return spin_until_limit(pred, std::chrono::milliseconds(ms));
}

struct Seen {
    QString kind;  // "dialog" for the download dialog, else "box"
    QString title;
    QString text;
    QString info;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool has_pixmap = false;
};

// Watches every box and dialog of the updater and answers it through `act`
// (by default: a box gets its button named in `answers`, in order, or its
// first; the download dialog is left to run).
struct Driver {
    std::vector<Seen> seen;
    QStringList answers;
    std::function<void(UpdateDownloadDialog&)> on_dialog;
    std::function<void(const Seen&)> on_box;

    Driver()
    {
        updater::detail::dialog_hook = [this](QDialog& d) {
            if (auto* dlg = qobject_cast<UpdateDownloadDialog*>(&d)) {
                seen.push_back({QStringLiteral("dialog"), dlg->windowTitle(), {}, {}, {}});
                if (on_dialog)
                    on_dialog(*dlg);
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(&d);
            ASSERT_NE(box, nullptr);
            Seen s{QStringLiteral("box"), box->windowTitle(), box->text(), box->informativeText(), {}, box->icon(),
                   !box->iconPixmap().isNull()};
            const QString want = answers.isEmpty() ? QString() : answers.takeFirst();
            QAbstractButton* pick = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                s.buttons << b->text();
                if (!pick || b->text() == want)
                    pick = b;
            }
            seen.push_back(s);
            if (on_box)
                on_box(s);
            if (want == QStringLiteral("<esc>")) {
                QTimer::singleShot(0, box, [box] {
                    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(box, &esc);
                });
            } else if (pick) {
                QTimer::singleShot(0, pick, [pick] { pick->click(); });
            }
        };
    }
    ~Driver() { updater::detail::dialog_hook = nullptr; }

    QStringList titles() const
    {
        QStringList t;
        for (const Seen& s : seen)
            t << s.title;
        return t;
    }
};

class FlowTest : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        set_install_quit([this] { ++quits; });
        opener_log = home.file(QStringLiteral("opened.txt"));
        const QString opener = home.write(QStringLiteral("opener.sh"),
                                          "#!/bin/sh\necho \"$@\" >> '" + opener_log.toUtf8() + "'\n");
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        platform::set_opener_for_tests(opener);
    }
    void TearDown() override
    {
        note_manifest(std::nullopt);
        set_install_quit(nullptr);
        platform::set_opener_for_tests(QStringLiteral("xdg-open"));
        UpdaterTest::TearDown();
    }

    // An installer that writes its argument count and folder into `marker`,
    // aside first: the test reads the marker as soon as it exists.
    QByteArray installer_script() const
    {
        const QByteArray m = marker.toUtf8();
        return "#!/bin/sh\necho \"$# $(pwd)\" > '" + m + ".part' && mv '" + m + ".part' '" + m + "'\n";
    }
    UpdateInfo info_for(const QByteArray& bytes, const QByteArray& path = "/setup.exe", bool digest = true) const
    {
        UpdateInfo u;
        u.version = QStringLiteral("9.9.9");
        u.url = url(path);
        u.size = bytes.size();
        u.sha256 = digest ? sha_of(bytes) : QString();
        return u;
    }
    QStringList opened() const { return QString::fromUtf8(read_all(opener_log)).split('\n', Qt::SkipEmptyParts); }
    // The manifest of this run names `version` with the digest of `bytes`.
    static void announce(const QString& version, const QByteArray& bytes)
    {
        UpdateInfo u;
        u.version = version;
        u.sha256 = sha_of(bytes);
        u.size = bytes.size();
        note_manifest(u);
    }

    // The outcome of a "立即安装" has come (its copy is made off the window's
    // thread) and a box it opened has been answered.
    static void install_settled() { ASSERT_TRUE(wait_until([] { return !installer_starting(); })); }

    int quits = 0;
    QString marker = home.file(QStringLiteral("marker.txt"));
    QString opener_log;
};

QString ui_log_text()
{
    return QString::fromUtf8(read_all(UI_LOG_FILE()));
}

}  // namespace

// ---- the thread ----

// Counts a download thread's signals on the UI thread, as the dialog gets them.
struct Recorder : QObject {
    explicit Recorder(DownloadThread* th)
    {
        connect(th, &DownloadThread::tick, this, [this](qint64 d, qint64 t, double) {
            ++ticks;
            last_done = d;
            last_total = t;
        });
        connect(th, &DownloadThread::done, this, [this](bool ok, const QString& msg) {
            dones.emplace_back(ok, msg);
            ticks_at_done = ticks;
        });
    }
    int ticks = 0;
    int ticks_at_done = -1;
    qint64 last_done = 0;
    qint64 last_total = 0;
    std::vector<std::pair<bool, QString>> dones;
};

TEST_F(FlowTest, ThreadTicksThenReportsOnce)
{
    const QByteArray content = file_bytes(1500000);
    fake->serve_file("/setup.exe", content);
    const QString dest = setup_path(QStringLiteral("9.9.9"));
    DownloadThread th(url("/setup.exe"), dest, content.size(), sha_of(content));
    Recorder rec(&th);
    th.start();
    ASSERT_TRUE(wait_until([&] { return th.isFinished() && !rec.dones.empty(); }));
    QApplication::processEvents();
    ASSERT_EQ(rec.dones.size(), 1u);
    EXPECT_EQ(rec.dones[0], std::make_pair(true, QStringLiteral("下载完成")));
    EXPECT_GT(rec.ticks, 0);
    EXPECT_EQ(rec.ticks, rec.ticks_at_done);  // nothing after `done`
    EXPECT_EQ(rec.last_done, content.size());
    EXPECT_EQ(rec.last_total, content.size());
    th.cancel();
    th.cancel();
    QApplication::processEvents();
    EXPECT_EQ(rec.dones.size(), 1u);
}

TEST_F(FlowTest, ThreadTurnsAnEscapedErrorIntoItsMessage)
{
    // An "installer" of the right size that cannot be read: a folder.
    const QString dest = QDir(update_dir()).filePath(QStringLiteral("Setup-Orlavex-v7.0.exe"));
    QDir().mkpath(dest);
    DownloadThread th(url("/x"), dest, QFileInfo(dest).size(), QStringLiteral("ab").repeated(32));
    Recorder rec(&th);
    th.start();
    ASSERT_TRUE(wait_until([&] { return !rec.dones.empty(); }));
    EXPECT_EQ(rec.dones[0].first, false);
    EXPECT_THAT(rec.dones[0].second.toStdString(), StartsWith("下载异常：OSError('"));
}

TEST_F(FlowTest, QuitCancelsRunningDownloadsAndKeepsTheirParts)
{
    const QByteArray content = file_bytes(2000000);
    fake->serve_file("/slow", content, {.chunk_bytes = 8192, .chunk_delay_ms = 40});
    const QString dest = setup_path(QStringLiteral("9.9.9"));
    auto th = std::make_unique<DownloadThread>(url("/slow"), dest, content.size(), sha_of(content));
    Recorder rec(th.get());
    th->start();
    ASSERT_TRUE(wait_until([&] { return rec.ticks > 3; }));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(cancel_running_downloads(), 1);
    ASSERT_TRUE(th->wait(test_limit_ms(2000)));  // within the exit path's wait for threads
    EXPECT_LT(t.elapsed(), test_limit_ms(2000));
    ASSERT_TRUE(wait_until([&] { return !rec.dones.empty(); }));
    EXPECT_EQ(rec.dones[0].second, QStringLiteral("已取消"));
    // Whichever segments had data keep it; no installer is made.
    qint64 kept = 0;
    for (int i = 0; i < THREADS; ++i)
        kept += QFileInfo(dest + ".part" + QString::number(i)).size();
    EXPECT_GT(kept, 0);
    EXPECT_FALSE(QFile::exists(dest));
    EXPECT_EQ(cancel_running_downloads(), 0);
}

// ---- the dialog ----

TEST(UpdaterDialog, TickTexts)
{
    UpdateInfo info;
    info.version = QStringLiteral("9.9.9");
    UpdateDownloadDialog dlg(nullptr, info, QStringLiteral("1.0"), QStringLiteral("/nowhere"));
    auto* bar = dlg.findChild<QProgressBar*>(QStringLiteral("bar"));
    auto* lb2 = dlg.findChild<QLabel*>(QStringLiteral("lb2"));
    ASSERT_TRUE(bar && lb2);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("正在下载更新"));
    EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("lb"))->text(), QStringLiteral("正在下载 v9.9.9 …"));
    EXPECT_EQ(lb2->text(), QStringLiteral("准备中…"));
    EXPECT_EQ(bar->value(), 0);
    const struct {
        qint64 d, t;
        double sp;
        int bar;
        const char* text;
    } rows[] = {
        {999, 1000, 0, 99, "999 B / 1000 B · 0 B/s"},
        {5000, 0, 2048, 99, "4.9 KB / ? · 2.0 KB/s"},  // no total: the bar stays
        {0, 100, 1, 0, "0 B / 100 B · 1 B/s"},         // 1 B/s: no remaining time
        {0, 90, 1.5, 0, "0 B / 90 B · 2 B/s · 剩余约 1 分钟"},
        {1000, 1000, 500, 100, "1000 B / 1000 B · 500 B/s"},
        {524288000, 1048576000, 1048576, 50, "500.0 MB / 1000.0 MB · 1.0 MB/s · 剩余约 8 分钟"},
    };
    for (const auto& r : rows) {
        dlg._tick(r.d, r.t, r.sp);
        EXPECT_EQ(bar->value(), r.bar) << r.text;
        EXPECT_EQ(lb2->text(), QString::fromUtf8(r.text));
    }
}

TEST_F(FlowTest, NoAddressOrAnUnsafeVersionOnlyWarns)
{
    Driver drv;
    UpdateInfo u;
    u.version = QStringLiteral("9.9.9");
    u.url = QStringLiteral("   ");
    start_update_flow(nullptr, u, QStringLiteral("1.0"));
    Json settings = load_settings();
    settings["official_url"] = "https://downloads.example.org/orlavex";
    ASSERT_TRUE(save_settings(settings));
    u.url = url("/setup.exe");
    u.version = QStringLiteral("../../../.config/autostart/x");
    start_update_flow(nullptr, u, QStringLiteral("1.0"));
    settings.erase("official_url");
    save_settings(settings);
    ASSERT_EQ(drv.seen.size(), 2u);
    EXPECT_EQ(drv.seen[0].title, QStringLiteral("更新"));
    EXPECT_EQ(drv.seen[0].text, QStringLiteral("服务器没给出下载地址了，请到官网手动下载：\nhttps://orlavex.example/download"));
    EXPECT_EQ(drv.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(drv.seen[1].text,
              QStringLiteral("服务器没给出下载地址了，请到官网手动下载：\nhttps://downloads.example.org/orlavex"));
    EXPECT_THAT(ui_log_text().toStdString(), HasSubstr("[WARN] start_update_flow | 更新清单的版本号不能用作文件名"));
    EXPECT_FALSE(QFileInfo::exists(folder()));  // nothing written
    EXPECT_EQ(fake->requests().size(), 0u);
}

TEST_F(FlowTest, DownloadThenInstallStartsTheVerifiedInstaller)
{
    const QByteArray script = installer_script();
    fake->serve_file("/setup.exe", script);
    Driver drv;
    drv.answers = {QStringLiteral("立即安装")};
    QWidget parent;
    start_update_flow(&parent, info_for(script), QStringLiteral("1.0"));
    EXPECT_EQ(drv.titles(), QStringList({"正在下载更新", "更新已就绪"})) << drv.seen.back().text.toStdString();
    ASSERT_EQ(drv.seen.size(), 2u);
    EXPECT_EQ(drv.seen[1].text, QStringLiteral("新版本 v9.9.9 已下载完成。"));
    EXPECT_EQ(drv.seen[1].info,
              QStringLiteral("现在安装？程序会关闭，装完自动重新打开。\n选「稍后」也没问题——安装包已经存好了，下次打开程序会再问你。"));
    EXPECT_EQ(drv.seen[1].buttons, QStringList({"立即安装", "稍后"}));
    EXPECT_EQ(drv.seen[1].icon, QMessageBox::NoIcon);
    EXPECT_FALSE(drv.seen[1].has_pixmap);
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(marker); }));
    install_settled();
    // No arguments; what runs is the verified copy, in a fresh folder of ours
    // alone inside the update folder.
    const QByteArray ran = read_all(marker);
    const QByteArray in_run_dir = QByteArray("0 ") + folder().toUtf8() + QByteArray("/.run-");
    EXPECT_TRUE(ran.startsWith(in_run_dir)) << ran.toStdString();
    const QString run_dir = QString::fromUtf8(ran.mid(2).trimmed());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(run_dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(QDir(run_dir).filePath(QStringLiteral("Setup-Orlavex-v9.9.9.exe"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(quits, 1);
    // The next check's clean-up takes the copy's folder away.
    cleanup_stale(QStringLiteral("1.0"), QStringLiteral("9.9.9"));
    EXPECT_FALSE(QFileInfo::exists(run_dir));

    // Already complete (a digest in capitals matches too): straight to the question.
    fake->clear_log();
    drv.seen.clear();
    drv.answers = {QStringLiteral("稍后")};
    UpdateInfo upper = info_for(script);
    upper.sha256 = upper.sha256.toUpper();
    start_update_flow(&parent, upper, QStringLiteral("1.0"));
    EXPECT_EQ(drv.titles(), QStringList({"更新已就绪"}));
    EXPECT_EQ(fake->requests().size(), 0u);
    EXPECT_EQ(quits, 1);
}

TEST_F(FlowTest, NoDigestIsNeverOfferedNorStarted)
{
    const QByteArray script = installer_script();
    fake->serve_file("/setup.exe", script);
    put_installer(QStringLiteral("9.9.9"), script, false);  // a file already there does not count
    Driver drv;
    drv.answers = {QStringLiteral("去官网下载")};
    start_update_flow(nullptr, info_for(script, "/setup.exe", false), QStringLiteral("1.0"));
    EXPECT_EQ(drv.titles(), QStringList({"正在下载更新", "下载失败"}));
    ASSERT_EQ(drv.seen.size(), 2u);
    EXPECT_EQ(drv.seen[1].text, DIGEST_MSG);
    EXPECT_EQ(drv.seen[1].info, QStringLiteral("下好的部分都已删除，重试会从头重新下载。"));
    EXPECT_EQ(drv.seen[1].buttons, QStringList({"重试", "去官网下载", "关闭"}));
    EXPECT_EQ(drv.seen[1].icon, QMessageBox::NoIcon);
    EXPECT_EQ(names(), QStringList());
    ASSERT_TRUE(wait_until([&] { return !opened().isEmpty(); }));
    EXPECT_EQ(opened(), QStringList({"https://orlavex.example/download"}));
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(quits, 0);
}

TEST_F(FlowTest, CancelButtonWaitsForTheThread)
{
    const QByteArray content = file_bytes(2000000);
    fake->serve_file("/setup.exe", content, {.chunk_bytes = 8192, .chunk_delay_ms = 40});
    Driver drv;
    QString heading;
    bool cancel_enabled = true, still_open = false;
    drv.on_dialog = [&](UpdateDownloadDialog& dlg) {
        QObject::connect(dlg._ovx_th(), &DownloadThread::tick, &dlg, [&, d = &dlg] {
            auto* cancel = d->findChild<QPushButton*>(QStringLiteral("btn_cancel"));
            if (!cancel->isEnabled())
                return;
            cancel->click();
            heading = d->findChild<QLabel*>(QStringLiteral("lb"))->text();
            cancel_enabled = cancel->isEnabled();
            still_open = d->isVisible();
        });
    };
    start_update_flow(nullptr, info_for(content), QStringLiteral("1.0"));
    EXPECT_EQ(heading, QStringLiteral("正在取消…"));
    EXPECT_FALSE(cancel_enabled);
    EXPECT_TRUE(still_open);
    EXPECT_EQ(drv.titles(), QStringList({"正在下载更新", "已取消下载"}));
    ASSERT_EQ(drv.seen.size(), 2u);
    EXPECT_EQ(drv.seen[1].icon, QMessageBox::Information);
    EXPECT_THAT(names().join(' ').toStdString(), HasSubstr(".exe.part"));  // what came stays
    // The box names what stayed, and where the account chip is.
    const qint64 kept = kept_part_bytes(setup_path(QStringLiteral("9.9.9")));
    ASSERT_GT(kept, 0);
    EXPECT_EQ(drv.seen[1].text, QStringLiteral("下载已取消。已经下好的 %1 保留着，下次会从断点接着下，不用从头开始。\n\n"
                                               "想继续时：点左侧栏上方的账号按钮（👤）→「🔄 检查更新」→「立即更新」。")
                                    .arg(human_size(double(kept))));
    EXPECT_EQ(cancelled_text(0), QStringLiteral("下载已取消。没有留下下好的部分，下次会从头开始下载。\n\n"
                                                "想继续时：点左侧栏上方的账号按钮（👤）→「🔄 检查更新」→「立即更新」。"));
}

// What the failure box says of the parts is what is on disk when it shows: a
// cut segment keeps the others' parts, a digest mismatch leaves nothing.
TEST_F(FlowTest, FailureBoxSaysWhatIsOnDisk)
{
    const QByteArray content = file_bytes(1572864, 23);
    const struct {
        const char* name;
        FileRouteOptions opts;
        QString text;
        bool kept;
    } rows[] = {
        {"a segment refused", {.adjust = [](const FakeRequest& q, FakeReply& r) {
             if (q.header("Range").value_or("").startsWith("bytes=262144-"))
                 r = FakeReply::text("busy", 503);
         }}, NET_MSG, true},
        {"one byte changed", {.flip_byte_at = 700000}, DIGEST_MSG, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fake->serve_file("/setup.exe", content, r.opts);
        qint64 on_disk = -1;
        QStringList parts;
        Driver drv;
        drv.answers = {QStringLiteral("关闭")};
        drv.on_box = [&](const Seen&) {
            on_disk = kept_part_bytes(setup_path(QStringLiteral("9.9.9")));
            parts = names().filter(QStringLiteral(".exe.part"));
        };
        start_update_flow(nullptr, info_for(content), QStringLiteral("1.0"));
        ASSERT_EQ(drv.titles(), QStringList({"正在下载更新", "下载失败"}));
        EXPECT_EQ(drv.seen[1].text, r.text);
        EXPECT_EQ(!parts.isEmpty(), r.kept) << parts.join(' ').toStdString();
        if (r.kept) {
            ASSERT_GT(on_disk, 0);
            EXPECT_EQ(drv.seen[1].info, QStringLiteral("已下载的 %1 保留着，重试会从断点继续，不用从头下。")
                                            .arg(human_size(double(on_disk))));
        } else {
            EXPECT_EQ(on_disk, 0);
            EXPECT_EQ(names(), QStringList());
            EXPECT_EQ(drv.seen[1].info, QStringLiteral("下好的部分都已删除，重试会从头重新下载。"));
        }
        for (const QString& n : names())
            QFile::remove(QDir(folder()).filePath(n));
    }
}

TEST_F(FlowTest, ClosingTheDialogReturnsAtOnceAndTheCancelBoxFollows)
{
    const QByteArray content = file_bytes(2000000);
    fake->serve_file("/setup.exe", content, {.chunk_bytes = 8192, .chunk_delay_ms = 40});
    Driver drv;
    QPointer<DownloadThread> th;
    drv.on_dialog = [&](UpdateDownloadDialog& dlg) {
        th = dlg._ovx_th();
        QObject::connect(th, &DownloadThread::tick, &dlg, [d = &dlg] { d->reject(); });
    };
    start_update_flow(nullptr, info_for(content), QStringLiteral("1.0"));
    ASSERT_TRUE(th);
    EXPECT_TRUE(th->cancelled());
    EXPECT_EQ(drv.titles(), QStringList({"正在下载更新"}));
    ASSERT_TRUE(wait_until([&] { return drv.seen.size() == 2; }));
    EXPECT_EQ(drv.seen[1].title, QStringLiteral("已取消下载"));
    ASSERT_TRUE(wait_until([&] { return th.isNull(); }));  // the dialog and its thread go afterwards
}

TEST_F(FlowTest, RetryRunsANewFlowThatResumes)
{
    const QByteArray content = file_bytes(1572864, 21);
    std::atomic<bool> broken{true};
    fake->serve_file("/setup.exe", content, {.adjust = [&](const FakeRequest& q, FakeReply& r) {
                         if (broken && q.header("Range").value_or("").startsWith("bytes=262144-"))
                             r = FakeReply::text("busy", 503);
                     }});
    Driver drv;
    drv.answers = {QStringLiteral("重试"), QStringLiteral("稍后")};
    drv.on_box = [&](const Seen& s) {
        if (s.title == QStringLiteral("下载失败")) {
            broken = false;
            fake->clear_log();
        }
    };
    start_update_flow(nullptr, info_for(content), QStringLiteral("1.0"));
    EXPECT_EQ(drv.titles(), QStringList({"正在下载更新", "下载失败", "正在下载更新", "更新已就绪"}));
    EXPECT_EQ(drv.seen[1].text, NET_MSG);
    EXPECT_EQ(fake->ranges("/setup.exe"), std::vector<QByteArray>{"bytes=262144-524287"});
    EXPECT_EQ(find_downloaded(QStringLiteral("1.0")).value_or(DownloadedInstaller{}).version, QStringLiteral("9.9.9"));
    EXPECT_EQ(quits, 0);
}

// The installer's parts hold the update folder's disk full: every 重试 says
// the full disk again (and the log keeps each), never the network.
TEST_F(FlowTest, AFullDiskIsSaidAtEveryRetry)
{
    const QByteArray content = file_bytes(1572864, 31);
    fake->serve_file("/setup.exe", content);
    MemoryDisk disk(folder(), {.kib = 1024, .mode = "0700"});
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a memory disk here (" << disk.why() << ")";
    Driver drv;
    drv.answers = {QStringLiteral("重试"), QStringLiteral("关闭")};
    start_update_flow(nullptr, info_for(content), QStringLiteral("1.0"));
    ASSERT_EQ(drv.titles(), QStringList({"正在下载更新", "下载失败", "正在下载更新", "下载失败"}));
    for (const int i : {1, 3}) {
        SCOPED_TRACE(i);
        EXPECT_THAT(drv.seen[i].text.toStdString(),
                    StartsWith(QString("安装包写不进去：下载文件夹 " + folder() + " 所在的磁盘满了（只剩 ").toStdString()));
        EXPECT_THAT(drv.seen[i].text.toStdString(), HasSubstr("下完还需要 "));
        EXPECT_THAT(drv.seen[i].info.toStdString(), StartsWith("已下载的 "));  // what is kept, as for any failure
    }
    EXPECT_EQ(ui_log_text().count("[WARN] 更新下载 | 安装包写不进去：下载文件夹 " + folder()), 2) << ui_log_text().toStdString();
    EXPECT_FALSE(ui_log_text().contains(NET_MSG));
}

TEST_F(FlowTest, BrowserButtonLeavesTheDownloadRunning)
{
    const QByteArray content = file_bytes(1000000);
    fake->serve_file("/setup.exe", content, {.chunk_bytes = 16384, .chunk_delay_ms = 20});
    Driver drv;
    drv.answers = {QStringLiteral("稍后")};
    drv.on_dialog = [&](UpdateDownloadDialog& dlg) {
        QTimer::singleShot(0, &dlg, [d = &dlg] {
            auto* slow = d->findChild<QPushButton*>(QStringLiteral("btn_slow"));
            EXPECT_EQ(slow->text(), QStringLiteral("太慢？用浏览器下载"));
            slow->click();
            slow->click();
            EXPECT_TRUE(d->isVisible());
        });
    };
    start_update_flow(nullptr, info_for(content), QStringLiteral("1.0"));
    EXPECT_EQ(drv.titles(), QStringList({"正在下载更新", "更新已就绪"}));
    ASSERT_TRUE(wait_until([&] { return opened().size() == 2; }));
    EXPECT_EQ(opened(), QStringList({"https://orlavex.example/download", "https://orlavex.example/download"}));
}

// ---- the install prompts ----

TEST_F(FlowTest, AskInstallAnswers)
{
    const QByteArray script = installer_script();
    const QString exe = put_installer(QStringLiteral("9.9.9"), script);
    announce(QStringLiteral("9.9.9"), script);
    Driver drv;
    // "稍后" and Esc do nothing.
    drv.answers = {QStringLiteral("稍后"), QStringLiteral("<esc>")};
    ask_install(nullptr, exe, QStringLiteral("9.9.9"));
    ask_install(nullptr, exe, QStringLiteral("9.9.9"));
    EXPECT_EQ(drv.titles(), QStringList({"更新已就绪", "更新已就绪"}));
    EXPECT_TRUE(QFileInfo::exists(exe));

    // A file the system will not start: the warning names it; the program goes on.
    drv.seen.clear();
    const QByteArray broken = "#!/no/such/interpreter\n";
    const QString bad = put_installer(QStringLiteral("8.0"), broken);
    announce(QStringLiteral("8.0"), broken);
    drv.answers = {QStringLiteral("立即安装")};
    ask_install(nullptr, bad, QStringLiteral("8.0"));
    install_settled();
    ASSERT_EQ(drv.seen.size(), 2u);
    EXPECT_EQ(drv.seen[1].title, QStringLiteral("无法启动安装程序"));
    EXPECT_EQ(drv.seen[1].text, QStringLiteral("请手动打开这个文件安装：\n") + bad);
    EXPECT_TRUE(QFileInfo::exists(bad));
    EXPECT_EQ(QDir(folder()).entryList({QStringLiteral(".run-*")}, QDir::Dirs | QDir::Hidden), QStringList());

    // No manifest of this run names it: it waits for the next check, kept.
    drv.seen.clear();
    note_manifest(std::nullopt);
    drv.answers = {QStringLiteral("立即安装")};
    ask_install(nullptr, exe, QStringLiteral("9.9.9"));
    install_settled();
    ASSERT_EQ(drv.titles(), QStringList({"更新已就绪", "暂不安装"}));
    EXPECT_TRUE(QFileInfo::exists(exe));
    announce(QStringLiteral("9.9.9"), script);

    // Changed after its check (same size, its record rewritten to match):
    // not started, removed, said so.
    drv.seen.clear();
    QByteArray changed = script;
    changed[changed.size() - 2] = 'X';
    put_installer(QStringLiteral("9.9.9"), changed);
    drv.answers = {QStringLiteral("立即安装")};
    ask_install(nullptr, exe, QStringLiteral("9.9.9"));
    install_settled();
    ASSERT_EQ(drv.seen.size(), 2u);
    EXPECT_EQ(drv.seen[1].title, QStringLiteral("无法启动安装程序"));
    EXPECT_EQ(drv.seen[1].text, QStringLiteral("完整性校验未通过（文件可能损坏或被换过），已删除，请重试"));
    EXPECT_FALSE(QFileInfo::exists(exe));
    EXPECT_FALSE(QFileInfo::exists(exe + ".sha256"));
    EXPECT_THAT(ui_log_text().toStdString(), HasSubstr("[WARN] ask_install | 安装包与下载时的校验不符"));
    QApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(quits, 0);
}

// After a verified download, an installer and record swapped while "更新已就绪"
// is up are not what runs: the file is checked against the manifest's digest
// as it is copied for the start, and the swapped one fails that.
TEST_F(FlowTest, AnInstallerSwappedBeforeInstallNeverRuns)
{
    const QByteArray script = installer_script();
    fake->serve_file("/setup.exe", script);
    const QString other_marker = home.file(QStringLiteral("swapped-ran.txt"));
    const QByteArray swapped = "#!/bin/sh\necho swapped > '" + other_marker.toUtf8() + "'\n";
    Driver drv;
    drv.answers = {QStringLiteral("立即安装")};
    drv.on_box = [&](const Seen& s) {
        if (s.title == QStringLiteral("更新已就绪"))
            put_installer(QStringLiteral("9.9.9"), swapped);  // the file and a record that matches it
    };
    start_update_flow(nullptr, info_for(script), QStringLiteral("1.0"));
    install_settled();
    EXPECT_EQ(drv.titles(), QStringList({"正在下载更新", "更新已就绪", "无法启动安装程序"}));
    spin_until_limit([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(QFileInfo::exists(other_marker));
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(names(), QStringList());
}

TEST_F(FlowTest, StartupOffer)
{
    Driver drv;
    EXPECT_FALSE(offer_downloaded_on_startup(nullptr, QStringLiteral("1.0")));
    EXPECT_TRUE(drv.seen.empty());

    // A byte appended after the download: not offered, not started.
    const QByteArray script = installer_script();
    announce(QStringLiteral("9.9.9"), script);
    const QString exe = put_installer(QStringLiteral("9.9.9"), script);
    {
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n");
    }
    EXPECT_FALSE(offer_downloaded_on_startup(nullptr, QStringLiteral("1.0")));
    EXPECT_TRUE(drv.seen.empty());

    put_installer(QStringLiteral("9.9.9"), script);
    // Whole and with its record, but no manifest of this run names it yet:
    // it waits for the check.
    note_manifest(std::nullopt);
    EXPECT_FALSE(offer_downloaded_on_startup(nullptr, QStringLiteral("1.0")));
    EXPECT_TRUE(drv.seen.empty());
    announce(QStringLiteral("9.9.9"), script);
    drv.answers = {QStringLiteral("立即安装")};
    EXPECT_TRUE(offer_downloaded_on_startup(nullptr, QStringLiteral("1.0")));
    ASSERT_EQ(drv.seen.size(), 1u);
    EXPECT_EQ(drv.seen[0].title, QStringLiteral("更新已就绪"));
    EXPECT_EQ(drv.seen[0].text, QStringLiteral("新版本 v9.9.9 已经下载好了。"));
    EXPECT_EQ(drv.seen[0].info, QStringLiteral("现在安装？程序会关闭，装完自动重新打开。\n选「稍后」也可以，下次打开程序还会问你。"));
    EXPECT_EQ(drv.seen[0].buttons, QStringList({"立即安装", "稍后"}));
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(marker); }));
    install_settled();
    EXPECT_EQ(quits, 1);

    // A start that fails is said as the account menu's install says it.
    drv.seen.clear();
    QFile::remove(marker);
    put_installer(QStringLiteral("9.9.9"), "#!/no/such/interpreter\n");
    announce(QStringLiteral("9.9.9"), "#!/no/such/interpreter\n");
    drv.answers = {QStringLiteral("立即安装")};
    EXPECT_TRUE(offer_downloaded_on_startup(nullptr, QStringLiteral("1.0")));
    install_settled();
    ASSERT_EQ(drv.titles(), QStringList({"更新已就绪", "无法启动安装程序"}));
    EXPECT_EQ(drv.seen[1].text, QStringLiteral("请手动打开这个文件安装：\n") + exe);
    EXPECT_EQ(quits, 1);

    // Offered by its record, then found changed at "立即安装" (same size, the
    // record untouched): removed, not started, and said on screen, not only
    // in the log.
    drv.seen.clear();
    put_installer(QStringLiteral("9.9.9"), script);
    announce(QStringLiteral("9.9.9"), script);
    {
        QByteArray changed = script;
        changed[changed.size() - 2] = 'X';
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(changed);
    }
    drv.answers = {QStringLiteral("立即安装")};
    EXPECT_TRUE(offer_downloaded_on_startup(nullptr, QStringLiteral("1.0")));
    install_settled();
    ASSERT_EQ(drv.titles(), QStringList({"更新已就绪", "无法启动安装程序"}));
    EXPECT_EQ(drv.seen[1].text, QStringLiteral("完整性校验未通过（文件可能损坏或被换过），已删除，请重试"));
    EXPECT_EQ(drv.seen[1].icon, QMessageBox::Warning);
    EXPECT_FALSE(QFileInfo::exists(exe));
    EXPECT_THAT(ui_log_text().toStdString(), HasSubstr("[WARN] offer_downloaded_on_startup | 安装包与下载时的校验不符"));
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(quits, 1);
}

namespace {

// Holds the installer's verified copy at its second block until released
// (never for good), so that a test acts while the copy is under way.
struct HeldCopy {
    std::atomic<int> blocks{0};
    std::atomic<bool> release{false};
    HeldCopy()
    {
        updater::detail::copy_block_hook = [this] {
            if (++blocks == 2)
                for (int i = 0; i < 2000 && !release; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
    }
    // Call once the copy has ended.
    ~HeldCopy() { updater::detail::copy_block_hook = nullptr; }
    bool reached() { return wait_until([this] { return blocks.load() >= 2; }); }
};

// An installer of three copy blocks and a bit that writes its marker.
QByteArray three_blocks(const QByteArray& script)
{
    QByteArray big = script + "#";
    big.append(QByteArray(3 << 20, 'z'));
    big.append('\n');
    return big;
}

}  // namespace

// The verified copy is made off the window's thread: while it is under way
// (held at its second block) the window's events run, a note says what goes
// on, and a second "立即安装" starts nothing; once it ends, the installer runs
// and the program quits.
TEST_F(FlowTest, TheInstallCopyLeavesTheWindowResponsive)
{
    const QByteArray big = three_blocks(installer_script());
    const QString exe = put_installer(QStringLiteral("9.9.9"), big);
    announce(QStringLiteral("9.9.9"), big);
    HeldCopy held;
    Driver drv;
    drv.answers = {QStringLiteral("立即安装"), QStringLiteral("立即安装")};
    ask_install(nullptr, exe, QStringLiteral("9.9.9"));
    ASSERT_TRUE(held.reached());
    int blocks_when_ran = -1;
    QTimer::singleShot(0, [&] { blocks_when_ran = held.blocks.load(); });
    ASSERT_TRUE(wait_until([&] { return blocks_when_ran >= 0; }));
    EXPECT_EQ(blocks_when_ran, 2);  // it ran while the copy was held
    EXPECT_TRUE(installer_starting());
    QDialog* note = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("install_note") && w->isVisible())
            note = qobject_cast<QDialog*>(w);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->findChild<QLabel*>("lb")->text(),
              QStringLiteral("正在校验安装包 v9.9.9 …\n校验通过后程序会关闭并开始安装。"));
    ask_install(nullptr, exe, QStringLiteral("9.9.9"));  // pressed again meanwhile
    EXPECT_EQ(quits, 0);
    held.release = true;
    install_settled();
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(marker); }));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(drv.titles(), QStringList({"更新已就绪", "更新已就绪"}));
    EXPECT_EQ(QDir(folder()).entryList({QStringLiteral(".run-*")}, QDir::Dirs | QDir::Hidden).size(), 1);
    ASSERT_TRUE(wait_until([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("install_note"))
                return false;
        return true;
    }));
}

// The window that asked goes while the copy is checked (the program ends):
// nobody is left to tell, but an installer found changed is still removed,
// never started, and the log says so.
TEST_F(FlowTest, AnInstallerFoundChangedAfterItsWindowWentIsLogged)
{
    const QByteArray big = three_blocks(installer_script());
    const QString exe = put_installer(QStringLiteral("9.9.9"), big);
    announce(QStringLiteral("9.9.9"), big);
    {
        QByteArray changed = big;
        changed[changed.size() - 2] = 'y';  // same size, its record untouched
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(changed), changed.size());
    }
    HeldCopy held;
    Driver drv;
    drv.answers = {QStringLiteral("立即安装")};
    auto window = std::make_unique<QWidget>();
    ask_install(window.get(), exe, QStringLiteral("9.9.9"));
    ASSERT_TRUE(held.reached());
    window.reset();
    held.release = true;
    install_settled();
    EXPECT_EQ(drv.titles(), QStringList({"更新已就绪"}));
    EXPECT_FALSE(QFileInfo::exists(exe));
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(quits, 0);
    EXPECT_THAT(ui_log_text().toStdString(), HasSubstr("[WARN] ask_install | 安装包与下载时的校验不符"));
}

// An update folder that is not the operator's alone (a link, or another
// user's folder that others may write) is never used: nothing in it is
// offered, started or removed, nothing is downloaded to it, its mode stays,
// and the log and the box say why.
TEST_F(FlowTest, AnUpdateFolderNotOursAloneIsNeverUsed)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool link;        // the update folder is a link to the planted folder
        bool foreign;     // the planted folder is another user's, open to all (needs root)
    } rows[] = {
        {"a link to a folder of ours", true, false},
        {"a link to another user's open folder", true, true},
        {"another user's open folder in its place", false, true},
    };
    const QByteArray script = installer_script();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.foreign && !root) {
            std::cout << "skipped without root (another user's folder): " << row.name << "\n";
            continue;
        }
        QFile::remove(folder());
        QDir(folder()).removeRecursively();
        const QString planted = row.link ? home.file(QStringLiteral("elsewhere-%1").arg(row.foreign)) : folder();
        ASSERT_TRUE(QDir().mkpath(planted));
        const QString exe = QDir(planted).filePath(QStringLiteral("Setup-Orlavex-v9.9.9.exe"));
        const QString old = QDir(planted).filePath(QStringLiteral("Setup-Orlavex-v0.5.exe"));
        home.write(QDir(home.path()).relativeFilePath(exe), script);
        home.write(QDir(home.path()).relativeFilePath(old), "an older one");
        ASSERT_TRUE(write_installer_record(exe, sha_of(script), script.size()));
        const mode_t mode = row.foreign ? 0777 : 0755;
        ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), mode), 0);
        if (row.foreign) {
            for (const QString& p : QStringList{planted, exe, old, exe + QStringLiteral(".sha256")})
                ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
        }
        if (row.link) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(folder()).absolutePath()));
            ASSERT_TRUE(QFile::link(planted, folder()));
        }
        const QStringList before = QDir(planted).entryList(QDir::Files, QDir::Name);
        // The installer as the program would name it: in the update folder.
        const QString named = QDir(folder()).filePath(QFileInfo(exe).fileName());

        Driver drv;
        EXPECT_EQ(find_downloaded(QStringLiteral("1.0")), std::nullopt);
        EXPECT_FALSE(offer_downloaded_on_startup(nullptr, QStringLiteral("1.0")));
        EXPECT_TRUE(drv.seen.empty());
        EXPECT_EQ(cleanup_stale(QStringLiteral("1.0"), QStringLiteral("2.0")), 0);
        EXPECT_EQ(start_verified_installer(named), InstallerStart::refused);
        EXPECT_THROW(setup_path(QStringLiteral("9.9.9")), std::system_error);

        // The account menu's entry and a new download say why.
        drv.answers = {QStringLiteral("立即安装")};
        ask_install(nullptr, named, QStringLiteral("9.9.9"));
        install_settled();
        start_update_flow(nullptr, info_for(script), QStringLiteral("1.0"));
        ASSERT_EQ(drv.titles(), QStringList({"更新已就绪", "更新", "更新"}));
        for (int i : {1, 2}) {
            EXPECT_THAT(drv.seen[i].text.toStdString(), HasSubstr("更新文件夹"));
            EXPECT_THAT(drv.seen[i].text.toStdString(), HasSubstr("为安全起见，不在这里下载、提供或启动安装包。"));
            EXPECT_THAT(drv.seen[i].text.toStdString(), HasSubstr("https://orlavex.example/download"));
        }
        EXPECT_THAT(drv.seen[1].text.toStdString(), HasSubstr(row.link ? "是一个链接" : "不属于当前用户"));
        EXPECT_EQ(fake->requests().size(), 0u);

        EXPECT_FALSE(QFileInfo::exists(marker));
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(QDir(planted).entryList(QDir::Files, QDir::Name), before);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(planted).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        const QString log = ui_log_text();
        EXPECT_EQ(log.count(row.link ? QStringLiteral("更新文件夹 %1 是一个链接").arg(folder())
                                     : QStringLiteral("更新文件夹 %1 不属于当前用户").arg(folder())),
                  1)
            << log.toStdString();
    }

    // A real folder of ours again: used as before.
    QFile::remove(folder());
    QDir(folder()).removeRecursively();
    EXPECT_EQ(update_dir(), folder());
}

// A download that never got a byte says what stopped it and that nothing is
// on disk; it claims no kept parts and no deleted ones.
TEST_F(FlowTest, ADownloadThatGotNothingSaysWhy)
{
    const QByteArray content = file_bytes(300000, 29);
    const struct {
        const char* name;
        QString url;
        const char* says;
    } rows[] = {
        {"a file address", QStringLiteral("file:///etc/passwd"), "没下到安装包：下载地址用不了（unknown url type: file:///etc/passwd）"},
        {"a 404", url("/missing.exe"), "没下到安装包：服务器回复 HTTP 404（Not Found）"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UpdateInfo info = info_for(content);
        info.url = row.url;
        Driver drv;
        drv.answers = {QStringLiteral("关闭")};
        start_update_flow(nullptr, info, QStringLiteral("1.0"));
        ASSERT_EQ(drv.titles(), QStringList({"正在下载更新", "下载失败"}));
        EXPECT_EQ(drv.seen[1].text, QString::fromUtf8(row.says));
        EXPECT_EQ(drv.seen[1].info, QStringLiteral("一个字节也没下到，磁盘上没有留下任何文件。"));
        EXPECT_EQ(names(), QStringList());
    }
    EXPECT_EQ(failed_details(0, true), QStringLiteral("下好的部分都已删除，重试会从头重新下载。"));
}
