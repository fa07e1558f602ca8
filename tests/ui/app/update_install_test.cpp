// The window's offer of an update at start-up, and its update check when the
// window closes.
#include "common/app_files.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "config/abort.h"
#include "modules/service/call.h"
#include "modules/updater/page/update_flow.h"
#include "modules/updater/updater.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"
#include "ui/startup/exit_path.h"
#include "version/version.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace ovx;
using namespace ovx::test;

// An installer left for later is offered once the window's start-up check has
// fetched a manifest that names it with its digest, started on "立即安装" (the
// verified copy) and the window quits through its exit path, so the UI log
// ends with "[EXIT]" and the process with code 0. Without such a manifest
// (the service not reached) it is not offered.
TEST(MainWindowUpdate, AnInstallerOnDiskIsOfferedOnlyOnceTheManifestVouchesForIt)
{
    TempDir data;
    const QByteArray old_home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString marker = data.file(QStringLiteral("installed"));
    const QByteArray script = "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n";
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex());
    const QString exe = QDir(update_dir()).filePath(QStringLiteral("Setup-Orlavex-v99.0.exe"));
    {
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script);
    }
    ASSERT_TRUE(write_installer_record(exe, sha, script.size()));
    note_manifest(std::nullopt);

    int ended = -1;
    const ExitSteps saved = exit_steps();
    exit_steps().flush_pending = [] {};
    exit_steps().wait_used_flushed = [](double) { return true; };
    detail::end_process_hook = [&](int code) { ended = code; };
    QStringList titles;
    updater::detail::dialog_hook = [&](QDialog& d) {
        auto* box = qobject_cast<QMessageBox*>(&d);
        ASSERT_NE(box, nullptr);
        titles << box->windowTitle();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("立即安装"))
                QTimer::singleShot(0, b, [b] { b->click(); });
    };

    // The service cannot be reached: no manifest, no offer.
    configure_service(ServiceConfig{QStringLiteral("https://127.0.0.1:1"), {}});
    {
        WindowFixture f;
        spin(4000);
        EXPECT_TRUE(titles.isEmpty());
        EXPECT_EQ(ended, -1);
    }

    FakeService fake;
    fake.route("GET", "/api/version", [&](const FakeRequest&) {
        return FakeReply::json(Json{{"version", "99.0"}, {"url", u8(fake.origin() + "/setup.exe")},
                                    {"size", script.size()}, {"sha256", u8(sha)}});
    });
    configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
    {
        WindowFixture f;
        session_begin(APP_VERSION);
        QElapsedTimer t;
        t.start();
        while (ended < 0 && t.elapsed() < test_limit_ms(30000))
            spin(20);
        EXPECT_EQ(titles, QStringList({"更新已就绪"}));
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(fake.count("/setup.exe"), 0);  // nothing downloaded again
        const QStringList lines = QString::fromUtf8(read_all(UI_LOG_FILE())).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().contains(QStringLiteral("[EXIT]"))) << lines.last().toStdString();
    }
    QElapsedTimer w;
    w.start();
    while (!QFile::exists(marker) && w.elapsed() < test_limit_ms(30000))
        spin(20);
    EXPECT_TRUE(QFile::exists(marker));

    updater::detail::dialog_hook = nullptr;
    note_manifest(std::nullopt);
    configure_service(ServiceConfig{});
    set_install_quit(nullptr);
    detail::end_process_hook = nullptr;
    exit_steps() = saved;
    clear_abort();
    qputenv("XDG_DATA_HOME", old_home);
}

// A window closed while its update check still waits for the service's answer
// (longer than the window waits for it): the check ends by itself later, and
// closing the window does not end the program.
TEST(MainWindowUpdate, ClosedWhileTheCheckStillWaits)
{
    FakeService fake;
    std::atomic<int> asked{0};
    fake.route("GET", "/api/version", [&asked](const FakeRequest&) {
        ++asked;
        FakeReply r = FakeReply::json(Json{{"version", "0.0.1"}});
        r.delay_ms = 5000;
        return r;
    });
    configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
    auto checker_running = [] {
        for (const LiveThread& t : live_threads())
            if (t.name == QStringLiteral("UpdateChecker") && t.running())
                return true;
        return false;
    };
    {
        WindowFixture f;
        QElapsedTimer t;
        t.start();
        while (asked.load() == 0 && t.elapsed() < test_limit_ms(30000))
            spin(20);
        ASSERT_GT(asked.load(), 0);
        EXPECT_TRUE(checker_running());
    }
    QElapsedTimer t;
    t.start();
    while (checker_running() && t.elapsed() < test_limit_ms(60000))
        spin(20);
    EXPECT_FALSE(checker_running());
    spin(50);  // the finished check's own deletion
    configure_service(ServiceConfig{});
}
