/*
 * Generates clips with ffmpeg settings, runs command lists on a pool of threads, and records what
 * a batch asks of ffmpeg so the same work can be timed bare. LoggingFfmpeg's constructor lays out
 * a tool folder with a shell wrapper; each call through it leaves a pair of files, which
 * final_commands later turns into a command list that run_parallel can take. The log folders carry
 * all state between those steps, so clear has to come before the batch to be measured, and
 * final_commands after it.
 */
#include "batch_bench.h"

#include "config/run_tool.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace ovx::bench {

using namespace std::chrono;

test::ClipSpec batch_clip(int width, int height, int kbps, int hue)
{
    test::ClipSpec s;
    s.width = width;
    s.height = height;
    s.fps = "30";
    s.duration = 4.0;
    s.profile = "main";
    s.bframes = 0;
    // For kbps 2000 the rate is 2000k as target, minimum and maximum, with a 1000k buffer, half a
    // second's worth. The 1/30 time base makes a frame one tick.
    const QString rate = QStringLiteral("%1k").arg(kbps);
    s.extra_args = {"-vf", QStringLiteral("noise=alls=30:allf=t+u,hue=h=%1").arg(hue), "-b:v", rate, "-minrate", rate,
                    "-maxrate", rate, "-bufsize", QStringLiteral("%1k").arg(kbps / 2), "-x264-params", "nal-hrd=cbr",
                    "-video_track_timescale", "30"};
    return s;
}

bool run_parallel(const QString& program, const std::vector<QStringList>& commands, int jobs, double* busy_ms)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    std::mutex mu;
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t)
        threads.emplace_back([&] {
            // The atomic increment hands each index to one worker. With 5 commands and 2 jobs,
            // next ends at 7, as both workers step past the end once.
            for (std::size_t i; (i = next++) < commands.size();) {
                RunSpec rs;
                rs.timeout_ms = 900000;
                const auto c0 = steady_clock::now();
                // A failure is only remembered; the remaining commands still run.
                if (!run_tool(program, commands[i], rs).ok())
                    ok = false;
                // Guards the sum, which is added to and not reset, so a caller starts it at zero.
                std::lock_guard lk(mu);
                if (busy_ms)
                    *busy_ms += duration<double, std::milli>(steady_clock::now() - c0).count();
            }
        });
    for (std::thread& t : threads)
        t.join();
    return ok;
}

double bare_concat_copy(const QString& ffmpeg, const std::vector<QStringList>& combos, const QString& into, int jobs,
                        double* busy_ms)
{
    QDir().mkpath(into);
    std::vector<QStringList> cmds;
    for (const QStringList& clips : combos) {
        // The size before the push numbers both files: list_0 goes with out_0.
        const QString list = QDir(into).filePath(QStringLiteral("list_%1.txt").arg(cmds.size()));
        QFile lf(list);
        if (!lf.open(QIODevice::WriteOnly))
            return -1;
        for (const QString& c : clips)
            lf.write(QStringLiteral("file '%1'\n").arg(c).toUtf8());
        lf.close();
        cmds.push_back({"-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy",
                        QDir(into).filePath(QStringLiteral("out_%1.mp4").arg(cmds.size()))});
    }
    // Starts after the lists are written, so only the commands count.
    const auto t0 = steady_clock::now();
    if (!run_parallel(ffmpeg, cmds, jobs, busy_ms))
        return -1;
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

LoggingFfmpeg::LoggingFfmpeg(const QString& dir)
    : home(QDir(dir).filePath("home")), ffmpeg(platform::find_program(QStringLiteral("ffmpeg"))),
      log_dir(QDir(dir).filePath("calls")), times_dir(QDir(dir).filePath("times"))
{
    QDir().mkpath(home + "/ffmpeg");
    QDir().mkpath(log_dir);
    QDir().mkpath(times_dir);
    const QString script = home + "/ffmpeg/ffmpeg";
    QFile sf(script);
    sf.open(QIODevice::WriteOnly);
    // $$ is the wrapper's process id, pairing call.N with time.N. ffmpeg runs as a child, not by
    // exec, so the end time can be written and its exit code passed on.
    sf.write(QStringLiteral("#!/bin/sh\nlog='%1'/call.$$\nfor a in \"$@\"; do printf '%s\\037' \"$a\" >> \"$log\"; done\n"
                            "t0=$(date +%s%N)\n'%2' \"$@\"\nrc=$?\necho \"$t0 $(date +%s%N)\" > '%3'/time.$$\nexit $rc\n")
                 .arg(log_dir, ffmpeg, times_dir)
                 .toUtf8());
    sf.close();
    sf.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::link(platform::find_program(QStringLiteral("ffprobe")), home + "/ffmpeg/ffprobe");
}

void LoggingFfmpeg::clear() const
{
    for (const QString& d : {log_dir, times_dir}) {
        QDir(d).removeRecursively();
        QDir().mkpath(d);
    }
}

std::vector<QStringList> LoggingFfmpeg::final_commands(const QString& into, double* encode_ms,
                                                       long long* encodes) const
{
    std::map<QString, QStringList> last_by_output;  // stage output -> its last call
    QDir logs(log_dir);
    // Oldest first, so a later call to the same output replaces the earlier one in the map.
    const QFileInfoList calls = logs.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& fi : calls) {
        QFile lf(fi.filePath());
        lf.open(QIODevice::ReadOnly);
        QStringList args = QString::fromUtf8(lf.readAll()).split(QChar(0x1f));
        // Every argument ends in 0x1f, so "a", "b" splits into three parts, the last empty.
        args.removeLast();
        if (!args.isEmpty() && args.last().contains(QStringLiteral("/.ovx-stage-"))) {
            last_by_output[args.last()] = args;
            QString name = fi.fileName();
            QFile tf(QDir(times_dir).filePath(name.replace(QStringLiteral("call."), QStringLiteral("time."))));
            const QList<QByteArray> t =
                tf.open(QIODevice::ReadOnly) ? tf.readAll().trimmed().split(' ') : QList<QByteArray>();
            // Superseded calls count too; a call without a complete time file adds nothing, though
            // its command is kept.
            if (t.size() == 2 && encode_ms && encodes) {
                *encode_ms += double(t[1].toLongLong() - t[0].toLongLong()) / 1e6;
                ++*encodes;
            }
        }
    }
    std::vector<QStringList> out;
    int n = 0;
    for (auto& [stage_out, args] : last_by_output) {
        args.last() = QDir(into).filePath(QStringLiteral("bare_%1.mp4").arg(n++));
        // Lets a repeated run overwrite bare_0.mp4 and the rest without ffmpeg asking.
        args.prepend(QStringLiteral("-y"));
        out.push_back(args);
    }
    return out;
}

}  // namespace ovx::bench
