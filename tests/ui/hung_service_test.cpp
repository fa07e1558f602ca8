// The real program against a service that answers one byte a second: the
// program goes on, and a termination request ends it through its exit path
// whatever its calls are doing.
#include "common/json.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The program in a folder of its own, its service the stand-in.
struct HungServiceProgram {
    ovx::test::TempDir dir;
    ovx::test::TempDir data;
    ovx::test::TempDir runtime;
    // Declared after the folders, so it is destroyed before them and the process object is gone by
    // the time they are.
    QProcess proc;

    explicit HungServiceProgram(const ovx::test::FakeService& fake)
    {
        const QString exe = dir.file(QStringLiteral("orlavex"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(OVX_APP_BIN), exe));
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
        dir.write(QStringLiteral("halvane_settings.json"),
                  ovx::json_dump_bytes(ovx::Json{{"service_base", ovx::u8(fake.origin())},
                                                 {"service_ca_file", ovx::u8(fake.ca_file())}},
                                       ovx::JsonStyle::compact()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        // Keeps a value set in the environment of the test run from reaching the program.
        env.remove(QStringLiteral("OVX_SRV"));
        proc.setProcessEnvironment(env);
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start(exe, {});
        EXPECT_TRUE(proc.waitForStarted(ovx::test::test_limit_ms(10000)));
    }
    ~HungServiceProgram()
    {
        // A failed ASSERT leaves the test early with the program still running; it is killed here
        // so that it does not outlive its folders.
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(ovx::test::test_limit_ms(5000));
        }
    }
    // Reads the file anew on each call, which is what lets the test poll it for new lines.
    QString log() const { return QString::fromUtf8(ovx::test::read_all(dir.file(QStringLiteral("ovx_ui.log")))); }
};

}  // namespace

TEST(HungService, TerminationEndsTheProgramWhileItsCheckTrickles)
{
    ovx::test::FakeService fake;
    std::atomic<int> asked{0};
    fake.route("GET", "/api/version", [&asked](const ovx::test::FakeRequest&) {
        ++asked;
        // At one byte a second the 600 characters of notes alone take ten minutes, far beyond the
        // unscaled waits of 60 s and 15 s that follow, so the answer is still incomplete when the
        // signal is sent.
        ovx::test::FakeReply r = ovx::test::FakeReply::json(ovx::Json{{"version", "0.0.1"}, {"notes", std::string(600, 'n')}});
        r.chunk_bytes = 1;
        r.chunk_delay_ms = 1000;
        return r;
    });
    HungServiceProgram app(fake);
    // Only once the request has arrived is a call known to be pending; everything after this line
    // happens during it.
    ASSERT_TRUE(fake.wait_for("/api/version", 1, std::chrono::milliseconds(ovx::test::test_limit_ms(60000))));
    // The window stands and its start-up goes on while the answer trickles.
    QElapsedTimer t;
    t.start();
    while (!app.log().contains(QStringLiteral("[启动] 卡片已载入")) && t.elapsed() < ovx::test::test_limit_ms(60000))
        QThread::msleep(50);
    // The loop also ends on its time limit, so the line is looked for once more.
    EXPECT_TRUE(app.log().contains(QStringLiteral("[启动] 卡片已载入"))) << app.log().toStdString();
    EXPECT_EQ(app.proc.state(), QProcess::Running);

    ::kill(pid_t(app.proc.processId()), SIGTERM);
    // Ending within this limit means the program did not wait for the rest of the answer.
    ASSERT_TRUE(app.proc.waitForFinished(ovx::test::test_limit_ms(15000)));
    // A process killed by an unhandled SIGTERM would be reported as CrashExit, so this and the
    // status 0 show that the program ended itself.
    EXPECT_EQ(app.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.proc.exitCode(), 0);
    const QStringList lines = app.log().split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QStringLiteral("[EXIT]"))) << lines.last().toStdString();
    // The stalled check was neither repeated nor joined by a second one.
    EXPECT_EQ(asked.load(), 1);
}
