// The stand-in service with its generation routes, on its own, for driving the
// real program's generation page by hand or from a script, and for the
// benchmark's large download:
//
//   fake_generation --dir D [--token T --balance N] [--upstream-key K] [--big-mb N] [--runs R] [--clip]
//                   [--submit-delay-ms MS] [--submit-drop] [--submit-answer STATUS]
//
// It makes its certificate in D, prints "port N", "ca FILE" and "origin URL",
// serves N MiB of bytes at /files/big.bin and, with --clip, the test clip at
// /files/clip.mp4 (for records whose result is downloaded again), when asked,
// and runs until it is
// terminated. New tasks run once (R times with --runs), then succeed with a
// short test clip. With --submit-delay-ms a submission is charged at once and
// answered that much later; with --submit-drop it is charged and its
// connection dropped without an answer; with --submit-answer it is charged and
// answered with that status: 200 without a task id, any other with the
// service's words {"detail": "服务繁忙，请稍后再试"}.

#include "support/fake_generation.h"
#include "support/fake_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::test;

namespace {

int g_sig_fds[2] = {-1, -1};

void on_signal(int)
{
    const char c = 1;
    (void)!::write(g_sig_fds[0], &c, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto value = [&](const QString& name, const QString& fallback = {}) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    const QString dir = value(QStringLiteral("--dir"));
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: fake_generation --dir D [--token T --balance N] [--upstream-key K] [--big-mb N]\n");
        return 2;
    }
    QDir().mkpath(dir);
    std::unique_ptr<FakeService> fake;
    try {
        fake = std::make_unique<FakeService>(FakeService::Options{true, dir});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    FakeGeneration gen(*fake);
    const QString token = value(QStringLiteral("--token"));
    if (!token.isEmpty())
        gen.add_token(token, value(QStringLiteral("--balance"), QStringLiteral("100")).toDouble());
    const QString key = value(QStringLiteral("--upstream-key"));
    if (!key.isEmpty())
        gen.upstream_key = key;
    gen.submit_delay_ms = value(QStringLiteral("--submit-delay-ms"), QStringLiteral("0")).toInt();
    gen.submit_drop = args.contains(QStringLiteral("--submit-drop"));
    if (const int status = value(QStringLiteral("--submit-answer"), QStringLiteral("0")).toInt(); status > 0) {
        const FakeHandler charge = fake->handler("POST", "/api/submit");
        fake->route("POST", "/api/submit", [charge, status](const FakeRequest& req) {
            const FakeReply r = charge(req);
            if (r.status != 200)
                return r;
            return status == 200 ? FakeReply::json({{"charged", 1.08}})
                                 : FakeReply::error(status, QStringLiteral(u"服务繁忙，请稍后再试"));
        });
    }
    const int runs = value(QStringLiteral("--runs"), QStringLiteral("1")).toInt();
    if (runs > 1) {
        std::vector<Json> life(size_t(runs), FakeGeneration::running(QStringLiteral(u"生成中")));
        life.push_back(FakeGeneration::success_clip());
        for (int i = 0; i < 100; ++i)
            gen.next_lives.push_back(life);
    }
    const int big_mb = value(QStringLiteral("--big-mb"), QStringLiteral("0")).toInt();
    if (big_mb > 0) {
        // The test clip and a "free" box of random bytes after it, N MB in
        // all: a result that reads whole, as a saved result must.
        const QByteArray clip = FakeGeneration::clip_bytes();
        QByteArray big(qsizetype(big_mb) << 20, Qt::Uninitialized);
        QRandomGenerator rng(7);
        rng.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        std::memcpy(big.data(), clip.constData(), size_t(clip.size()));
        const quint32 free_size = quint32(big.size() - clip.size());
        const char head[8] = {char(free_size >> 24), char(free_size >> 16), char(free_size >> 8), char(free_size),
                              'f', 'r', 'e', 'e'};
        std::memcpy(big.data() + clip.size(), head, 8);
        fake->serve_file("/files/big.bin", big);
    }
    if (args.contains(QStringLiteral("--clip")))
        fake->serve_file("/files/clip.mp4", FakeGeneration::clip_bytes());
    std::printf("port %u\nca %s\norigin %s\n", unsigned(fake->port()), fake->ca_file().toLocal8Bit().constData(),
                fake->origin().toLocal8Bit().constData());
    std::fflush(stdout);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_sig_fds) == 0) {
        std::signal(SIGTERM, on_signal);
        std::signal(SIGINT, on_signal);
        auto* n = new QSocketNotifier(g_sig_fds[1], QSocketNotifier::Read, &app);
        QObject::connect(n, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    }
    const int rc = app.exec();
    fake.reset();
    return rc;
}
