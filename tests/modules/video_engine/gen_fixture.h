#pragma once
// A generation client on a temporary folder: its own context (owner mode
// allowed, a fixed clock, a home folder of its own), optionally talking to a
// stand-in service with the generation routes.

#include "common/json.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/paths.h"
#include "modules/video_engine/task_queue.h"
#include "support/fake_generation.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gmock/gmock.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ovx::test {

inline QDateTime fixed_time()
{
    return QDateTime(QDate(2025, 3, 7), QTime(10, 20, 30));
}

struct GenFolder {
    TempDir tmp;
    GenContext ctx;

    explicit GenFolder(bool init = true)
    {
        ctx = GenContext::system();
        ctx.release = false;
        ctx.home = tmp.file(QStringLiteral("home"));
        QDir().mkpath(ctx.home);
        ctx.now = [] { return fixed_time(); };
        if (init)
            init_paths(ctx, tmp.file(QStringLiteral("app")));
    }

    QString data(const QString& name) const { return QDir(ctx.paths.dir).filePath(name); }
    void write(const QString& path, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }
    void set_config(const Json& cfg) const { write(ctx.paths.config, json_dump_bytes(cfg, JsonStyle::pretty(1))); }
    void set_token(const QString& token, const QString& username = QStringLiteral("u")) const
    {
        write(ctx.paths.token_file(),
              json_dump_bytes(Json{{"token", token.toStdString()}, {"username", username.toStdString()}, {"auto_login", true}},
                              JsonStyle::spaced()));
    }
    // The folder results go to (set in config.json).
    QString results() const { return tmp.file(QStringLiteral("results")); }
    void use_results_folder() const
    {
        Json cfg = json_parse(read_all(ctx.paths.config)).value_or(Json::object());
        cfg["out_dir"] = results().toStdString();
        set_config(cfg);
    }
};

// A generation client wired to a stand-in service: token "tok-1" stored, the
// service and the upstream API on the same fake.
struct GenService : GenFolder {
    FakeService fake;
    FakeGeneration gen{fake};

    GenService()
    {
        ctx.srv = fake.origin();
        ctx.ca_file = fake.ca_file();
        gen.add_token(QStringLiteral("tok-1"), 100);
        set_token(QStringLiteral("tok-1"));
        use_results_folder();
    }
    // The stand-in's routes use `gen`, which goes first.
    ~GenService() { fake.stop(); }
    void owner_mode() const
    {
        Json cfg = json_parse(read_all(ctx.paths.config)).value_or(Json::object());
        cfg["mode"] = "owner";
        cfg["upstream_api"] = QString(fake.origin() + QStringLiteral("/")).toStdString();
        cfg["upstream_model"] = "h3";
        set_config(cfg);
    }
};

// Lines of a file as texts (without their breaks).
inline std::vector<std::string> file_lines(const QString& path)
{
    std::vector<std::string> out;
    for (const QByteArray& l : read_all(path).split('\n'))
        if (!l.isEmpty())
            out.push_back(l.toStdString());
    return out;
}

inline std::vector<Json> file_records(const QString& path)
{
    std::vector<Json> out;
    for (const std::string& l : file_lines(path))
        if (auto v = json_parse(QByteArray::fromStdString(l)))
            out.push_back(*v);
    return out;
}

// A pending record as submission writes it.
inline Json pending_record(const QString& id, const QString& out = {})
{
    return Json{{"task_id", id.toStdString()},
                {"out", (out.isEmpty() ? QStringLiteral("出片_%1.mp4").arg(id) : out).toStdString()},
                {"kind", "video"},
                {"count", 1},
                {"dur", 8},
                {"res", "768P"},
                {"ratio", "9:16"},
                {"model", "h3"},
                {"status", "pending"},
                {"submitted", "2025-03-07 10:00:00"},
                {"prompt", "海边的猫"},
                {"images", Json::array()},
                {"cost", nullptr},
                {"refunded", nullptr},
                {"img_params", Json::object()},
                {"charge", 1.08},
                {"billed", 1}};
}

// The queue the crash tests cut short: "ok1", "bad1", "ok2", "bad2" pending,
// the "ok" ones to succeed with the test clip, the "bad" ones to fail; each
// charged 1.08 at the service.
inline void queue_two_good_two_bad(GenService& g)
{
    std::vector<Json> recs;
    {
        std::lock_guard lk(g.gen.mu);
        for (const char* id : {"ok1", "bad1", "ok2", "bad2"}) {
            recs.push_back(pending_record(QString::fromLatin1(id)));
            const bool ok = id[0] == 'o';
            g.gen.lives[QString::fromLatin1(id)] = {ok ? FakeGeneration::success_clip() : FakeGeneration::failure(0.3)};
            g.gen.charges[QString::fromLatin1(id)] = 1.08;
        }
    }
    save_queue(g.ctx, recs);
}

// Runs one watch pass of `g`'s client in the helper process, which dies
// (_exit(9), nothing flushed) at the durable step `crash_step` of the task
// `crash_task` when they are given. Its exit code; -1 when it did not end in time.
inline int run_gen_pass(const GenService& g, const char* crash_step = nullptr, const char* crash_task = nullptr)
{
    QStringList args{QStringLiteral("--app"), QFileInfo(g.ctx.paths.dir).absolutePath(), QStringLiteral("--srv"),
                     g.ctx.srv, QStringLiteral("--ca"), g.ctx.ca_file};
    if (crash_step)
        args << QStringLiteral("--crash-at") << QString::fromLatin1(crash_step) << QStringLiteral("--crash-task")
             << QString::fromLatin1(crash_task);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(OVX_TEST_HELPER_BIN "/ovx_gen_pass"), args);
    if (!p.waitForFinished(test_limit_ms(180000))) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A durable step of the watch pass at which a test kills it, and the task
// whose step it is.
struct PassKill {
    const char* step;
    const char* task;
};

inline void PrintTo(const PassKill& k, std::ostream* os)
{
    *os << k.step << "@" << k.task;
}

// Every durable step of a pass over queue_two_good_two_bad. Dying between a
// refund's "sent" mark and its request leaves it to be asked again once its
// wait is over (the service says "已退款" for one it made).
inline const PassKill kPassKills[] = {
    {"name_reserved", "ok1"},       {"result_renamed", "ok1"},  {"done_committed", "ok2"},
    {"ledger_appended", "ok1"},     {"failed_committed", "bad1"}, {"refund_marked_sent", "bad2"},
    {"refund_replied", "bad1"},     {"refund_committed", "bad2"}, {"ledger_appended", "bad2"},
};

inline std::string pass_kill_name(const ::testing::TestParamInfo<PassKill>& i)
{
    return std::string(i.param.step) + "_" + i.param.task;
}

}  // namespace ovx::test
