// The stand-in service on its own, for driving the real program by hand or
// from a script:
//
//   fake_service --dir D [--version 0.1.5.0] [--notes TEXT | --notes-file F]
//                [--user NAME --password PW --token TOKEN --balance N --email E]
//                [--notice JSON] [--notice-file F]
//                [--installer FILE [--chunk BYTES --delay MS] [--flip-byte N]]
//
// --notice-file: the notice handed out with each heartbeat is read from F as
// the beat arrives (no file, or not JSON: none), so a script can change it
// between starts of the program.
// --trickle PATHS [--trickle-ms MS]: each of the comma-separated paths (say
// /api/password,/api/feedback) answered {"ok": true, …} one byte every MS ms
// (1000 by default): a server that never quite answers.
// --lose-answer PATHS: each of the comma-separated paths does its work as
// usual, and a success's answer is lost (the connection dropped without a
// byte): a change made whose answer never came.
// --notes-file: the manifest's notes are the text of F (a thousand lines, say).
// --refuse-version-file: every update check refused with the text of F as its
// "detail"; --trickle-version MS: the manifest answered one byte every MS ms.
// --installer serves FILE at /files/setup.exe and announces its size and
// SHA-256 with the version; --chunk and --delay trickle every reply of it,
// --flip-byte serves it with that byte inverted (the digest then fails).
//
// It makes its certificate in D, prints "port N" and "ca FILE" (also written
// to D/fake_service.json), logs every request as one JSON line to
// D/requests.jsonl and runs until it is terminated.

#include "support/fake_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <mutex>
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
        std::fprintf(stderr, "usage: fake_service --dir D [--version V] [--user U --password P --token T "
                             "--balance N --email E] [--notice JSON] [--notice-file F] "
                             "[--installer FILE [--chunk B --delay MS] [--flip-byte N]] [--refuse-password TEXT] "
                             "[--refuse-version TEXT | --refuse-version-file F] [--notes-file F] "
                             "[--trickle-version MS] [--trickle PATHS [--trickle-ms MS]] [--lose-answer PATHS]\n");
        return 2;
    }
    QDir().mkpath(dir);

    FakeServiceState state;
    std::unique_ptr<FakeService> fake;
    try {
        fake = std::make_unique<FakeService>(FakeService::Options{true, dir});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    install_service_routes(*fake, state);
    {
        std::lock_guard lk(state.mu);
        auto file_text = [&](const QString& flag) {
            QFile in(value(flag));
            return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
        };
        if (args.contains(QStringLiteral("--version"))) {
            const QString notes = args.contains(QStringLiteral("--notes-file"))
                                      ? file_text(QStringLiteral("--notes-file"))
                                      : value(QStringLiteral("--notes"), QStringLiteral("修复若干问题"));
            state.manifest = Json{{"version", u8(value(QStringLiteral("--version")))},
                                  {"url", u8(fake->origin() + QStringLiteral("/files/setup.exe"))},
                                  {"notes", u8(notes)}};
        }
        const QString installer = value(QStringLiteral("--installer"));
        if (!installer.isEmpty()) {
            QFile in(installer);
            if (!in.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(installer));
                return 1;
            }
            const QByteArray bytes = in.readAll();
            FileRouteOptions opts;
            opts.chunk_bytes = value(QStringLiteral("--chunk"), QStringLiteral("0")).toInt();
            opts.chunk_delay_ms = value(QStringLiteral("--delay"), QStringLiteral("0")).toInt();
            opts.flip_byte_at = value(QStringLiteral("--flip-byte"), QStringLiteral("-1")).toLongLong();
            fake->serve_file("/files/setup.exe", bytes, opts);
            if (state.manifest.is_object()) {
                state.manifest["size"] = bytes.size();
                state.manifest["sha256"] =
                    QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
            }
        }
        const QString user = value(QStringLiteral("--user"));
        if (!user.isEmpty()) {
            state.accounts[user] = FakeAccount{user, value(QStringLiteral("--password")), value(QStringLiteral("--email")),
                                               value(QStringLiteral("--balance"), QStringLiteral("0")).toDouble()};
            const QString token = value(QStringLiteral("--token"));
            if (!token.isEmpty())
                state.tokens[token] = user;
        }
        const QString notice = value(QStringLiteral("--notice"));
        if (!notice.isEmpty())
            state.notice = json_parse(notice.toUtf8()).value_or(Json());
        // Every password change refused with these words (a long refusal).
        const QString refusal = value(QStringLiteral("--refuse-password"));
        if (!refusal.isEmpty())
            fake->route("POST", "/api/password", [refusal](const FakeRequest&) { return FakeReply::error(400, refusal); });
        // Every update check refused with these words (markup, say, or a
        // thousand lines from a file).
        const QString version_refusal = args.contains(QStringLiteral("--refuse-version-file"))
                                            ? file_text(QStringLiteral("--refuse-version-file"))
                                            : value(QStringLiteral("--refuse-version"));
        if (!version_refusal.isEmpty())
            fake->route("GET", "/api/version",
                        [version_refusal](const FakeRequest&) { return FakeReply::error(503, version_refusal); });
        for (const QString& path : value(QStringLiteral("--lose-answer")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const FakeHandler service = fake->handler("POST", path.toUtf8());
            if (service)
                fake->route("POST", path.toUtf8(), [service](const FakeRequest& req) {
                    FakeReply r = service(req);
                    return r.status >= 200 && r.status < 300 ? FakeReply::dropped() : r;
                });
        }
        const QString trickled = value(QStringLiteral("--trickle"));
        const int every_ms = value(QStringLiteral("--trickle-ms"), QStringLiteral("1000")).toInt();
        for (const QString& path : trickled.split(QLatin1Char(','), Qt::SkipEmptyParts))
            fake->route("*", path.toUtf8(), [every_ms](const FakeRequest&) {
                FakeReply r = FakeReply::json(Json{{"ok", true}, {"pad", std::string(600, ' ')}});
                r.chunk_bytes = 1;
                r.chunk_delay_ms = std::max(1, every_ms);
                return r;
            });
        // The manifest one byte at a time (a server that never quite answers).
        const int trickle_ms = value(QStringLiteral("--trickle-version"), QStringLiteral("0")).toInt();
        if (trickle_ms > 0)
            fake->route("GET", "/api/version", [&state, trickle_ms](const FakeRequest&) {
                std::lock_guard lk(state.mu);
                Json m = state.manifest.is_object() && !state.manifest.empty() ? state.manifest
                                                                                 : Json{{"version", "0.0.1"}};
                m["pad"] = std::string(600, ' ');  // ten minutes at one byte a second
                FakeReply r = FakeReply::json(m);
                r.chunk_bytes = 1;
                r.chunk_delay_ms = trickle_ms;
                return r;
            });
    }

    auto log = std::make_shared<QFile>(QDir(dir).filePath(QStringLiteral("requests.jsonl")));
    log->open(QIODevice::WriteOnly | QIODevice::Append);
    auto log_mu = std::make_shared<std::mutex>();
    const QString notice_file = value(QStringLiteral("--notice-file"));
    fake->on_request([log, log_mu, notice_file, &state](const FakeRequest& r) {
        if (!notice_file.isEmpty() && r.path == "/api/heartbeat") {
            QFile nf(notice_file);
            const auto n = nf.open(QIODevice::ReadOnly) ? json_parse(nf.readAll()) : std::nullopt;
            std::lock_guard lk(state.mu);
            state.notice = n.value_or(Json());
        }
        Json headers = Json::array();
        for (const auto& [k, v] : r.headers)
            headers.push_back(Json::array({k.toStdString(), v.toStdString()}));
        const Json line{{"t", double(QDateTime::currentMSecsSinceEpoch()) / 1000.0},
                        {"method", r.method.toStdString()}, {"path", r.path.toStdString()},
                        {"query", r.query.toStdString()}, {"headers", headers}, {"body", r.body.toStdString()}};
        std::lock_guard lk(*log_mu);
        log->write(json_dump_bytes(line, JsonStyle::compact()) + "\n");
        log->flush();
    });

    const Json info{{"port", fake->port()}, {"ca", u8(fake->ca_file())}, {"origin", u8(fake->origin())}};
    QFile f(QDir(dir).filePath(QStringLiteral("fake_service.json")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(json_dump_bytes(info, JsonStyle::spaced()));
    f.close();
    std::printf("port %u\nca %s\n", unsigned(fake->port()), fake->ca_file().toLocal8Bit().constData());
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
