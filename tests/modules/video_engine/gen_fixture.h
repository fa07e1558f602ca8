#pragma once
// A generation client on a temporary folder: its own context (owner mode
// allowed, a fixed clock, a home folder of its own), optionally talking to a
// stand-in service with the generation routes.

#include "common/json.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/paths.h"
#include "support/fake_generation.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>

#include <memory>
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
    void set_token(const QString& token) const
    {
        write(ctx.paths.token_file(),
              json_dump_bytes(Json{{"token", token.toStdString()}, {"username", "u"}, {"auto_login", true}},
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

}  // namespace ovx::test
