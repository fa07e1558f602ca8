// Runs one watch pass of the generation client, or the take-over of the
// tasks another start left in its data folder, and, when asked, dies at a
// named step the way a crash or a power cut would: _exit(9), nothing flushed,
// nothing cleaned up.
//
//   ovx_gen_pass --app DIR --srv URL --ca FILE [--key K] [--take-over-from APP_DIR]
//                [--crash-at STEP [--crash-task ID]]
//
// Prints the result as one JSON line; exit 3 when the pass failed.

#include "modules/video_engine/context.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/paths.h"
#include "modules/video_engine/task_takeover.h"
#include "modules/video_engine/watch.h"

#include <QDir>

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

using namespace ovx;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto value = [&](const QString& name) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
    };
    const QString crash_at = value(QStringLiteral("--crash-at"));
    const QString crash_task = value(QStringLiteral("--crash-task"));

    GenContext ctx = GenContext::system();
    ctx.release = false;
    ctx.srv = value(QStringLiteral("--srv"));
    ctx.ca_file = value(QStringLiteral("--ca"));
    try {
        init_paths(ctx, value(QStringLiteral("--app")));
        const auto crash = [&](const char* step, const QString& task_id) {
            if (!crash_at.isEmpty() && crash_at == QLatin1String(step) &&
                (crash_task.isEmpty() || crash_task == task_id))
                ::_exit(9);
        };
        if (const QString from = value(QStringLiteral("--take-over-from")); !from.isEmpty()) {
            GenContext there = ctx;
            there.paths = GenPaths::under(QDir(from).filePath(QStringLiteral("video_data")));
            TakeOverOptions o;
            o.on_step = crash;
            const TaskTakeOver t = take_over_tasks(ctx, there, o);
            const Json out{{"taken", t.taken}, {"left", t.left}, {"trouble", t.trouble.toStdString()}};
            std::printf("%s\n", json_dump(out).c_str());
            return 0;
        }
        ScanOptions opts;
        opts.on_step = crash;
        const ScanResult r = scan_once(ctx, value(QStringLiteral("--key")), opts);
        Json out{{"changed", Json::array()}, {"downloaded", Json::array()}, {"all_done", r.all_done}};
        for (const QString& s : r.changed)
            out["changed"].push_back(s.toStdString());
        for (const QString& s : r.downloaded)
            out["downloaded"].push_back(s.toStdString());
        std::printf("%s\n", json_dump(out).c_str());
        return 0;
    } catch (const GenError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}
